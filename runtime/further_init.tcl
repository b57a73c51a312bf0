# Pre-init script of every interpreter initialised after the payload's boot
# has started: `interp create`, and the interpreters of new threads.
#
# The boot sequence runs once per process, so these interpreters do not boot
# again (which could end the whole process with the failure message); they
# get the static packages like any other interpreter, and the runtime puts
# the main interpreter's Tcl library in front of this text once it is known,
# so they find it also when it lives inside the payload.
#
# tclvfs keeps its mounts per thread: an interpreter of another thread does
# not see a payload that the boot script mounted at the runtime path, nor a
# Tcl library inside it; there the runtime path is still the executable
# file.  Such an interpreter opens the executable's datafile as the
# in-memory storage "exe" over the mapping the boot made of it (found from
# the file's end; nothing is copied or mapped twice) and evaluates the
# payload's boot.tcl, which mounts the payload for this thread.  Anything
# failing here leaves the interpreter as it is.
proc ovrinFurtherInit {} {
    rename ovrinFurtherInit {}
    load {} ovrinpath
    if {![file isfile $::tcl::ovrinpath]} {
        return
    }
    catch {load {} zlib}
    catch {load {} Ovrindigest}
    load {} Cv4tcl
    load {} Ovrinpayload
    if {[catch {
        set f [open $::tcl::ovrinpath rb]
        try {
            lassign [::ovrin::payload::locate $f] start length
        } finally {
            close $f
        }
        ::tcl::OvrinMapDatafile exe $::tcl::ovrinpath $start $length
    }]} {
        return
    }
    if {[catch {::ovrin::payload::bootScript exe} boot] || $boot eq ""} {
        return
    }
    uplevel #0 $boot
}
catch ovrinFurtherInit
