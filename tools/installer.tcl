# The standard installer: installs the payload's files/ tree into a target
# directory.
#
# tools/ovrin-pack.tcl packs this script as main.tcl when it is given an
# application directory without -main.  It reads the payload straight from
# the storage "exe" with the code of tools/payload.tcl and tools/install.tcl,
# which the tool packed in front of the boot script: names, modes, times and
# links are kept, the whole payload and the target are checked before the
# licence is asked for and anything is written, and the tree is written
# beside the target and moved into place at the end, so that a failure or an
# interruption leaves the target as it was.

set usage "usage: [file tail [info nameofexecutable]] ?options? ?-- ARG ...?
  --target DIR     install the files into DIR (created when missing);
                   also --target=DIR
  --info           show the title, file count, sizes and build date
  --list           list the files with their sizes
  --check          verify the whole installer and name the corrupt files
  --accept         accept the licence without being asked
  --noexec         do not run the post-install script
  --no-verify      do not check the files before installing
  --no-outside-links
                   refuse links that are absolute or lead outside the target
  --allow-links    accepted for older scripts (links are installed as they are)
  --allow-unsafe-target
                   install although another user may change the target's
                   directory (a parent every user may write to without the
                   sticky bit, or, as root, a target owned by another user)
  --keep-owner     restore owner and group (when run as root)
  --verbose        name every file installed
  --quiet          print nothing but errors
  --help           show this text
  --               end of the options; what follows goes to the post-install
                   script after the target
Exit status: 0 success, 1 failure, 2 bad usage, 130 and 143 interrupted by
SIGINT and SIGTERM (nothing installed)."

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

proc failWith {msg} {
    catch {flush stdout}
    catch {puts stderr "error: $msg"}
    exit 1
}

proc usageFailure {msg} {
    puts stderr "error: $msg\n$::usage"
    exit 2
}

proc isTerminal {chan} {
    # Only terminal channels have the -mode option on Unix.
    expr {![catch {fconfigure $chan -mode}]}
}

proc mb {bytes} {
    format %.1f [expr {$bytes / 1048576.0}]
}

proc human {bytes} {
    if {$bytes >= 1048576} {
        return "[mb $bytes] MB"
    }
    format "%.1f kB" [expr {$bytes / 1024.0}]
}

proc payloadInfo {key} {
    ovrinPayload::infoValue exe $key
}

# The row of the payload's files/ directory.
proc filesRow {} {
    foreach entry [ovrinPayload::entries exe] {
        lassign $entry kind rel r
        if {$kind eq "dir" && $rel eq "files"} {
            return $r
        }
    }
    failWith "this installer holds no files/ to install"
}

# --- progress -------------------------------------------------------------------

proc progressStart {total} {
    set ::progress(total) $total
    set ::progress(done) 0
    set ::progress(last) 0
    set ::progress(bar) [expr {!$::quiet && [isTerminal stdout]}]
}

# A bar with MB done of MB total on a terminal, one line per file with
# --verbose, else nothing.
proc progressAdvance {rel bytes} {
    incr ::progress(done) $bytes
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
    set part [expr {$total ? double($::progress(done)) / $total : 1.0}]
    set width 30
    set fill [expr {int($part * $width)}]
    say [format "\r\[%s%s\] %3d%%  %s of %s MB" \
            [string repeat # $fill] [string repeat . [expr {$width - $fill}]] \
            [expr {int($part * 100)}] [mb $::progress(done)] [mb $total]] 0
}

proc progressEnd {} {
    if {$::progress(bar) && !$::verbose} {
        say ""
    }
}

proc reportCorrupt {corrupt} {
    puts stderr "error: [llength $corrupt] corrupt file(s) in this installer;\
            it is likely incomplete or damaged. Corrupt:"
    foreach rel $corrupt {
        puts stderr "  $rel"
    }
    exit 1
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
    puts "files:      [llength [fileEntries $entries]]"
    puts "size:       $bytes bytes ([human $bytes]) when installed"
    if {[info exists ::ovrinVfs(size)]} {
        puts "installer:  $::ovrinVfs(size) bytes"
    }
    puts "built:      $created"
    if {[payloadInfo target] ne ""} {
        puts "target:     [payloadInfo target]"
    }
    if {[payloadInfo licence] ne ""} {
        puts "licence:    shown before installing"
    }
    if {[payloadInfo postinstall] ne ""} {
        puts "post-install: [payloadInfo postinstall]"
    }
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
    set corrupt [ovrinPayload::corruptFiles exe [ovrinPayload::entries exe]]
    if {[llength $corrupt]} {
        reportCorrupt [lmap rel $corrupt {
            expr {[string match files/* $rel] ? [string range $rel 6 end] : $rel}
        }]
    }
    say "all [llength [fileEntries $entries]] files are intact"
}

proc acceptLicence {} {
    set text [payloadInfo licence]
    if {$text eq "" || $::accept} {
        return
    }
    puts $text
    puts -nonewline "Do you accept the licence? \[y/N\] "
    flush stdout
    if {[gets stdin answer] < 0} {
        puts ""
        failWith "the licence was not accepted (no answer); --accept accepts it"
    }
    if {![string match -nocase y* [string trim $answer]]} {
        failWith "the licence was not accepted"
    }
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
    failWith $msg
}

proc doInstall {entries root} {
    set options [dict create verify $::verify links $::links \
            owners $::keepOwner unsafe $::allowUnsafe progress progressAdvance]
    # Every check before the licence is asked for.
    if {[catch {ovrinPayload::prepare exe $root $::target $options} plan opts]} {
        installFailure $plan $opts
    }
    acceptLicence
    set counts [dict get $plan counts]
    if {![isTerminal stdout] || $::verbose} {
        say "installing [dict get $counts files] files\
                ([human [dict get $counts bytes]]) into $::target"
    }
    progressStart [totalSize $entries]
    set code [catch {ovrinPayload::install exe $root $::target $options $plan} counts opts]
    progressEnd
    if {$code} {
        installFailure $counts $opts
    }
    say "installed [dict get $counts files] files ([human [dict get $counts bytes]])\
            into $::target"
    set script [payloadInfo postinstall]
    if {$script ne "" && !$::noexec} {
        set path [file join $::target $script]
        set here [pwd]
        cd $::target
        set code [catch {exec -- $path $::target {*}$::scriptArgs \
                <@ stdin >@ stdout 2>@ stderr} msg opts]
        cd $here
        if {$code} {
            set errorCode [dict get $opts -errorcode]
            if {[lindex $errorCode 0] eq "CHILDSTATUS"} {
                failWith "the post-install script $script failed with exit\
                        status [lindex $errorCode 2]"
            }
            if {[lindex $errorCode 0] eq "POSIX"} {
                failWith "cannot run the post-install script $path: [lindex $errorCode 2]"
            }
            failWith "the post-install script $script failed: $msg"
        }
    }
}

# --- command line -----------------------------------------------------------------

proc main {argv} {
    set ::quiet 0
    set ::target ""
    set ::accept 0
    set ::noexec 0
    set ::verify 1
    set ::links any
    set ::allowUnsafe 0
    set ::verbose 0
    set ::keepOwner 0
    set ::scriptArgs {}
    set actions {}
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set word [lindex $argv $i]
        switch -glob -- $word {
            --target {
                if {[incr i] >= [llength $argv]} {
                    usageFailure "--target needs a directory"
                }
                set ::target [lindex $argv $i]
            }
            --target=* {
                set ::target [string range $word 9 end]
                if {$::target eq ""} {
                    usageFailure "--target needs a directory"
                }
            }
            --info - --list - --check { lappend actions $word }
            --quiet       { set ::quiet 1 }
            --accept      { set ::accept 1 }
            --noexec      { set ::noexec 1 }
            --no-verify   { set ::verify 0 }
            --allow-links { }
            --no-outside-links { set ::links inside }
            --allow-unsafe-target { set ::allowUnsafe 1 }
            --verbose     { set ::verbose 1 }
            --keep-owner  { set ::keepOwner 1 }
            --help - -h {
                puts $::usage
                foreach {label key} {"title:" title "default target:" target} {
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
    if {![llength $actions] && $::target eq ""} {
        set ::target [payloadInfo target]
        if {[string match ~/* $::target] && [info exists ::env(HOME)]} {
            set ::target $::env(HOME)/[string range $::target 2 end]
        }
    }
    if {![llength $actions] && $::target eq ""} {
        usageFailure "nothing to do: give --target DIR or another option"
    }
    if {$::target ne ""} {
        # Once, so that the post-install script gets the same place even
        # when the target was relative or "~".
        set ::target [file normalize $::target]
    }
    if {![namespace exists ::ovrinPayload]} {
        failWith "this installer's boot script lacks the payload code"
    }
    if {[catch {ovrinPayload::checkTree exe; filesRow} root]} {
        failWith $root
    }
    if {[catch {ovrinPayload::entries exe $root} entries]} {
        failWith $entries
    }
    foreach action $actions {
        switch -- $action {
            --info  { doInfo $entries }
            --list  { doList $entries }
            --check { doCheck $entries }
        }
    }
    if {$::target ne ""} {
        doInstall $entries $root
    }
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
