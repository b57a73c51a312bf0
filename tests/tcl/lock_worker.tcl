# Writers and readers of one datafile, for the locking tests (cv_lock.test):
# sourced by threads, or run as a process:
#     ovrin-tclsh lock_worker.tcl writer FILE WHO MILLISECONDS
#     ovrin-tclsh lock_worker.tcl reader FILE MILLISECONDS
# which prints the result of lockWriter or lockReader.
#
# Version v of the datafile: meta!0 holds {version v rows R(v)}, view t has
# R(v) rows, each with n = v and the text lockText v i, and view log has v
# rows, one per commit, naming the writer and the version it wrote.  A
# reader checks all of that, so a version seen in part, or a mix of two,
# counts as a wrong read.

proc lockRows {v} { expr {10 + $v % 37} }

proc lockText {v i} {
    string repeat [format %c [expr {97 + ($v + $i) % 26}]] [expr {1 + ($v * 7 + $i) % 50}]
}

# Creates version 0.
proc lockInit {file} {
    cv::file open init $file -nocommit
    cv::view layout init.meta {version:I rows:I}
    cv::view layout init.t {n:I s}
    cv::view layout init.log {who seq:I}
    lockWrite init 0
    cv::file commit init
    cv::file close init
}

proc lockWrite {tag v} {
    set rows [lockRows $v]
    cv::view size $tag.t $rows
    for {set i 0} {$i < $rows} {incr i} {
        cv::set $tag.t!$i n $v s [lockText $v $i]
    }
    cv::set $tag.meta!0 version $v rows $rows
}

# Opens tag on file with options; returns 1, or 0 when the file stayed
# locked by another storage. Any other failure is an error.
proc lockOpen {tag file args} {
    if {![catch {cv::file open $tag $file {*}$args} msg]} {
        return 1
    }
    if {[lrange $::errorCode 0 1] ne {POSIX EAGAIN}} {
        error "open $args failed: $msg ($::errorCode)"
    }
    return 0
}

# Until ms have passed (at least once): opens the file for writing, writes
# the next version, commits and closes. Returns {commits refused}: the
# versions this writer committed, and how many opens found the file locked
# for longer than the lock timeout.
proc lockWriter {file who ms} {
    cv::file locktimeout 10000
    set deadline [expr {[clock milliseconds] + $ms}]
    set commits {}
    set refused 0
    while 1 {
        if {[lockOpen w $file -nocommit]} {
            set v [expr {[cv::get w.meta!0 version] + 1}]
            lockWrite w $v
            cv::row append w.log who $who seq $v
            cv::file commit w
            cv::file close w
            lappend commits $v
        } else {
            incr refused
        }
        if {[clock milliseconds] >= $deadline} break
    }
    list $commits $refused
}

# Whether storage tag shows one version whole; *version receives it.
proc lockWhole {tag versionVar} {
    upvar 1 $versionVar v
    set v -1
    if {[catch {
        set v [cv::get $tag.meta!0 version]
        set rows [cv::get $tag.meta!0 rows]
        set ok [expr {$rows == [lockRows $v] && [cv::view size $tag.t] == $rows
                      && [cv::view size $tag.log] == $v}]
        for {set i 0} {$ok && $i < $rows} {incr i} {
            lassign [cv::get $tag.t!$i n s] n s
            set ok [expr {$n == $v && $s eq [lockText $v $i]}]
        }
        if {$ok && $v > 0} {
            set ok [expr {[cv::get $tag.log![expr {$v - 1}] seq] == $v}]
        }
    }]} {
        return 0
    }
    return $ok
}

# Until ms have passed (at least once): opens the file read-only, reads and
# checks all of it, closes. Returns {reads wrong refused}: wrong counts reads
# that saw no whole version or an older one than an earlier read.
proc lockReader {file ms} {
    cv::file locktimeout 10000
    set deadline [expr {[clock milliseconds] + $ms}]
    set reads 0
    set wrong 0
    set refused 0
    set last 0
    while 1 {
        if {[lockOpen r $file -readonly]} {
            incr reads
            if {![lockWhole r v] || $v < $last} {
                incr wrong
            } else {
                set last $v
            }
            cv::file close r
        } else {
            incr refused
        }
        if {[clock milliseconds] >= $deadline} break
    }
    list $reads $wrong $refused
}

if {[info exists argv0] && [file tail $argv0] eq [file tail [info script]]} {
    load {} Cv4tcl
    lassign $argv role file
    if {$role eq "writer"} {
        puts [lockWriter $file [lindex $argv 2] [lindex $argv 3]]
    } else {
        puts [lockReader $file [lindex $argv 2]]
    }
}
