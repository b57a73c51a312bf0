# Pre-init script of every interpreter initialised after the payload's boot
# has started: `interp create`, and the interpreters of new threads.
#
# The boot sequence runs once per process, so these interpreters do not boot
# again (which could end the whole process with the failure message); they
# get the static packages like any other interpreter, and the runtime puts
# the main interpreter's Tcl library in front of this text once it is known,
# so they find it also when it lives inside the payload.
