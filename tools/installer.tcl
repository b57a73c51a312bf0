# The standard installer: installs the payload's files/ tree into a target
# directory.
#
# tools/ovrin-pack.tcl packs this script as main.tcl when it is given an
# application directory without -main.  It reads the payload straight from
# the storage "exe" with the code of tools/payload.tcl, tools/install.tcl and
# tools/automation.tcl, which the tool packed in front of the boot script:
# names, modes, times and links are kept, the whole payload and the target are checked before the
# licence is asked for and anything is written, and the tree is written
# beside the target and moved into place at the end, so that a failure or an
# interruption leaves the target as it was.  tools/automation.tcl gives it
# the modes, answer files, JSON events, the log, the exit statuses and the
# checks of the machine.

set usage "usage: [file tail [info nameofexecutable]] ?options? ?-- ARG ...?
  --target DIR     install the files into DIR (created when missing);
                   also --target=DIR
  --info           show the title, version, file count, sizes, build date,
                   tree digest and signer
  --version        show the product's and the runtime's version
  --list           list the files with their sizes
  --check          verify the whole installer and name the corrupt files
  --accept         accept the licence without being asked
  --noexec         do not run the post-install (or pre-uninstall) script
  --no-verify      do not check the files before installing
  --no-outside-links
                   refuse links that are absolute or lead outside the target
  --allow-links    accepted for older scripts (links are installed as they are)
  --allow-unsafe-target
                   install although another user may change the target's
                   directory (a parent every user may write to without the
                   sticky bit, or, as root, a target owned by another user)
  --keep-owner     restore owner and group (when run as root)
  --allow-downgrade
                   install over a newer version of the same product
  --allow-other-product
                   install over another product's install
  --desktop user|system|none
                   where the desktop entry goes: the user's data directory,
                   the system's (/usr/local/share) or nowhere (default:
                   system as root, else user)
  --rollback       put back the version the last upgrade of --target DIR
                   replaced (its files and manifest), all or nothing
  --verbose        name every file installed
  --quiet          print nothing but errors
  --mode MODE      text (ask on a terminal), unattended (never read
                   standard input: a question without an answer ends the run)
                   or gui (the wizard of an installer packed with -gui;
                   without --mode it is used where a display works)
  --optionfile FILE
                   answers as key=value lines: the long option names
                   (target=DIR, accept=yes, ...) and the installer's questions
  --save-options FILE
                   write this run's options and answers as such a file
  --dry-run        run every check and print the plan; write nothing
  --progress json  write one JSON event per line to standard error
  --progress-to FD|PATH
                   write the JSON events to that descriptor or file instead
  --log FILE       append every step, check and timing to FILE
  --verify-installed
                   compare the product installed in --target DIR with its
                   manifest: content, mode, owner, link target, type,
                   missing (status 4 when anything differs)
  --unlisted       with --verify-installed, also name what is in the
                   target that the manifest does not list
  --repair         restore from this installer what --verify-installed
                   reports, all or nothing
  --repair-config  with --repair, restore changed configuration files too
  --uninstall      remove what the manifest of --target DIR lists (what
                   else is there stays, and changed configuration files)
  --purge          with --uninstall, remove changed configuration files too
  --help           show this text
  --               end of the options; what follows goes to the post-install
                   script after the target
Exit status: 0 installed, 1 failure, 2 bad usage, 3 refused by a check of
the machine, 4 verification failed, 5 licence or question not answered,
130 and 143 interrupted by SIGINT and SIGTERM (nothing installed)."

# Output that is gone (a closed pipe) ends the output, never the install.
proc say {msg {newline 1}} {
    if {$::quiet} {
        return
    }
    if {[catch {
        if {$newline} {
            puts $msg
        } else {
            puts -nonewline $msg
            flush stdout
        }
    }]} {
        set ::quiet 1
    }
}

proc failWith {msg {word failed} {path ""}} {
    ovrin::fail $word $msg $path
}

proc usageFailure {msg} {
    ovrinEvents::emit error code usage status 2 message $msg
    ovrinEvents::finish 2
    catch {puts stderr "error: $msg\n$::usage"}
    exit 2
}

# Shared with the pack tool (tools/automation.tcl, packed in the boot script).
interp alias {} isTerminal {} ovrinEvents::isTerminal
interp alias {} mb {} ovrinEvents::mb

proc human {bytes} {
    ovrinEvents::human $bytes
}

proc payloadInfo {key} {
    ovrinPayload::infoValue exe $key
}

# The row of the payload's files/ directory: the first directory row named
# files below the root.  Found from the directories alone: listing the
# entries below it checks the whole tree next.
proc filesRow {} {
    set n [cv::view size exe.dirs]
    for {set r 1} {$r < $n} {incr r} {
        lassign [cv::get exe.dirs!$r name parent] name parent
        if {$name eq "files" && $parent eq "0"} {
            return $r
        }
    }
    # A damaged tree is told of as such.
    ovrinPayload::entries exe
    failWith "this installer holds no files/ to install" verify
}

# --- progress -------------------------------------------------------------------

proc progressStart {total} {
    set ::progress(total) $total
    set ::progress(done) 0
    set ::progress(last) 0
    set ::progress(lastEvent) 0
    set ::progress(start) [clock milliseconds]
    set ::progress(width) 0
    set ::progress(bar) [expr {!$::quiet && [isTerminal stdout]}]
}

# JSON file and progress events (progress at most ten a second, and the
# last); a line redrawn at most ten times a second on a terminal with the
# share done, MB done of MB total, MB/s and the time left; one line per file
# with --verbose; else nothing.
proc progressAdvance {rel bytes} {
    incr ::progress(done) $bytes
    ovrinEvents::log "installed $rel ($bytes bytes)"
    if {[ovrinEvents::jsonEnabled]} {
        ovrinEvents::emit file path $rel bytes $bytes
        set now [clock milliseconds]
        if {$now - $::progress(lastEvent) >= 100
                || $::progress(done) >= $::progress(total)} {
            set ::progress(lastEvent) $now
            ovrinEvents::emit progress done $::progress(done) total $::progress(total)
        }
    }
    if {$::quiet} {
        return
    }
    if {$::verbose} {
        say "installed $rel"
        return
    }
    if {!$::progress(bar)} {
        return
    }
    set now [clock milliseconds]
    if {$now - $::progress(last) < 100 && $::progress(done) < $::progress(total)} {
        return
    }
    set ::progress(last) $now
    set total $::progress(total)
    set done $::progress(done)
    set part [expr {$total ? double($done) / $total : 1.0}]
    set width 30
    set fill [expr {int($part * $width)}]
    set seconds [expr {max($now - $::progress(start), 1) / 1000.0}]
    set rate [expr {$done / $seconds}]
    set eta "--:--"
    if {$rate > 0} {
        set left [expr {int(($total - $done) / $rate + 0.5)}]
        set eta [format %d:%02d [expr {$left / 60}] [expr {$left % 60}]]
    }
    set line [format "\[%s%s\] %3d%%  %s of %s MB  %.1f MB/s  ETA %s" \
            [string repeat # $fill] [string repeat . [expr {$width - $fill}]] \
            [expr {int($part * 100)}] [mb $done] [mb $total] [expr {$rate / 1e6}] $eta]
    set ::progress(width) [expr {max($::progress(width), [string length $line])}]
    say "\r$line" 0
}

# The line is cleared at the end, for the summary to take its place.
proc progressEnd {} {
    if {$::progress(bar) && !$::verbose && $::progress(width)} {
        say "\r[string repeat " " $::progress(width)]\r" 0
    }
}

proc reportCorrupt {corrupt} {
    set msg "[llength $corrupt] corrupt file(s) in this installer;\
            it is likely incomplete or damaged. Corrupt:"
    if {[ovrin::guiUp]} {
        ovrinGui::failed verify "$msg [join $corrupt {, }]" ""
    }
    catch {puts stderr "error: $msg"}
    foreach rel $corrupt {
        catch {puts stderr "  $rel"}
    }
    ovrinEvents::emit error code verify status [ovrin::status verify] \
            message "$msg [join $corrupt {, }]" path [lindex $corrupt 0]
    ovrinEvents::finish [ovrin::status verify]
    exit [ovrin::status verify]
}

# --- actions ----------------------------------------------------------------------

proc fileEntries {entries} {
    lsearch -all -inline -index 0 $entries file
}

proc totalSize {entries} {
    set bytes 0
    foreach entry [fileEntries $entries] {
        lassign $entry kind rel d i
        incr bytes [cv::get exe.dirs!$d.files!$i size]
    }
    return $bytes
}

proc doInfo {entries} {
    set bytes [totalSize $entries]
    set created [payloadInfo created]
    if {[string is wide -strict $created]} {
        set created [clock format $created -format "%Y-%m-%d %H:%M:%S UTC" -gmt 1]
    }
    puts "title:      [payloadInfo title]"
    if {[payloadInfo name] ne ""} {
        puts "product id: [payloadInfo name]"
    }
    if {[payloadInfo version] ne ""} {
        puts "version:    [payloadInfo version]"
    }
    set config [payloadInfo config]
    if {$config ne ""} {
        puts "configuration: [join $config {, }]"
    }
    if {[payloadInfo preuninstall] ne ""} {
        puts "pre-uninstall: [payloadInfo preuninstall]"
    }
    puts "files:      [llength [fileEntries $entries]]"
    puts "size:       $bytes bytes ([human $bytes]) when installed"
    if {[info exists ::ovrinVfs(size)]} {
        puts "installer:  $::ovrinVfs(size) bytes"
    }
    set digest [ovrinPayload::treeDigest exe]
    if {$digest ne ""} {
        puts "digest:     $digest"
    }
    puts "signed:     [signerText]"
    puts "built:      $created"
    if {[payloadInfo target] ne ""} {
        puts "target:     [payloadInfo target]"
    }
    if {[payloadInfo usertarget] ne ""} {
        puts "user target: [payloadInfo usertarget]"
    }
    if {[payloadInfo licence] ne ""} {
        puts "licence:    shown before installing"
    }
    if {[payloadInfo postinstall] ne ""} {
        puts "post-install: [payloadInfo postinstall]"
    }
    set program [uninstallerSize]
    if {$program ne ""} {
        puts "uninstaller: $program bytes, installed as TARGET/.ovrin/uninstall"
    }
}

# The size of the in-target uninstall program the payload carries, "" when
# it has none.
proc uninstallerSize {} {
    set n [cv::view size exe.dirs!0.files]
    for {set i 0} {$i < $n} {incr i} {
        lassign [cv::get exe.dirs!0.files!$i name link size] name link size
        if {$name eq "uninstall" && $link eq ""} {
            return $size
        }
    }
    return ""
}

# Who signed the installer, as the runtime found it.
proc signerText {} {
    set key [expr {[info exists ::ovrin::signer] ? $::ovrin::signer : ""}]
    if {$key eq ""} {
        return "no (not signed)"
    }
    set trust [expr {[info exists ::ovrin::signerTrust] ? $::ovrin::signerTrust : ""}]
    set how [dict get {required "the required key" trusted "a trusted key"
        unknown "a key this run was not told about" "" "a key this run was not told about"} $trust]
    return "by key $key ($how)"
}

proc doVersion {} {
    set product [payloadInfo version]
    set title [payloadInfo title]
    set runtime [dict get [ovrin::fs system] version]
    # Kept as packed: no expr on it, which would read 1.10 as 1.1.
    if {$title eq ""} {
        set title installer
    }
    if {$product eq ""} {
        set product "(no version)"
    }
    puts "$title $product"
    if {[payloadInfo name] ne ""} {
        puts "product id: [payloadInfo name]"
    }
    puts "ovrin runtime $runtime (Tcl [info patchlevel])"
}

proc doList {entries} {
    foreach entry [lsort -index 1 $entries] {
        lassign $entry kind rel d i
        switch -- $kind {
            file {
                puts [format "%12d  %s" [cv::get exe.dirs!$d.files!$i size] $rel]
            }
            link {
                puts [format "%12s  %s -> %s" link $rel \
                        [cv::get exe.dirs!$d.files!$i link]]
            }
        }
    }
}

proc doCheck {entries} {
    checkContents
    say "all [llength [fileEntries $entries]] files are intact"
}

# Reads every file's contents against its checksums; damaged ones end the
# run with the verification status, naming them.
proc checkContents {} {
    set corrupt [ovrinPayload::corruptFiles exe [ovrinPayload::entries exe]]
    if {[llength $corrupt]} {
        reportCorrupt [lmap rel $corrupt {
            expr {[string match files/* $rel] ? [string range $rel 6 end] : $rel}
        }]
    }
}

# The licence: accepted by --accept (or accept=yes), else asked on a
# terminal in text mode; without either it is not answered (status 5).
proc acceptLicence {} {
    set text [payloadInfo licence]
    if {$text eq "" || $::accept} {
        return
    }
    if {![ovrin::interactive]} {
        failWith "the licence was not accepted (no answer); --accept or accept=yes\
                in the answer file accepts it" unanswered
    }
    say $text
    say "Do you accept the licence? \[y/N\] " 0
    if {[gets stdin answer] < 0} {
        say ""
        failWith "the licence was not accepted (no answer); --accept accepts it" unanswered
    }
    if {![string match -nocase y* [string trim $answer]]} {
        failWith "the licence was not accepted"
    }
    ovrin::answer accept yes
    ovrinEvents::log "licence accepted on the terminal"
}

# An install failure: corrupt files listed, a refusal of links or of an
# unsafe target with the option that changes it.
proc installFailure {msg opts} {
    set errorCode [dict get $opts -errorcode]
    if {[lrange $errorCode 0 1] eq {OVRIN CORRUPT}} {
        reportCorrupt [lindex $errorCode 2]
    }
    if {[lrange $errorCode 0 1] eq {OVRIN UNSAFE}} {
        append msg "; --allow-unsafe-target installs nonetheless"
    }
    # A read-only file system is what it is, not a question of permission.
    if {[lindex $errorCode 1] in {EROFS}} {
        regsub {: read-only file system$} $msg {: the file system is read-only} msg
    }
    failWith $msg
}

# --- checks of the machine and the plan -------------------------------------------

# The nearest directory that exists on the way to target.
proc existingBase {target} {
    set base $target
    while {![file isdirectory $base] && [file dirname $base] ne $base} {
        set base [file dirname $base]
    }
    return $base
}

# Bytes the install needs on the target's file system: the files rounded up
# to blocks, a block per directory and link, and what the author declared.
proc spaceNeeded {entries} {
    set need 0
    foreach entry $entries {
        lassign $entry kind rel d i
        if {$kind eq "file"} {
            set size [cv::get exe.dirs!$d.files!$i size]
            incr need [expr {($size + 4095) / 4096 * 4096}]
        } else {
            incr need 4096
        }
    }
    set extra [payloadInfo requiresspace]
    if {[string is wide -strict $extra]} {
        incr need $extra
    }
    return $need
}

# Every check of the machine before any question: the runtime against the
# machine, the commands the author asked for, the target's file system
# (writable, not read-only, not noexec when a script must run from it, the
# free space), the author's preflight script.  Each failure is one line;
# any ends the run with the status "preflight".
proc preflight {entries} {
    set failures [ovrinEvents::systemFailures [ovrin::fs system] $::tcl_platform(machine)]
    foreach command [payloadInfo requirescommands] {
        if {[auto_execok $command] eq ""} {
            lappend failures "the command $command is missing; this installer needs it"
        } else {
            ovrinEvents::log "check: the command $command is there"
        }
    }
    set target $::target
    catch {set target [ovrinPayload::resolveTarget $target]}
    set base [existingBase $target]
    # The directories written to: the nearest one that exists, and beside
    # an existing target its parent too, which holds the work directory
    # (unless the target is a mount point: then the target does).
    set dirs [list $base]
    if {$base eq $target && [file dirname $target] ne $target
            && ![catch {file stat $target st; file stat [file dirname $target] up}]
            && $st(dev) == $up(dev)} {
        set dirs [list [file dirname $target] $target]
    }
    set script [payloadInfo postinstall]
    foreach dir $dirs {
        set flags {}
        catch {set flags [ovrin::fs mount $dir]}
        if {"readonly" in $flags} {
            lappend failures "cannot install into $target: $dir is on a read-only file system"
        } elseif {![file writable $dir]} {
            if {[ovrinPayload::isRoot]} {
                lappend failures "cannot install into $target: $dir is not writable"
            } else {
                lappend failures "cannot install into $target: this user may not write to\
                        $dir; give --target DIR (for example --target\
                        ~/.local/opt/[file tail $target]) or run as root"
            }
        } elseif {"noexec" in $flags && $script ne "" && !$::noexec} {
            lappend failures "cannot run the post-install script $script from $target: $dir\
                    is on a file system mounted noexec; --noexec installs without running it"
        } else {
            continue
        }
        break
    }
    set need [spaceNeeded $entries]
    set free ""
    if {![catch {ovrin::fs free $base} free]} {
        if {$need > $free} {
            lappend failures "not enough free space in $base: the install needs\
                    [human $need], [human $free] are available"
        }
    } else {
        set free ""
    }
    set ::plan(space) [list $base $need $free]
    set ::plan(preflight) ""
    set check [payloadInfo preflight]
    if {![llength $failures] && $check ne ""} {
        set ::plan(preflight) ran
        set code [catch {exec -- /bin/sh -c $check preflight $target < /dev/null 2>@1} out opts]
        set status 0
        if {$code} {
            set status 1
            set errorCode [dict get $opts -errorcode]
            if {[lindex $errorCode 0] eq "CHILDSTATUS"} {
                set status [lindex $errorCode 2]
                set out [string trimright [string range $out 0 end-[string length \
                        "child process exited abnormally"]]]
            }
            set lines [lsearch -all -inline -not [split [string trim $out] \n] ""]
            if {![llength $lines]} {
                set lines [list "the preflight check failed with status $status"]
            }
            lappend failures {*}$lines
        }
        ovrinEvents::emit script name preflight status $status
        ovrinEvents::log "preflight script: status $status"
    }
    foreach line $failures {
        ovrinEvents::log "check failed: $line"
    }
    if {[llength $failures]} {
        failWith [join $failures \n] preflight $target
    }
    ovrinEvents::log "checks of the machine passed: [human $need] needed, free [human $free]"
}

# What the install would do: the paths created and replaced below the
# target, as lists.
proc planPaths {plan} {
    set create {}
    set replace {}
    set target [dict get $plan target]
    # An upgrade writes only what changed (tools/upgrade.tcl).
    set entries [dict get $plan entries]
    if {[dict exists $plan upgrade]} {
        set entries [dict get $plan upgrade write]
    }
    foreach entry $entries {
        lassign $entry kind rel
        set there [ovrinPayload::ltype $target/$rel]
        if {![dict get $plan existing] || $there eq ""} {
            lappend create $rel
        } elseif {$kind ne "dir"} {
            lappend replace $rel
        }
    }
    list $create $replace
}

proc showPlan {plan} {
    lassign [planPaths $plan] create replace
    set remove {}
    if {[dict exists $plan upgrade]} {
        set remove [concat [dict get $plan upgrade removes] [dict get $plan upgrade rmdirs]]
    }
    lassign $::plan(space) base need free
    set counts [dict get $plan counts]
    set script [payloadInfo postinstall]
    set scripts {}
    if {$::plan(preflight) ne ""} {
        lappend scripts [list preflight before]
    }
    if {$script ne "" && !$::noexec} {
        lappend scripts [list $script after]
    }
    if {[ovrinEvents::jsonEnabled]} {
        set space "\[{\"path\":[ovrinEvents::jsonString $base],\"needed\":$need,\"free\":[expr {$free eq "" ? "null" : $free}],\"work\":true}\]"
        set js [lmap item $scripts {
            lassign $item name when
            format {{"name":%s,"when":"%s"}} [ovrinEvents::jsonString $name] $when
        }]
        ovrinEvents::emit plan target [dict get $plan target] files [dict get $counts files] \
                bytes [dict get $counts bytes] create $create replace $replace remove $remove \
                space $space scripts "\[[join $js ,]\]" \
                licence [expr {[payloadInfo licence] eq "" ? "" : ($::accept ? "accepted" : "asked")}]
    }
    say "dry run: nothing is written"
    say "target: [dict get $plan target]\
            ([expr {[dict get $plan existing] ? "exists; only the payload's paths change" : "new"}])"
    say "files: [dict get $counts files] ([human [dict get $counts bytes]]),\
            directories: [dict get $counts dirs], links: [dict get $counts links]"
    foreach rel $create {
        say "  create  $rel"
    }
    foreach rel $replace {
        say "  replace $rel"
    }
    if {[dict exists $plan upgrade]} {
        set old [dict get $plan upgrade old product]
        say "upgrade: from [dict get $old id] [dict get $old version]; what it replaces or\
                removes is kept for --rollback"
        foreach rel $remove {
            say "  remove  $rel"
        }
        foreach rel [dict get $plan upgrade news] {
            say "  keep    $rel (changed since it was installed; the new one goes to $rel.new)"
        }
    } else {
        say "remove: nothing (a replaced path's old version goes when the new one is in place)"
    }
    say "space: $base needs [human $need] (the work directory beside the target\
            included), [expr {$free eq "" ? "unknown" : [human $free]}] available"
    if {[payloadInfo licence] ne ""} {
        say "licence: [expr {$::accept ? "accepted" : "asked before installing"}]"
    }
    foreach item $scripts {
        lassign $item name when
        say "script: $name ([expr {$when eq "before" ? "ran as a check" : "runs after installing"}])"
    }
}

proc doInstall {entries root} {
    if {[ovrin::mode] eq "gui"} {
        ovrinGui::run $entries $root
        return
    }
    set options [dict create verify $::verify links $::links \
            owners $::keepOwner unsafe $::allowUnsafe progress progressAdvance \
            given $::argv allowother $::allowOther allowdowngrade $::allowDowngrade]
    ovrinEvents::log "target: $::target"
    preflight $entries
    # Every check before the licence is asked for (the contents are checked
    # while they are written).
    set t0 [clock milliseconds]
    if {[catch {ovrinPayload::prepare exe $root $::target $options $entries} plan opts]} {
        installFailure $plan $opts
    }
    ovrinEvents::log "payload and target checked in [expr {[clock milliseconds] - $t0}] ms"
    set counts [dict get $plan counts]
    ovrinEvents::emit start title [payloadInfo title] version [payloadInfo version] \
            files [dict get $counts files] bytes [dict get $counts bytes] \
            target $::target dryrun $::dryRun
    if {$::dryRun} {
        # An install checks the contents as it writes them; a dry run
        # writes nothing, so it reads them here.
        if {$::verify} {
            checkContents
        }
        showPlan $plan
        saveOptions
        return
    }
    acceptLicence
    askQuestions
    saveOptions
    set signed [expr {[info exists ::ovrin::signer] && $::ovrin::signer ne ""}]
    if {![isTerminal stdout] || $::verbose || $signed} {
        set line "installing [dict get $counts files] files\
                ([human [dict get $counts bytes]]) into $::target"
        if {$signed} {
            append line ", signed [signerText]"
        }
        say $line
    }
    set t0 [clock milliseconds]
    progressStart [totalSize $entries]
    set outside [ovrinDesktop::exported $::target]
    set code [catch {ovrinPayload::install exe $root $::target $options $plan} counts opts]
    progressEnd
    if {$code} {
        installFailure $counts $opts
    }
    ovrinUpgrade::afterInstall $::target $outside
    ovrinEvents::log "installed in [expr {[clock milliseconds] - $t0}] ms"
    say "installed [dict get $counts files] files ([human [dict get $counts bytes]])\
            into $::target"
    postInstall
}

# The author's questions (pack -questions): a script of ovrin::ask and
# ovrin::confirm calls, run after the licence in every front end.
proc askQuestions {} {
    set script [payloadInfo questions]
    if {$script ne ""} {
        uplevel #0 $script
    }
}

# Runs the post-install script, if any, unless --noexec; the author's
# answers reach it as OVRIN_ANSWER_NAME variables.
proc postInstall {} {
    set script [payloadInfo postinstall]
    if {$script ne "" && !$::noexec} {
        set path [file join $::target $script]
        set here [pwd]
        cd $::target
        ovrinEvents::log "running the post-install script $script"
        # In unattended mode the script gets no input either.
        set in [expr {[ovrin::interactive] ? "<@stdin" : "</dev/null"}]
        set saved [array get ::env OVRIN_ANSWER_*]
        dict for {key value} $ovrin::answers {
            if {[regexp {^[A-Za-z_][A-Za-z0-9_]*$} $key]} {
                set ::env(OVRIN_ANSWER_$key) $value
            }
        }
        set code [catch {exec -- $path $::target {*}$::scriptArgs \
                {*}$in >@ stdout 2>@ stderr} msg opts]
        array unset ::env OVRIN_ANSWER_*
        array set ::env $saved
        cd $here
        set status 0
        if {$code} {
            set errorCode [dict get $opts -errorcode]
            set status 1
            if {[lindex $errorCode 0] eq "CHILDSTATUS"} {
                set status [lindex $errorCode 2]
            }
        }
        ovrinEvents::emit script name $script status $status
        ovrinEvents::log "post-install script $script: status $status"
        if {$code} {
            if {[lindex $errorCode 0] eq "CHILDSTATUS"} {
                failWith "the post-install script $script failed with exit\
                        status [lindex $errorCode 2]" failed $path
            }
            if {[lindex $errorCode 0] eq "POSIX"} {
                failWith "cannot run the post-install script $path: [lindex $errorCode 2]" \
                        failed $path
            }
            failWith "the post-install script $script failed: $msg" failed $path
        }
    }
}

# --save-options: what this run was given and answered, for --optionfile.
proc saveOptions {} {
    if {$::saveTo eq ""} {
        return
    }
    if {$::target ne ""} {
        ovrin::answer target $::target
    }
    if {$::accept} {
        ovrin::answer accept yes
    }
    if {[catch {ovrin::answers save $::saveTo} msg]} {
        failWith "cannot save the options to $::saveTo: $msg"
    }
    ovrinEvents::log "options saved to $::saveTo"
}

# --- command line -----------------------------------------------------------------

# The options: name -> {variable kind}, kind "flag" (an answer file's
# yes/no) or "value".  The long names are the answer file's keys.
set optionTable {
    target              {target value}
    accept              {accept flag}
    noexec              {noexec flag}
    no-verify           {noVerify flag}
    no-outside-links    {insideLinks flag}
    allow-links         {allowLinks flag}
    allow-unsafe-target {allowUnsafe flag}
    keep-owner          {keepOwner flag}
    allow-downgrade     {allowDowngrade flag}
    allow-other-product {allowOther flag}
    desktop             {desktopMode value}
    verbose             {verbose flag}
    quiet               {quiet flag}
    mode                {mode value}
    dry-run             {dryRun flag}
    progress            {progressFormat value}
    progress-to         {progressTo value}
    log                 {logFile value}
    optionfile          {optionFile value}
    save-options        {saveTo value}
    unlisted            {unlisted flag}
    repair-config       {repairConfig flag}
    purge               {purge flag}
}

# Sets option name (from the command line or, where the command line left
# it, the answer file) to value.
proc setOption {name value from} {
    lassign [dict get $::optionTable $name] var kind
    if {$kind eq "flag"} {
        if {![string is boolean -strict $value]} {
            usageFailure "bad value \"$value\" for $name in $from: must be yes or no"
        }
        set value [expr {$value ? 1 : 0}]
    } elseif {$value eq ""} {
        usageFailure "--$name needs a value"
    }
    set ::$var $value
}

proc main {argv} {
    foreach {name item} $::optionTable {
        lassign $item var kind
        set ::$var [expr {$kind eq "flag" ? 0 : ""}]
    }
    set ::scriptArgs {}
    set given [dict create]
    set actions {}
    foreach name [dict keys $::optionTable] {
        dict set ovrin::optionNames $name --$name
    }
    dict set ovrin::optionNames accept --accept
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set word [lindex $argv $i]
        if {[regexp {^--([a-z-]+)(=(.*))?$} $word -> name hasValue value]
                && [dict exists $::optionTable $name]} {
            lassign [dict get $::optionTable $name] var kind
            if {$kind eq "flag"} {
                if {$hasValue ne ""} {
                    usageFailure "--$name takes no value"
                }
                set value 1
            } elseif {$hasValue eq ""} {
                if {[incr i] >= [llength $argv]} {
                    usageFailure "--$name needs [expr {$name eq "target" ? "a directory" : "a value"}]"
                }
                set value [lindex $argv $i]
            }
            if {$value eq ""} {
                usageFailure "--$name needs [expr {$name eq "target" ? "a directory" : "a value"}]"
            }
            setOption $name $value "the command line"
            dict set given $name $value
            continue
        }
        switch -glob -- $word {
            --info - --list - --check - --version - --rollback { lappend actions $word }
            --verify-installed - --repair - --uninstall { lappend actions $word }
            --help - -h {
                puts $::usage
                foreach {label key} {"title:" title "version:" version
                        "default target:" target "default user target:" usertarget} {
                    if {[payloadInfo $key] ne ""} {
                        puts "$label [payloadInfo $key]"
                    }
                }
                return
            }
            -- {
                set ::scriptArgs [lrange $argv $i+1 end]
                break
            }
            default {
                usageFailure "unknown argument \"$word\""
            }
        }
    }
    # The answer file fills in what the command line did not give.
    set answers [dict create]
    if {$::optionFile ne ""} {
        if {[catch {ovrin::parseAnswers $::optionFile} answers]} {
            usageFailure "cannot read the answer file: $answers"
        }
        dict for {key value} $answers {
            if {$key in {optionfile save-options}} {
                usageFailure "$key cannot be given in the answer file $::optionFile"
            }
            if {![dict exists $::optionTable $key]} {
                # The author's questions take the other keys.
                if {[payloadInfo questions] ne ""} {
                    ovrin::answer $key $value
                    continue
                }
                usageFailure "unknown key \"$key\" in the answer file $::optionFile"
            }
            if {![dict exists $given $key]} {
                setOption $key $value "the answer file $::optionFile"
            }
        }
    }
    # What was given goes into the answers that --save-options writes.
    dict for {name value} [dict merge $answers $given] {
        if {$name ni {optionfile save-options target} && [dict exists $::optionTable $name]} {
            lassign [dict get $::optionTable $name] var kind
            # A value is kept as given (no expr: 0x10 stays 0x10).
            set value [set ::$var]
            if {$kind eq "flag"} {
                set value [expr {$value ? "yes" : "no"}]
            }
            ovrin::answer $name $value
        }
    }
    if {$::mode ne ""} {
        if {[catch {ovrin::mode $::mode} msg]} {
            usageFailure $msg
        }
    }
    if {$::progressFormat ni {"" json}} {
        usageFailure "bad --progress \"$::progressFormat\": must be json"
    }
    if {$::progressTo ne "" && $::progressFormat eq ""} {
        set ::progressFormat json
    }
    if {$::progressFormat eq "json" && [catch {ovrinEvents::openJson $::progressTo} msg]} {
        usageFailure "cannot write the events to $::progressTo: $msg"
    }
    if {$::logFile ne "" && [catch {ovrinEvents::openLog $::logFile} msg]} {
        usageFailure "cannot write the log $::logFile: $msg"
    }
    trace add execution exit enter onExit
    set ::verify [expr {!$::noVerify}]
    set ::links [expr {$::insideLinks ? "inside" : "any"}]
    ovrinEvents::log "started: [file tail [info nameofexecutable]] $argv"
    ovrinEvents::log "mode [ovrin::mode], questions [expr {[ovrin::interactive] ? "on the terminal" : "unattended"}]"

    if {"--version" in $actions} {
        doVersion
        set actions [lsearch -all -inline -not $actions --version]
        if {![llength $actions] && $::target eq ""} {
            return
        }
    }
    set lifecycle [lsearch -all -inline -regexp $actions {^--(verify-installed|repair|uninstall)$}]
    if {[llength $lifecycle] > 1} {
        usageFailure "[join $lifecycle " and "] cannot be given together"
    }
    if {[llength $lifecycle] && $::target eq ""} {
        usageFailure "$lifecycle needs --target DIR, the directory the product is installed in"
    }
    if {![llength $actions] && $::target eq ""} {
        # Root installs into the system default, other users into their own.
        set key [expr {[ovrinPayload::isRoot] || [payloadInfo usertarget] eq ""
                       ? "target" : "usertarget"}]
        set ::target [payloadInfo $key]
        if {[string match ~* $::target]} {
            if {![info exists ::env(HOME)] || $::env(HOME) eq ""} {
                usageFailure "HOME is not set, so the default target $::target names no\
                        place; give --target DIR"
            }
            set ::target $::env(HOME)[string range $::target 1 end]
        }
    }
    # Verify, repair and uninstall stay in text: the wizard installs.
    chooseFrontEnd [expr {!$::dryRun && ![llength $lifecycle]
                          && ($::target ne "" || ![llength $actions])}]
    if {![llength $actions] && $::target eq "" && [ovrin::mode] ne "gui"} {
        usageFailure "nothing to do: give --target DIR or another option"
    }
    if {$::target ne ""} {
        # Once, so that the post-install script gets the same place even
        # when the target was relative or "~".
        if {[string match ~* $::target] && ![info exists ::env(HOME)]} {
            usageFailure "HOME is not set, so $::target names no place; give\
                    --target with a path"
        }
        set ::target [file normalize $::target]
    }
    if {![namespace exists ::ovrinPayload]} {
        failWith "this installer's boot script lacks the payload code"
    }
    # Verify and uninstall use the target's manifest, not the payload: no
    # pass over the payload's tree before them.
    if {[lindex $lifecycle 0] in {--verify-installed --uninstall}} {
        exit [lifecycleAction [lindex $lifecycle 0] ""]
    }
    if {[catch {ovrinPayload::checkTree exe; filesRow} root]} {
        failWith $root verify
    }
    if {[catch {ovrinPayload::entries exe $root} entries]} {
        failWith $entries verify
    }
    if {$::desktopMode ni {"" user system none}} {
        usageFailure "bad --desktop \"$::desktopMode\": must be user, system or none"
    }
    set ovrinDesktop::mode $::desktopMode
    if {"--rollback" in $actions} {
        # An action on the target: nothing is installed.
        if {$::target eq "" || [llength $actions] > 1} {
            usageFailure "--rollback needs --target DIR and goes alone"
        }
        ovrinUpgrade::doRollback $::target
        return
    }
    foreach action $actions {
        switch -- $action {
            --info  { doInfo $entries }
            --list  { doList $entries }
            --check { doCheck $entries }
        }
    }
    if {[llength $lifecycle]} {
        exit [lifecycleAction [lindex $lifecycle 0] $root]
    }
    if {$::target ne ""} {
        doInstall $entries $root
    }
}

# The wizard for an install (install: whether this run installs) when the
# mode is gui, or when no mode was given, the installer carries it and it
# starts; else text, saying why on one line.
proc chooseFrontEnd {install} {
    set forced [expr {[ovrin::mode] eq "gui"}]
    if {$forced} {
        ovrin::mode text
    }
    if {!$install || (!$forced && $::mode ne "")} {
        return
    }
    if {[payloadInfo gui] eq ""} {
        if {$forced} {
            failWith "this installer has no graphical front end (it was packed without -gui)" usage
        }
        return
    }
    set why ""
    if {[catch {source [file join $::tcl::ovrinpath gui wizard.tcl]} msg]} {
        set why "its script does not load: $msg"
    } else {
        set why [ovrinGui::start]
    }
    if {$why eq ""} {
        ovrin::mode gui
        ovrinEvents::log "front end: the wizard"
        return
    }
    if {$forced} {
        failWith "the graphical installer cannot start: $why" preflight
    }
    ovrinEvents::log "front end: text, the wizard cannot start: $why"
    catch {puts stderr "note: the graphical installer cannot start: $why; installing in text mode"}
}

# --verify-installed, --repair and --uninstall (tools/lifecycle.tcl):
# returns the exit status.
proc lifecycleAction {action root} {
    set target [ovrinPayload::resolveTarget $::target]
    set options [dict create quiet $::quiet unlisted $::unlisted config $::repairConfig \
            purge $::purge noexec $::noexec unsafe $::allowUnsafe verify $::verify \
            expect [payloadInfo name] dryrun $::dryRun]
    ovrinEvents::log "$action of $target"
    set code [catch {
        switch -- $action {
            --verify-installed { ovrinLifecycle::runVerify $target $options }
            --repair { ovrinLifecycle::runRepair exe $root $target $options }
            --uninstall { ovrinLifecycle::runUninstall $target $options }
        }
    } status opts]
    if {$code} {
        installFailure $status $opts
    }
    ovrinEvents::finish $status
    return $status
}

# Every exit gives the done event (and an interruption its error event).
proc onExit {command op} {
    set status [lindex $command 1]
    if {$status eq ""} {
        set status 0
    }
    if {$status in {130 143} && ![info exists ::ovrinEvents::finished]} {
        ovrinEvents::emit error code interrupted status $status \
                message "interrupted by SIG[expr {$status == 130 ? "INT" : "TERM"}]"
    }
    ovrinEvents::finish $status
}

if {[catch {main $argv} msg opts]} {
    if {[lrange [dict get $opts -errorcode] 0 1] eq {POSIX EPIPE}} {
        # The reader went away (--list | head): nothing more to say.
        catch {close stdout}
        exit 0
    }
    failWith $msg
}
if {[catch {flush stdout}]} {
    catch {close stdout}
}
exit 0
