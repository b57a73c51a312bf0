# Helpers shared by pack.test, vfs.test and installer.test: running programs,
# making source trees, packing installers with tools/ovrin-pack.tcl and
# comparing trees.

package require tcltest 2
namespace import tcltest::*

set packRoot [file dirname [file dirname [file dirname [file normalize [info script]]]]]
set packTool [file join $packRoot tools ovrin-pack.tcl]
set packMarker dravine-lzma-4.0
set packFailure "Installer payload initialization failed.\
        This is likely due to an incomplete or corrupt downloaded file."
unset -nocomplain ::env(INITDEBUG)
# UTF-8 names reach the disk as UTF-8, here and in every program started.
set ::env(LC_ALL) C.UTF-8
encoding system utf-8

testConstraint cv [expr {![catch {load {} Cv4tcl}]}]
load {} zlib
# Hiding the machine's Tcl library needs a private mount namespace.
testConstraint unshare [expr {![catch {exec unshare -rm true 2>@1}]}]
testConstraint thread [expr {![catch {package require Thread}]}]
testConstraint script [expr {[auto_execok script] ne ""}]

proc writeFile {path data} {
    file mkdir [file dirname $path]
    set f [open $path wb]
    puts -nonewline $f $data
    close $f
    return $path
}

proc readFile {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

# Runs a program with stdin from /dev/null.  Returns {status stdout stderr}
# with one trailing newline dropped from each.
proc run {args} {
    set out [file join [temporaryDirectory] run-[pid].out]
    set err [file join [temporaryDirectory] run-[pid].err]
    set status 0
    if {[catch {exec -- {*}$args < /dev/null > $out 2> $err} msg opts]} {
        set code [dict get $opts -errorcode]
        if {[lindex $code 0] ne "CHILDSTATUS"} {
            return -options $opts $msg
        }
        set status [lindex $code 2]
    }
    set result [list $status]
    foreach file [list $out $err] {
        set text [readFile $file]
        if {[string index $text end] eq "\n"} {
            set text [string range $text 0 end-1]
        }
        lappend result [encoding convertfrom [encoding system] $text]
        file delete $file
    }
    return $result
}

proc packTool {args} {
    run $::env(OVRIN_TCLSH) $::packTool {*}$args
}

# Packs dir into installer (options first); raises the tool's stderr on
# failure, returns the installer's path.
proc packInstaller {dir installer args} {
    lassign [packTool pack -quiet -runtime $::env(OVRIN) {*}$args $dir $installer] \
            status out err
    if {$status != 0} {
        error "pack failed: $err"
    }
    return $installer
}

# Bytes that deflate cannot shrink.
proc randomBytes {count {seed 1}} {
    expr {srand($seed)}
    set words {}
    for {set i 0} {$i < ($count + 3) / 4} {incr i} {
        lappend words [expr {int(rand() * 4294967296)}]
    }
    string range [binary format i* $words] 0 $count-1
}

# A source tree with nested and empty directories, an empty file, names with
# spaces, UTF-8 and a leading "~", a hidden file, an executable, compressible
# and incompressible files; with big, also a 50 MB file.
proc makeTree {dir {big 0}} {
    file delete -force $dir
    file mkdir $dir
    set text [string repeat "line of compressible text\n" 400]
    writeFile $dir/a.txt $text
    writeFile "$dir/with space.txt" "spaced name\n"
    writeFile "$dir/\u00fcn\u00efc\u00f6d\u00e9 \u2713.txt" "utf-8 name \u00e9\n"
    writeFile $dir/.hidden "hidden\n"
    writeFile $dir/empty.bin ""
    writeFile $dir/./~tilde "tilde\n"
    writeFile $dir/random.bin [randomBytes 65536]
    writeFile $dir/nested/deeper/deepest/leaf.txt "leaf\n"
    writeFile "$dir/dir with space/inner.txt" $text
    writeFile $dir/nested/empty.txt ""
    file mkdir $dir/emptydir
    writeFile $dir/tool.sh "#!/bin/sh\necho tool\n"
    file attributes $dir/tool.sh -permissions 0755
    file mtime $dir/a.txt 1000000000
    if {$big} {
        set block {}
        for {set i 0} {$i < 20000} {incr i} {
            append block "row $i [expr {$i * 7919 % 10007}] big file\n"
        }
        set f [open $dir/big.bin wb]
        while {[tell $f] < 50 * 1048576} {
            puts -nonewline $f $block
        }
        chan truncate $f [expr {50 * 1048576}]
        close $f
    }
    return $dir
}

# {relative-path type size crc32 executable mtime} of everything below dir,
# sorted; directories have size, crc and mtime empty.
proc treeListing {dir {prefix ""}} {
    set result {}
    foreach name [glob -nocomplain -tails -directory $dir * .*] {
        if {$name in {. ..}} {
            continue
        }
        set path $dir/$name
        set rel [expr {$prefix eq "" ? $name : "$prefix/$name"}]
        if {[file isdirectory $path]} {
            lappend result [list $rel dir {} {} {} {}]
            lappend result {*}[treeListing $path $rel]
        } else {
            lappend result [list $rel file [file size $path] \
                    [zlib crc32 [readFile $path]] [file executable $path] \
                    [file mtime $path]]
        }
    }
    lsort -index 0 $result
}

# Finds unique bytes in a file and replaces the byte at offset from them.
proc damageAt {path needle offset} {
    set data [readFile $path]
    set at [string first $needle $data]
    if {$at < 0 || [string first $needle $data [expr {$at + 1}]] >= 0} {
        error "needle not found once in $path"
    }
    set at [expr {$at + $offset}]
    set byte [string index $data $at]
    set data [string replace $data $at $at [format %c [expr {[scan $byte %c] ^ 0x5a}]]]
    writeFile $path $data
}

# An installer over a payload made here rather than by the tool: dirs is a
# list of {name parent files}, files a list of {name contents ?size? ?crc?}.
proc craftInstaller {path dirs} {
    cv::file open craft
    cv::view layout craft.dirs \
            {name parent:I {files {name size:I mtime:L mode:I crc:L contents:B}}}
    set r 0
    foreach dir $dirs {
        lassign $dir name parent files
        cv::set craft.dirs!$r name $name parent $parent
        foreach file $files {
            lassign $file fname data size crc
            if {$size eq ""} {
                set size [string length $data]
            }
            if {$crc eq ""} {
                set crc [zlib crc32 $data]
            }
            cv::row append craft.dirs!$r.files name $fname size $size \
                    mtime 0 mode 420 crc $crc contents $data
        }
        incr r
    }
    file copy -force $::env(OVRIN) $path
    set f [open $path {WRONLY APPEND BINARY}]
    cv::file save craft $f
    close $f
    cv::file close craft
    return $path
}

