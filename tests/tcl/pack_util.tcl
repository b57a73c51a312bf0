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
catch {load {} zstd}
# Hiding the machine's Tcl library needs a private mount namespace.
testConstraint unshare [expr {![catch {exec unshare -rm true 2>@1}]}]
testConstraint thread [expr {![catch {package require Thread}]}]
testConstraint script [expr {[auto_execok script] ne ""}]
testConstraint b2sum [expr {[auto_execok b2sum] ne ""}]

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

# The boot script as the tool packs it: the payload code, the install
# transaction, the automation pieces, the manifest and lifecycle code, then
# boot.tcl.
proc packedBoot {} {
    set boot ""
    foreach name {payload.tcl install.tcl automation.tcl manifest.tcl lifecycle.tcl desktop.tcl
            upgrade.tcl} {
        append boot [readFile [file join $::packRoot tools $name]] \n
    }
    append boot [readFile [file join $::packRoot tools boot.tcl]]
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
# An install's own directory at the top of a target (its manifest) is left
# out of the listings: they compare the product's tree.
proc treeListing {dir {prefix ""}} {
    set result {}
    foreach name [glob -nocomplain -tails -directory $dir * .*] {
        if {$name in {. ..} || ($prefix eq "" && $name eq ".ovrin")} {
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


if {[testConstraint cv]} {
    load {} Ovrinfs
    source [file join $packRoot tools payload.tcl]
    source [file join $packRoot tools install.tcl]
    source [file join $packRoot tools manifest.tcl]
    # The install transaction plans upgrades and desktop entries with these,
    # and logs through the automation code, as in every installer.
    source [file join $packRoot tools automation.tcl]
    source [file join $packRoot tools desktop.tcl]
    source [file join $packRoot tools upgrade.tcl]
}

# A tree with what installers must keep: links to a file, to a directory,
# dangling, inside by "..", absolute and escaping; empty directories; modes
# 0600, 0444, 0750, 4755 and 1777 (directories too); distinct mtimes on
# files, links and directories.
proc makeFaithfulTree {dir} {
    file delete -force $dir
    file mkdir $dir
    writeFile $dir/private.txt "private\n"
    writeFile $dir/readonly.txt "read only\n"
    writeFile $dir/unique-name-q7.txt "unique\n"
    writeFile $dir/group/tool "#!/bin/sh\necho tool\n"
    writeFile $dir/bin/suid "#!/bin/sh\necho suid\n"
    writeFile $dir/shared/note "note\n"
    writeFile $dir/data.bin [randomBytes 100000 3]
    file mkdir $dir/empty $dir/deep/er/est
    foreach {text link} {
        private.txt      to-file
        group            to-dir
        missing/nowhere  dangling
        ../readonly.txt  bin/up-link
        /etc/hostname    absolute
        ../../outside    bin/escaping
    } {
        ovrin::fs symlink $text $dir/$link
    }
    foreach {mode path} {
        0600 private.txt  0444 readonly.txt  0750 group/tool  0750 group
        04755 bin/suid    01777 shared       0700 deep/er
    } {
        file attributes $dir/$path -permissions $mode
    }
    # Times set last, deepest first, so that nothing changes them again.
    set t 1100000000
    foreach item [lreverse [fullListing $dir]] {
        set rel [lindex $item 0]
        ovrin::fs lutime [expr {$rel eq "" ? $dir : "$dir/$rel"}] [incr t 1000]
    }
    return $dir
}

# {rel type mode size mtime link-or-crc} of dir itself ("") and everything
# below it, sorted, links not followed.
proc fullListing {dir} {
    set result {}
    set queue [list ""]
    while {[llength $queue]} {
        set queue [lassign $queue rel]
        set path [expr {$rel eq "" ? $dir : "$dir/$rel"}]
        file lstat $path st
        set mode [format %04o [expr {$st(mode) & 07777}]]
        switch -- $st(type) {
            file {
                lappend result [list $rel file $mode $st(size) $st(mtime) \
                        [zlib crc32 [readFile $path]]]
            }
            directory {
                lappend result [list $rel dir $mode {} $st(mtime) {}]
                foreach name [lsort [glob -nocomplain -tails -directory $path * .*]] {
                    if {$name ni {. ..} && !($rel eq "" && $name eq ".ovrin")} {
                        lappend queue [expr {$rel eq "" ? $name : "$rel/$name"}]
                    }
                }
            }
            default {
                lappend result [list $rel $st(type) {} {} $st(mtime) \
                        [file readlink $path]]
            }
        }
    }
    lsort -index 0 $result
}

# Makes the tree sums of storage tag match its metadata again: the tree
# digest first, then the checksum, which covers it (keys: which of them).
proc resum {tag {keys {treedigest treecrc}}} {
    foreach {key index} {treedigest 1 treecrc 0} {
        if {$key ni $keys} continue
        set n [cv::view size $tag.info]
        for {set r 0} {$r < $n} {incr r} {
            if {[cv::get $tag.info!$r key] eq $key} {
                cv::set $tag.info!$r value [lindex [ovrinPayload::treeSums $tag] $index]
            }
        }
    }
}

# Copies installer src (the runtime and a payload) to dst with its payload
# changed by script, run with the payload loaded as the storage "ed".  With
# resum, the tree checksum is computed again, so that only the other checks
# can find the change.
proc rewritePayload {src dst script {resum 0}} {
    set start [datafileStart $src]
    set f [open $src rb]
    seek $f $start
    cv::file open ed
    try {
        cv::file load ed $f
        close $f
        uplevel 1 $script
        if {$resum} {
            resum ed
        }
        # The runtime and the data region stay as they are.
        file copy -force $src $dst
        set out [open $dst {WRONLY BINARY}]
        chan truncate $out $start
        seek $out $start
        cv::file save ed $out
        close $out
    } finally {
        cv::file close ed
    }
    return $dst
}

# The offset of the datafile in installer.
proc datafileStart {installer} {
    set f [open $installer rb]
    try {
        lindex [ovrinPayload::locate $installer $f] 0
    } finally {
        close $f
    }
}

# The value of key in the info view of installer's payload ("" for none).
proc payloadInfo {installer key} {
    set f [open $installer rb]
    cv::file open peek
    try {
        seek $f [lindex [ovrinPayload::locate $installer $f] 0]
        cv::file load peek $f
        ovrinPayload::infoValue peek $key
    } finally {
        close $f
        cv::file close peek
    }
}

# Row of the directory rel ("/"-separated) in storage tag.
proc dirRow {tag rel} {
    set row 0
    foreach part [split $rel /] {
        set found -1
        set n [cv::view size $tag.dirs]
        for {set r 1} {$r < $n} {incr r} {
            if {[cv::get $tag.dirs!$r parent] == $row
                    && [cv::get $tag.dirs!$r name] eq $part} {
                set found $r
            }
        }
        set row $found
    }
    return $row
}

# Row of the file name in directory row d.
proc fileRow {tag d name} {
    lindex [lsearch -all -exact [lmap i [lsearch -all [lrepeat \
            [cv::view size $tag.dirs!$d.files] x] x] {
        cv::get $tag.dirs!$d.files!$i name
    }] $name] 0
}
