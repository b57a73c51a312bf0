# glibc-floor: the oldest GNU C library release that ELF files can run on,
# from the GLIBC_x.y symbol versions they need (readelf's version needs).
#
#   ovrin-tclsh tools/glibc-floor.tcl FILE...
#
# Prints one line per file, "x.y path", then "x.y" alone: the highest of
# them.  The runtime's figure is that of build/runtime/ovrin together with
# the tclvfs library it carries and loads at run time.  Needs readelf
# (binutils).

proc glibcVersions {path} {
    set versions {}
    foreach line [split [exec readelf --version-info --wide $path] \n] {
        if {[regexp {Name: GLIBC_([0-9]+(?:\.[0-9]+)*)\M} $line -> version]} {
            lappend versions $version
        }
    }
    return $versions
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

if {![llength $argv]} {
    puts stderr "usage: glibc-floor FILE..."
    exit 2
}
set all {}
foreach path $argv {
    if {[catch {glibcVersions $path} versions]} {
        puts stderr "glibc-floor: $path: $versions"
        exit 1
    }
    puts "[highest $versions] $path"
    lappend all {*}$versions
}
puts [highest $all]
