# Random cv:: command fuzzer: runs commands generated from cmd_grammar.tcl
# against a few storages, view objects and memo channels, in a child
# interpreter whose command count is limited (so a generated loop cannot
# run for ever).  Every command's error is caught; only a crash, a sanitizer
# report or a hang counts as a finding, and the exit status says so.
#
#   ovrin-tclsh cmdfuzz.tcl ?-seed N? ?-count N? ?-log file? ?-report N? ?-replay file?
#
# A seed replays exactly: with -log each command is written (and flushed)
# before it runs, so the last line names the command that crashed, and
# -replay runs such a log's commands (one per line) instead of generating
# them, so that a shortened log reproduces a finding.
load {} Cv4tcl
source [file join [file dirname [info script]] cmd_grammar.tcl]

array set opt {-seed 1 -count 1000 -log {} -report 0 -replay {}}
array set opt $argv
set rngState [expr {$opt(-seed) & 0x7fffffff}]

# Park-Miller: small, and the same on every platform.
proc rand {n} {
    global rngState
    set rngState [expr {($rngState * 48271) % 2147483647}]
    if {$rngState == 0} { set rngState 1 }
    expr {$rngState % $n}
}
proc pick {list} { lindex $list [rand [llength $list]] }

set ints {0 1 -1 2 7 255 256 65535 65536 2147483646 2147483647 -2147483648 268435456
          9223372036854775807 -9223372036854775808 18446744073709551616 1e300 0x10 abc}
proc genText {} {
    switch [rand 6] {
        0 { return "" }
        1 { return [string repeat [pick {a B z é \x00 \xff}] [expr {1 + [rand 20]}]] }
        2 { return [string repeat q [pick {100 4095 4096 4097 10001 20000}]] }
        3 { return [binary format c* [lrepeat [expr {1 + [rand 12]}] [rand 256]]] }
        4 { return "\[" }
        default { return [pick {Ann bob Cy * ? {a b} \{ end}] }
    }
}

set dir [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
             cmdfuzz-[pid]]
file mkdir $dir
set objs {}
set chans {}

proc expand {symbol depth} {
    global grammar ints dir objs chans
    switch -- $symbol {
        obj { return [expr {[llength $objs] && [rand 8] ? [pick $objs] : "nosuchobj"}] }
        chan { return [expr {[llength $chans] && [rand 8] ? [pick $chans] : "stdin"}] }
        int { return [pick $ints] }
        small { return [rand 10] }
        text { return [list [genText]] }
        tmpfile { return [file join $dir [pick {a.dat b.dat a.dat}]] }
    }
    set alternatives [dict get $grammar $symbol]
    # Deep down, take the first (simplest) alternatives only.
    set n [llength $alternatives]
    if {$depth > 6 && $n > 2} { set n 2 }
    set text [lindex $alternatives [rand $n]]
    set out ""
    while {[regexp -indices {<([a-z]+)>} $text all name]} {
        append out [string range $text 0 [expr {[lindex $all 0] - 1}]]
        append out [expand [string range $text {*}$name] [expr {$depth + 1}]]
        set text [string range $text [expr {[lindex $all 1] + 1}] end]
    }
    return $out$text
}

# The child interpreter that runs the commands, with its helpers.
proc newChild {} {
    set c [interp create]
    load {} Cv4tcl $c
    catch {load {} zlib $c}
    $c eval {
        proc fuzzNest {n} {
            set l x
            for {set i 1} {$i < $n} {incr i} { set l [list [list s $l]] }
            return $l
        }
        proc fuzzSaveLoad {from to} {
            set f [file tempfile name]
            fconfigure $f -translation binary
            try {
                cv::file save $from $f
                seek $f 0
                cv::file load $to $f
            } finally {
                close $f
                file delete $name
            }
        }
        # Commands open the same files again and again: a conflicting lock
        # fails at once instead of waiting out the default timeout.
        cv::file locktimeout 0
        cv::file open db
        cv::view layout db.t {a b:I {s {x y:I z:B}} d:D}
        cv::view layout db.u {k:I v}
        cv::file open m2
    }
    return $c
}

set replay {}
if {$opt(-replay) ne ""} {
    set f [open $opt(-replay)]
    set replay [split [string trimright [read $f] \n] \n]
    close $f
    set opt(-count) [llength $replay]
}
set child [newChild]
set log [expr {$opt(-log) ne "" ? [open $opt(-log) w] : ""}]
set errors 0
for {set i 0} {$i < $opt(-count)} {incr i} {
    # A fresh start now and then, so that state does not pile up.
    if {$i % 400 == 399} {
        interp delete $child
        set child [newChild]
        set objs {}
        set chans {}
        file delete -force {*}[glob -nocomplain -directory $dir *]
    }
    set cmd [expr {$opt(-replay) ne "" ? [lindex $replay $i] : [expand command 0]}]
    if {$log ne ""} { puts $log $cmd; flush $log }
    # Lifted first: a command that ran into it leaves the child at its limit.
    interp limit $child command -value {}
    interp limit $child command -value [expr {[$child eval info cmdcount] + 20000}]
    if {[catch {$child eval $cmd} result]} {
        incr errors
    } elseif {[regexp {^view\d+$} $result] && $result ni $objs} {
        lappend objs $result
        if {[llength $objs] > 40} { set objs [lrange $objs end-39 end] }
    } elseif {[regexp {^cv\d+$} $result] && $result ni $chans} {
        lappend chans $result
    }
    if {$opt(-report) > 0 && $i % $opt(-report) == 0} {
        puts "$i commands, $errors errors"
    }
}
interp delete $child
file delete -force $dir
if {$log ne ""} { close $log }
puts "seed $opt(-seed): $opt(-count) commands, $errors errors, no crash"
