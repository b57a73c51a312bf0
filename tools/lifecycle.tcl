# Verify, repair and uninstall of an installed target, driven by the
# manifest the install left in it (tools/manifest.tcl, docs/manifest.md).
#
# Packed with tools/payload.tcl, tools/install.tcl, tools/automation.tcl
# and tools/manifest.tcl in front of the boot script, so the standard
# installer (--verify-installed, --repair, --uninstall) and the in-target
# program TARGET/.ovrin/uninstall (tools/uninstall.tcl) run the same code.
#
#   ovrinLifecycle::differences TARGET MANIFEST ?OPTIONS?
#       what differs between the tree and the manifest: a list of
#       {path what expected found}, what one of missing, type, content,
#       mode, owner, link, unreadable and (with unlisted 1) unlisted
#   ovrinLifecycle::repair TAG ROOT TARGET OPTIONS
#       restores what differs from the payload, all or nothing through the
#       engine; configuration files only with config 1
#   ovrinLifecycle::uninstall TARGET OPTIONS
#       removes what the manifest lists, all or nothing through the
#       engine's journal; changed configuration files stay unless purge
#
# Every look at the tree goes through the engine (ovrin::install read,
# inspect, walk: descriptor-relative, never through a link), and every
# change through an engine session, whose journal the next run rolls back
# (or finishes) after a SIGKILL: each step first recovers what an
# interrupted one left (recover).  Errors carry OVRIN codes: {OVRIN MANIFEST
# MISSING} for a target without a manifest, the engine's otherwise.

namespace eval ovrinLifecycle {
    variable pendingSignal ""
}

proc ovrinLifecycle::fail {msg {code {}}} {
    return -code error -errorcode [list OVRIN {*}$code] $msg
}

# A path for a line of text: control characters and backslashes escaped,
# so that a name with a newline stays one line.  JSON events give it as
# it is.
proc ovrinLifecycle::shown {path} {
    if {![regexp {[\x00-\x1f\x7f\\]} $path]} {
        return $path
    }
    set out ""
    foreach ch [split $path ""] {
        scan $ch %c code
        if {$ch eq "\\"} {
            append out "\\\\"
        } elseif {$code < 0x20 || $code == 0x7f} {
            append out [format "\\x%02x" $code]
        } else {
            append out $ch
        }
    }
    return $out
}

# The manifest's product must be the one expected (an installer's -name):
# another product's installer neither verifies nor removes it.
proc ovrinLifecycle::checkProduct {target manifest options} {
    if {![dict exists $options expect]} {
        return
    }
    set want [dict get $options expect]
    set id [dict get $manifest product id]
    if {$want ne "" && $id ne "" && $id ne $want} {
        fail "$target holds the product \"$id\", not this installer's \"$want\"; use\
                $target/$ovrinManifest::dir/uninstall or that product's installer"
    }
}

# The target's manifest; a clear refusal when there is none.
proc ovrinLifecycle::manifestOf {target} {
    if {[ovrinPayload::ltype $target] eq ""} {
        fail "cannot find the installed product: $target does not exist" {MANIFEST MISSING}
    }
    if {![file isdirectory $target]} {
        fail "cannot find the installed product: $target is not a directory" {MANIFEST MISSING}
    }
    set manifest [ovrinManifest::read $target]
    if {$manifest eq ""} {
        fail "no manifest in $target/$ovrinManifest::dir: nothing was installed there by an\
                ovrin installer that records one" {MANIFEST MISSING}
    }
    return $manifest
}

# Finishes or undoes what an interrupted install, repair or uninstall left
# beside or in target (the engine's journal).  Returns how many.
proc ovrinLifecycle::recover {target} {
    set parent [file dirname $target]
    if {![file isdirectory $parent]} {
        return 0
    }
    ovrin::install recover $parent [file tail $target]
}

proc ovrinLifecycle::octal {mode} {
    format %04o $mode
}

# Text of what a field holds, for the report.
proc ovrinLifecycle::hex {bytes} {
    binary encode hex $bytes
}

# Differences of target from manifest.  Options: unlisted (also report
# what the manifest does not list), threads (digests on that many threads,
# 0 all cores), digests (0: files compared by size only).
proc ovrinLifecycle::differences {target manifest {options {}}} {
    set options [dict merge {unlisted 0 threads 0 digests 1} $options]
    set rows [dict get $manifest paths]
    set rels {}
    set want {}
    foreach row $rows {
        lassign $row path type mode uid gid size mtime digest
        lappend rels $path
        lappend want [expr {[dict get $options digests] && $type eq "file"
                            && [string length $digest] == 32}]
    }
    set states [ovrin::install inspect $target $rels $want -threads [dict get $options threads]]
    set result {}
    foreach row $rows state $states {
        lassign $row path type mode uid gid size mtime digest text
        lassign $state ftype fmode fuid fgid fsize fmtime fdigest ftext err
        if {$ftype eq "directory"} {
            set ftype dir
        }
        if {$err ne "" && $ftype eq ""} {
            # A directory on the way is not one (a link, a file): the
            # path is not there as installed.
            lappend result [list $path missing $type "not reachable: $err"]
            continue
        }
        if {$ftype eq ""} {
            lappend result [list $path missing $type ""]
            continue
        }
        if {$ftype ne $type} {
            lappend result [list $path type $type $ftype]
            continue
        }
        if {$err ne ""} {
            lappend result [list $path unreadable "" $err]
            continue
        }
        switch -- $type {
            file {
                if {[string length $digest] == 32 && [dict get $options digests]} {
                    if {$fdigest ne $digest} {
                        lappend result [list $path content [hex $digest] [hex $fdigest]]
                    }
                } elseif {$fsize != $size} {
                    lappend result [list $path content "$size bytes" "$fsize bytes"]
                }
            }
            link {
                if {$ftext ne $text} {
                    lappend result [list $path link [ovrinManifest::nameFromBytes $text] \
                            [ovrinManifest::nameFromBytes $ftext]]
                }
                continue
            }
        }
        if {$fmode != $mode} {
            lappend result [list $path mode [octal $mode] [octal $fmode]]
        }
        if {$fuid != $uid || $fgid != $gid} {
            lappend result [list $path owner $uid:$gid $fuid:$fgid]
        }
    }
    if {[dict get $options unlisted]} {
        set listed [dict create]
        foreach rel $rels {
            dict set listed $rel 1
        }
        # The top of each unlisted branch only.
        set reported [dict create]
        foreach {rel kind} [ovrin::install walk $target [list $ovrinManifest::dir]] {
            if {[dict exists $listed $rel]} {
                continue
            }
            set up [ovrinPayload::parentRel $rel]
            if {$up ne "." && [dict exists $reported $up]} {
                dict set reported $rel 1
                continue
            }
            dict set reported $rel 1
            lappend result [list $rel unlisted "" [expr {$kind eq "directory" ? "dir" : $kind}]]
        }
    }
    lsort -index 0 $result
}

# The rows of manifest by path.
proc ovrinLifecycle::rowsByPath {manifest} {
    set byPath [dict create]
    foreach row [dict get $manifest paths] {
        dict set byPath [lindex $row 0] $row
    }
    return $byPath
}

# Restores from the payload tag (its tree below directory row root) what
# differs in target from its manifest.  Options: config (restore changed
# configuration files too), unsafe, threads, progress, verify (as install
# takes them), dryrun (find what to restore, change nothing).  Returns a dict: restored (paths), kept (changed
# configuration files left as they are), differences (all that was found).
proc ovrinLifecycle::repair {tag root target options} {
    set options [dict merge {config 0 unsafe 0 threads 0 progress "" verify 1 dryrun 0} \
            $options]
    recover $target
    set manifest [manifestOf $target]
    set product [dict get $manifest product]
    set id [ovrinPayload::infoValue $tag name]
    if {[dict get $product id] ne $id} {
        fail "cannot repair $target with this installer: it holds the product\
                \"[dict get $product id]\", this installer \"$id\""
    }
    set digest [ovrinPayload::infoValue $tag treedigest]
    if {[dict get $product installer] ne $digest} {
        fail "cannot repair $target with this installer: it was installed by another\
                installer (version \"[dict get $product version]\"; this one holds version\
                \"[ovrinPayload::infoValue $tag version]\"); repair with the installer that\
                installed it"
    }
    set found [differences $target $manifest [dict create threads [dict get $options threads]]]
    set byPath [rowsByPath $manifest]
    set restore [dict create]
    set kept {}
    foreach item $found {
        lassign $item path what
        if {$what eq "unreadable"} {
            fail "cannot repair $target: [shown $path] cannot be read ([lindex $item 3])"
        }
        set row [dict get $byPath $path]
        if {[lindex $row 9] && !([dict get $options config])} {
            if {$path ni $kept} {
                lappend kept $path
            }
            continue
        }
        dict set restore $path 1
    }
    set restored [lsort [dict keys $restore]]
    if {[llength $restored] && ![dict get $options dryrun]} {
        # The directories on the way come along, so that the new tree
        # holds each path's parent; existing ones only get their metadata.
        foreach path $restored {
            set up [ovrinPayload::parentRel $path]
            while {$up ne "."} {
                dict set restore $up 1
                set up [ovrinPayload::parentRel $up]
            }
        }
        set owners [expr {"--keep-owner" in [dict get $product options]}]
        ovrinPayload::install $tag $root $target [dict create manifest 0 only $restore \
                verify [dict get $options verify] unsafe [dict get $options unsafe] \
                threads [dict get $options threads] progress [dict get $options progress] \
                owners $owners]
    }
    dict create restored $restored kept $kept differences $found
}

# Runs the product's pre-uninstall script (a path in the tree) with the
# target as its argument; a failure stops the uninstall before anything is
# removed.
proc ovrinLifecycle::preUninstall {target manifest script} {
    set byPath [rowsByPath $manifest]
    if {![dict exists $byPath $script] || [lindex [dict get $byPath $script] 1] ne "file"} {
        fail "cannot run the pre-uninstall script $script: the manifest lists no such file"
    }
    if {[ovrinPayload::ltype $target/$script] ne "file"} {
        fail "cannot run the pre-uninstall script $target/$script: it is missing or not a\
                file; --noexec uninstalls without it"
    }
    # Run only as it was installed: another user's script in its place
    # would run as whoever uninstalls.
    set row [dict get $byPath $script]
    lassign [lindex [ovrin::install inspect $target [list $script] {1}] 0] \
            type mode uid gid size mtime digest
    if {$type ne "file" || ([string length [lindex $row 7]] == 32 && $digest ne [lindex $row 7])
            || $uid != [lindex $row 3]} {
        fail "cannot run the pre-uninstall script $target/$script: it is not the one the\
                install wrote; --noexec uninstalls without it"
    }
    set here [pwd]
    cd $target
    set in [expr {[info commands ::ovrin::interactive] ne "" && [ovrin::interactive]
                  ? "<@stdin" : "</dev/null"}]
    set code [catch {exec -- $target/$script $target {*}$in >@ stdout 2>@ stderr} msg opts]
    cd $here
    if {$code} {
        set errorCode [dict get $opts -errorcode]
        if {[lindex $errorCode 0] eq "CHILDSTATUS"} {
            fail "the pre-uninstall script $script failed with exit status\
                    [lindex $errorCode 2]; nothing was removed"
        }
        fail "cannot run the pre-uninstall script $target/$script: $msg; nothing was removed"
    }
}

# Removes from target what its manifest lists.  Options: purge (changed
# configuration files too), noexec (no pre-uninstall script), unsafe,
# threads, expect (the product id it must hold, when not ""), dryrun (what
# would go and stay, nothing run or changed).  Returns a dict: removed (count of paths), kept (what was left,
# each {path why text}, why "configuration" for a changed configuration
# file, "type" for a path of another type now, "not empty" for a directory
# that holds what the manifest does not list), target (1 when the target
# itself went, being empty), signal (a SIGINT or SIGTERM that came while
# the removal ran, which it finished first).
proc ovrinLifecycle::uninstall {target options} {
    variable pendingSignal
    set options [dict merge {purge 0 noexec 0 unsafe 0 threads 0 dryrun 0} $options]
    recover $target
    set manifest [manifestOf $target]
    checkProduct $target $manifest $options
    set product [dict get $manifest product]
    set script ""
    if {[dict exists $product preuninstall]} {
        set script [dict get $product preuninstall]
    }
    if {$script ne "" && ![dict get $options noexec] && ![dict get $options dryrun]} {
        # The checks of the removal's place come before the script runs.
        ovrin::install check [file dirname $target] [file tail $target] \
                -allow-unsafe [dict get $options unsafe]
        preUninstall $target $manifest $script
    }
    # What is there, links not followed, and the digests of the
    # configuration files (the only contents that decide anything).
    set present [dict create]
    set children [dict create]
    foreach {rel kind} [ovrin::install walk $target] {
        dict set present $rel [expr {$kind eq "directory" ? "dir" : $kind}]
        dict lappend children [ovrinPayload::parentRel $rel] $rel
    }
    set rows [dict get $manifest paths]
    set configs [lsearch -all -inline -index 9 -exact $rows 1]
    set states [ovrin::install inspect $target [lmap row $configs {lindex $row 0}] \
            [lmap row $configs {expr {[string length [lindex $row 7]] == 32}}] \
            -threads [dict get $options threads]]
    set changed [dict create]
    foreach row $configs state $states {
        lassign $row path type mode uid gid size mtime digest
        lassign $state ftype fmode fuid fgid fsize fmtime fdigest
        if {$ftype eq "file" && (([string length $digest] == 32 && $fdigest ne $digest)
                || ([string length $digest] != 32 && $fsize != $size))} {
            dict set changed $path 1
        }
    }
    set kept {}
    # Files and links that go: listed, still of their type, and (for a
    # configuration file) unchanged unless purge.
    set goes [dict create]
    set dirs {}
    foreach row $rows {
        lassign $row path type
        if {![dict exists $present $path]} {
            continue
        }
        if {[dict get $present $path] ne $type} {
            lappend kept [list $path type "no longer a $type"]
            continue
        }
        if {$type eq "dir"} {
            lappend dirs $path
            continue
        }
        if {[dict exists $changed $path] && ![dict get $options purge]} {
            lappend kept [list $path configuration \
                    "a changed configuration file; --purge removes it"]
            continue
        }
        dict set goes $path 1
    }
    # A directory that holds nothing but what goes moves aside whole;
    # children before parents.
    set dirs [lsort -command ovrinLifecycle::deeperFirst $dirs]
    set whole [dict create]
    foreach dir $dirs {
        set all 1
        if {[dict exists $children $dir]} {
            foreach child [dict get $children $dir] {
                if {![dict exists $goes $child] && ![dict exists $whole $child]} {
                    set all 0
                    break
                }
            }
        }
        if {$all} {
            dict set whole $dir 1
        }
    }
    set moves {}
    set empty {}
    dict for {path -} $goes {
        if {![dict exists $whole [ovrinPayload::parentRel $path]]} {
            lappend moves $path
        }
    }
    foreach dir $dirs {
        if {![dict exists $whole $dir]} {
            lappend empty $dir
        } elseif {![dict exists $whole [ovrinPayload::parentRel $dir]]} {
            lappend moves $dir
        }
    }
    # The manifest and the uninstall program go last, with what else the
    # lifecycle kept in its own directory.
    if {[dict exists $present $ovrinManifest::dir]} {
        lappend moves $ovrinManifest::dir
    }
    set removed [expr {[dict size $goes] + [llength $dirs]}]
    if {[dict get $options dryrun]} {
        # Directories that would hold what stays.
        set stays [dict create]
        foreach item $kept {
            set up [ovrinPayload::parentRel [lindex $item 0]]
            while {$up ne "."} {
                dict set stays $up 1
                set up [ovrinPayload::parentRel $up]
            }
        }
        set emptied [dict create]
        # Children before parents, as the removal takes them.
        foreach dir $empty {
            set all [expr {![dict exists $stays $dir]}]
            if {[dict exists $children $dir]} {
                foreach child [dict get $children $dir] {
                    if {![dict exists $goes $child] && ![dict exists $whole $child]
                            && ![dict exists $emptied $child]} {
                        set all 0
                    }
                }
            }
            if {$all} {
                dict set emptied $dir 1
            } else {
                lappend kept [list $dir "not empty" "it holds what the manifest does not list"]
                incr removed -1
            }
        }
        return [dict create removed $removed kept [lsort -index 0 $kept] target 0 signal "" \
                script $script]
    }
    # The desktop entries outside the target (tools/desktop.tcl), removed
    # once the target's part is gone.
    set outside [ovrinDesktop::exported $target]
    set signals [expr {[info commands ::ovrin::fs] ne ""}]
    if {$signals} {
        set previous [ovrin::fs signals]
        set pendingSignal ""
        ovrin::fs signals {set ::ovrinLifecycle::pendingSignal}
    }
    set gone 0
    try {
        set session [ovrin::install begin [file dirname $target] [file tail $target] \
                -allow-unsafe [dict get $options unsafe]]
        set stayed [$session remove $moves $empty]
        incr removed -[llength $stayed]
        foreach dir $stayed {
            lappend kept [list $dir "not empty" "it holds what the manifest does not list"]
        }
        set gone [$session rmtarget]
        $session close
        if {[catch {ovrinDesktop::remove $outside} msg]} {
            catch {puts stderr "warning: the desktop entry was not removed: $msg"}
        }
    } finally {
        if {$signals} {
            ovrin::fs signals $previous
        }
    }
    dict create removed $removed kept [lsort -index 0 $kept] target $gone signal $pendingSignal
}

proc ovrinLifecycle::deeperFirst {a b} {
    set da [llength [split $a /]]
    set db [llength [split $b /]]
    if {$da != $db} {
        return [expr {$db - $da}]
    }
    string compare $a $b
}

# --- the command-line face ---------------------------------------------------------
#
# Shared by the standard installer and the in-target program.  Each prints
# its report (unless quiet), emits its JSON events and returns the exit
# status.

proc ovrinLifecycle::say {quiet msg} {
    if {!$quiet} {
        catch {puts $msg}
    }
}

# Verify: 0 when everything matches, the verification status otherwise.
proc ovrinLifecycle::runVerify {target options} {
    set quiet [expr {[dict exists $options quiet] && [dict get $options quiet]}]
    recover $target
    set manifest [manifestOf $target]
    checkProduct $target $manifest $options
    set product [dict get $manifest product]
    set found [differences $target $manifest $options]
    foreach item $found {
        lassign $item path what expected actual
        ovrinEvents::emit difference path $path what $what expected $expected found $actual
        set line [format "%-10s %s" $what [shown $path]]
        if {$what in {mode owner link type}} {
            append line " (installed [shown $expected], now [shown $actual])"
        } elseif {$what eq "unreadable"} {
            append line " ($actual)"
        } elseif {$what eq "unlisted"} {
            append line " (a $actual the manifest does not list)"
        }
        say $quiet $line
    }
    set paths [llength [dict get $manifest paths]]
    set listed [lsearch -all -inline -not -index 1 $found unlisted]
    set differ [llength [lsort -unique [lmap item $listed {lindex $item 0}]]]
    set unlisted [expr {[llength $found] - [llength $listed]}]
    ovrinEvents::emit verified target $target id [dict get $product id] \
            version [dict get $product version] paths $paths differ $differ \
            unlisted $unlisted
    set name [string trim "[dict get $product id] [dict get $product version]"]
    if {$name eq ""} {
        set name "the product"
    }
    if {$differ} {
        set line "$target: $differ of $paths paths of $name differ from the manifest"
    } else {
        set line "$target: all $paths paths of $name match the manifest"
    }
    if {$unlisted} {
        append line "; $unlisted [expr {$unlisted == 1 ? "path is" : "paths are"}] not listed"
    }
    say $quiet $line
    if {![llength $found]} {
        return 0
    }
    return [ovrin::status verify]
}

proc ovrinLifecycle::runRepair {tag root target options} {
    set quiet [expr {[dict exists $options quiet] && [dict get $options quiet]}]
    set result [repair $tag $root $target $options]
    set dry [expr {[dict exists $options dryrun] && [dict get $options dryrun]}]
    if {$dry} {
        say $quiet "dry run: nothing is changed"
    }
    foreach path [dict get $result restored] {
        if {!$dry} {
            ovrinEvents::emit repaired path $path
        }
        say $quiet "[expr {$dry ? "restore   " : "restored  "}] [shown $path]"
    }
    foreach path [lsort [dict get $result kept]] {
        ovrinEvents::emit kept path $path why configuration
        say $quiet "kept       [shown $path] (a changed configuration file;\
                --repair-config restores it)"
    }
    set n [llength [dict get $result restored]]
    ovrinEvents::emit repair target $target files $n keep [dict get $result kept] dryrun $dry
    if {$dry} {
        say $quiet "$target: would restore $n [expr {$n == 1 ? "path" : "paths"}]"
    } elseif {$n} {
        say $quiet "$target: restored $n [expr {$n == 1 ? "path" : "paths"}]"
    } else {
        say $quiet "$target: nothing to restore"
    }
    return 0
}

proc ovrinLifecycle::runUninstall {target options} {
    set quiet [expr {[dict exists $options quiet] && [dict get $options quiet]}]
    set result [uninstall $target $options]
    set dry [expr {[dict exists $options dryrun] && [dict get $options dryrun]}]
    if {$dry} {
        say $quiet "dry run: nothing is changed"
        if {[dict get $result script] ne "" && ![dict get $options noexec]} {
            say $quiet "script: [dict get $result script] (runs before removing)"
        }
    }
    foreach item [dict get $result kept] {
        lassign $item path why text
        ovrinEvents::emit kept path $path why $why
        say $quiet "kept       [shown $path] ($text)"
    }
    set n [dict get $result removed]
    ovrinEvents::emit uninstall target $target files $n \
            keep [lmap item [dict get $result kept] {lindex $item 0}] dryrun $dry
    set where [expr {[dict get $result target] ? "; $target is gone" : ""}]
    if {$dry} {
        say $quiet "$target: would remove $n paths"
    } else {
        say $quiet "$target: removed $n paths$where"
    }
    set signal [dict get $result signal]
    if {$signal ne ""} {
        catch {puts stderr "error: interrupted by SIG$signal; the uninstall was complete by then"}
        return [ovrinPayload::signalStatus $signal]
    }
    return 0
}
