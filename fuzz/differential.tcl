# Randomized differential check of cv::select and the view operations
# against plain list models.  Base tables are changed at random (through
# cv:: commands and through view objects); after every change every live
# derived view is read again, whole, and compared with what the model says
# it must hold, and a few selects are compared with the model's answer.
# Views computed once at creation (unique, group-by, set operations, joins)
# are compared when made and re-read after each change, which must not fail.
#
#   ovrin-tclsh differential.tcl ?-seed N? ?-steps N? ?-verbose 0|1?
#
# Exits with status 1 at the first mismatch, printing the step, the view and
# both answers; a seed replays exactly.
load {} Cv4tcl

array set opt {-seed 1 -steps 200 -verbose 0}
array set opt $argv
set rngState [expr {($opt(-seed) * 7919 + 13) % 2147483647}]
proc rand {n} {
    global rngState
    set rngState [expr {($rngState * 48271) % 2147483647}]
    expr {$rngState % $n}
}
proc pick {list} { lindex $list [rand [llength $list]] }

set checks 0
proc fail {what expected got} {
    global opt step
    puts "seed $opt(-seed) step $step: $what differs\n  model:  $expected\n  engine: $got"
    exit 1
}
proc same {what expected got} {
    incr ::checks
    if {$expected ne $got} { fail $what $expected $got }
}

# --- values and their order ---------------------------------------------------

# Rows are {k s d}: k:I, s (string), d:D.  Few distinct values, so that
# ties, case-only differences and duplicates are common.
proc newRow {} {
    list [expr {[rand 7] - 3}] [pick {a A b B ab Ab {} ba z}] [pick {-1.5 0.0 2.25 1e10}]
}
set defaults {0 {} 0.0}
proc cmpValue {col a b} {
    if {$col == 1} { return [string compare -nocase $a $b] }
    expr {$a < $b ? -1 : ($a > $b ? 1 : 0)}
}
# Engine doubles come back in Tcl's shortest form.
proc norm {row} { lreplace $row 2 2 [expr {double([lindex $row 2])}] }

# --- base tables and their models -----------------------------------------------

cv::file open db
cv::view layout db.t {k:I s d:D}
cv::view layout db.w {k:I s d:D}
cv::view layout db.x {e:I}
set T {}
set W {}
set X {}
set ot [cv::view open db.t]
set ow [cv::view open db.w]
set ox [cv::view open db.x]
set oi [cv::view new]
set I {}

proc readAll {obj props} {
    set out {}
    for {set r 0} {$r < [$obj size]} {incr r} {
        set row {}
        foreach p $props { lappend row [$obj get $r $p] }
        lappend out $row
    }
    return $out
}

# One random change of a base table, through a random route.
proc change {} {
    global T W X I ot ow ox oi
    # Tables stay small (and the product view with them): past a few dozen
    # rows, removals win.
    set what [rand 12]
    if {[llength $T] > 40 && $what < 3} { set what 3 }
    if {[llength $W] > 20 && $what == 6} { set what 7 }
    if {[llength $X] > 20 && $what == 8} { set what 9 }
    if {[llength $I] > 30 && $what == 10} {
        $oi delete 0
        set I [lrange $I 1 end]
    }
    switch $what {
        0 - 1 {
            set row [newRow]
            cv::row append db.t k [lindex $row 0] s [lindex $row 1] d [lindex $row 2]
            lappend T [norm $row]
        }
        2 {
            set pos [rand [expr {[llength $T] + 1}]]
            set row [newRow]
            $ot insert $pos k [lindex $row 0] s [lindex $row 1] d [lindex $row 2]
            set T [linsert $T $pos [norm $row]]
        }
        3 {
            if {![llength $T]} return
            set pos [rand [llength $T]]
            set n [expr {1 + [rand 3]}]
            if {[rand 2]} {
                cv::row delete db.t!$pos $n
            } else {
                $ot delete $pos [expr {min($pos + $n - 1, [llength $T] - 1)}]
            }
            set T [lreplace $T $pos [expr {$pos + $n - 1}]]
        }
        4 - 5 {
            if {![llength $T]} return
            set pos [rand [llength $T]]
            set col [rand 3]
            set value [lindex [newRow] $col]
            set prop [lindex {k s d} $col]
            if {[rand 2]} { cv::set db.t!$pos $prop $value } else { $ot set $pos $prop $value }
            lset T $pos [norm [lreplace [lindex $T $pos] $col $col $value]]
        }
        6 {
            set row [newRow]
            cv::row append db.w k [lindex $row 0] s [lindex $row 1] d [lindex $row 2]
            lappend W [norm $row]
        }
        7 {
            if {![llength $W]} return
            set pos [rand [llength $W]]
            $ow delete $pos
            set W [lreplace $W $pos $pos]
        }
        8 {
            set e [rand 100]
            cv::row append db.x e $e
            lappend X $e
        }
        9 {
            if {![llength $X]} return
            set pos [rand [llength $X]]
            cv::row delete db.x!$pos
            set X [lreplace $X $pos $pos]
        }
        10 {
            # Map entries, some beyond the table's end.
            set v [rand [expr {[llength $T] + 3}]]
            $oi insert end r:I $v
            lappend I $v
        }
        default {
            if {[llength $T] < 2} return
            set a [rand [llength $T]]
            set b [rand [llength $T]]
            cv::row replace db.t!$a db.t!$b
            lset T $a [lindex $T $b]
        }
    }
}

# --- the model's answers ----------------------------------------------------------

proc rowAt {list r} {
    global defaults
    expr {$r >= 0 && $r < [llength $list] ? [lindex $list $r] : $defaults}
}
# Slice(first, limit, step) of the model table; a limit beyond the
# table's end stops at its end.
proc sliceRows {list f l s} {
    set L [expr {$l >= 0 ? min($l, [llength $list]) : [llength $list]}]
    set m [expr {max($L, $f)}]
    set a [expr {abs($s)}]
    set size [expr {($a + $m - $f - 1) / $a}]
    set out {}
    for {set r 0} {$r < $size} {incr r} {
        set p [expr {$s > 0 ? $f + $s * $r : $f + $s * ($r - $size + 1)}]
        lappend out [rowAt $list $p]
    }
    return $out
}

# The select of the model: a list of {kind col value} tests, first, count
# and sort columns (negative: descending, as -1 - col).
proc modelSelect {tests first count sort} {
    global T
    set found {}
    for {set r $first} {$r < [llength $T] && [llength $found] < $count} {incr r} {
        set row [lindex $T $r]
        set ok 1
        foreach t $tests {
            lassign $t kind col want
            set v [lindex $row $col]
            switch $kind {
                eq { set ok [expr {[cmpValue $col $v $want] == 0}] }
                min { set ok [expr {[cmpValue $col $v $want] >= 0}] }
                max { set ok [expr {[cmpValue $col $v $want] <= 0}] }
                glob { set ok [string match $want $v] }
                globnc { set ok [string match -nocase $want $v] }
            }
            if {!$ok} break
        }
        if {$ok} { lappend found $r }
    }
    if {![llength $sort]} { return $found }
    # Sort columns first, then the remaining columns, then row order.
    set keys {}
    foreach c $sort { lappend keys $c }
    foreach c {0 1 2} {
        if {$c ni $sort && (-1 - $c) ni $sort} { lappend keys $c }
    }
    lsort -command [list compareRows $keys] $found
}
proc compareRows {keys a b} {
    global T
    foreach key $keys {
        set col [expr {$key < 0 ? -1 - $key : $key}]
        set c [cmpValue $col [lindex $T $a $col] [lindex $T $b $col]]
        if {$key < 0} { set c [expr {-$c}] }
        if {$c != 0} { return $c }
    }
    expr {$a - $b}
}

# A random select, run through cv::select and compared with the model.
proc checkSelect {} {
    set words {}
    set tests {}
    set props {k s d}
    for {set n [rand 3]} {$n > 0} {incr n -1} {
        set col [rand 3]
        set value [lindex [newRow] $col]
        set p [lindex $props $col]
        switch [rand 5] {
            0 {
                if {$col == 1} continue  ;# plain text keys: see -exact
                lappend words $p $value
                lappend tests [list eq $col $value]
            }
            1 { lappend words -min $p $value; lappend tests [list min $col $value] }
            2 { lappend words -max $p $value; lappend tests [list max $col $value] }
            3 {
                set pattern [pick {a* *b* ? {} *}]
                lappend words -glob s $pattern
                lappend tests [list glob 1 $pattern]
            }
            default {
                set pattern [pick {a* *B* ? {} A}]
                lappend words -globnc s $pattern
                lappend tests [list globnc 1 $pattern]
            }
        }
    }
    set first 0
    set count 2147483647
    if {[rand 4] == 0} { set first [rand 4]; lappend words -first $first }
    if {[rand 4] == 0} { set count [rand 5]; lappend words -count $count }
    set sort {}
    if {[rand 2]} {
        set words2 {}
        foreach c [lrange [lsort -unique [list [rand 3] [rand 3]]] 0 [rand 2]] {
            lappend words2 [lindex $props $c]
            lappend sort $c
        }
        if {[rand 2]} {
            lappend words -sort $words2
        } else {
            lappend words -rsort $words2
            set sort [lmap c $sort { expr {-1 - $c} }]
        }
    }
    same "cv::select db.t $words" [modelSelect $tests $first $count $sort] \
        [cv::select db.t {*}$words]
}

# --- derived views ---------------------------------------------------------------

# Live views: name -> {object script-for-the-model properties}.
proc liveViews {} {
    global ot ow ox oi live
    foreach {name obj} [array get live] { catch {rename [lindex $obj 0] {}} }
    array unset live
    set f [rand 4]
    set l [expr {[rand 2] ? $f + [rand 5] : -1}]
    set live(project) [list [$ot view project s k] {lmap r $T { list [lindex $r 1] [lindex $r 0] }} {s k}]
    set live(readonly) [list [$ot view readonly] {set T} {k s d}]
    set live(dup) [list [$ot view dup] {set T} {k s d}]
    set live(rename) [list [$ot view rename s name] {set T} {k name d}]
    set live(concat) [list [$ot view concat $ow] {concat $T $W} {k s d}]
    set live(pair) [list [$ot view pair $ox] \
        {set i -1; lmap r $T { incr i; list {*}$r [expr {$i < [llength $X] ? [lindex $X $i] : 0}] }} {k s d e}]
    set live(product) [list [$ot view product $ox] \
        {set o {}; foreach r $T { foreach e $X { lappend o [list {*}$r $e] } }; set o} {k s d e}]
    set live(map) [list [$ot view map $oi] {lmap v $I { rowAt $T $v }} {k s d}]
    if {[llength $::T] > 0} {
        # A slice's bounds are fixed when it is made (end = the last row then).
        set step [pick {1 1 2 -1 -2 3}]
        set a [rand [llength $::T]]
        set b [expr {$a + [rand [expr {[llength $::T] - $a}]]}]
        set live(range) [list [$ot view range $a $b $step] "sliceRows \$T $a [expr {$b + 1}] $step" {k s d}]
    }
}
proc checkLive {} {
    global live T W X I
    foreach name [lsort [array names live]] {
        lassign $live($name) obj model props
        set expected [eval $model]
        same "view $name size" [llength $expected] [$obj size]
        same "view $name rows" $expected [readAll $obj $props]
        incr ::checks [llength $expected]
    }
}

# Views fixed at creation: compared when made (sizes, where the model is
# simple), then only read again after changes.
proc distinctRows {rows} {
    set seen {}
    foreach r $rows {
        set key [list [lindex $r 0] [string tolower [lindex $r 1]] [lindex $r 2]]
        dict set seen $key 1
    }
    dict size $seen
}
proc fixedViews {} {
    global ot ow ox fixed T W
    foreach obj $fixed { catch {rename $obj {}} }
    set fixed {}
    set u [$ot view unique]
    same "unique size" [distinctRows $T] [$u size]
    set g [$ot view groupby grp:V k]
    same "groupby size" [llength [lsort -unique -integer [lmap r $T { lindex $r 0 }]]] [$g size]
    lappend fixed $u $g [$ot view union $ow] [$ot view intersect $ow] \
        [$ot view different $ow] [$ot view minus $ow] [$ot view join $ow k] \
        [$g view flatten grp] [$ot view ordered 1] [[$ot view readonly] view unique]
}
proc rereadFixed {} {
    global fixed
    foreach obj $fixed {
        set props [lmap p [$obj properties] { lindex [split $p :] 0 }]
        for {set r 0} {$r < [$obj size]} {incr r} {
            foreach p $props { $obj get $r $p }
            incr ::checks
        }
    }
}

# --- the run -----------------------------------------------------------------------

set fixed {}
liveViews
fixedViews
for {set step 0} {$step < $opt(-steps)} {incr step} {
    change
    same "db.t" $T [lmap r [readAll $ot {k s d}] { norm $r }]
    checkLive
    rereadFixed
    checkSelect
    if {[rand 10] == 0} { liveViews }
    if {[rand 15] == 0} { fixedViews }
    if {$opt(-verbose)} { puts "step $step: [llength $T] rows, $checks checks" }
}
puts "seed $opt(-seed): $opt(-steps) steps, $checks checks, no mismatch"
