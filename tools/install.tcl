# Installing an ovrin payload: the link check and the install transaction.
#
# Sourced after tools/payload.tcl (whose reading and checking code it uses)
# by the packaging tool, and packed with it in front of the boot script, so
# that the standard installer and extract run the same transaction.
#
# The writing is done by the native engine ovrin::install (package
# Ovrinfs): a private work directory beside the target (inside it when the
# target is a mount point), every step relative to an open directory and
# never through a link, the tree moved into place at the end; into an
# existing target through a journal, so that a failure or a SIGKILL leaves
# the old tree or the new one.  Links are installed as they are; with the
# option links "inside" (or the payload's info row links = inside) links
# that are absolute or lead outside the target are refused.

namespace eval ovrinPayload {
    # The engine's session while an install runs.
    variable session ""
    variable committing 0
    variable extracting 0
    variable pendingSignal ""
    # Entries planned and written per call of the engine's extract: the
    # plan's memory is about 1 KB an entry (Tcl's and the engine's), and a
    # call restarts the threads and drains them at its end.
    variable planBatch 2048
}

# Where the link at rel (target text) leads, judged on the text and the
# payload's own tree (kinds: dict rel -> {kind text}): "inside", "absolute"
# or "outside".  Links of the payload met on the way are followed; any other
# name, there or not, counts as a directory, so what happens to exist in a
# target cannot make a link lead elsewhere than its text says.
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
        if {[dict exists $kinds $path] && [lindex [dict get $kinds $path] 0] eq "link"} {
            set text [lindex [dict get $kinds $path] 1]
            if {[string index $text 0] eq "/"} {
                return [list absolute $stack]
            }
            # A loop leads nowhere the check can vouch for.
            if {[incr hops] > 40} {
                return [list outside $stack]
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

# The exit status of a death by signal, as a shell reports it.
proc ovrinPayload::signalStatus {signal} {
    expr {128 + ($signal eq "INT" ? 2 : 15)}
}

# On SIGINT or SIGTERM: undone and ended, or, while the tree is moved into
# place, ended once that is done (done: the install is complete).
proc ovrinPayload::interrupted {signal {done 0}} {
    variable session
    variable committing
    variable extracting
    variable pendingSignal
    if {$committing} {
        set pendingSignal $signal
        return
    }
    # Inside the engine's extract (its progress script): the session's close
    # stops it, but its workers may still hold pieces, so the work is
    # removed once extract has returned; the exit comes after that.
    if {$extracting} {
        set pendingSignal $signal
        if {$session ne ""} {
            catch {$session close}
            set session ""
        }
        return
    }
    if {$done} {
        catch {puts stderr "error: interrupted by SIG$signal; the install was\
                complete by then"}
        exit [signalStatus $signal]
    }
    if {$session ne ""} {
        catch {$session close}
        set session ""
    }
    catch {puts stderr "error: interrupted by SIG$signal; nothing was installed"}
    exit [signalStatus $signal]
}

# The target as the install uses it: absolute once ("~" expanded), and a
# link (the user's own) replaced by the directory it leads to.
proc ovrinPayload::resolveTarget {target} {
    set target [file normalize $target]
    for {set hops 0} {[ltype $target] eq "link" && $hops < 40} {incr hops} {
        if {![file isdirectory $target]} {
            fail "cannot install into $target: it is a link that leads to no directory"
        }
        set text [file readlink $target]
        set target [file normalize [file join [file dirname $target] $text]]
    }
    return $target
}

# Whether the links of entries must stay inside the target: asked by
# options (links inside) or by the payload's author.
proc ovrinPayload::insideLinksOnly {tag options} {
    expr {[dict get $options links] eq "inside" || [infoValue $tag links] eq "inside"}
}

# Every check of an install of the tree below directory row root into
# target, before anything is written: links, the payload's files (with
# verify), the target, free space.  Options as install takes them; entries:
# what entries returned for root, when the caller has it ("-": listed
# here).  Returns the plan install takes.  Options besides install's:
# manifest (write the manifest, tools/manifest.tcl; default 1), given (the
# install's options as given, which the manifest records) and only (a dict
# of the paths to install, for a repair; default all).
proc ovrinPayload::prepare {tag root target options {entries -}} {
    set options [dict merge [list verify 1 links any owners 0 progress "" unsafe 0 \
            threads [defaultThreads] manifest 1 given {}] $options]
    if {$entries eq "-"} {
        set entries [entries $tag $root]
    }
    if {[dict exists $options only]} {
        # A repair: these paths only (a dict of them).
        set only [dict get $options only]
        set some {}
        foreach entry $entries {
            if {[dict exists $only [lindex $entry 1]]} {
                lappend some $entry
            }
        }
        set entries $some
    }
    if {[dict get $options manifest]} {
        foreach entry $entries {
            set rel [lindex $entry 1]
            if {$rel eq $ovrinManifest::dir || [string match $ovrinManifest::dir/* $rel]} {
                fail "cannot install $rel: the install keeps its manifest in\
                        $ovrinManifest::dir, so the payload may not hold that name"
            }
        }
    }
    if {[insideLinksOnly $tag $options]} {
        foreach item [unsafeLinks $tag $entries] {
            lassign $item rel text verdict
            set why [expr {$verdict eq "absolute" ? "is absolute"
                           : "leads outside the target"}]
            fail "refusing the link $rel -> $text: it $why"
        }
    }
    # The files' contents are checked as they are written (writeTree):
    # into the private work directory, which nothing sees before the end,
    # so a pass of its own first would add nothing but time.
    set plan [planTarget $tag $entries [resolveTarget $target]]
    if {[file isdirectory [dict get $plan parent]]} {
        # Who else may change the target: asked now, asked again when it
        # is opened for the install.
        ovrin::install check [dict get $plan parent] [dict get $plan tail] \
                -allow-unsafe [dict get $options unsafe]
    }
    dict set plan entries $entries
    dict set plan options $options
    if {[dict get $plan existing] && [dict get $options manifest]} {
        set upgrade [ovrinUpgrade::prepare $tag $entries [dict get $plan target] $options \
                [dict get $plan states]]
        if {$upgrade ne ""} {
            dict set plan upgrade $upgrade
        }
    }
    return $plan
}

# The engine's META arguments of an entry: mode, mtime, uid and gid (the
# owner only when owners is set).
proc ovrinPayload::metaArgs {tag entry owners} {
    metaList [meta $tag $entry] $owners
}

# The same from the dict meta returned.
proc ovrinPayload::metaList {meta owners} {
    set mtime [dict get $meta mtime]
    if {![string is wide -strict $mtime]} {
        set mtime ""
    }
    set uid ""
    set gid ""
    if {$owners && [string is integer -strict [dict get $meta uid]]
            && [string is integer -strict [dict get $meta gid]]} {
        set uid [dict get $meta uid]
        set gid [dict get $meta gid]
    }
    list [dict get $meta mode] $mtime $uid $gid
}

# Installs the payload's tree below directory row root into target, all or
# nothing.  Options (a dict): verify (check every file first, default 1),
# links ("inside": refuse absolute and escaping links; default any), owners
# (restore owner and group, root only, default 0), unsafe (accept a parent
# that every user may write to without the sticky bit, or as root a target
# of another user), progress (command prefix called with the path and byte
# count of each file and link written).  plan: what prepare returned for
# the same arguments, when the checks were made already.  Returns a dict of
# counts: files dirs links bytes.
proc ovrinPayload::install {tag root target options {plan ""}} {
    variable session
    variable committing
    variable pendingSignal
    if {$plan eq ""} {
        set plan [prepare $tag $root $target $options]
    }
    set options [dict get $plan options]
    set entries [dict get $plan entries]
    set owners [expr {[dict get $options owners] && [isRoot]}]
    set target [dict get $plan target]
    set parent [dict get $plan parent]
    set tail [dict get $plan tail]
    set counts [dict get $plan counts]

    fs "create" $parent {file mkdir $parent}
    set signals [expr {[info commands ::ovrin::fs] ne ""}]
    if {$signals} {
        set previous [ovrin::fs signals]
        ovrin::fs signals ovrinPayload::interrupted
    }
    try {
        # An upgrade (tools/upgrade.tcl) writes only what changed; planned
        # again when begin has finished or undone an interrupted step.
        set recovered [llength [concat \
                [glob -nocomplain -directory $parent -types d .$tail.ovrin-install.*] \
                [glob -nocomplain -directory $target -types d .$tail.ovrin-install.*]]]
        set session [ovrin::install begin $parent $tail \
                -allow-unsafe [dict get $options unsafe]]
        set existing [$session existing]
        set upgrade ""
        if {$existing && [dict get $options manifest]} {
            if {!$recovered && [dict exists $plan upgrade]} {
                set upgrade [dict get $plan upgrade]
            } else {
                set upgrade [ovrinUpgrade::prepare $tag $entries $target $options]
            }
        }
        set writing [ovrinUpgrade::written $entries $upgrade]
        if {$existing} {
            # Every directory of the existing tree that receives a rename
            # must take it; found here, before the long part.
            foreach entry $writing {
                set up [file dirname $target/[lindex $entry 1]]
                if {[ltype $up] eq "directory" && ![file writable $up]} {
                    fail "cannot write to $up: permission denied"
                }
            }
        }
        writeTree $tag $writing $session $owners [dict get $options progress] \
                [dict get $options verify] [dict get $options threads]
        set last {}
        set t0 [clock milliseconds]
        if {[dict get $options manifest]} {
            set extra {}
            set program [uninstaller $tag]
            if {$program ne ""} {
                lappend extra [list uninstall $program 0755]
            }
            set last [ovrinManifest::write $session \
                    [ovrinManifest::productOf $tag [dict get $options given]] \
                    [ovrinUpgrade::rows $tag $entries $owners $upgrade] $extra]
            lassign [ovrinDesktop::writeParts $session $tag $target $entries] \
                    moves removes
            set last [concat $moves $last]
            if {$upgrade ne ""} {
                dict lappend upgrade removes {*}$removes
            }
        }
        ovrinEvents::log "manifest written in [expr {[clock milliseconds] - $t0}] ms"
        set committing 1
        commitTree $tag $root $writing $session $existing $owners $last $upgrade
    } finally {
        if {$session ne ""} {
            catch {$session close}
            set session ""
        }
        set committing 0
        if {$signals} {
            ovrin::fs signals $previous
        }
    }
    if {$pendingSignal ne ""} {
        interrupted $pendingSignal 1
    }
    return $counts
}

# The bytes of the in-target uninstall program the payload carries at its
# root (as "uninstall"), "" when it has none.
proc ovrinPayload::uninstaller {tag} {
    set n [cv::view size $tag.dirs!0.files]
    for {set i 0} {$i < $n} {incr i} {
        lassign [cv::get $tag.dirs!0.files!$i name link] name link
        if {$name eq "uninstall" && $link eq ""} {
            return [contents $tag 0 $i uninstall]
        }
    }
    return ""
}

# Checks target for an install of entries: not below a file, enough free
# space, nothing in the way in an existing tree.  Returns a dict of target
# (normalized), parent, tail, existing (whether it is a directory already)
# and counts (files dirs links bytes).
proc ovrinPayload::planTarget {tag entries target} {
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
    # Each directory's sizes are read in one cv::fetch.
    set need 0
    set sizes [dict create]
    set files 0
    set dirs 0
    set links 0
    set bytes 0
    foreach entry $entries {
        lassign $entry kind rel d i
        incr ${kind}s
        if {$kind eq "file"} {
            if {![dict exists $sizes $d]} {
                dict set sizes $d [cv::fetch $tag.dirs!$d.files size]
            }
            set size [lindex [dict get $sizes $d] $i]
            incr bytes $size
            incr need [expr {($size + 4095) / 4096 * 4096}]
        } else {
            incr need 4096
        }
    }
    unset sizes
    set counts [dict create files $files dirs $dirs links $links bytes $bytes]
    if {[info commands ::ovrin::fs] ne ""} {
        set free [fs "read the free space of" $base {ovrin::fs free $base}]
        if {$need > $free} {
            # MB are 10^6 bytes.
            fail [format "not enough free space in %s: the files need %.1f MB,\
                    %.1f MB are available" $base [expr {$need / 1e6}] [expr {$free / 1e6}]]
        }
    }

    # The states are kept for the upgrade's planning ("-": not looked at).
    set states -
    if {$existing} {
        # What is there, looked at natively in one call (never through a
        # link) where the engine is loaded: a large tree takes a while.
        set states {}
        set native [expr {[info commands ::ovrin::install] ne ""}]
        if {$native} {
            set states [ovrin::install inspect $target [lmap entry $entries {lindex $entry 1}] {}]
        }
        foreach entry $entries state $states {
            lassign $entry kind rel
            if {$native} {
                lassign $state there - - - - - - - err
                if {$err ne "" && $there eq ""} {
                    # A directory on the way is not one: what the walk of
                    # ltype reports for it.
                    set there [ltype $target/$rel]
                }
            } else {
                set there [ltype $target/$rel]
            }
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
            tail [file tail $target] existing $existing counts $counts states $states
}

# The threads an install unpacks with by default: OVRIN_THREADS when it is
# set to a count (0 or unset: one per core).
proc ovrinPayload::defaultThreads {} {
    if {[info exists ::env(OVRIN_THREADS)]
            && [string is integer -strict $::env(OVRIN_THREADS)]
            && $::env(OVRIN_THREADS) >= 0} {
        return $::env(OVRIN_THREADS)
    }
    return 0
}

# Writes entries into the session's new tree, files and links with their
# mode, owner and time, in one pass: the engine reads, unpacks and checks
# each piece on threads threads (0: one per core) and writes it.  A
# corrupt file fails it: with verify naming every one ("corrupt file(s) in
# payload: ..."), else the first ("corrupt file in payload: REL").  The
# plan is made and written a batch of entries at a time, so that its
# memory does not grow with the payload; once a file is found corrupt,
# the batches after it are still checked (with verify) but no longer told
# of.
proc ovrinPayload::writeTree {tag entries session owners progress verify threads} {
    variable region
    variable extracting
    variable pendingSignal
    variable planBatch
    set chan ""
    if {[info exists region($tag)]} {
        set chan [lindex $region($tag) 1]
    }
    set digests [hasDigests $tag]
    set corrupt {}
    set count [llength $entries]
    for {set at 0} {$at < $count} {incr at $planBatch} {
        set blocks {}
        set plan [extractPlan $tag [lrange $entries $at [expr {$at + $planBatch - 1}]] \
                $owners blocks]
        set tell [expr {[llength $corrupt] ? "" : $progress}]
        set extracting 1
        set code [catch {$session extract $chan $plan $blocks -threads $threads \
                -progress $tell -digests $digests -all $verify} found opts]
        set extracting 0
        unset plan blocks
        if {$pendingSignal ne ""} {
            set signal $pendingSignal
            set pendingSignal ""
            interrupted $signal
        }
        if {$code} {
            return -options $opts $found
        }
        lappend corrupt {*}$found
        if {[llength $corrupt] && !$verify} {
            break
        }
    }
    if {![llength $corrupt]} {
        return
    }
    if {$verify} {
        return -code error -errorcode [list OVRIN CORRUPT $corrupt] \
                "corrupt file(s) in payload: [join $corrupt {, }]"
    }
    corrupt [lindex $corrupt 0]
}

# The engine's plan for entries (ovrin::install's extract): each entry with
# its metadata and where its bytes are; blocksVar gets the blocks the plan
# names.  A file whose table is damaged is marked corrupt.
proc ovrinPayload::extractPlan {tag entries owners blocksVar} {
    upvar 1 $blocksVar blocks
    set blocks {}
    # Block row (from 1) -> its index in blocks, or "" when damaged.
    set index [dict create]
    set digests [hasDigests $tag]
    set plan {}
    foreach entry $entries {
        lassign $entry kind rel d i
        switch -- $kind {
            dir {
                lappend plan [list dir $rel]
                continue
            }
            link {
                set meta [meta $tag $entry]
                lappend plan [list link $rel [dict get $meta link] {*}[metaList $meta $owners]]
                continue
            }
        }
        set meta [meta $tag $entry]
        if {[catch {filePlan $tag $d $i $rel $digests index blocks} source]} {
            set source {corrupt}
        }
        lappend plan [list file $rel {*}[metaList $meta $owners] [dict get $meta size] $source]
    }
    return $plan
}

# Where the bytes of file row i of directory row d lie, as extract takes it.
proc ovrinPayload::filePlan {tag d i rel digests indexVar blocksVar} {
    upvar 1 $indexVar index $blocksVar blocks
    set ps [pieces $tag $d $i $rel]
    switch -- [lindex $ps 0 0] {
        inline {
            return [list chunks [list [list bytes [piece $tag $d $i $rel inline]]]]
        }
        block {
            lassign [lindex $ps 0] kind b offset size crc digest
            if {($digests && [string length $digest] != 32)
                    || ![string is wide -strict $crc]} {
                corrupt $rel
            }
            if {![dict exists $index $b]} {
                if {[catch {blockPiece $tag $b $rel} p]} {
                    dict set index $b ""
                } else {
                    dict set index $b [llength $blocks]
                    lappend blocks $p
                }
            }
            if {[dict get $index $b] eq ""} {
                corrupt $rel
            }
            return [list block [dict get $index $b] $offset $crc]
        }
    }
    set start [regionStart $tag $rel]
    list chunks [lmap p $ps {
        lassign $p kind pos stored size crc method digest
        if {![string is wide -strict $crc]} {
            corrupt $rel
        }
        list [expr {$start + $pos}] $stored $size $method $crc $digest
    }]
}

# The directory part of a relative path, "." at the top.  (file dirname
# would take a first name "~x" for a home directory.)
proc ovrinPayload::parentRel {rel} {
    set slash [string last / $rel]
    if {$slash < 0} {
        return .
    }
    string range $rel 0 $slash-1
}

# Moves the new tree into place: a new target is the renamed tree, its
# directories' modes and times set before (so it appears complete at once);
# into an existing one the new directories get theirs first, then the
# engine moves each new file, link and branch in (what was there aside)
# and sets the existing directories' modes and times, all or nothing.
# last: paths of the new tree moved in after the entries (the manifest's).
# upgrade: the plan of an upgrade (tools/upgrade.tcl), which the engine's
# upgrade step takes instead of the merge.
proc ovrinPayload::commitTree {tag root entries session existing owners {last {}} {upgrade {}}} {
    set dirs [lreverse [lsearch -all -inline -index 0 $entries dir]]
    if {!$existing} {
        foreach entry $dirs {
            $session dirmeta [lindex $entry 1] {*}[metaArgs $tag $entry $owners]
        }
        $session dirmeta "" {*}[metaArgs $tag [list dir "" $root] $owners]
        $session commit
        return
    }
    set moves {}
    set changes {}
    set kept [dict create]
    foreach entry $entries {
        lassign $entry kind rel
        set up [parentRel $rel]
        set there [$session lookup $rel]
        if {$kind eq "dir" && $there eq "directory"} {
            dict set kept $rel 1
            lappend changes [list $rel {*}[metaArgs $tag $entry $owners]]
        } elseif {$up eq "." || [dict exists $kept $up]} {
            lappend moves $rel
        }
    }
    foreach entry $dirs {
        set rel [lindex $entry 1]
        if {![dict exists $kept $rel]} {
            $session dirmeta $rel {*}[metaArgs $tag $entry $owners]
        }
    }
    if {$upgrade ne ""} {
        $session upgrade [concat $moves $last] [lreverse $changes] [dict get $upgrade removes] \
                [dict get $upgrade rmdirs] [dict get $upgrade stash]
        return
    }
    $session merge [concat $moves $last] [lreverse $changes]
}
