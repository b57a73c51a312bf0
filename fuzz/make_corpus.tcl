# Writes the seed inputs of the fuzz harnesses into corpus/<target>/ (run
# with ovrin-tclsh; the files are kept in the tree, so this runs only when
# the seeds are to change).  Seeds are small and cover every value type,
# nested views, memo values, several commits, payloads with a plain and a
# compressed boot script, and zlib and raw deflate data.
load {} Cv4tcl
catch {load {} zlib}
catch {load {} zstd}
set root [file join [file dirname [info script]] corpus]
foreach dir {datafile stream boot zlib zstd} { file mkdir [file join $root $dir] }
set tmp [file join [file dirname [info script]] corpus.tmp]

proc readBytes {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}
proc writeBytes {path data} {
    set f [open $path wb]
    puts -nonewline $f $data
    close $f
}
# Writes the storage tag as a stream image to path.
proc saveStream {tag path} {
    set f [open $path wb]
    cv::file save $tag $f
    close $f
}
# Keeps the datafile at tmp as the datafile seed name.dat and, with stream,
# its stream image as the stream seed name.img.
proc keepSeed {name {stream 1}} {
    global root tmp
    writeBytes [file join $root datafile $name.dat] [readBytes $tmp]
    if {$stream} {
        cv::file open seed $tmp -readonly
        saveStream seed [file join $root stream $name.img]
        cv::file close seed
    }
}

# 1: every type, nested rows, a memo, two commits.
file delete $tmp
cv::file open a $tmp
cv::view layout a.t {i:I l:L f:F d:D s b:B {v {x:I w}}}
for {set r 0} {$r < 6} {incr r} {
    cv::row append a.t i $r l [expr {$r << 40}] f 1.5 d -2.25 s row$r b [string repeat x $r]
}
cv::set a.t!1 b [string repeat m 12000]
cv::set a.t!2.v!0 x 7 w nested
cv::set a.t!2.v!1 x 8 w more
cv::file commit a
cv::set a.t!3 s changed
cv::row delete a.t!4
cv::file commit a
cv::file close a
keepSeed types

# 2: several views, an empty one, a recursive subview.
file delete $tmp
cv::file open a $tmp
cv::view layout a.people {name age:I}
cv::view layout a.empty {}
cv::view layout a.tree {name {kids {^}}}
foreach {n g} {Ann 31 bob 42 Cy 23} { cv::row append a.people name $n age $g }
cv::row append a.tree name top
cv::set a.tree!0.kids!0 name leaf
cv::file commit a
cv::file close a
keepSeed views

# 3: an empty storage.
file delete $tmp
cv::file open a $tmp
cv::file commit a
cv::file close a
keepSeed empty 0

# Payloads: the layout the packer writes, with a plain and a compressed boot.
foreach {name compress} {plain 0 packed 1} {
    cv::file open p
    cv::view layout p.dirs {name parent:I {files {name size:I mtime:L mode:I crc:L contents:B}}}
    cv::row append p.dirs name {} parent -1
    set text "puts booted\n"
    set stored [expr {$compress ? [zlib compress $text] : $text}]
    cv::row append p.dirs!0.files name boot.tcl size [string length $text] contents $stored
    cv::row append p.dirs!0.files name main.tcl size 4 contents exit
    set f [open $tmp wb]
    cv::file save p $f
    close $f
    cv::file close p
    writeBytes [file join $root boot $name.pay] [readBytes $tmp]
}

# zlib: two bytes of output size, then the data.
set text [string repeat "compressible text " 40]
writeBytes [file join $root zlib zlib.z] [binary format S 4096][zlib compress $text]
writeBytes [file join $root zlib raw.z] [binary format S 100][zlib deflate $text]
writeBytes [file join $root zlib short.z] [binary format S 16][zlib compress abc]
file delete $tmp

# zstd: two bytes of size limit and piece size, then frames.
writeBytes [file join $root zstd frame.zst] [binary format S 4096][zstd compress $text]
writeBytes [file join $root zstd level19.zst] [binary format S 300][zstd compress $text 19]
writeBytes [file join $root zstd two.zst] [binary format S 64][zstd compress abc][zstd compress $text]
