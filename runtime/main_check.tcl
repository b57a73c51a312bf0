# Start-up check of the ovrin runtime, evaluated at global level after the
# boot script has run.  The payload's main.tcl under the runtime path becomes
# the start-up script (result: its path); an allow_interactive file leaves
# start-up to the shell (code continue); with neither the installer is broken.
if {[file isfile [file join $::tcl::ovrinpath main.tcl]]} {
    if {[info commands console] ne ""} {
        console hide
    }
    set ::tcl_interactive 0
    incr ::argc
    set ::argv [linsert $::argv 0 $::argv0]
    set ::argv0 [file join $::tcl::ovrinpath main.tcl]
} elseif {[file isfile [file join $::tcl::ovrinpath allow_interactive]]} {
    continue
} else {
    catch {
        puts stderr "Installer payload initialization failed.\
                This is likely due to an incomplete or corrupt downloaded file."
    }
    exit 1
}
