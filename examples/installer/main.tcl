# Demo installer: installs the payload's files/ tree into a target directory.
#
# Runs as the start-up script of an ovrin installer packed from
# examples/installer.  The boot script has mounted the payload at
# $::tcl::ovrinpath, so the files are read with ordinary file commands; each
# file is unpacked when opened and checked against its stored CRC-32 (the
# mount's read-only -crc32 attribute) while it is copied.

set usage "usage: [file tail [info nameofexecutable]] ?options?
  --target DIR   install the files into DIR (created when missing)
  --info         show the title, file count, sizes and build date
  --list         list the files with their sizes
  --check        verify every file's CRC-32 and name the corrupt ones
  --quiet        print nothing but errors
  --help         show this text
Exit status: 0 success, 1 failure, 2 bad usage."

set root [file join $::tcl::ovrinpath files]
set chunk 1048576

proc say {msg} {
    if {!$::quiet} {
        puts $msg
    }
}

proc failWith {msg} {
    puts stderr "error: $msg"
    exit 1
}

proc isTerminal {chan} {
    # Only terminal channels have the -mode option on Unix.
    expr {![catch {fconfigure $chan -mode}]}
}

proc mb {bytes} {
    format %.1f [expr {$bytes / 1048576.0}]
}

proc human {bytes} {
    if {$bytes >= 1048576} {
        return "[mb $bytes] MB"
    }
    format "%.1f kB" [expr {$bytes / 1024.0}]
}

# The payload's files below root, parents before children, sorted:
# a list of relative paths ("/"-separated).
proc payloadFiles {dir {prefix ""}} {
    set result {}
    set names [glob -nocomplain -tails -directory $dir * .*]
    foreach name [lsort -unique $names] {
        if {$name in {. ..}} {
            continue
        }
        set rel [expr {$prefix eq "" ? $name : "$prefix/$name"}]
        if {[file isdirectory $dir/$name]} {
            lappend result {*}[payloadFiles $dir/$name $rel]
        } else {
            lappend result $rel
        }
    }
    return $result
}

# Value of a key in the payload's info view, "" when it has none.
proc payloadInfo {key} {
    if {[catch {cv::select exe.info key $key} rows] || ![llength $rows]} {
        return ""
    }
    cv::get exe.info![lindex $rows 0] value
}

# --- progress -------------------------------------------------------------------

proc progressStart {total} {
    set ::progress(total) $total
    set ::progress(done) 0
    set ::progress(last) 0
    set ::progress(bar) [expr {!$::quiet && [isTerminal stdout]}]
}

# A bar with MB done of MB total on a terminal, one line per file otherwise.
proc progressAdvance {bytes {finished ""}} {
    incr ::progress(done) $bytes
    if {$::quiet} {
        return
    }
    if {!$::progress(bar)} {
        if {$finished ne ""} {
            puts "installed $finished"
        }
        return
    }
    set now [clock milliseconds]
    if {$now - $::progress(last) < 100 && $::progress(done) < $::progress(total)} {
        return
    }
    set ::progress(last) $now
    set total $::progress(total)
    set part [expr {$total ? double($::progress(done)) / $total : 1.0}]
    set width 30
    set fill [expr {int($part * $width)}]
    puts -nonewline [format "\r\[%s%s\] %3d%%  %s of %s MB" \
            [string repeat # $fill] [string repeat . [expr {$width - $fill}]] \
            [expr {int($part * 100)}] [mb $::progress(done)] [mb $total]]
    flush stdout
}

proc progressEnd {} {
    if {$::progress(bar)} {
        puts ""
    }
}

# --- copying and checking ---------------------------------------------------------

# Reads a payload file in chunks, handing each to the command prefix sink;
# returns 1 when the bytes match the stored size and CRC-32, 0 when the file
# is corrupt (including contents that no longer unpack).
proc readChecked {rel sink} {
    set path $::root/$rel
    if {[catch {
        set want [file attributes $path -crc32]
        set size [file size $path]
        set in [open $path rb]
    }]} {
        return 0
    }
    set crc 0
    set seen 0
    try {
        while {![eof $in]} {
            set data [read $in $::chunk]
            set crc [zlib crc32 $data $crc]
            incr seen [string length $data]
            {*}$sink $data
        }
    } finally {
        close $in
    }
    expr {$crc == $want && $seen == $size}
}

proc ignore {args} {}

# Creates dir below the target one component at a time and refuses to pass
# through anything but a real directory, so no symbolic link leads outside.
proc safeMkdir {rel} {
    set path $::target
    foreach part [split $rel /] {
        set path $path/$part
        if {[catch {file lstat $path st}]} {
            file mkdir $path
        } elseif {$st(type) ne "directory"} {
            failWith "cannot install into $path: it is a $st(type), not a directory"
        }
    }
}

proc writeChunk {out data} {
    puts -nonewline $out $data
    progressAdvance [string length $data]
}

proc installFile {rel} {
    set slash [string last / $rel]
    if {$slash >= 0} {
        safeMkdir [string range $rel 0 $slash-1]
    }
    set path $::target/$rel
    if {![catch {file lstat $path st}]} {
        if {$st(type) ne "file"} {
            failWith "cannot install $path: a $st(type) is in the way"
        }
        file delete $path
    }
    # O_EXCL: a link planted at this name is not followed.
    set out [open $path {WRONLY CREAT EXCL BINARY}]
    try {
        set ok [readChecked $rel [list writeChunk $out]]
        close $out
    } on error {msg opts} {
        # A full disk shows at a write or at the close; no partial file stays.
        catch {close $out}
        file delete $path
        return -options $opts $msg
    }
    if {!$ok} {
        file delete $path
        return 0
    }
    set src $::root/$rel
    file mtime $path [file mtime $src]
    if {[file executable $src]} {
        file attributes $path -permissions u+x,go+rx
    }
    progressAdvance 0 $rel
    return 1
}

proc reportCorrupt {corrupt} {
    puts stderr "error: [llength $corrupt] corrupt file(s) in this installer;\
            it is likely incomplete or damaged. Corrupt:"
    foreach rel $corrupt {
        puts stderr "  $rel"
    }
    exit 1
}

# --- actions ----------------------------------------------------------------------

proc doInfo {files} {
    set bytes 0
    foreach rel $files {
        incr bytes [file size $::root/$rel]
    }
    set created [payloadInfo created]
    if {[string is wide -strict $created]} {
        set created [clock format $created -format "%Y-%m-%d %H:%M:%S UTC" -gmt 1]
    }
    puts "title:      [payloadInfo title]"
    puts "files:      [llength $files]"
    puts "size:       $bytes bytes ([human $bytes]) when installed"
    if {[info exists ::ovrinVfs(size)]} {
        puts "installer:  $::ovrinVfs(size) bytes"
    }
    puts "built:      $created"
}

proc doList {files} {
    foreach rel $files {
        puts [format "%12d  %s" [file size $::root/$rel] $rel]
    }
}

proc doCheck {files} {
    set corrupt {}
    foreach rel $files {
        if {![readChecked $rel ignore]} {
            lappend corrupt $rel
        }
    }
    if {[llength $corrupt]} {
        reportCorrupt $corrupt
    }
    say "all [llength $files] files are intact"
}

proc doInstall {files} {
    if {[catch {file mkdir $::target} msg]} {
        failWith "cannot create the target directory: $msg"
    }
    if {![file isdirectory $::target] || ![file writable $::target]} {
        failWith "cannot write to the target directory $::target"
    }
    set total 0
    foreach rel $files {
        incr total [file size $::root/$rel]
    }
    progressStart $total
    set corrupt {}
    foreach rel $files {
        # Disk full, permissions and the like end the installation with the
        # file system's own reason.
        if {[catch {installFile $rel} ok]} {
            progressEnd
            failWith "cannot install $rel into $::target: $ok"
        }
        if {!$ok} {
            lappend corrupt $rel
        }
    }
    progressEnd
    if {[llength $corrupt]} {
        reportCorrupt $corrupt
    }
    say "installed [llength $files] files ([human $total]) into $::target"
}

# --- command line -----------------------------------------------------------------

set quiet 0
set target ""
set actions {}
for {set i 0} {$i < [llength $argv]} {incr i} {
    set word [lindex $argv $i]
    switch -- $word {
        --target {
            if {[incr i] >= [llength $argv]} {
                puts stderr "error: --target needs a directory\n$usage"
                exit 2
            }
            set target [lindex $argv $i]
        }
        --info - --list - --check { lappend actions $word }
        --quiet { set quiet 1 }
        --help - -h {
            puts $usage
            exit 0
        }
        default {
            puts stderr "error: unknown argument \"$word\"\n$usage"
            exit 2
        }
    }
}
if {![llength $actions] && $target eq ""} {
    puts stderr "error: nothing to do: give --target DIR or another option\n$usage"
    exit 2
}

if {[catch {payloadFiles $root} files]} {
    failWith "cannot read the installer's files: $files"
}
foreach action $actions {
    switch -- $action {
        --info  { doInfo $files }
        --list  { doList $files }
        --check { doCheck $files }
    }
}
if {$target ne ""} {
    doInstall $files
}
exit 0
