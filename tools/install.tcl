# Installing an ovrin payload: the link check and the install transaction.
#
# Sourced after tools/payload.tcl (whose reading and checking code it uses)
# by the packaging tool, and packed with it in front of the boot script, so
# that the standard installer and extract run the same transaction.

# Where the link at rel (target text) leads, judged on the payload's own
# tree (kinds: dict rel -> {kind text}): "inside", "absolute" or "outside".
# Links met on the way are followed as the system would follow them.
proc ovrinPayload::linkVerdict {kinds rel text} {
    if {[string index $text 0] eq "/"} {
        return absolute
    }
    set hops 0
    set dir [lrange [split $rel /] 0 end-1]
    lindex [walkLink $kinds $dir [split $text /] hops] 0
}

proc ovrinPayload::walkLink {kinds stack parts hopsVar} {
    upvar 1 $hopsVar hops
    foreach part $parts {
        if {$part in {"" .}} {
            continue
        }
        if {$part eq ".."} {
            if {![llength $stack]} {
                return [list outside $stack]
            }
            set stack [lrange $stack 0 end-1]
            continue
        }
        set path [join [list {*}$stack $part] /]
        if {![dict exists $kinds $path]} {
            # The system's lookup stops at a missing name.
            return [list inside $stack]
        }
        lassign [dict get $kinds $path] kind text
        if {$kind eq "link"} {
            if {[incr hops] > 40 || [string index $text 0] eq "/"} {
                return [list inside $stack]
            }
            lassign [walkLink $kinds $stack [split $text /] hops] verdict stack
            if {$verdict ne "inside"} {
                return [list $verdict $stack]
            }
        } else {
            lappend stack $part
        }
    }
    list inside $stack
}

# The links among entries that are absolute or lead outside: a list of
# {rel text verdict}.
proc ovrinPayload::unsafeLinks {tag entries} {
    set kinds [dict create]
    foreach entry $entries {
        lassign $entry kind rel d i
        set text ""
        if {$kind eq "link"} {
            set text [cv::get $tag.dirs!$d.files!$i link]
        }
        dict set kinds $rel [list $kind $text]
    }
    set unsafe {}
    dict for {rel item} $kinds {
        lassign $item kind text
        if {$kind eq "link"} {
            set verdict [linkVerdict $kinds $rel $text]
            if {$verdict ne "inside"} {
                lappend unsafe [list $rel $text $verdict]
            }
        }
    }
    return $unsafe
}

# --- installing -------------------------------------------------------------------

# Runs script (in the caller's frame); a file-system error becomes
# "cannot WHAT PATH: REASON", naming the path the user knows.
proc ovrinPayload::fs {what path script} {
    if {[catch {uplevel 1 $script} msg opts]} {
        set code [dict get $opts -errorcode]
        if {[lindex $code 0] eq "POSIX"} {
            fail "cannot $what $path: [lindex $code 2]"
        }
        return -options $opts $msg
    }
    return $msg
}

proc ovrinPayload::isRoot {} {
    expr {[exec id -u] == 0}
}

# The state of path itself: its type ("" when nothing is there).
proc ovrinPayload::ltype {path} {
    if {[catch {file lstat $path st}]} {
        return ""
    }
    return $st(type)
}

# Directories of earlier installs into target that were cut short by a
# signal no process can catch: their process is gone.
proc ovrinPayload::removeStale {parent tail} {
    set prefix .$tail.ovrin-install.
    foreach name [glob -nocomplain -tails -directory $parent -types d .*] {
        set pid [string range $name [string length $prefix] end]
        if {[string equal -length [string length $prefix] $prefix $name]
                && [string is integer -strict $pid] && ![file exists /proc/$pid]} {
            fs "remove the unfinished install" $parent/$name {
                removeTree $parent/$name
            }
        }
    }
}

# Deletes the tree at path, making its directories writable first: an
# unfinished install may have set read-only modes already.  Links are
# removed, never followed.
proc ovrinPayload::removeTree {path} {
    if {[ltype $path] eq "directory"} {
        catch {file attributes $path -permissions 0700}
        foreach name [glob -nocomplain -tails -directory $path * .*] {
            if {$name ni {. ..}} {
                removeTree $path/$name
            }
        }
    }
    file delete -force $path
}

proc ovrinPayload::interrupted {signal} {
    variable temp
    variable committing
    variable pendingSignal
    if {$committing} {
        set pendingSignal $signal
        return
    }
    if {$temp ne ""} {
        catch {removeTree $temp}
    }
    catch {puts stderr "error: interrupted by SIG$signal; nothing was installed"}
    exit 1
}

# Sets mode, owner and time of the entry at path (never through a link).
proc ovrinPayload::applyMeta {path meta kind owners} {
    set mode [dict get $meta mode]
    set mtime [dict get $meta mtime]
    if {$owners && [string is integer -strict [dict get $meta uid]]} {
        ovrin::fs lchown $path [dict get $meta uid] [dict get $meta gid]
    }
    if {$kind ne "link"} {
        file attributes $path -permissions [format 0%o $mode]
    }
    if {[string is wide -strict $mtime]} {
        ovrin::fs lutime $path $mtime
    }
}

# Installs the payload's tree below directory row root into target, all or
# nothing.  Options (a dict): verify (check every file first, default 1),
# links (allow absolute and escaping links, default 0), owners (restore
# owner and group, root only, default 0), progress (command prefix called
# with the path and byte count of each file and link written).  Returns a
# dict of counts: files dirs links bytes.
proc ovrinPayload::install {tag root target options} {
    variable temp
    variable committing
    variable pendingSignal
    set options [dict merge {verify 1 links 0 owners 0 progress ""} $options]
    set entries [entries $tag $root]
    if {![dict get $options links]} {
        foreach item [unsafeLinks $tag $entries] {
            lassign $item rel text verdict
            set why [expr {$verdict eq "absolute" ? "is absolute"
                           : "leads outside the target"}]
            fail "refusing the link $rel -> $text: it $why"
        }
    }
    if {[dict get $options verify]} {
        set corrupt [corruptFiles $tag $entries]
        if {[llength $corrupt]} {
            return -code error -errorcode [list OVRIN CORRUPT $corrupt] \
                    "corrupt file(s) in payload: [join $corrupt {, }]"
        }
    }
    set owners [expr {[dict get $options owners] && [isRoot]}]
    set plan [planTarget $tag $entries $target]
    dict with plan {}

    fs "create" $parent {file mkdir $parent}
    removeStale $parent $tail
    set work $parent/.$tail.ovrin-install.[pid]
    if {[ltype $work] ne ""} {
        fail "cannot install into $target: $work is in the way"
    }
    set signals [expr {[info commands ::ovrin::fs] ne ""}]
    if {$signals} {
        set previous [ovrin::fs signals]
        ovrin::fs signals ovrinPayload::interrupted
    }
    set temp $work
    try {
        fs "write to" $parent {file mkdir $work}
        # Made by this process, not planted meanwhile by someone else.
        if {[ltype $work] ne "directory" || ![file owned $work]} {
            set temp ""
            fail "cannot install into $target: $work is not this installer's"
        }
        file attributes $work -permissions 0700
        if {$existing} {
            # Every directory of the existing tree that receives a rename
            # must take it, or the tree would be moved in only in part.
            # (Asked once the temporary directory exists: a read-only file
            # system has given its own reason then.)
            foreach entry $entries {
                set up [file dirname $target/[lindex $entry 1]]
                if {[ltype $up] eq "directory" && ![file writable $up]} {
                    fail "cannot write to $up: permission denied"
                }
            }
        }
        writeTree $tag $entries $work $target $owners [dict get $options progress]
        set committing 1
        commitTree $tag $root $entries $work $target $existing $owners
        set temp ""
    } on error {msg opts} {
        if {$temp ne ""} {
            catch {removeTree $work}
        }
        set temp ""
        return -options $opts $msg
    } finally {
        set committing 0
        if {$signals} {
            ovrin::fs signals $previous
        }
    }
    if {$pendingSignal ne ""} {
        interrupted $pendingSignal
    }
    return $counts
}

# Checks target for an install of entries: not below a file, enough free
# space, nothing in the way in an existing tree.  Returns a dict of target
# (normalized), parent, tail, existing (whether it is a directory already)
# and counts (files dirs links bytes).
proc ovrinPayload::planTarget {tag entries target} {
    set target [file normalize $target]
    if {[ltype $target] eq "link" && [file isdirectory $target]} {
        set target [file normalize $target/.]
    }
    set existing [expr {[ltype $target] eq "directory"}]
    if {!$existing && [ltype $target] ne ""} {
        fail "cannot install into $target: it is a [ltype $target], not a directory"
    }
    # The nearest directory that exists on the way to the target.
    set base [file dirname $target]
    while {![file isdirectory $base]} {
        if {[ltype $base] ne ""} {
            fail "cannot install into $target: $base is a [ltype $base],\
                    not a directory"
        }
        set base [file dirname $base]
    }

    # What the tree needs: its files rounded up to blocks, a block for each
    # directory.  Replaced files are freed only afterwards, so not counted.
    set need 0
    set counts [dict create files 0 dirs 0 links 0 bytes 0]
    foreach entry $entries {
        lassign $entry kind rel d i
        dict incr counts ${kind}s
        if {$kind eq "file"} {
            set size [cv::get $tag.dirs!$d.files!$i size]
            dict incr counts bytes $size
            incr need [expr {($size + 4095) / 4096 * 4096}]
        } else {
            incr need 4096
        }
    }
    if {[info commands ::ovrin::fs] ne ""} {
        set free [fs "read the free space of" $base {ovrin::fs free $base}]
        if {$need > $free} {
            fail [format "not enough free space in %s: the files need %.1f MB,\
                    %.1f MB are available" $base [expr {$need / 1048576.0}] \
                    [expr {$free / 1048576.0}]]
        }
    }

    if {$existing} {
        foreach entry $entries {
            lassign $entry kind rel
            set there [ltype $target/$rel]
            if {$there eq ""} {
                continue
            }
            if {$kind eq "dir" && $there ne "directory"} {
                fail "cannot install $rel into $target: a $there is in the way"
            }
            if {$kind ne "dir" && $there eq "directory"} {
                fail "cannot install $rel into $target: a directory is in the way"
            }
        }
    }
    dict create target $target parent [file dirname $target] \
            tail [file tail $target] existing $existing counts $counts
}

# Writes entries below the temporary directory work, files and links with
# their mode, owner and time; errors name the path below target.
proc ovrinPayload::writeTree {tag entries work target owners progress} {
    foreach entry $entries {
        lassign $entry kind rel d i
        set path $work/$rel
        set shown $target/$rel
        switch -- $kind {
            dir {
                fs "create" $shown {file mkdir $path}
                continue
            }
            file {
                fs "write" $shown {
                    set f [open $path {WRONLY CREAT EXCL BINARY} 0600]
                    try {
                        set size [copyFile $tag $d $i $rel $f]
                    } finally {
                        close $f
                    }
                }
            }
            link {
                set size 0
                set text [cv::get $tag.dirs!$d.files!$i link]
                fs "create the link" $shown {ovrin::fs symlink $text $path}
            }
        }
        fs "set the mode and time of" $shown {
            applyMeta $path [meta $tag $entry] $kind $owners
        }
        if {$progress ne ""} {
            {*}$progress $rel $size
        }
    }
}

# Moves the tree written in work into place.  A new target is the renamed
# work directory, its directories' modes and times set before (so it
# appears complete at once); into an existing one the top of each new
# branch is renamed, then the directories get their modes and times.
proc ovrinPayload::commitTree {tag root entries work target existing owners} {
    set dirs [lreverse [lsearch -all -inline -index 0 $entries dir]]
    if {!$existing} {
        foreach entry $dirs {
            set rel [lindex $entry 1]
            fs "set the mode and time of" $target/$rel {
                applyMeta $work/$rel [meta $tag $entry] dir $owners
            }
        }
        fs "set the mode and time of" $target {
            applyMeta $work [meta $tag [list dir "" $root]] dir $owners
        }
        fs "rename the new tree to" $target {ovrin::fs rename $work $target}
        return
    }
    set moves {}
    foreach entry $entries {
        set rel [lindex $entry 1]
        set up [file dirname $rel]
        if {[ltype $target/$rel] ne "directory"
                && ($up eq "." || [ltype $target/$up] eq "directory")} {
            lappend moves $rel
        }
    }
    foreach rel $moves {
        fs "move into place" $target/$rel {
            ovrin::fs rename $work/$rel $target/$rel
        }
    }
    foreach entry $dirs {
        set rel [lindex $entry 1]
        fs "set the mode and time of" $target/$rel {
            applyMeta $target/$rel [meta $tag $entry] dir $owners
        }
    }
    # What is left are the skeletons of directories that existed.
    removeTree $work
}
