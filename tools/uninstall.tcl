# The in-target program TARGET/.ovrin/uninstall: removes (or verifies) the
# installed product without its installer.
#
# tools/ovrin-pack.tcl packs this script as main.tcl of a small installer
# of its own (the runtime, this script and the boot script with the
# payload, install, automation, manifest and lifecycle code, no files) and
# carries that program in the product's installer, which writes it into
# TARGET/.ovrin beside the manifest.  The target is the directory that
# holds the .ovrin this program runs from, unless --target names one.

set usage "usage: uninstall ?options?
  --verify         compare the installed product with its manifest instead
                   of removing it (status 4 when anything differs)
  --unlisted       with --verify, also name what the manifest does not list
  --purge          remove changed configuration files too
  --rollback       put back the version the last upgrade replaced instead
                   of removing the product
  --noexec         do not run the product's pre-uninstall script
  --dry-run        say what would be removed and kept; change nothing
  --target DIR     the product's directory (default: the one holding the
                   .ovrin this program is in)
  --allow-unsafe-target
                   remove although another user may change the target's
                   directory
  --quiet          print nothing but errors
  --progress json  write one JSON event per line to standard error
  --progress-to FD|PATH
                   write the JSON events to that descriptor or file instead
  --log FILE       append every step to FILE
  --help           show this text
Removes exactly what the manifest lists: links as links, directories only
when nothing else is in them, changed configuration files only with
--purge, files the manifest does not list never.
Exit status: 0 done, 1 failure, 2 bad usage, 4 verification found
differences, 130 and 143 interrupted by SIGINT and SIGTERM."

proc usageFailure {msg} {
    ovrinEvents::emit error code usage status 2 message $msg
    ovrinEvents::finish 2
    catch {puts stderr "error: $msg\n$::usage"}
    exit 2
}

# The directory that holds the .ovrin this program runs from.
proc defaultTarget {} {
    set self [info nameofexecutable]
    if {![catch {file readlink /proc/self/exe} real]} {
        set self $real
    }
    set dir [file dirname $self]
    if {[file tail $dir] ne $::ovrinManifest::dir} {
        usageFailure "this program is not in a product's $::ovrinManifest::dir directory\
                ($self); give --target DIR"
    }
    file dirname $dir
}

proc main {argv} {
    array set opt {verify 0 unlisted 0 purge 0 noexec 0 target "" unsafe 0 quiet 0
        progress "" progressTo "" log "" dryrun 0 rollback 0}
    set flags {--verify verify --unlisted unlisted --purge purge --noexec noexec
        --allow-unsafe-target unsafe --quiet quiet --dry-run dryrun --rollback rollback}
    set values {--target target --progress progress --progress-to progressTo --log log}
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set word [lindex $argv $i]
        if {$word in {--help -h}} {
            puts $::usage
            return 0
        }
        if {[dict exists $flags $word]} {
            set opt([dict get $flags $word]) 1
            continue
        }
        set value ""
        if {[regexp {^(--[a-z-]+)=(.*)$} $word -> word value] && ![dict exists $values $word]} {
            usageFailure "$word takes no value"
        }
        if {[dict exists $values $word]} {
            if {$value eq "" && [incr i] < [llength $argv]} {
                set value [lindex $argv $i]
            }
            if {$value eq ""} {
                usageFailure "$word needs a value"
            }
            set opt([dict get $values $word]) $value
            continue
        }
        usageFailure "unknown argument \"$word\""
    }
    if {$opt(progress) ni {"" json}} {
        usageFailure "bad --progress \"$opt(progress)\": must be json"
    }
    if {$opt(progressTo) ne "" || $opt(progress) eq "json"} {
        if {[catch {ovrinEvents::openJson $opt(progressTo)} msg]} {
            usageFailure "cannot write the events to $opt(progressTo): $msg"
        }
    }
    if {$opt(log) ne "" && [catch {ovrinEvents::openLog $opt(log)} msg]} {
        usageFailure "cannot write the log $opt(log): $msg"
    }
    set target $opt(target)
    if {$target eq ""} {
        set target [defaultTarget]
    }
    set target [ovrinPayload::resolveTarget $target]
    ovrinEvents::log "uninstall program: [expr {$opt(verify) ? "verify" : "uninstall"}] of $target"
    set options [dict create quiet $opt(quiet) unlisted $opt(unlisted) purge $opt(purge) \
            noexec $opt(noexec) unsafe $opt(unsafe) dryrun $opt(dryrun)]
    if {$opt(verify)} {
        return [ovrinLifecycle::runVerify $target $options]
    }
    if {$opt(rollback)} {
        if {$opt(quiet)} {
            proc ::say {msg} {}
        } else {
            proc ::say {msg} {catch {puts $msg}}
        }
        ovrinUpgrade::doRollback $target
        return 0
    }
    ovrinLifecycle::runUninstall $target $options
}

if {[catch {main $argv} status opts]} {
    set code [dict get $opts -errorcode]
    set msg $status
    if {[lindex $code 1] in {EROFS}} {
        regsub {: read-only file system$} $msg {: the file system is read-only} msg
    }
    if {[lrange $code 0 1] eq {OVRIN UNSAFE}} {
        append msg "; --allow-unsafe-target removes nonetheless"
    }
    ovrin::fail failed $msg
}
ovrinEvents::finish $status
catch {flush stdout}
exit $status
