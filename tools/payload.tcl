# Reading, checking and installing an ovrin payload.
#
# Shared by the packaging tool (which sources this file), the boot script
# (the tool puts this file in front of boot.tcl when it packs, so the mount
# and the installer's main.tcl have it too) and the standard installer.
#
# Payload layout (a Colvane datafile; payloads of the first layout lack the
# directories' mode, mtime, uid and gid and the files' link, uid and gid,
# have size:I and no treecrc, and are read with defaults; those of the
# second lack method, block, offset, chunks and blocks):
#
#   dirs[name:S, parent:I, mode:I, mtime:L, uid:I, gid:I,
#        files[name:S, size:L, mtime:L, mode:I, crc:L, contents:B,
#              link:S, uid:I, gid:I, method:S, block:I, offset:L,
#              chunks[pos:L, stored:L, size:L, crc:L]]]
#   info[key:S, value:S]
#   blocks[method:S, size:L, crc:L, data:B]
#
# Row 0 of dirs is the payload's root; every other row names its parent, an
# earlier row.  A file row with a non-empty link is a symbolic link whose
# target text is link.  mode keeps the 07777 bits; dirs carry their own mode
# and mtime.  info holds "title", "created", "packer", optionally
# "target" (default install directory), "licence", "postinstall" (path of a
# script in the installed tree) and "treecrc": the CRC-32 of a canonical
# serialization of every metadata field listed in dirFields and fileFields
# and of the other info rows, so that damage to a name, a mode, a link or
# the tree's shape is found before anything is written.
#
# A file's bytes are kept in one of three ways:
#   - inline: in contents, zlib-compressed exactly when its length differs
#     from size (the only way of older payloads; boot.tcl and main.tcl, which
#     the runtime reads before this code exists, always);
#   - in a block: block > 0 names row block-1 of blocks, which holds many
#     small files compressed together; the file is bytes [offset,
#     offset+size) of the block's data once decompressed with the block's
#     method to its size bytes (CRC-32 crc);
#   - in chunks: each chunks row is a piece of the file, size bytes
#     (CRC-32 crc) stored as stored bytes at position pos relative to the
#     datafile's start (negative: the data region lies between the runtime
#     and the datafile), compressed independently with the file's method.
# A block or chunk whose stored length equals its size is kept as it is.
# Methods: zstd, zlib, raw.
#
# Errors raised here carry the error code OVRIN (a message for the user) or
# {OVRIN CORRUPT paths} (files whose contents are damaged).

catch {load {} Ovrinfs}
catch {load {} zstd}

namespace eval ovrinPayload {
    # The metadata fields the tree checksum covers, in this order.  A new
    # field joins its list (and the layout); the checksum then covers it.
    variable dirFields {name parent mode mtime uid gid}
    # Fields a payload's layout lacks are left out, so that the checksum of
    # an older payload stays what it was.
    variable fileFields {name size mtime mode crc link uid gid method block offset}
    # Subviews of a file row, and views beside dirs, whose rows the checksum
    # covers too: a list of {view fields}, for example {chunks {offset size}}.
    variable fileViews {{chunks {pos stored size crc}}}
    variable topViews {{blocks {method size crc}}}
    variable layout {name parent:I mode:I mtime:L uid:I gid:I
        {files {name size:L mtime:L mode:I crc:L contents:B link:S uid:I gid:I
                method:S block:I offset:L {chunks {pos:L stored:L size:L crc:L}}}}}
    variable blocksLayout {method:S size:L crc:L data:B}
    # The most bytes one block or chunk may state, stored or unpacked: what
    # a damaged table can make a reader allocate.
    variable maxPiece [expr {64 * 1048576}]
    # Per storage: {path chan start} of the installer holding its data
    # region (start: the datafile's offset, found when first needed).
    variable region
    array set region {}
    # Per storage: {row bytes} of the block read last.
    variable cache
    array set cache {}
    # Set while the temporary directory of an install exists.
    variable temp ""
    variable committing 0
    variable pendingSignal ""
}

proc ovrinPayload::fail {msg} {
    return -code error -errorcode OVRIN $msg
}

# A name from a payload is used only when it is one plain path component:
# nothing absolute, no "..", no separator that would lead elsewhere.
proc ovrinPayload::plainName {name} {
    expr {$name ni {"" . ..} && [string first / $name] < 0
          && [string first \0 $name] < 0}
}

proc ovrinPayload::joinRel {rel name} {
    if {$rel eq ""} {
        return $name
    }
    return $rel/$name
}

# Value of key in the info view, "" when it has none.
proc ovrinPayload::infoValue {tag key} {
    set n [cv::view size $tag.info]
    for {set r 0} {$r < $n} {incr r} {
        lassign [cv::get $tag.info!$r key value] k value
        if {$k eq $key} {
            return $value
        }
    }
    return ""
}

# Whether the payload has the current layout (which always carries a tree
# checksum) rather than the first one.
proc ovrinPayload::isCurrent {tag} {
    set names [lmap p [cv::view properties $tag.dirs!0.files] {
        lindex [split $p :] 0
    }]
    expr {"link" in $names}
}

# The names of the properties of the payload's file rows.
proc ovrinPayload::fileProperties {tag} {
    if {[cv::view size $tag.dirs] == 0} {
        return {}
    }
    lmap p [cv::view properties $tag.dirs!0.files] {
        lindex [split $p :] 0
    }
}

# CRC-32 of the canonical serialization of the payload's metadata.
proc ovrinPayload::treeCrc {tag} {
    variable dirFields
    variable fileFields
    variable fileViews
    variable topViews
    set crc 0
    set n [cv::view size $tag.dirs]
    set props [fileProperties $tag]
    set fields [lmap f $fileFields {
        if {$f ni $props && $f in {method block offset}} continue
        set f
    }]
    set views [lmap item $fileViews {
        if {[lindex $item 0] ni $props} continue
        set item
    }]
    for {set r 0} {$r < $n} {incr r} {
        set record [list D $r {*}[cv::get $tag.dirs!$r {*}$dirFields]]
        set crc [zlib crc32 [encoding convertto utf-8 $record\n] $crc]
        set m [cv::view size $tag.dirs!$r.files]
        for {set i 0} {$i < $m} {incr i} {
            set record [list F $i {*}[cv::get $tag.dirs!$r.files!$i {*}$fields]]
            set crc [zlib crc32 [encoding convertto utf-8 $record\n] $crc]
            foreach item $views {
                set crc [viewCrc $tag.dirs!$r.files!$i.[lindex $item 0] \
                        [lindex $item 1] $crc]
            }
        }
    }
    foreach item $topViews {
        set crc [viewCrc $tag.[lindex $item 0] [lindex $item 1] $crc]
    }
    set n [cv::view size $tag.info]
    for {set r 0} {$r < $n} {incr r} {
        set record [list I {*}[cv::get $tag.info!$r key value]]
        if {[lindex $record 1] ne "treecrc"} {
            set crc [zlib crc32 [encoding convertto utf-8 $record\n] $crc]
        }
    }
    format %08x $crc
}

# The checksum crc continued over the fields of every row of view (none
# when the view does not exist).
proc ovrinPayload::viewCrc {view fields crc} {
    if {[catch {cv::view size $view} n]} {
        return $crc
    }
    for {set r 0} {$r < $n} {incr r} {
        set record [list R $r {*}[cv::get $view!$r {*}$fields]]
        set crc [zlib crc32 [encoding convertto utf-8 $record\n] $crc]
    }
    return $crc
}

# Checks the tree checksum; a first-layout payload has none and passes.
proc ovrinPayload::checkTree {tag} {
    if {[cv::view size $tag.dirs] == 0} {
        fail "damaged payload: it has no root directory"
    }
    set stored [infoValue $tag treecrc]
    if {$stored eq ""} {
        if {[isCurrent $tag]} {
            fail "damaged payload: its tree checksum is missing"
        }
        return
    }
    if {[treeCrc $tag] ne $stored} {
        fail "damaged payload: the checksum of its names, modes, links and\
                tree does not match"
    }
}

# The payload's entries below directory row root, checked as a whole: a
# list of {dir rel row}, {file rel dirRow fileRow} and {link rel dirRow
# fileRow}, parents first, rel relative to root ("" is root itself, which is
# not listed).  Fails on a name that is not one plain component, on a name
# given twice in one directory and on a parent that is not an earlier row.
proc ovrinPayload::entries {tag {root 0}} {
    set paths [dict create 0 ""]
    set under [dict create 0 [expr {$root == 0}]]
    set result {}
    set seen [dict create]
    set n [cv::view size $tag.dirs]
    for {set r 1} {$r < $n} {incr r} {
        lassign [cv::get $tag.dirs!$r name parent] name parent
        if {![string is integer -strict $parent] || $parent < 0 || $parent >= $r} {
            fail "damaged payload: directory row $r has parent \"$parent\""
        }
        set path [claim seen [dict get $paths $parent] $name]
        dict set paths $r $path
        dict set under $r [expr {$r == $root || [dict get $under $parent]}]
    }
    if {![dict exists $paths $root]} {
        fail "damaged payload: no directory row $root"
    }
    set prefix [dict get $paths $root]
    set cut [expr {$prefix eq "" ? 0 : [string length $prefix] + 1}]
    for {set r 0} {$r < $n} {incr r} {
        set inside [dict get $under $r]
        set rel [string range [dict get $paths $r] $cut end]
        if {$inside && $r != $root} {
            lappend result [list dir $rel $r]
        }
        set m [cv::view size $tag.dirs!$r.files]
        for {set i 0} {$i < $m} {incr i} {
            lassign [cv::get $tag.dirs!$r.files!$i name link] name link
            claim seen [dict get $paths $r] $name
            if {$inside} {
                lappend result [list [expr {$link eq "" ? "file" : "link"}] \
                        [joinRel $rel $name] $r $i]
            }
        }
    }
    return $result
}

# The path of name in directory dir, once it is known to be a plain name
# not yet taken there (seenVar: dict of the paths taken).
proc ovrinPayload::claim {seenVar dir name} {
    upvar 1 $seenVar seen
    if {![plainName $name]} {
        fail "unsafe name in payload: \"$name\""
    }
    set path [joinRel $dir $name]
    if {[dict exists $seen $path]} {
        fail "duplicate name in payload: \"$path\""
    }
    dict set seen $path 1
    return $path
}

# The fields of an entry's row as a dict, with the defaults of the first
# layout (files 0644, directories 0755, no time, no owner) filled in.
proc ovrinPayload::meta {tag entry} {
    lassign $entry kind rel d i
    if {$kind eq "dir"} {
        set row [cv::get $tag.dirs!$d mode mtime uid gid]
        set default 0755
    } else {
        set row [cv::get $tag.dirs!$d.files!$i mode mtime uid gid size link]
        set default 0644
    }
    lassign $row mode mtime uid gid size link
    if {![string is integer -strict $mode]} {
        set mode $default
    }
    dict create mode [expr {$mode & 07777}] mtime $mtime uid $uid gid $gid \
            size $size link $link
}

proc ovrinPayload::corrupt {rel} {
    return -code error -errorcode [list OVRIN CORRUPT [list $rel]] \
            "corrupt file in payload: $rel"
}

# Tells where the data region of storage tag lies: in the installer at path,
# read through chan (a binary channel open on it, which the caller owns).
proc ovrinPayload::attach {tag path chan} {
    variable region
    variable cache
    set region($tag) [list $path $chan ""]
    unset -nocomplain cache($tag)
}

proc ovrinPayload::detach {tag} {
    variable region
    variable cache
    unset -nocomplain region($tag) cache($tag)
}

# {start length} of the datafile at the end of the installer at path (read
# through chan), stepping over a trailer: the end as cv::file end finds it
# (for files it can address: below 2 GB), else from the trailer marker in
# the last 32768 bytes, then the tail record's length.  Fails with
# "no payload in PATH".
proc ovrinPayload::locate {path chan} {
    # From the channel: once mounted, the path is a directory.
    seek $chan 0 end
    set size [tell $chan]
    set end -1
    if {$size < 0x7fffffff} {
        catch {set end [cv::file end $path]}
    } else {
        set window [expr {$size < 32768 ? $size : 32768}]
        seek $chan -$window end
        set idx [string first dravine-lzma-4.0 [read $chan $window]]
        set end [expr {$idx >= 0 ? $size - $window + $idx : $size}]
    }
    if {$end < 16 || $end > $size} {
        fail "no payload in $path"
    }
    seek $chan [expr {$end - 16}]
    binary scan [read $chan 16] IIII a b c d
    set start [expr {$end - 16 - ($b & 0xffffffff)}]
    if {($a & 0xffffffff) != 0x80000000 || ($c >> 24) != -128 || $start < 0} {
        fail "no payload in $path"
    }
    seek $chan $start
    if {[read $chan 2] ni {JL LJ}} {
        fail "no payload in $path"
    }
    list $start [expr {$end - $start}]
}

# The bytes data stored with method, unpacked to size bytes; an error when
# they do not unpack to exactly that.
proc ovrinPayload::unpack {method data size} {
    variable maxPiece
    if {$size < 0 || $size > $maxPiece} {
        error "stated size $size"
    }
    if {[string length $data] == $size} {
        return $data
    }
    switch -- $method {
        zstd {
            if {$size == 0} {
                error "stated size 0"
            }
            set out [zstd decompress $data $size]
        }
        zlib {
            # As a stream, so that no more than the stated size is made.
            set s [zlib stream decompress]
            try {
                $s put -finalize $data
                set out [$s get [expr {$size + 1}]]
            } finally {
                $s close
            }
        }
        default {
            error "unknown method \"$method\""
        }
    }
    if {[string length $out] != $size} {
        error "unpacks to [string length $out] bytes, not $size"
    }
    return $out
}

# The pieces that make up a file row's bytes, in order, its table checked
# first: {inline}, {block row offset size crc} (the whole file) or chunks
# {chunk pos stored size crc method}.  Fails naming rel on a table that does
# not add up to the file's size or points outside the data region.
proc ovrinPayload::pieces {tag d i rel} {
    variable maxPiece
    set row $tag.dirs!$d.files!$i
    lassign [cv::get $row size crc method block offset] size crc method block offset
    if {[string is integer -strict $block] && $block > 0} {
        if {![string is wide -strict $offset] || $offset < 0 || $size < 0} {
            corrupt $rel
        }
        return [list [list block $block $offset $size $crc]]
    }
    if {"chunks" ni [fileProperties $tag]} {
        return {inline}
    }
    set n [cv::view size $row.chunks]
    if {$n == 0} {
        return {inline}
    }
    set start [regionStart $tag $rel]
    set result {}
    set total 0
    for {set k 0} {$k < $n} {incr k} {
        lassign [cv::get $row.chunks!$k pos stored size crc] cpos cstored csize ccrc
        if {![string is wide -strict $cpos] || ![string is wide -strict $cstored]
                || ![string is wide -strict $csize] || $cstored < 0
                || $csize <= 0 || $cstored > $maxPiece || $csize > $maxPiece
                || $cpos + $cstored > 0 || $start + $cpos < 0} {
            corrupt $rel
        }
        incr total $csize
        lappend result [list chunk $cpos $cstored $csize $ccrc $method]
    }
    if {$total != $size} {
        corrupt $rel
    }
    return $result
}

# The datafile's offset in the installer holding storage tag.
proc ovrinPayload::regionStart {tag rel} {
    variable region
    if {![info exists region($tag)]} {
        corrupt $rel
    }
    lassign $region($tag) path chan start
    if {$start eq ""} {
        set start [lindex [locate $path $chan] 0]
        lset region($tag) 2 $start
    }
    return $start
}

# The bytes of one piece of the file rel (as pieces gives it), checked
# against the sizes and CRC-32s the payload states.
proc ovrinPayload::piece {tag d i rel piece} {
    variable region
    switch -- [lindex $piece 0] {
        inline {
            lassign [cv::get $tag.dirs!$d.files!$i size crc contents] size crc data
            if {$size != [string length $data]} {
                if {[catch {zlib decompress $data} data]} {
                    corrupt $rel
                }
            }
            if {[string length $data] != $size || [zlib crc32 $data] != $crc} {
                corrupt $rel
            }
            return $data
        }
        block {
            lassign $piece kind b offset size crc
            set bytes [block $tag $b $rel]
            if {$offset + $size > [string length $bytes]} {
                corrupt $rel
            }
            set data [string range $bytes $offset [expr {$offset + $size - 1}]]
            if {[zlib crc32 $data] != $crc} {
                corrupt $rel
            }
            return $data
        }
        chunk {
            lassign $piece kind pos stored size crc method
            set start [regionStart $tag $rel]
            set chan [lindex $region($tag) 1]
            if {[catch {
                # A buffer the size of the chunk: one read for it, and
                # nothing read beyond a small one.  (No min and max here:
                # Tcl's init.tcl, which may be what is read, defines them.)
                chan configure $chan -buffersize [expr {$stored > 1048576 ? 1048576
                        : $stored < 4096 ? 4096 : $stored}]
                seek $chan [expr {$start + $pos}]
                set data [read $chan $stored]
            }] || [string length $data] != $stored
                    || [catch {unpack $method $data $size} data]
                    || [pieceCrc $data] != $crc} {
                corrupt $rel
            }
            return $data
        }
    }
    corrupt $rel
}

# Block row b (counted from 1) of tag unpacked and checked; the last one
# read is kept, since the files of a block are read one after the other.
proc ovrinPayload::block {tag b rel} {
    variable cache
    if {[info exists cache($tag)] && [lindex $cache($tag) 0] == $b} {
        return [lindex $cache($tag) 1]
    }
    if {$b > [cv::view size $tag.blocks]} {
        corrupt $rel
    }
    lassign [cv::get $tag.blocks![expr {$b - 1}] method size crc data] \
            method size crc data
    if {[catch {unpack $method $data $size} bytes] || [zlib crc32 $bytes] != $crc} {
        corrupt $rel
    }
    set cache($tag) [list $b $bytes]
    return $bytes
}

# The uncompressed bytes of a file row, checked against its size and CRC-32.
proc ovrinPayload::contents {tag d i rel} {
    set data ""
    foreach p [pieces $tag $d $i $rel] {
        append data [piece $tag $d $i $rel $p]
    }
    return $data
}

# Writes the bytes of a file row to channel out, a piece at a time; pieces
# of zeros become holes.  Returns the count of bytes.
proc ovrinPayload::copyFile {tag d i rel out} {
    set size 0
    set hole 0
    foreach p [pieces $tag $d $i $rel] {
        set data [piece $tag $d $i $rel $p]
        set n [string length $data]
        incr size $n
        if {[lindex $p 0] eq "chunk" && [string equal $data [zeros $n]]} {
            seek $out $n current
            set hole 1
        } else {
            puts -nonewline $out $data
            set hole 0
        }
        unset data
    }
    if {$hole} {
        # A hole at the end makes no bytes of its own.
        flush $out
        chan truncate $out $size
    }
    return $size
}

# CRC-32 of data; that of a run of zeros, common in chunks, is remembered.
proc ovrinPayload::pieceCrc {data} {
    variable zeroCrc
    set n [string length $data]
    if {[string equal $data [zeros $n]]} {
        if {![info exists zeroCrc] || [lindex $zeroCrc 0] != $n} {
            set zeroCrc [list $n [zlib crc32 $data]]
        }
        return [lindex $zeroCrc 1]
    }
    zlib crc32 $data
}

proc ovrinPayload::zeros {n} {
    variable zeros
    if {![info exists zeros] || [string length $zeros] != $n} {
        set zeros [binary format x$n]
    }
    return $zeros
}

# The files among entries whose contents are damaged.
proc ovrinPayload::corruptFiles {tag entries {progress ""}} {
    set corrupt {}
    foreach entry $entries {
        lassign $entry kind rel d i
        if {$kind eq "file"} {
            set size 0
            if {[catch {
                foreach p [pieces $tag $d $i $rel] {
                    incr size [string length [piece $tag $d $i $rel $p]]
                }
            }]} {
                lappend corrupt $rel
                set size 0
            }
            if {$progress ne ""} {
                {*}$progress $rel $size
            }
        }
    }
    return $corrupt
}
