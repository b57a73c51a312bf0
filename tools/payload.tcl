# Reading, checking and installing an ovrin payload.
#
# Shared by the packaging tool (which sources this file), the boot script
# (the tool puts this file in front of boot.tcl when it packs, so the mount
# and the installer's main.tcl have it too) and the standard installer.
#
# Payload layout (a Colvane datafile):
#
#   dirs[name:S, parent:I, mode:I, mtime:L, uid:I, gid:I,
#        files[name:S, size:L, mtime:L, mode:I, crc:L, contents:B,
#              link:S, uid:I, gid:I, method:S, block:I, offset:L, digest:B,
#              chunks[pos:L, stored:L, size:L, crc:L, digest:B]]]
#   info[key:S, value:S]
#   blocks[method:S, size:L, crc:L, data:B, pos:L, stored:L, digest:B]
#
# Older layouts, still read (with the defaults below for what they lack):
#   1. no mode, mtime, uid, gid of directories, no link, uid, gid of files,
#      size:I, no treecrc;
#   2. no method, block, offset, chunks, blocks (every file inline);
#   3. no digest anywhere, no blocks.pos and blocks.stored: every block's
#      bytes are in blocks.data (which held all blocks in one column, so the
#      small files of such a payload stay below 2 GB).
# Fields and views a layout lacks are left out of the tree checksum, so that
# the checksum of an older payload stays what it was.
#
# Row 0 of dirs is the payload's root; every other row names its parent, an
# earlier row.  A file row with a non-empty link is a symbolic link whose
# target text is link.  mode keeps the 07777 bits; dirs carry their own mode
# and mtime.  info holds "title", "created", "packer", optionally
# "target" (default install directory), "licence", "postinstall" (path of a
# script in the installed tree), "links" ("inside": the installer refuses
# links that are absolute or lead outside the target), "treedigest" and
# "treecrc" (below).
#
# A file's bytes are kept in one of three ways:
#   - inline: in contents, zlib-compressed exactly when its length differs
#     from size (the only way of older payloads; boot.tcl and main.tcl, which
#     the runtime reads before this code exists, always);
#   - in a block: block > 0 names row block-1 of blocks, which holds many
#     small files compressed together; the file is bytes [offset,
#     offset+size) of the block's bytes once decompressed with the block's
#     method to its size bytes (CRC-32 crc, digest digest).  The block's
#     stored bytes lie in the data region, stored bytes at position pos
#     (as chunks' positions); a block whose stored is 0 (older payloads)
#     holds them in data.  Files with the same bytes may name the same
#     block and offset (the packing tool stores such files once);
#   - in chunks: each chunks row is a piece of the file, size bytes
#     (CRC-32 crc, digest digest) stored as stored bytes at position pos
#     relative to the datafile's start (negative: the data region lies
#     between the runtime and the datafile), compressed independently with
#     the file's method.  Chunks with the same bytes may share their stored
#     bytes.
# A block or chunk whose stored length equals its size is kept as it is.
# Methods: zstd, zlib, raw.
#
# Digests are BLAKE2b-256 (32 bytes, ovrin::digest), kept beside the CRC-32s:
# the CRC finds accidental damage, the digest any change.  A file row's
# digest is that of all its bytes, a chunk's and a block's that of their
# unpacked bytes.  In a payload whose layout has them, every file, chunk and
# block must carry one, and each piece is checked against it when read (a
# file in a block through the block's digest, then its own CRC-32, when the
# whole block is unpacked, as an install does; through its own CRC-32 and
# digest when it is read alone, as the mount does).
#
# The tree sums run over one canonical serialization of the payload's
# metadata: for each dirs row "D row" and the fields of dirFields, for each
# of its file rows "F row" and the fields of fileFields followed by a record
# "R row" per row of each fileViews subview, then "R row" records of the
# topViews, then "I key value" for the info rows; each record a Tcl list
# ended by a newline, in UTF-8, digests in lower-case hex.  "treedigest" is
# the BLAKE2b-256 (hex) of it without the info rows treecrc and treedigest;
# so it covers names, types, modes, owners, mtimes, link targets and every
# content digest, boot.tcl's and main.tcl's too.  "treecrc" is the CRC-32
# (8 hex digits) of it without the row treecrc.  Both are checked before
# anything is written.
#
# Errors raised here carry the error code OVRIN (a message for the user) or
# {OVRIN CORRUPT paths} (files whose contents are damaged).

load {} Ovrinpayload
catch {load {} Ovrinfs}
catch {load {} zstd}
catch {load {} Ovrindigest}

namespace eval ovrinPayload {
    # The metadata fields the tree sums cover, in this order.  A new field
    # joins its list (and the layout); the sums then cover it.
    variable dirFields {name parent mode mtime uid gid}
    variable fileFields {name size mtime mode crc link uid gid method block
        offset digest}
    # Subviews of a file row, and views beside dirs, whose rows the sums
    # cover too: a list of {view fields}.
    variable fileViews {{chunks {pos stored size crc digest}}}
    variable topViews {{blocks {method size crc pos stored digest}}}
    # Fields of the later layouts: left out of the sums where a payload
    # lacks them.  (The first layout's missing fields read as "" and count.)
    variable laterFields {method block offset digest pos stored}
    variable layout {name parent:I mode:I mtime:L uid:I gid:I
        {files {name size:L mtime:L mode:I crc:L contents:B link:S uid:I gid:I
                method:S block:I offset:L digest:B
                {chunks {pos:L stored:L size:L crc:L digest:B}}}}}
    variable blocksLayout {method:S size:L crc:L data:B pos:L stored:L digest:B}
    # The most bytes one block or chunk may state, stored or unpacked: what
    # a damaged table can make a reader allocate.
    variable maxPiece [expr {64 * 1048576}]
    # Per storage: {path chan start} of the installer holding its data
    # region (start: the datafile's offset, found when first needed).
    variable region
    array set region {}
    # Per storage: {row bytes stream size} of the block read last: the bytes
    # unpacked so far, the stream that unpacks the rest ("" once done).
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
    expr {"link" in [fileProperties $tag]}
}

# Whether the payload's layout has digests (every file, chunk and block
# then carries one).
proc ovrinPayload::hasDigests {tag} {
    expr {"digest" in [fileProperties $tag]}
}

# The names of the properties of view's rows ({} for a view without rows
# whose layout cannot be asked).
proc ovrinPayload::properties {view} {
    if {[catch {cv::view properties $view} props]} {
        return {}
    }
    lmap p $props {
        lindex [split $p :] 0
    }
}

# The names of the properties of the payload's file rows.
proc ovrinPayload::fileProperties {tag} {
    if {[cv::view size $tag.dirs] == 0} {
        return {}
    }
    properties $tag.dirs!0.files
}

# Of fields, those the rows of view have (all but the later ones it lacks).
proc ovrinPayload::present {fields props} {
    variable laterFields
    lmap f $fields {
        if {$f ni $props && $f in $laterFields} continue
        set f
    }
}

# The tree sums of the payload's metadata: {crc digest}, the CRC-32 (8 hex
# digits) and the BLAKE2b-256 (64 hex digits, "" without ovrin::digest) of
# the serialization the format comment describes.
proc ovrinPayload::treeSums {tag} {
    variable dirFields
    variable fileFields
    variable fileViews
    variable topViews
    set crc 0
    set stream ""
    if {[info commands ::ovrin::digest] ne ""} {
        set stream [ovrin::digest stream]
    }
    try {
        set n [cv::view size $tag.dirs]
        set props [fileProperties $tag]
        set fields [present $fileFields $props]
        set views [lmap item $fileViews {
            if {[lindex $item 0] ni $props} continue
            set item
        }]
        # One layout for all rows of a subview: its fields are found once.
        set viewFields [dict create]
        for {set r 0} {$r < $n} {incr r} {
            set records [list [list D $r {*}[cv::get $tag.dirs!$r {*}$dirFields]]]
            set m [cv::get $tag.dirs!$r -size files]
            # A directory's file rows read in one cv::fetch (an empty list
            # would mean every field).  The subviews' row counts come from
            # cv::get -size, which, unlike a fetch of a subview field, makes
            # no nested table for a row that has none: that was 20 MB on
            # 13,000 files.
            set names [lmap item $views {lindex $item 0}]
            set width [llength $fields]
            set all {}
            set digestAt [lsearch -exact $fields digest]
            if {$m && $width} {
                set all [cv::fetch $tag.dirs!$r.files $fields]
            }
            for {set i 0} {$i < $m} {incr i} {
                set file $tag.dirs!$r.files!$i
                set counts [lmap name $names {cv::get $file -size $name}]
                if {$width} {
                    set at [expr {$i * $width}]
                    set values [lrange $all $at [expr {$at + $width - 1}]]
                    # As record does, without a call per row.
                    if {$digestAt >= 0} {
                        lset values $digestAt [binary encode hex [lindex $values $digestAt]]
                    }
                    lappend records [list F $i {*}$values]
                } else {
                    lappend records [record F $i $fields [cv::get $file {*}$fields]]
                }
                foreach item $views k $counts {
                    lassign $item name want
                    if {$k && ![dict exists $viewFields $name]} {
                        dict set viewFields $name [present $want \
                                [properties $file.$name]]
                    }
                    if {!$k} {
                        continue
                    }
                    set f [dict get $viewFields $name]
                    if {[llength $f]} {
                        set j 0
                        foreach values [fetchRows $file.$name $f] {
                            lappend records [record R $j $f $values]
                            incr j
                        }
                        continue
                    }
                    for {set j 0} {$j < $k} {incr j} {
                        lappend records [record R $j $f [cv::get $file.$name!$j {*}$f]]
                    }
                }
            }
            set bytes [encoding convertto utf-8 [join $records \n]\n]
            set crc [zlib crc32 $bytes $crc]
            if {$stream ne ""} {
                $stream put $bytes
            }
        }
        foreach item $topViews {
            lassign $item name want
            if {[catch {cv::view size $tag.$name} k]} {
                continue
            }
            set f [present $want [properties $tag.$name]]
            for {set j 0} {$j < $k} {incr j} {
                set bytes [encoding convertto utf-8 \
                        [record R $j $f [cv::get $tag.$name!$j {*}$f]]\n]
                set crc [zlib crc32 $bytes $crc]
                if {$stream ne ""} {
                    $stream put $bytes
                }
            }
        }
        set n [cv::view size $tag.info]
        for {set r 0} {$r < $n} {incr r} {
            set row [cv::get $tag.info!$r key value]
            set key [lindex $row 0]
            if {$key eq "treecrc"} {
                continue
            }
            set bytes [encoding convertto utf-8 [list I {*}$row]\n]
            set crc [zlib crc32 $bytes $crc]
            if {$stream ne "" && $key ne "treedigest"} {
                $stream put $bytes
            }
        }
        set digest ""
        if {$stream ne ""} {
            set digest [binary encode hex [$stream get]]
        }
    } finally {
        if {$stream ne ""} {
            $stream close
        }
    }
    list [format %08x $crc] $digest
}

# The rows of view as lists of the values of fields (not empty), read in
# one cv::fetch.
proc ovrinPayload::fetchRows {view fields} {
    set width [llength $fields]
    set all [cv::fetch $view $fields]
    set rows {}
    for {set at 0} {$at < [llength $all]} {incr at $width} {
        lappend rows [lrange $all $at [expr {$at + $width - 1}]]
    }
    return $rows
}

# One record of the serialization: kind, row and the values of fields, a
# digest in hex.
proc ovrinPayload::record {kind row fields values} {
    set record [list $kind $row]
    foreach f $fields v $values {
        if {$f eq "digest"} {
            set v [binary encode hex $v]
        }
        lappend record $v
    }
    return $record
}

# CRC-32 of the canonical serialization of the payload's metadata.
proc ovrinPayload::treeCrc {tag} {
    lindex [treeSums $tag] 0
}

# The tree digest of a payload that has digests (64 hex digits, computed
# here, so that it can be published and compared); "" for one without.
proc ovrinPayload::treeDigest {tag} {
    if {![hasDigests $tag]} {
        return ""
    }
    lindex [treeSums $tag] 1
}

# Checks the tree checksum and, where the payload has digests, the tree
# digest; a first-layout payload has neither and passes.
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
    lassign [treeSums $tag] crc digest
    if {$crc ne $stored} {
        fail "damaged payload: the checksum of its names, modes, links and\
                tree does not match"
    }
    if {[hasDigests $tag]} {
        set want [infoValue $tag treedigest]
        if {$want eq ""} {
            fail "damaged payload: its tree digest is missing"
        }
        if {$digest eq ""} {
            fail "cannot check the payload: this runtime has no ovrin::digest"
        }
        if {$digest ne $want} {
            fail "damaged payload: the digest of its names, modes, links,\
                    contents and tree does not match"
        }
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
        # A file's name is checked against the directories' paths and the
        # names taken in its own directory only, so that what is kept for
        # the check is the directories' and one directory's files, not
        # every path of the tree.
        set dir [dict get $paths $r]
        set taken [dict create]
        # The directory's names and link texts in one cv::fetch.
        set i -1
        foreach {name link} [cv::fetch $tag.dirs!$r.files {name link}] {
            incr i
            claim seen $dir $name taken
            if {$inside} {
                lappend result [list [expr {$link eq "" ? "file" : "link"}] \
                        [joinRel $rel $name] $r $i]
            }
        }
    }
    return $result
}

# The path of name in directory dir, once it is known to be a plain name
# not yet taken there (seenVar: dict of the paths taken).  With takenVar (a
# dict of the names taken in dir), the name is checked against both and
# added to takenVar's only.
proc ovrinPayload::claim {seenVar dir name {takenVar ""}} {
    upvar 1 $seenVar seen
    if {![plainName $name]} {
        fail "unsafe name in payload: \"$name\""
    }
    set path [joinRel $dir $name]
    if {$takenVar ne ""} {
        upvar 1 $takenVar taken
        if {[dict exists $seen $path] || [dict exists $taken $name]} {
            fail "duplicate name in payload: \"$path\""
        }
        dict set taken $name 1
        return $path
    }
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
    set region($tag) [list $path $chan ""]
    dropBlock $tag
}

proc ovrinPayload::detach {tag} {
    variable region
    unset -nocomplain region($tag)
    dropBlock $tag
}

# {start length} of the datafile at the end of the installer at path (read
# through chan), stepping over a trailer, by the rules the runtime boots by
# (::ovrin::payload::locate).  Fails with "no payload in PATH".
proc ovrinPayload::locate {path chan} {
    # From the channel: once mounted, the path is a directory.
    set found [::ovrin::payload::locate $chan]
    if {$found eq ""} {
        fail "no payload in $path"
    }
    return $found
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
# first: {inline}, {block row offset size crc digest} (the whole file) or
# chunks {chunk pos stored size crc method digest}.  Fails naming rel on a
# table that does not add up to the file's size or points outside the data
# region.
proc ovrinPayload::pieces {tag d i rel} {
    variable maxPiece
    set row $tag.dirs!$d.files!$i
    lassign [cv::get $row size crc method block offset digest] \
            size crc method block offset digest
    if {[string is integer -strict $block] && $block > 0} {
        if {![string is wide -strict $offset] || $offset < 0 || $size < 0} {
            corrupt $rel
        }
        return [list [list block $block $offset $size $crc $digest]]
    }
    if {"chunks" ni [fileProperties $tag]} {
        return {inline}
    }
    set n [cv::get $row -size chunks]
    if {$n == 0} {
        return {inline}
    }
    set start [regionStart $tag $rel]
    set result {}
    set total 0
    for {set k 0} {$k < $n} {incr k} {
        lassign [cv::get $row.chunks!$k pos stored size crc digest] \
                cpos cstored csize ccrc cdigest
        if {![inRegion $start $cpos $cstored] || ![string is wide -strict $csize]
                || $csize <= 0 || $csize > $maxPiece} {
            corrupt $rel
        }
        incr total $csize
        lappend result [list chunk $cpos $cstored $csize $ccrc $method $cdigest]
    }
    if {$total != $size} {
        corrupt $rel
    }
    return $result
}

# Whether stored bytes at pos (relative to the datafile's start, which is at
# start in the installer) lie in the data region: between the runtime's end
# at the latest and the datafile.
proc ovrinPayload::inRegion {start pos stored} {
    variable maxPiece
    expr {[string is wide -strict $pos] && [string is wide -strict $stored]
          && $stored >= 0 && $stored <= $maxPiece && $pos + $stored <= 0
          && $start + $pos >= 0}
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

# stored bytes at pos of the data region of tag, read in one go.
proc ovrinPayload::readRegion {tag rel pos stored} {
    variable region
    set start [regionStart $tag $rel]
    set chan [lindex $region($tag) 1]
    # A buffer the size of the piece: one read for it, and nothing read
    # beyond a small one.  (No min and max here: Tcl's init.tcl, which may
    # be what is read, defines them.)
    chan configure $chan -buffersize [expr {$stored > 1048576 ? 1048576
            : $stored < 4096 ? 4096 : $stored}]
    seek $chan [expr {$start + $pos}]
    set data [read $chan $stored]
    if {[string length $data] != $stored} {
        error "short read"
    }
    return $data
}

# Whether data has the stated CRC-32 and, where the payload has digests,
# the stated digest.  With zeros, runs of zeros (common in chunks, which
# have one size) are summed once per length.
proc ovrinPayload::intact {tag data crc digest {zeros 0}} {
    if {$zeros} {
        set sums [list [pieceCrc $data] [pieceDigest $data]]
    } else {
        set sums [list [zlib crc32 $data] ""]
    }
    if {[lindex $sums 0] != $crc} {
        return 0
    }
    if {[hasDigests $tag]} {
        if {!$zeros} {
            lset sums 1 [ovrin::digest bytes $data]
        }
        return [expr {[string length $digest] == 32
                      && [string equal [lindex $sums 1] $digest]}]
    }
    return 1
}

# The bytes of one piece of the file rel (as pieces gives it), checked
# against the sizes, CRC-32s and digests the payload states.
proc ovrinPayload::piece {tag d i rel piece} {
    switch -- [lindex $piece 0] {
        inline {
            lassign [cv::get $tag.dirs!$d.files!$i size crc contents digest] \
                    size crc data digest
            if {[catch {inlineBytes $data $size} data]
                    || ![intact $tag $data $crc $digest]} {
                corrupt $rel
            }
            return $data
        }
        block {
            lassign $piece kind b offset size crc digest
            # The block is unpacked only as far as this file ends, and the
            # file checked against its own sums (which the tree digest
            # covers), so that reading one file costs no more than the
            # bytes before it in its block.
            set bytes [blockPrefix $tag $b [expr {$offset + $size}] $rel]
            if {$offset + $size > [string length $bytes]} {
                corrupt $rel
            }
            set data [string range $bytes $offset [expr {$offset + $size - 1}]]
            if {![intact $tag $data $crc $digest]} {
                corrupt $rel
            }
            return $data
        }
        chunk {
            lassign $piece kind pos stored size crc method digest
            if {[catch {readRegion $tag $rel $pos $stored} data]
                    || [catch {unpack $method $data $size} data]
                    || ![intact $tag $data $crc $digest 1]} {
                corrupt $rel
            }
            return $data
        }
    }
    corrupt $rel
}

# The bytes of an inline contents field of a file of size bytes, by the
# rule the runtime reads boot.tcl by.
proc ovrinPayload::inlineBytes {data size} {
    ::ovrin::payload::inline $data $size
}

# At least the first want bytes of block row b (counted from 1) of tag
# unpacked, or all of it when it has fewer (the caller checks what it takes
# against its own sums).  The block read last is kept with its unpacking
# under way, since the files of a block are read one after the other: a
# later file continues where the last one stopped.
proc ovrinPayload::blockPrefix {tag b want rel} {
    variable cache
    variable maxPiece
    if {![info exists cache($tag)] || [lindex $cache($tag) 0] != $b} {
        dropBlock $tag
        if {![string is integer -strict $b] || $b < 1
                || $b > [cv::view size $tag.blocks]} {
            corrupt $rel
        }
        set row $tag.blocks![expr {$b - 1}]
        lassign [cv::get $row method size pos stored] method size pos stored
        if {![string is wide -strict $size] || $size < 0 || $size > $maxPiece} {
            corrupt $rel
        }
        if {[string is wide -strict $stored] && $stored > 0} {
            if {![inRegion [regionStart $tag $rel] $pos $stored]
                    || [catch {readRegion $tag $rel $pos $stored} data]} {
                corrupt $rel
            }
        } else {
            set data [cv::get $row data]
        }
        set stream ""
        set bytes ""
        if {[string length $data] == $size} {
            set bytes $data
        } elseif {$size == 0 || [catch {unpacker $method $data} stream]} {
            corrupt $rel
        }
        set cache($tag) [list $b $bytes $stream $size]
    }
    lassign $cache($tag) b bytes stream size
    if {$want > $size} {
        set want $size
    }
    if {[string length $bytes] < $want} {
        # Dropped from the cache while it grows, so that it is not copied.
        lset cache($tag) 1 ""
        if {[catch {$stream get [expr {$want - [string length $bytes]}]} more]} {
            dropBlock $tag
            corrupt $rel
        }
        append bytes $more
        if {[string length $bytes] < $want} {
            dropBlock $tag
            corrupt $rel
        }
        if {[string length $bytes] == $size} {
            catch {$stream close}
            set stream ""
            lset cache($tag) 2 ""
        }
        lset cache($tag) 1 $bytes
    }
    return $bytes
}

# A stream command giving the bytes data unpacks to with method, as many as
# its get is asked for.
proc ovrinPayload::unpacker {method data} {
    switch -- $method {
        zstd {
            set s [zstd stream decompress]
            $s put $data
            $s finish
        }
        zlib {
            set s [zlib stream decompress]
            $s put -finalize $data
        }
        default {
            error "unknown method \"$method\""
        }
    }
    return $s
}

# Forgets the block kept for tag, ending its unpacking.
proc ovrinPayload::dropBlock {tag} {
    variable cache
    if {[info exists cache($tag)]} {
        set stream [lindex $cache($tag) 2]
        if {$stream ne ""} {
            catch {$stream close}
        }
        unset cache($tag)
    }
}

# Where block row b (counted from 1) of tag lies, as the install engine
# takes a piece: {POS STORED SIZE METHOD CRC DIGEST}, POS in the installer,
# or {data BYTES SIZE METHOD CRC DIGEST} for a block inside the datafile.
# Fails (naming rel) on a row that points outside the data region.
proc ovrinPayload::blockPiece {tag b rel} {
    if {![string is integer -strict $b] || $b < 1 || $b > [cv::view size $tag.blocks]} {
        corrupt $rel
    }
    set row $tag.blocks![expr {$b - 1}]
    lassign [cv::get $row method size crc pos stored digest] \
            method size crc pos stored digest
    if {![string is wide -strict $size] || ![string is wide -strict $crc]} {
        corrupt $rel
    }
    if {[string is wide -strict $stored] && $stored > 0} {
        set start [regionStart $tag $rel]
        if {![inRegion $start $pos $stored]} {
            corrupt $rel
        }
        return [list [expr {$start + $pos}] $stored $size $method $crc $digest]
    }
    list data [cv::get $row data] $size $method $crc $digest
}

# The uncompressed bytes of a file row, checked against the sums of its
# pieces.  (A file in chunks is not summed again as a whole: its chunks'
# sums cover every byte, and the tree sums cover them and the file's own.)
proc ovrinPayload::contents {tag d i rel} {
    set data ""
    foreach p [pieces $tag $d $i $rel] {
        append data [piece $tag $d $i $rel $p]
    }
    return $data
}

# Writes the bytes of a file row to channel out, a piece at a time; pieces
# of zeros become holes.  Returns the count of bytes.  Each piece is checked
# against its own sums (which the tree digest covers).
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

# Digest of data, that of a run of zeros remembered as pieceCrc does.
proc ovrinPayload::pieceDigest {data} {
    variable zeroDigest
    set n [string length $data]
    if {[string equal $data [zeros $n]]} {
        if {![info exists zeroDigest] || [lindex $zeroDigest 0] != $n} {
            set zeroDigest [list $n [ovrin::digest bytes $data]]
        }
        return [lindex $zeroDigest 1]
    }
    ovrin::digest bytes $data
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
