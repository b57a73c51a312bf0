# Longer runs of the locking check of tests/tcl/cv_lock.test: writers commit
# in turn while readers open, read and check the datafile, first as
# processes, then as threads of this process. Prints reads, wrong reads,
# commits and opens that timed out, and whether every commit is in the final
# version. Not part of the test suite.
#
#     build/runtime/ovrin-tclsh tools/lock-run.tcl ?-seconds N? ?-writers N? ?-readers N?
#
# Defaults: 20 seconds per run, 2 writers, 3 readers. Exit status 1 when any
# read was wrong or a commit is missing.
load {} Cv4tcl
set worker [file join [file dirname [file dirname [file normalize [info script]]]] \
                tests tcl lock_worker.tcl]
source $worker

array set opt {-seconds 20 -writers 2 -readers 3}
foreach {k v} $argv {
    if {![info exists opt($k)]} {
        puts stderr "usage: lock-run.tcl ?-seconds N? ?-writers N? ?-readers N?"
        exit 2
    }
    set opt($k) $v
}
set ms [expr {int($opt(-seconds) * 1000)}]
set names [lmap i [lrepeat $opt(-writers) 0] {format W%d [incr n]}]

proc summary {how results} {
    global opt names
    set writers [lrange $results 0 $opt(-writers)-1]
    set reads 0; set wrong 0; set waits 0
    foreach r [lrange $results $opt(-writers) end] {
        lassign $r a b c
        incr reads $a; incr wrong $b; incr waits $c
    }
    set made {}
    set refused 0
    foreach w $writers who $names {
        foreach seq [lindex $w 0] { lappend made [list $who $seq] }
        incr refused [lindex $w 1]
    }
    cv::file open fin $::file -readonly
    set whole [lockWhole fin v]
    set log {}
    for {set i 0} {$i < [cv::view size fin.log]} {incr i} {
        lappend log [cv::get fin.log!$i who seq]
    }
    cv::file close fin
    set kept [expr {$whole && $v == [llength $made] && [lsort $log] eq [lsort $made]}]
    puts [format "%-9s %8d reads %6d wrong %4d timed out | %6d commits %4d timed out | all commits kept: %s" \
              $how $reads $wrong $waits [llength $made] $refused [expr {$kept ? "yes" : "NO"}]]
    expr {$wrong == 0 && $kept}
}

set ok 1
set file [file join [pwd] lock-run-[pid].dat]

# Processes.
file delete $file
lockInit $file
set pipes {}
foreach who $names {
    lappend pipes [open |[list [info nameofexecutable] $worker writer $file $who $ms]]
}
for {set i 0} {$i < $opt(-readers)} {incr i} {
    lappend pipes [open |[list [info nameofexecutable] $worker reader $file $ms]]
}
set ok [expr {[summary processes [lmap p $pipes { set l [gets $p]; close $p; set l }]] && $ok}]

# Threads.
if {![catch {package require Thread}]} {
    file delete $file
    lockInit $file
    set jobs [lmap who $names {list lockWriter $file $who $ms}]
    for {set i 0} {$i < $opt(-readers)} {incr i} { lappend jobs [list lockReader $file $ms] }
    set threads {}
    set i 0
    foreach job $jobs {
        set t [thread::create [list load {} Cv4tcl]\n[list source $worker]\nthread::wait]
        lappend threads $t
        thread::send -async $t $job done($i)
        incr i
    }
    set results {}
    for {set i 0} {$i < [llength $jobs]} {incr i} {
        if {![info exists done($i)]} { vwait done($i) }
        lappend results $done($i)
    }
    foreach t $threads { thread::release $t }
    set ok [expr {[summary threads $results] && $ok}]
}
file delete $file
exit [expr {!$ok}]
