# Pre-init script of the ovrin runtime.
#
# Tcl_Init evaluates this text before the library's own init script.  It
# finds the Colvane datafile appended to the executable, maps it as the
# read-only storage "exe", and evaluates the payload's boot.tcl at global
# level.  Every failure ends the process with one fixed message and status 1,
# because an installer that cannot read its payload has nothing else to do.
#
# The helper procedures and the counter stay defined for the payload's own
# scripts, which open further datafiles embedded in files the same way.

# The boot runs once per process: from here on, interpreters initialised
# later (interp create, new threads) get the further-interpreter script.
if {[namespace which -command ::tcl::OvrinClaimBoot] ne ""} {
    ::tcl::OvrinClaimBoot
}

set ::ovrinCvCounter 0
load {} Ovrinpayload

# Locates a datafile at the end of fileName, stepping over an optional
# trailer (the rules of ::ovrin::payload::locate).  Returns "-" when there is
# none, else {channel length}: the channel is positioned at the datafile's
# first byte and length counts its bytes up to the end of its 16-byte tail
# record.  (m, off and seek are accepted for the scripts that call it with
# them; the rules decide.)
proc ovrinCvFindBeginning {fileName {m r} {off 0} {seek 32768}} {
    set fd [open $fileName $m]
    try {
        set found [::ovrin::payload::locate $fd]
    } on error {msg opts} {
        catch {close $fd}
        return -options $opts $msg
    }
    if {$found eq ""} {
        close $fd
        return -
    }
    lassign $found start length
    seek $fd $start
    list $fd $length
}

# Command of the reflected read channel made by ovrinCvOpen: it delivers
# exactly ::ovrinCvHelperChanLeft bytes of ::ovrinCvHelperChanHandle, then
# end of file, and closes that handle when the channel is closed.
proc ovrinCvHelperChan {cmd {a0 {}} {a1 {}} args} {
    switch -- $cmd {
        initialize {
            return {initialize finalize watch read}
        }
        finalize {
            close $::ovrinCvHelperChanHandle
            return
        }
        watch {
            return
        }
        read {
            set n $a1
            if {$n > $::ovrinCvHelperChanLeft} {
                set n $::ovrinCvHelperChanLeft
            }
            set data [read $::ovrinCvHelperChanHandle $n]
            incr ::ovrinCvHelperChanLeft -[string length $data]
            return $data
        }
        default {
            error Unsupported
        }
    }
}

# Opens the in-memory storage n (default a fresh "ovrincvN") and fills it from
# the datafile inside file p, if there is one.  Returns n.
proc ovrinCvOpen {p {n {}}} {
    if {$n eq ""} {
        set n ovrincv[incr ::ovrinCvCounter]
    }
    cv::file open $n
    lassign [ovrinCvFindBeginning $p] \
        ::ovrinCvHelperChanHandle ::ovrinCvHelperChanLeft
    if {$::ovrinCvHelperChanHandle ne "-"} {
        # Large buffers: the datafile then passes the script-level channel
        # in a few big reads instead of one per 4 KB.
        chan configure $::ovrinCvHelperChanHandle -buffersize 1048576
        set chan [chan create read ovrinCvHelperChan]
        chan configure $chan -buffersize 1048576
        if {[catch {cv::file load $n $chan} msg]} {
            set info $::errorInfo
            set code $::errorCode
            catch {close $chan}
            catch {close $::ovrinCvHelperChanHandle}
            unset ::ovrinCvHelperChanHandle ::ovrinCvHelperChanLeft
            return -code error -errorinfo $info -errorcode $code $msg
        }
        close $chan
    }
    unset ::ovrinCvHelperChanHandle ::ovrinCvHelperChanLeft
    return $n
}

# The boot sequence.  Only an error counts as a failed boot: a boot script
# that ends with return, break or continue has still run.
proc ovrinPreInit {} {
    if {[catch {
        rename ovrinPreInit {}
        load {} ovrinpath
        catch {load {} zlib}
        catch {load {} Ovrindigest}
        load {} Cv4tcl
        if {[file isdirectory $::tcl::ovrinpath]} {
            uplevel #0 [list source [file join $::tcl::ovrinpath boot.tcl]]
        } else {
            # The storage "exe" as ovrinCvOpen would fill it, but the
            # datafile is read in place from a read-only mapping of its
            # bytes rather than passed through a channel into memory:
            # start-up and memory then stay flat whatever the payload's size.
            set found [ovrinCvFindBeginning $::tcl::ovrinpath]
            if {$found eq "-"} {
                cv::file open exe
            } else {
                # One open file for the search, the signature check and
                # the mapping: what is checked is what is mapped, even if
                # the installer's name is given to another file meanwhile.
                lassign $found chan length
                try {
                    set start [tell $chan]
                    ::tcl::OvrinVerifySignature $chan $start
                    ::tcl::OvrinMapDatafile exe -channel $chan $start $length
                } finally {
                    close $chan
                }
            }
            set boot ""
            if {$found ne "-"} {
                set boot [::ovrin::payload::bootScript exe]
            }
            if {$boot ne ""} {
                uplevel #0 $boot
            } elseif {[lindex $::argv 0] eq "-init-"} {
                uplevel #0 [list source [lindex $::argv 1]]
                exit
            } else {
                error "invalid boot record count"
            }
        }
    } msg] == 1} {
        set msg "Installer payload initialization failed.\
                This is likely due to an incomplete or corrupt downloaded file."
        if {[info exists ::env(INITDEBUG)]} {
            append msg \n $::errorInfo
        }
        # Nothing can be reported when stderr itself fails; exit regardless.
        catch {puts stderr $msg}
        exit 1
    }
}

ovrinPreInit
