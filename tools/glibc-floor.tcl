# glibc-floor: the oldest GNU C library release that ELF files can run on,
# from the GLIBC_x.y symbol versions they need (readelf's version needs).
#
#   ovrin-tclsh tools/glibc-floor.tcl ?-above VERSION? FILE...
#
# Prints one line per file, "x.y path", then "x.y" alone: the highest of
# them.  With -above, each file's line is followed by one line per symbol
# that needs a version above VERSION, "  x.y name", so that a change that
# raises the floor shows which call did it.  The runtime's figure is that
# of build/runtime/ovrin together with the tclvfs library it carries and
# loads at run time.  Needs readelf (binutils).

proc glibcVersions {path} {
    set versions {}
    foreach line [split [exec readelf --version-info --wide $path] \n] {
        if {[regexp {Name: GLIBC_([0-9]+(?:\.[0-9]+)*)\M} $line -> version]} {
            lappend versions $version
        }
    }
    return $versions
}

# {version name} of each undefined dynamic symbol bound to a GLIBC version.
proc glibcSymbols {path} {
    set symbols {}
    foreach line [split [exec readelf --dyn-syms --wide $path] \n] {
        if {[regexp {\sUND\s+([^@\s]+)@GLIBC_([0-9]+(?:\.[0-9]+)*)\M} $line -> name version]} {
            lappend symbols [list $version $name]
        }
    }
    return [lsort -unique $symbols]
}

proc highest {versions} {
    set top 0
    foreach version $versions {
        if {[package vcompare $version $top] > 0} {
            set top $version
        }
    }
    return $top
}

set above ""
if {[lindex $argv 0] eq "-above"} {
    set above [lindex $argv 1]
    set argv [lrange $argv 2 end]
    if {![regexp {^[0-9]+(\.[0-9]+)*$} $above]} {
        puts stderr "glibc-floor: -above needs a version such as 2.17, not \"$above\""
        exit 2
    }
}
if {![llength $argv]} {
    puts stderr "usage: glibc-floor ?-above VERSION? FILE..."
    exit 2
}
set all {}
foreach path $argv {
    if {[catch {
        set versions [glibcVersions $path]
        set symbols [expr {$above eq "" ? {} : [glibcSymbols $path]}]
    } message]} {
        puts stderr "glibc-floor: $path: $message"
        exit 1
    }
    puts "[highest $versions] $path"
    foreach symbol [lsort -command {apply {{a b} {
        package vcompare [lindex $a 0] [lindex $b 0]
    }}} $symbols] {
        lassign $symbol version name
        if {[package vcompare $version $above] > 0} {
            puts "  $version $name"
        }
    }
    lappend all {*}$versions
}
puts [highest $all]
