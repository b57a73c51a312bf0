# Pre-init script of the ovrin runtime.
#
# Tcl_Init evaluates this text before the library's own init script.  It
# finds the Colvane datafile appended to the executable, loads it into the
# in-memory storage "exe", and evaluates the payload's boot.tcl at global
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

# Locates a datafile at the end of fileName, stepping over an optional trailer
# that starts with "dravine-lzma-4.0" within the last `seek` bytes.  Returns
# "-" when there is none, else {channel length}: the channel is positioned at
# the datafile's first byte and length counts its bytes up to the end of its
# 16-byte tail record.
proc ovrinCvFindBeginning {fileName {m r} {off 0} {seek 32768}} {
    set fd [open $fileName $m]
    try {
        fconfigure $fd -translation binary
        seek $fd 0 end
        set e [tell $fd]
        if {$e < $seek} {
            set seek $e
        }
        seek $fd -$seek end
        set last [read $fd]
        set end [tell $fd]
        set idx [string first dravine-lzma-4.0 $last]
        if {$idx >= 0} {
            set off [expr {$seek - $idx}]
        }
        # A file too short for a tail record holds no datafile.
        if {$e < 16 + $off} {
            close $fd
            return -
        }
        # The tail record: four big-endian signed 32-bit words.
        seek $fd [expr {-16 - $off}] end
        binary scan [read $fd 16] IIII a b c d
        if {($c >> 24) != -128
                || [format %x $a] ni {80000000 ffffffff80000000}} {
            close $fd
            return -
        }
        set start [expr {$end - 16 - $b - $off}]
        seek $fd $start
        if {[read $fd 2] ni {JL LJ}} {
            close $fd
            return -
        }
        seek $fd $start
    } on error {msg opts} {
        # A seek before the file's start (b larger than the file) reaches the
        # caller, without leaving the file open.
        catch {close $fd}
        return -options $opts $msg
    }
    list $fd [expr {$end - $off - $start}]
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
                lassign $found chan length
                set start [tell $chan]
                close $chan
                ::tcl::OvrinVerifySignature $::tcl::ovrinpath $start
                ::tcl::OvrinMapDatafile exe $::tcl::ovrinpath $start $length
            }
            set rows [cv::select exe.dirs!0.files name boot.tcl]
            if {[llength $rows] == 1} {
                array set a [cv::get exe.dirs!0.files![lindex $rows 0]]
                if {![info exists a(contents)]} {
                    error "no boot file"
                }
                if {$a(size) != [string length $a(contents)]} {
                    set a(contents) [zlib decompress $a(contents)]
                }
                if {$a(contents) eq ""} {
                    error "empty boot file"
                }
                uplevel #0 $a(contents)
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
