# The cv:: commands against SQLite's Tcl binding, side by side in one run.
#
#   ovrin-tclsh binding.tcl WORKDIR RESULTS.tsv ?REPETITIONS? ?ROWS?
#
# The same rows as the engine comparison (id ascending, val a double, name of
# 8 to 16 lower-case letters), 100 000 of them by default, on a file on both
# sides.  Each measurement runs REPETITIONS times (default 5); the median
# goes into RESULTS.tsv as "key operation unit ours peer target" lines, which
# run.tcl merges into the table.  SQLite runs with PRAGMA synchronous=FULL
# and id as INTEGER PRIMARY KEY, inserting in one transaction.

lassign $argv dir results reps rows
if {$results eq ""} {
    puts stderr "usage: binding.tcl WORKDIR RESULTS.tsv ?REPETITIONS? ?ROWS?"
    exit 2
}
if {$reps eq ""} {set reps 5}
if {$rows eq ""} {set rows 100000}

load {} Cv4tcl
# SQLite's Tcl binding lives outside Tcl's own library directories.
foreach d {/usr/lib/tcltk /usr/lib/tcltk/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu} {
    if {[file isdirectory $d] && $d ni $auto_path} {
        lappend auto_path $d
    }
}
package require sqlite3

expr {srand(20261221)}
proc randomName {} {
    set s ""
    set n [expr {8 + int(rand() * 9)}]
    for {set k 0} {$k < $n} {incr k} {
        append s [format %c [expr {97 + int(rand() * 26)}]]
    }
    return $s
}
set names {}
set vals {}
for {set i 0} {$i < $rows} {incr i} {
    lappend names [randomName]
    lappend vals [expr {rand() * 1000.0}]
}

source [file join [file dirname [file normalize [info script]]] median.tcl]

# Microseconds taken by script, evaluated in the caller.
proc timed {script} {
    set t0 [clock microseconds]
    uplevel 1 $script
    expr {[clock microseconds] - $t0}
}

# Every repetition of a measurement, in microseconds, by key.
array set samples {}
proc sample {key script} {
    lappend ::samples($key) [uplevel 1 [list timed $script]]
}
# The same for a quick script: n runs in one loop, the time of one run (the
# loop and the clock no longer weigh on a few microseconds).
proc sampleN {key n script} {
    set loop [list for {set _k 0} "\$_k < $n" {incr _k} $script]
    lappend ::samples($key) [expr {[uplevel 1 [list timed $loop]] / double($n)}]
}

proc oursAppend {path} {
    file delete $path
    cv::file open b $path -nocommit
    cv::view layout b.t {id:I val:D name}
    set n $::rows
    for {set i 0} {$i < $n} {incr i} {
        cv::row append b.t id $i val [lindex $::vals $i] name [lindex $::names $i]
    }
    cv::file commit b
    cv::file close b
}

proc peerAppend {path} {
    file delete $path
    sqlite3 s $path
    s eval {PRAGMA synchronous=FULL}
    s eval {CREATE TABLE t(id INTEGER PRIMARY KEY, val REAL, name TEXT)}
    set n $::rows
    s transaction {
        for {set i 0} {$i < $n} {incr i} {
            set v [lindex $::vals $i]
            set nm [lindex $::names $i]
            s eval {INSERT INTO t VALUES($i, $v, $nm)}
        }
    }
    s close
}

set oursFile [file join $dir bind.cv]
set peerFile [file join $dir bind.sqlite]
for {set r 0} {$r < $reps} {incr r} {
    sample append.ours {oursAppend $oursFile}
    sample append.peer {peerAppend $peerFile}
}

# The files of the last repetition serve the reads.
cv::file open b $oursFile -readonly
sqlite3 s $peerFile -readonly 1

# A path per row: faster here than cv::loop with a cursor variable.
proc oursReadAll {} {
    set n 0
    set rows $::rows
    for {set i 0} {$i < $rows} {incr i} {
        set row [cv::get b.t!$i]
        incr n
    }
    return $n
}
proc peerReadAll {} {
    set n 0
    s eval {SELECT id, val, name FROM t} row {
        incr n
    }
    return $n
}

# Bulk reads: cv::foreach against db eval with a body, cv::fetch against
# db eval's list of values, each walked by a script loop on both sides.
proc oursEachAll {} {
    set n 0
    cv::foreach b.t {id val name} { incr n }
    return $n
}
proc peerEachAll {} {
    set n 0
    s eval {SELECT id, val, name FROM t} { incr n }
    return $n
}
proc oursEachOne {} {
    set n 0
    cv::foreach b.t name { incr n }
    return $n
}
proc peerEachOne {} {
    set n 0
    s eval {SELECT name FROM t} { incr n }
    return $n
}
proc oursEachSum {} {
    set sum 0.0
    cv::foreach b.t val { set sum [expr {$sum + $val}] }
    return $sum
}
proc peerEachSum {} {
    set sum 0.0
    s eval {SELECT val FROM t} { set sum [expr {$sum + $val}] }
    return $sum
}
proc oursFetchAll {} {
    set n 0
    foreach {id val name} [cv::fetch b.t {id val name}] { incr n }
    return $n
}
proc peerFetchAll {} {
    set n 0
    foreach {id val name} [s eval {SELECT id, val, name FROM t}] { incr n }
    return $n
}
proc oursFetchOne {} {
    set n 0
    foreach name [cv::fetch b.t name] { incr n }
    return $n
}
proc peerFetchOne {} {
    set n 0
    foreach name [s eval {SELECT name FROM t}] { incr n }
    return $n
}
proc oursFetchSum {} {
    set sum 0.0
    foreach val [cv::fetch b.t val] { set sum [expr {$sum + $val}] }
    return $sum
}
proc peerFetchSum {} {
    set sum 0.0
    foreach val [s eval {SELECT val FROM t}] { set sum [expr {$sum + $val}] }
    return $sum
}
set bulk {eachall EachAll eachone EachOne eachsum EachSum fetchall FetchAll fetchone FetchOne
          fetchsum FetchSum}
for {set r 0} {$r < $reps} {incr r} {
    foreach {key name} $bulk {
        sample $key.ours "set bulkOurs($key) \[ours$name\]"
        sample $key.peer "set bulkPeer($key) \[peer$name\]"
    }
}
foreach {key name} $bulk {
    if {$bulkOurs($key) != $bulkPeer($key)} {
        puts stderr "binding.tcl: $key differs: $bulkOurs($key) vs $bulkPeer($key)"
        exit 1
    }
}

set needle [lindex $names [expr {$rows / 2}]]
set lo 400.0
set hi 410.0
set idLo [expr {$rows / 2}]
set idHi [expr {$rows / 2 + $rows / 100}]
for {set r 0} {$r < $reps} {incr r} {
    sample read.ours {set nOurs [oursReadAll]}
    sample read.peer {set nPeer [peerReadAll]}
    sample eq.ours {set eqOurs [cv::select b.t name $needle]}
    sample eq.peer {set eqPeer [s eval {SELECT id FROM t WHERE name = $needle}]}
    sample range.ours {set rgOurs [cv::select b.t -min val $lo -max val $hi]}
    sample range.peer {set rgPeer [s eval {SELECT id FROM t WHERE val BETWEEN $lo AND $hi}]}
    sample idrange.ours {set idOurs [cv::select b.t -min id $idLo -max id $idHi]}
    sample idrange.peer {set idPeer [s eval {SELECT id FROM t WHERE id BETWEEN $idLo AND $idHi}]}
}
# Index-speed queries, each side with its index: ours an ordered view on
# id (the table is in id order) and the map of an indexed view on name,
# walked through a remapped view; SQLite its primary key and an index on
# name. Making the name index is timed on its own on both sides.
file copy -force $peerFile [file join $dir bind-index.sqlite]
sqlite3 si [file join $dir bind-index.sqlite]
set ot [cv::view open b.t]
set byId [$ot view ordered 1]
cv::view layout b.byname {_R:I}
set byNameMap [cv::view open b.byname]
proc oursIndex {} {
    cv::view size b.byname 0
    $::ot view indexed $::byNameMap 0 name
}
proc peerIndex {} {
    si eval {CREATE INDEX tn ON t(name)}
}
proc oursIdRange {lo hi} {
    set r [$::byId select -min id $lo -max id $hi]
    set rows [cv::fetch $r index]
    $r close
    return $rows
}
proc oursInOrder {} {
    set n 0
    foreach name [cv::fetch $::byName name] { incr n }
    return $n
}
proc peerInOrder {} {
    set n 0
    foreach name [si eval {SELECT name FROM t ORDER BY name}] { incr n }
    return $n
}
for {set r 0} {$r < $reps} {incr r} {
    si eval {DROP INDEX IF EXISTS tn}
    sample ixmake.ours {set ix [oursIndex]}
    sample ixmake.peer {peerIndex}
    rename $ix {}
}
set byName [$ot view map $byNameMap]
# The whole walks by themselves: the many quick runs below leave the
# allocator and caches in another state for both sides.
for {set r 0} {$r < $reps} {incr r} {
    sample ixorder.ours {set ixoOurs [oursInOrder]}
    sample ixorder.peer {set ixoPeer [peerInOrder]}
}
for {set r 0} {$r < $reps} {incr r} {
    sampleN ixrange.ours 100 {set ixrOurs [oursIdRange $idLo $idHi]}
    sampleN ixrange.peer 100 {set ixrPeer [si eval {SELECT id FROM t WHERE id BETWEEN $idLo AND $idHi}]}
    sampleN ixtop.ours 50 {set ixtOurs [cv::fetch $byName name 0 100]}
    sampleN ixtop.peer 50 {set ixtPeer [si eval {SELECT name FROM t ORDER BY name LIMIT 100}]}
}
if {[string first " INDEX tn"  [si eval {EXPLAIN QUERY PLAN SELECT name FROM t ORDER BY name LIMIT 100}]] < 0} {
    puts stderr "binding.tcl: SQLite does not use its index on name"
    exit 1
}
# Equality through a hashed view: a table of the names in row order (so
# row number = id) with a stored hash map, against SQLite's index on name.
# Making the map is not timed.
cv::view layout b.h {name id:I}
cv::view layout b.hmap {_H:I _R:I}
cv::view size b.h $rows
for {set i 0} {$i < $rows} {incr i} { cv::set b.h!$i name [lindex $names $i] id $i }
set byHash [[cv::view open b.h] view hash [cv::view open b.hmap] 1]
si eval {CREATE INDEX IF NOT EXISTS tn ON t(name)}
# Aggregates: cv::aggregate against SELECT sum()/avg()/max().
for {set r 0} {$r < $reps} {incr r} {
    sampleN hasheq.ours 200 {set hqOurs [cv::select $byHash name $needle]}
    sampleN hasheq.peer 200 {set hqPeer [si eval {SELECT id FROM t WHERE name = $needle}]}
    sampleN ixselect.ours 100 {set ixsOurs [cv::select $byId -min id $idLo -max id $idHi]}
    sampleN ixselect.peer 100 {set ixsPeer [si eval {SELECT id FROM t WHERE id BETWEEN $idLo AND $idHi}]}
    sample sumid.ours {set sumOurs [cv::aggregate b.t sum id]}
    sample sumid.peer {set sumPeer [si eval {SELECT sum(id) FROM t}]}
    sample avgval.ours {set avgOurs [cv::aggregate b.t average val]}
    sample avgval.peer {set avgPeer [si eval {SELECT avg(val) FROM t}]}
    sample maxname.ours {set maxOurs [cv::aggregate b.t max name]}
    # SQLite's index on name would answer max(name) from the index alone.
    sample maxname.peer {set maxPeer [s eval {SELECT max(name) FROM t}]}
    sampleN sumrange.ours 100 {set srOurs [cv::aggregate $byId sum val -min id $idLo -max id $idHi]}
    sampleN sumrange.peer 100 {set srPeer [si eval {SELECT sum(val) FROM t WHERE id BETWEEN $idLo AND $idHi}]}
}
si close
file delete [file join $dir bind-index.sqlite]
foreach {what a b} [list "hashed equality select" $hqOurs $hqPeer "ordered range select" $ixsOurs $ixsPeer \
                        "sum of id" $sumOurs $sumPeer "maximum name" $maxOurs $maxPeer] {
    if {$a ne $b} {
        puts stderr "binding.tcl: $what differs: [string range $a 0 80] vs [string range $b 0 80]"
        exit 1
    }
}
# Sums of doubles may differ in the last digits by the order of addition.
foreach {what a b} [list "average of val" $avgOurs $avgPeer "sum of a range of val" $srOurs $srPeer] {
    if {abs($a - $b) > 1e-9 * max(1.0, abs($b))} {
        puts stderr "binding.tcl: $what differs: $a vs $b"
        exit 1
    }
}
# cv::foreach of one property is compared with foreach over cv::fetch.
set samples(eachvsfetch.ours) $samples(eachone.ours)
set samples(eachvsfetch.peer) $samples(fetchone.ours)
set samples(sumvsfetch.ours) $samples(eachsum.ours)
set samples(sumvsfetch.peer) $samples(fetchsum.ours)

# Both sides must have found the same rows (row index = id here).
foreach {what a b} [list "read" $nOurs $nPeer "equality select" $eqOurs $eqPeer \
                        "range select" $rgOurs $rgPeer "id range select" $idOurs $idPeer \
                        "indexed id range" $ixrOurs $ixrPeer "walk in name order" $ixoOurs $ixoPeer \
                        "first 100 in name order" $ixtOurs $ixtPeer] {
    if {$a ne $b} {
        puts stderr "binding.tcl: $what differs: [string range $a 0 80] vs [string range $b 0 80]"
        exit 1
    }
}
if {$nOurs != $rows} {
    puts stderr "binding.tcl: read $nOurs rows of $rows"
    exit 1
}
cv::file close b
s close
file delete $oursFile $peerFile

set krows [expr {$rows % 1000 ? $rows : "[expr {$rows / 1000}]k"}]
set out [open $results w]
# key operation unit scale(1/us) target
foreach {key op unit div target} [list \
        append "cv::row append vs INSERT, $krows rows + commit (per row)" us $rows ratio<=1 \
        read "read every row: cv::get vs SELECT (per row)" us $rows ratio<=1 \
        eachall "bulk read of all properties: cv::foreach vs db eval with a body (per row)" us $rows ratio<=0.5 \
        eachone "bulk read of one property: cv::foreach vs db eval with a body (per row)" us $rows ratio<=0.5 \
        eachsum "script sum of val: cv::foreach vs db eval with a body (per row)" us $rows ratio<=0.5 \
        fetchall "bulk read of all properties: foreach over cv::fetch vs db eval's list (per row)" us $rows ratio<=0.5 \
        fetchone "bulk read of one property: foreach over cv::fetch vs db eval's list (per row)" us $rows ratio<=0.5 \
        fetchsum "script sum of val: foreach over cv::fetch vs db eval's list (per row)" us $rows ratio<=0.5 \
        eq "cv::select name = x vs SELECT WHERE name = x" ms 1000 ratio<=1 \
        range "cv::select -min/-max val vs BETWEEN (1% of rows)" ms 1000 ratio<=1 \
        idrange "cv::select -min/-max id vs BETWEEN on primary key" ms 1000 ratio<=1 \
        ixmake "make the name index: indexed view map vs CREATE INDEX" ms 1000 - \
        ixrange "range select on id: ordered view select vs BETWEEN on primary key" ms 1000 ratio<=1 \
        ixorder "all rows in name order: remapped index walk vs ORDER BY with index" ms 1000 ratio<=1 \
        ixtop "first 100 rows in name order: cv::fetch of the walk vs ORDER BY LIMIT 100" ms 1000 ratio<=1 \
        hasheq "equality select through a hashed view vs SELECT WHERE name = x with index" ms 1000 ratio<=0.6 \
        ixselect "range select on id: cv::select of an ordered view vs BETWEEN on primary key" ms 1000 ratio<=0.5 \
        sumid "sum of id: cv::aggregate vs SELECT sum(id)" ms 1000 ratio<=0.5 \
        avgval "average of val: cv::aggregate vs SELECT avg(val)" ms 1000 ratio<=1 \
        maxname "largest name: cv::aggregate vs SELECT max(name)" ms 1000 ratio<=1 \
        sumrange "sum of val over an id range: cv::aggregate of an ordered view vs BETWEEN" ms 1000 ratio<=1 \
        eachvsfetch "one property: cv::foreach vs foreach over cv::fetch (per row)" us $rows ratio<=1.3 \
        sumvsfetch "script sum of val: cv::foreach vs foreach over cv::fetch (per row)" us $rows -] {
    set ours [expr {[median $samples($key.ours)] / double($div)}]
    set peer [expr {[median $samples($key.peer)] / double($div)}]
    puts $out [join [list binding.$key $op $unit [format %.6g $ours] [format %.6g $peer] $target] \t]
}
close $out
