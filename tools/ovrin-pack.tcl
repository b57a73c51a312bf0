# ovrin-pack: builds ovrin installers, lists and extracts their files.
#
#   ovrin-tclsh tools/ovrin-pack.tcl pack ?options? SOURCE-DIR INSTALLER
#   ovrin-tclsh tools/ovrin-pack.tcl list INSTALLER
#   ovrin-tclsh tools/ovrin-pack.tcl extract INSTALLER TARGET-DIR
#   ovrin-tclsh tools/ovrin-pack.tcl help
#
# An installer is a copy of the ovrin runtime, a Colvane datafile (the
# payload) and optionally a trailer that starts with "dravine-lzma-4.0".
# The payload holds the view
#
#   dirs[name, parent:I, files[name, size:I, mtime:L, mode:I, crc:L, contents:B]]
#
# whose row 0 is the root directory (name "", parent -1).  Every other row is
# a subdirectory: its name is one path component and parent the row of the
# directory holding it, always an earlier row.  A file row holds the file's
# uncompressed length (size), modification time in seconds (mtime),
# permission bits (mode), the CRC-32 of its uncompressed bytes (crc) and its
# bytes: zlib-compressed when that is smaller, else as they are, so that
# contents are compressed exactly when their length differs from size.  A
# second view info[key, value] holds "title", "created" (seconds) and
# "packer".  The boot script (tools/boot.tcl by default) is the root's
# boot.tcl.  Tcl's library (packed by default) goes to lib/tcl8.6 and its
# modules to lib/tcl8 (Debian's DIR/tcl8 becomes lib/tcl8/8.6).  When bytes
# of the payload would read as the trailer marker within the installer's
# last 32768 bytes, a view pad[bytes:B] holding 32768 zero bytes is saved
# after the others to move them out of reach.
#
# Runs on the runtime's test shell (build/runtime/ovrin-tclsh) or on a booted
# installer; it needs the zlib and Cv4tcl packages only.

load {} zlib
load {} Cv4tcl

namespace eval ovrinPack {
    variable version 1.0
    variable marker dravine-lzma-4.0
    # The boot sequence looks for the trailer marker in this many last bytes.
    variable scanWindow 32768
    # Datafile positions are signed 32-bit numbers.
    variable maxPayload 2147483000
    variable here [file dirname [file normalize [info script]]]
    variable usage "usage:
  ovrin-pack pack ?options? SOURCE-DIR INSTALLER
      -runtime FILE       runtime to copy (default: ovrin beside this shell)
      -boot FILE          boot script to pack as boot.tcl (default: boot.tcl
                          beside this tool); -boot {} packs none, leaving the
                          tree's own boot.tcl
      -tcl-library DIR    Tcl's script library to add as lib/tcl8.6 (default:
                          this shell's [info library], else Debian's
                          /usr/share/tcltk/tcl8.6); -tcl-library {} or
                          -no-tcl-library packs none
      -small-library      the library without time-zone data, message
                          catalogues and all encodings but ascii, cp1252,
                          iso8859-1 and utf-8
      -title TEXT         installer title, shown by the demo's --info
      -trailer FILE       append FILE after the payload (its first bytes
                          become \"dravine-lzma-4.0\" unless they are already)
      -level N            zlib level 0-9 (default 9)
      -quiet              no progress and no summary
  ovrin-pack list INSTALLER
  ovrin-pack extract INSTALLER TARGET-DIR"
}

# --- small helpers -------------------------------------------------------------

proc ovrinPack::readBytes {path} {
    set f [open $path rb]
    try {
        return [read $f]
    } finally {
        close $f
    }
}

# A name from a payload is used only when it is one plain path component:
# nothing absolute, no "..", no separator that would lead elsewhere.
proc ovrinPack::plainName {name} {
    expr {$name ni {"" . ..} && [string first / $name] < 0
          && [string first \0 $name] < 0}
}

proc ovrinPack::isTerminal {chan} {
    # Only terminal channels have the -mode option on Unix.
    expr {![catch {fconfigure $chan -mode}]}
}

proc ovrinPack::mb {bytes} {
    format %.1f [expr {$bytes / 1048576.0}]
}

# Progress on stderr, at most ten updates a second, only on a terminal.
proc ovrinPack::progress {what done total bytesDone bytesTotal} {
    variable progress
    if {!$progress(on)} {
        return
    }
    set now [clock milliseconds]
    if {$done < $total && $now - $progress(last) < 100} {
        return
    }
    set progress(last) $now
    puts -nonewline stderr [format "\r%s %d/%d files, %s/%s MB " $what \
            $done $total [mb $bytesDone] [mb $bytesTotal]]
    if {$done >= $total} {
        puts stderr ""
    }
    flush stderr
}

proc ovrinPack::startProgress {quiet} {
    variable progress
    set progress(on) [expr {!$quiet && [isTerminal stderr]}]
    set progress(last) 0
}

# --- reading the source tree ----------------------------------------------------

# Directory list of the payload: each element is {relPath srcDir files}, a
# parent before its children; files is a list of {name srcPath}.  Links to
# files are followed; anything else that is not a file or directory (links to
# directories included, which could loop) is left out with a warning.
proc ovrinPack::scanTree {root prefix {exclude {}}} {
    set result {}
    set queue [list [list $prefix $root]]
    while {[llength $queue]} {
        set queue [lassign $queue item]
        lassign $item rel dir
        set files {}
        set names [glob -nocomplain -tails -directory $dir * .*]
        foreach name [lsort -unique $names] {
            if {$name in {. ..}} {
                continue
            }
            # Joined by hand: file join takes a name like "~x" for a home.
            set path $dir/$name
            file lstat $path st
            set type $st(type)
            if {$type eq "link"} {
                if {[file isfile $path]} {
                    set type file
                } else {
                    set type skip
                }
            }
            switch -- $type {
                file      { lappend files [list $name $path] }
                directory {
                    if {[joinRel $rel $name] ni $exclude} {
                        lappend queue [list [joinRel $rel $name] $path]
                    }
                }
                default   { puts stderr "ovrin-pack: skipping $path ($st(type))" }
            }
        }
        lappend result [list $rel $dir $files]
    }
    return $result
}

proc ovrinPack::joinRel {rel name} {
    if {$rel eq ""} {
        return $name
    }
    return $rel/$name
}

# --- pack -----------------------------------------------------------------------

proc ovrinPack::packCmd {arguments} {
    variable here
    variable marker
    variable scanWindow
    variable maxPayload
    variable version
    array set opt [list -runtime [file join [file dirname \
            [info nameofexecutable]] ovrin] -boot [file join $here boot.tcl] \
            -tcl-library [defaultLibrary] -small-library 0 \
            -title {} -trailer {} -level 9 -quiet 0]
    while {[string match -* [lindex $arguments 0]]} {
        set arguments [lassign $arguments name]
        if {$name eq "-quiet"} {
            set opt(-quiet) 1
            continue
        }
        if {[libraryFlag opt $name]} {
            continue
        }
        if {![info exists opt($name)] || ![llength $arguments]} {
            usageError "unknown option or missing value: $name"
        }
        set arguments [lassign $arguments opt($name)]
    }
    if {[llength $arguments] != 2} {
        usageError "pack needs SOURCE-DIR and INSTALLER"
    }
    lassign $arguments source output
    if {![file isdirectory $source]} {
        fail "not a directory: $source"
    }
    if {![file isfile $opt(-runtime)]} {
        fail "no runtime at $opt(-runtime)"
    }
    if {![string is integer -strict $opt(-level)]
            || $opt(-level) < 0 || $opt(-level) > 9} {
        fail "bad -level: $opt(-level)"
    }
    startProgress $opt(-quiet)
    set started [clock milliseconds]

    set tree [scanTree $source ""]
    set rootFiles [lindex $tree 0 2]
    if {$opt(-boot) ne ""} {
        if {[lsearch -index 0 -exact $rootFiles boot.tcl] >= 0} {
            fail "$source/boot.tcl clashes with the boot script; use -boot {}\
                    to keep the tree's own"
        }
        lset tree 0 2 [linsert $rootFiles 0 [list boot.tcl $opt(-boot)]]
    }
    if {$opt(-tcl-library) ne ""} {
        if {![file isfile [file join $opt(-tcl-library) init.tcl]]} {
            fail "no Tcl script library (init.tcl) in $opt(-tcl-library)"
        }
        set lib $opt(-tcl-library)
        # Tcl modules: Debian keeps them in the library's tcl8 directory, a
        # stock installation beside it, in tcl8/8.x.  Either way they go where
        # the module search derives its path from tcl_library: lib/tcl8.
        set placeholders lib
        set modules {}
        if {[file isdirectory $lib/tcl8]} {
            lappend placeholders lib/tcl8
            set modules [scanTree $lib/tcl8 lib/tcl8/8.6]
        } elseif {[file isdirectory [file dirname $lib]/tcl8]} {
            set modules [scanTree [file dirname $lib]/tcl8 lib/tcl8]
        }
        foreach dir [list lib/tcl8.6 lib/tcl8] {
            if {[lsearch -index 0 -exact $tree $dir] >= 0} {
                fail "$source/$dir clashes with -tcl-library"
            }
        }
        foreach dir $placeholders {
            if {[lsearch -index 0 -exact $tree $dir] < 0} {
                lappend tree [list $dir {} {}]
            }
        }
        set libTree [scanTree $lib lib/tcl8.6 lib/tcl8.6/tcl8]
        if {$opt(-small-library)} {
            set libTree [smallLibrary $libTree]
        }
        lappend tree {*}$libTree {*}$modules
    }

    set totalFiles 0
    set totalBytes 0
    foreach dir $tree {
        foreach file [lindex $dir 2] {
            incr totalFiles
            incr totalBytes [file size [lindex $file 1]]
        }
    }

    set tag ovrinPack[pid]
    cv::file open $tag
    try {
        cv::view layout $tag.dirs \
                {name parent:I {files {name size:I mtime:L mode:I crc:L contents:B}}}
        cv::view layout $tag.info {key value}
        foreach {key value} [list title $opt(-title) created [clock seconds] \
                packer "ovrin-pack $version"] {
            cv::row append $tag.info key $key value $value
        }
        set rowOf [dict create "" 0]
        set row 0
        set done 0
        set doneBytes 0
        set stored 0
        foreach dir $tree {
            lassign $dir rel srcDir files
            if {$rel ne ""} {
                set slash [string last / $rel]
                set parent [dict get $rowOf [string range $rel 0 $slash-1]]
                incr row
                dict set rowOf $rel $row
                cv::set $tag.dirs!$row name [string range $rel $slash+1 end] \
                        parent $parent
            } else {
                cv::set $tag.dirs!0 name "" parent -1
            }
            foreach file $files {
                lassign $file name path
                set data [readBytes $path]
                set size [string length $data]
                set packed [zlib compress $data $opt(-level)]
                if {[string length $packed] >= $size} {
                    set packed $data
                }
                incr stored [string length $packed]
                if {$stored > $maxPayload} {
                    fail "payload too large: datafiles are limited to 2 GB"
                }
                file stat $path st
                cv::row append $tag.dirs!$row.files name $name size $size \
                        mtime $st(mtime) mode [expr {$st(mode) & 0777}] \
                        crc [zlib crc32 $data] contents $packed
                unset data packed
                incr done
                incr doneBytes $size
                progress packing $done $totalFiles $doneBytes $totalBytes
            }
        }

        set trailer ""
        if {$opt(-trailer) ne ""} {
            set trailer [readBytes $opt(-trailer)]
            if {[string first $marker $trailer] != 0} {
                set trailer $marker$trailer
            }
            # Closed by a skip marker over the trailer, so that the engine,
            # which locates a datafile from the end of a file, steps over it
            # too (cv::file open of the installer itself, cv::file end).
            append trailer [binary format cucucucuI 0x80 0 0 0 \
                    [string length $trailer]]
            if {[string length $trailer] > $scanWindow} {
                fail "trailer too long: at most $scanWindow bytes with its\
                        marker and closing skip marker"
            }
        }

        # Written beside the target and renamed at the end, so that a failure
        # leaves no half-made installer behind.
        set temp $output.part[pid]
        try {
            writeInstaller $opt(-runtime) $tag $trailer $temp
            if {![markerInPlace $temp [string length $trailer]]} {
                # Bytes of the payload that read as the trailer marker lie in
                # the last bytes, which the boot searches for a trailer.  A
                # view saved after all others pushes them out of that range.
                cv::view layout $tag.pad {bytes:B}
                cv::set $tag.pad!0 bytes [string repeat \0 $scanWindow]
                writeInstaller $opt(-runtime) $tag $trailer $temp
                if {![markerInPlace $temp [string length $trailer]]} {
                    fail "the installer's last $scanWindow bytes hold the\
                            marker \"$marker\" where no trailer starts"
                }
            }
            file attributes $temp -permissions 0755
            file rename -force $temp $output
        } on error {msg opts} {
            file delete -force $temp
            return -options $opts $msg
        }
    } finally {
        cv::file close $tag
    }
    if {!$opt(-quiet)} {
        set seconds [expr {([clock milliseconds] - $started) / 1000.0}]
        set ratio [expr {$totalBytes ? 100.0 * $stored / $totalBytes : 100.0}]
        puts [format "packed %d files in %d directories: %d bytes stored\
                as %d (%.1f%%) in %.2f s -> %s" $totalFiles [llength $tree] \
                $totalBytes $stored $ratio $seconds $output]
    }
}

# --- the Tcl library ------------------------------------------------------------

# Default of -tcl-library: the library of the shell running this tool, else
# Debian's; "" when neither holds init.tcl.
proc ovrinPack::defaultLibrary {} {
    foreach dir [list [info library] /usr/share/tcltk/tcl8.6] {
        if {[file isfile [file join $dir init.tcl]]} {
            return $dir
        }
    }
    return ""
}

# The flags about the library: -no-tcl-library leaves it out (as does
# -tcl-library {}), for installers that run where Tcl is installed;
# -small-library packs the small variant.  Returns 1 when name was one.
proc ovrinPack::libraryFlag {optVar name} {
    upvar 1 $optVar opt
    switch -- $name {
        -no-tcl-library { set opt(-tcl-library) {} }
        -small-library  { set opt(-small-library) 1 }
        default         { return 0 }
    }
    return 1
}

# The small variant of the library's tree (scanTree's form): no time-zone
# data, no message catalogues, and of the encodings only those the boot and
# common system locales need.  utf-8 and iso8859-1 are also built into Tcl;
# their files are kept where the library has them.
proc ovrinPack::smallLibrary {tree} {
    set keep {ascii.enc cp1252.enc iso8859-1.enc utf-8.enc}
    set result {}
    foreach dir $tree {
        lassign $dir rel srcDir files
        if {[regexp {^lib/tcl8\.6/(tzdata|msgs)(/|$)} $rel]} {
            continue
        }
        if {$rel eq "lib/tcl8.6/encoding"} {
            set files [lmap file $files {
                if {[lindex $file 0] ni $keep} continue
                set file
            }]
        }
        lappend result [list $rel $srcDir $files]
    }
    return $result
}

proc ovrinPack::writeInstaller {runtime tag trailer path} {
    file copy -force $runtime $path
    set out [open $path {WRONLY APPEND BINARY}]
    try {
        cv::file save $tag $out
        puts -nonewline $out $trailer
    } finally {
        close $out
    }
}

# The boot sequence takes the first marker in the file's last bytes as the
# start of the trailer: it must be exactly there, or nowhere without one.
proc ovrinPack::markerInPlace {path trailerLength} {
    variable marker
    set f [open $path rb]
    try {
        lassign [lastBytes $f [file size $path]] window last
    } finally {
        close $f
    }
    set want [expr {$trailerLength ? $window - $trailerLength : -1}]
    expr {[string first $marker $last] == $want}
}

# The last bytes of channel f on a file of size bytes, as far as the boot
# sequence scans for a trailer: {count bytes}.
proc ovrinPack::lastBytes {f size} {
    variable scanWindow
    set window [expr {min($size, $scanWindow)}]
    seek $f -$window end
    list $window [read $f]
}

# --- reading an installer -------------------------------------------------------

# Finds the payload at the end of an installer (stepping over a trailer) and
# loads it into the in-memory storage tag.
proc ovrinPack::loadInstaller {path tag} {
    variable marker
    set f [open $path rb]
    try {
        set size [file size $path]
        lassign [lastBytes $f $size] window last
        set idx [string first $marker $last]
        set off [expr {$idx >= 0 ? $window - $idx : 0}]
        if {$size < 16 + $off} {
            fail "no payload in $path"
        }
        seek $f [expr {-16 - $off}] end
        binary scan [read $f 16] IIII a b c d
        set start [expr {$size - $off - 16 - $b}]
        if {($a & 0xffffffff) != 0x80000000 || ($c >> 24) != -128
                || $start < 0} {
            fail "no payload in $path"
        }
        seek $f $start
        if {[read $f 2] ni {JL LJ}} {
            fail "no payload in $path"
        }
        seek $f $start
        cv::file open $tag
        if {[catch {cv::file load $tag $f}]} {
            cv::file close $tag
            fail "damaged payload in $path"
        }
    } finally {
        close $f
    }
}

# The payload's directories and files, checked: a list of
# {dir path row} and {file path dirRow fileRow} entries, parents first.
# Fails on names that are not plain components and on a broken directory
# table, so that nothing is written from such a payload.
proc ovrinPack::entries {tag} {
    set paths [dict create 0 ""]
    set result {}
    set n [cv::view size $tag.dirs]
    for {set r 0} {$r < $n} {incr r} {
        if {$r > 0} {
            lassign [cv::get $tag.dirs!$r name parent] name parent
            if {![string is integer -strict $parent] || $parent < 0
                    || $parent >= $r} {
                fail "damaged payload: directory row $r has parent \"$parent\""
            }
            if {![plainName $name]} {
                fail "unsafe name in payload: \"$name\""
            }
            dict set paths $r [joinRel [dict get $paths $parent] $name]
            lappend result [list dir [dict get $paths $r] $r]
        }
        set m [cv::view size $tag.dirs!$r.files]
        for {set i 0} {$i < $m} {incr i} {
            set name [cv::get $tag.dirs!$r.files!$i name]
            if {![plainName $name]} {
                fail "unsafe name in payload: \"$name\""
            }
            lappend result [list file [joinRel [dict get $paths $r] $name] $r $i]
        }
    }
    return $result
}

# The uncompressed bytes of a file row, checked against its size and CRC-32.
proc ovrinPack::contents {tag d r path} {
    lassign [cv::get $tag.dirs!$d.files!$r size crc contents] size crc data
    if {$size != [string length $data]} {
        if {[catch {zlib decompress $data} data]} {
            fail "corrupt file in payload: $path"
        }
    }
    if {[string length $data] != $size || [zlib crc32 $data] != $crc} {
        fail "corrupt file in payload: $path"
    }
    return $data
}

proc ovrinPack::listCmd {arguments} {
    if {[llength $arguments] != 1} {
        usageError "list needs INSTALLER"
    }
    set tag ovrinList[pid]
    loadInstaller [lindex $arguments 0] $tag
    try {
        foreach entry [entries $tag] {
            if {[lindex $entry 0] eq "file"} {
                lassign $entry kind path d r
                lassign [cv::get $tag.dirs!$d.files!$r size mtime crc] size mtime crc
                set stored [cv::get $tag.dirs!$d.files!$r -size contents]
                puts [format "%10d %10d %08x %s" $size $stored $crc $path]
            }
        }
    } finally {
        cv::file close $tag
    }
}

# Creates dir below target, component by component, refusing to pass
# through anything but a real directory (never a symbolic link).
proc ovrinPack::safeMkdir {target rel} {
    set path $target
    foreach part [split $rel /] {
        set path $path/$part
        if {[catch {file lstat $path st}]} {
            file mkdir $path
        } elseif {$st(type) ne "directory"} {
            fail "refusing to write through $path: it is a $st(type),\
                    not a directory"
        }
    }
    return $path
}

# Writes one file below target.  An existing link or directory in its place
# is refused; an existing file is replaced, and the new one is created with
# O_EXCL so that no link planted meanwhile is followed.
proc ovrinPack::safeWrite {target rel data mtime mode} {
    set dir $target
    set slash [string last / $rel]
    if {$slash >= 0} {
        set dir [safeMkdir $target [string range $rel 0 $slash-1]]
    }
    set path $dir/[string range $rel $slash+1 end]
    if {![catch {file lstat $path st}]} {
        if {$st(type) ne "file"} {
            fail "refusing to replace $path: it is a $st(type)"
        }
        file delete $path
    }
    set f [open $path {WRONLY CREAT EXCL BINARY} [expr {$mode & 0777 | 0200}]]
    try {
        puts -nonewline $f $data
    } finally {
        close $f
    }
    file mtime $path $mtime
    file attributes $path -permissions [format %04o [expr {$mode & 0777}]]
}

proc ovrinPack::extractCmd {arguments} {
    if {[llength $arguments] != 2} {
        usageError "extract needs INSTALLER and TARGET-DIR"
    }
    lassign $arguments installer target
    startProgress 0
    set started [clock milliseconds]
    set tag ovrinExtract[pid]
    loadInstaller $installer $tag
    try {
        set entries [entries $tag]
        set total 0
        set totalBytes 0
        foreach entry $entries {
            if {[lindex $entry 0] eq "file"} {
                lassign $entry kind path d r
                incr total
                incr totalBytes [cv::get $tag.dirs!$d.files!$r size]
            }
        }
        file mkdir $target
        set done 0
        set doneBytes 0
        foreach entry $entries {
            lassign $entry kind path d r
            if {$kind eq "dir"} {
                safeMkdir $target $path
                continue
            }
            set data [contents $tag $d $r $path]
            lassign [cv::get $tag.dirs!$d.files!$r mtime mode] mtime mode
            if {![string is integer -strict $mode]} {
                set mode 0644
            }
            safeWrite $target $path $data $mtime $mode
            incr done
            incr doneBytes [string length $data]
            progress extracting $done $total $doneBytes $totalBytes
        }
    } finally {
        cv::file close $tag
    }
    set seconds [expr {([clock milliseconds] - $started) / 1000.0}]
    puts [format "extracted %d files, %d bytes in %.2f s -> %s" \
            $done $doneBytes $seconds $target]
}

# --- command line -----------------------------------------------------------------

proc ovrinPack::fail {msg} {
    return -code error -errorcode {OVRINPACK} $msg
}

proc ovrinPack::usageError {msg} {
    variable usage
    return -code error -errorcode {OVRINPACK} "$msg\n$usage"
}

proc ovrinPack::main {argv} {
    set arguments [lassign $argv command]
    switch -- $command {
        pack - list - extract {
            ${command}Cmd $arguments
        }
        -h - -help - --help - help {
            puts $ovrinPack::usage
        }
        default {
            usageError "unknown command \"$command\""
        }
    }
}

if {[catch {ovrinPack::main $argv} msg opts]} {
    # The tool's own errors and the file system's POSIX errors are the
    # user's to fix; anything else is a fault worth its trace.
    if {[lindex [dict get $opts -errorcode] 0] in {OVRINPACK POSIX}} {
        puts stderr "ovrin-pack: $msg"
    } else {
        puts stderr "ovrin-pack: $msg\n[dict get $opts -errorinfo]"
    }
    exit 1
}
exit 0
