# Runs one tcltest file and exits non-zero when any of its tests failed,
# so that ctest sees the outcome.
#
# OVRIN_REQUIRED_CONSTRAINTS names constraints that must hold wherever the
# file sets them (CI sets it: tools/test.sh). A suite whose required
# constraint is off would skip its tests and still pass, so it fails.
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
set required {}
if {[info exists ::env(OVRIN_REQUIRED_CONSTRAINTS)]} {
    set required $::env(OVRIN_REQUIRED_CONSTRAINTS)
}
# (tcltest answers 0 for a constraint it does not know, even to info
# exists; only the names it holds count.)
set known [array names ::tcltest::testConstraints]
set off {}
foreach name $required {
    if {$name in $known && ![string is true -strict $::tcltest::testConstraints($name)]} {
        lappend off $name
    }
}
if {[llength $off] > 0} {
    puts stderr "[file tail $file]: required constraints are off: [join $off {, }]"
    exit 1
}
if {$::ovrinFailed > 0} {
    exit 1
}
exit 0
