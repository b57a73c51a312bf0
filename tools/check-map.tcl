# Keeps the map and the documents' links true.
#
#   ovrin-tclsh tools/check-map.tcl ?ROOT?
#
# ROOT is the source tree (default: the directory above this script). The
# files are the tracked ones when ROOT is a git work tree that git can read,
# else every file below ROOT outside dot directories and build directories
# (build*).
# Prints one line per fault and exits 1 when there is one, else prints a
# summary and exits 0. Faults:
#
# - a source file of the checked directories that HACKING.md does not name.
#   Source files are those with the extensions in kSourceExtensions,
#   CMakeLists.txt, and every file directly in tools/; data (datafiles,
#   corpus inputs) needs no row. HACKING.md names a file by a code span
#   (`...`) that is its path, the end of its path after a directory
#   (`core/column.h`), its file name when no other source file has that name,
#   a glob over the end of its path (`views/*_viewer.h`), for a GoogleTest
#   program its test name (`column_test`); a header and its source in one
#   directory name each other (one concept per pair).
# - a path in a code span of HACKING.md (it holds a "/" and ends in a source
#   extension, or names a file directly in tools/; a glob is allowed) that
#   matches no file of the tree;
# - a link of README.md, HACKING.md or a docs/*.md file ([text](target), a
#   relative target) to a file that does not exist, or a mention of a
#   docs/NAME.md that does not exist;
# - a docs/*.md file that README.md does not link.

set kCheckedDirs {engine binding commands runtime tcl_common tools tests fuzz bench}
set kSourceExtensions {.cpp .h .c .tcl .sh .test .py .cmake}

# The tree's files, relative to root, sorted.
proc treeFiles {root} {
    # A checkout git cannot read (no git, or not this user's) is walked.
    if {[file exists [file join $root .git]]
            && ![catch {exec git -C $root ls-files -z 2>/dev/null} out]} {
        set files {}
        foreach path [split $out \0] {
            # A tracked file deleted in the work tree is gone from the map.
            if {$path ne "" && [file exists [file join $root $path]]} {
                lappend files $path
            }
        }
        return [lsort $files]
    }
    set files {}
    set pending [list {}]
    while {[llength $pending]} {
        set pending [lassign $pending dir]
        set full [file join $root $dir]
        foreach path [glob -nocomplain -directory $full -tails * .*] {
            if {$path in {. ..}} continue
            set rel [expr {$dir eq "" ? $path : "$dir/$path"}]
            set type [file type [file join $root $rel]]
            if {$type eq "directory"} {
                if {[string match .* $path] || [string match build* $path]} continue
                lappend pending $rel
            } else {
                lappend files $rel
            }
        }
    }
    return [lsort $files]
}

proc isSource {path} {
    set name [file tail $path]
    set top [lindex [split $path /] 0]
    if {$top ni $::kCheckedDirs || [llength [split $path /]] < 2} {
        return 0
    }
    if {$name eq "CMakeLists.txt" || [file extension $name] in $::kSourceExtensions} {
        return 1
    }
    return [expr {$top eq "tools" && [llength [split $path /]] == 2}]
}

proc readText {path} {
    set f [open $path r]
    try {
        fconfigure $f -encoding utf-8
        return [read $f]
    } finally {
        close $f
    }
}

# The code spans (single backticks) of markdown text, without the fenced or
# indented blocks' contents mattering: a span never crosses a line.
proc codeSpans {text} {
    set spans {}
    foreach {- span} [regexp -all -inline {`([^`\n]+)`} $text] {
        lappend spans [string trim $span]
    }
    return $spans
}

# Whether token names path: the path itself, its end after a directory, or
# a glob over as many trailing components as the token has.
proc namesPath {token path} {
    set parts [split $path /]
    set n [llength [split $token /]]
    if {$n > [llength $parts]} {
        return 0
    }
    set tail [join [lrange $parts end-[expr {$n - 1}] end] /]
    if {[string first * $token] >= 0} {
        return [string match $token $tail]
    }
    return [expr {$token eq $tail}]
}

proc isPathToken {token} {
    if {[regexp {[\s<>"'$]} $token] || [string first / $token] < 0} {
        return 0
    }
    if {[string match /* $token] || [string match build/* $token] || [string match ~* $token]} {
        return 0
    }
    set name [file tail $token]
    return [expr {$name eq "CMakeLists.txt" || [file extension $name] in $::kSourceExtensions
            || [regexp {^tools/[^/*]+$} $token]}]
}

proc checkMap {root all faultsVar} {
    upvar 1 $faultsVar faults
    set hacking [file join $root HACKING.md]
    if {![file exists $hacking]} {
        lappend faults "HACKING.md: missing"
        return 0
    }
    set tokens [lsort -unique [codeSpans [readText $hacking]]]
    set sources {}
    foreach path $all {
        if {[isSource $path]} {
            lappend sources $path
        }
    }

    # File names that more than one source file has need a directory.
    foreach path $sources {
        dict incr nameCount [file tail $path]
    }
    set named {}
    foreach path $sources {
        set name [file tail $path]
        set hit 0
        foreach token $tokens {
            if {[isPathToken $token]} {
                set hit [namesPath $token $path]
            } elseif {[regexp {[/*\s]} $token]} {
                continue
            } elseif {[dict get $nameCount $name] == 1} {
                set hit [expr {$token eq $name || ([string match *_test.cpp $name]
                        && [string match tests/* $path]
                        && ($token eq [file rootname $name]
                            || [string match *.[file rootname $name] $token]))}]
            }
            if {$hit} break
        }
        if {$hit} {
            dict set named $path 1
        }
    }
    # A header and its source in one directory share a row.
    set missing {}
    foreach path $sources {
        if {[dict exists $named $path]} continue
        set stem [file rootname $path]
        set ext [file extension $path]
        set paired 0
        if {$ext in {.h .cpp .c}} {
            set partners [expr {$ext eq ".h" ? [list $stem.cpp $stem.c] : [list $stem.h]}]
            foreach partner $partners {
                if {[dict exists $named $partner]} {
                    set paired 1
                }
            }
        }
        if {!$paired} {
            lappend missing $path
        }
    }
    foreach path $missing {
        lappend faults "HACKING.md: no row names $path"
    }
    foreach token $tokens {
        if {![isPathToken $token]} continue
        set found 0
        foreach path $all {
            if {[namesPath $token $path]} {
                set found 1
                break
            }
        }
        if {!$found} {
            lappend faults "HACKING.md: `$token` names no file of the tree"
        }
    }
    return [llength $sources]
}

proc checkLinks {root all faultsVar} {
    upvar 1 $faultsVar faults
    set docs [lsearch -all -inline -regexp $all {^docs/[^/]+\.md$}]
    set pages [concat [lsearch -all -inline -exact $all README.md] \
            [lsearch -all -inline -exact $all HACKING.md] $docs]
    set count 0
    set readmeLinks {}
    foreach page $pages {
        set text [readText [file join $root $page]]
        set dir [file dirname $page]
        set linked {}
        foreach {- target} [regexp -all -inline {\]\(([^)\s]+)\)} $text] {
            if {[regexp {^(https?:|mailto:|#)} $target]} continue
            set target [lindex [split $target #] 0]
            set rel [expr {$dir eq "." ? $target : "$dir/$target"}]
            set rel [string trimright [file join {*}[file split $rel]] /]
            incr count
            dict set linked $rel 1
            if {![file exists [file join $root $rel]]} {
                lappend faults "$page: link to $target: no such file"
            }
            if {$page eq "README.md"} {
                lappend readmeLinks $rel
            }
        }
        foreach mention [lsort -unique [regexp -all -inline {docs/[A-Za-z0-9_.-]+\.md} $text]] {
            if {[dict exists $linked $mention]} continue
            incr count
            if {![file exists [file join $root $mention]]} {
                lappend faults "$page: mentions $mention: no such file"
            }
        }
    }
    if {"README.md" ni $pages} {
        lappend faults "README.md: missing"
    }
    foreach doc $docs {
        if {$doc ni $readmeLinks} {
            lappend faults "README.md: does not link $doc"
        }
    }
    return $count
}

proc main {argv} {
    set root [file dirname [file dirname [file normalize [info script]]]]
    if {[llength $argv] > 1} {
        puts stderr "usage: check-map.tcl ?ROOT?"
        exit 2
    }
    if {[llength $argv] == 1} {
        set root [file normalize [lindex $argv 0]]
    }
    set all [treeFiles $root]
    set faults {}
    set sources [checkMap $root $all faults]
    set links [checkLinks $root $all faults]
    if {[llength $faults]} {
        puts stderr [join $faults \n]
        exit 1
    }
    puts "map: $sources source files named in HACKING.md, $links links and mentions resolved"
}

if {[info exists argv0] && [file normalize $argv0] eq [file normalize [info script]]} {
    main $argv
}
