# Runs one tcltest file and exits non-zero when any of its tests failed,
# so that ctest sees the outcome.
package require tcltest
set file [lindex $argv 0]
set ::argv [lrange $argv 1 end]
tcltest::configure -verbose {error} -testdir [file dirname $file]
# Keep the counts: cleanupTests in the file would otherwise reset them.
proc tcltest::cleanupTestsHook {} {
    variable numTests
    set ::ovrinFailed $numTests(Failed)
    set ::ovrinTotal $numTests(Total)
}
set ::ovrinFailed 0
set ::ovrinTotal 0
if {[catch {source $file} msg]} {
    puts stderr "error sourcing $file: $msg\n$::errorInfo"
    exit 2
}
if {$::ovrinTotal == 0} {
    tcltest::cleanupTests
}
if {$::ovrinFailed > 0} {
    exit 1
}
exit 0
