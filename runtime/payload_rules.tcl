# The rules by which an ovrin executable finds and starts its payload,
# defined here once for every script that needs them: the runtime's
# start-up scripts, tools/payload.tcl (so the boot script, the installer
# and the packing tool) and the boot fuzzer.  The runtime provides them as
# the static package "Ovrinpayload" (`load {} Ovrinpayload`).
#
#   ::ovrin::payload::marker    "dravine-lzma-4.0": the first bytes of a
#                               trailer after the datafile
#   ::ovrin::payload::window    32768: a trailer starts within the file's
#                               last this many bytes
#   ::ovrin::payload::trailerAt chan
#       where the trailer starts in the file open on chan: the offset of the
#       first marker in the last window bytes, else the file's size
#   ::ovrin::payload::locate chan
#       {start length} of the datafile that ends where the trailer starts,
#       from its 16-byte tail record (four big-endian 32-bit words: 0x80000000,
#       the length before the tail, then a word whose top byte is 0x80), its
#       first two bytes "JL" or "LJ"; "" when there is none
#   ::ovrin::payload::inline data size
#       the bytes of an inline contents field of a file of size bytes:
#       zlib-compressed exactly when its length differs from size; an error
#       when they do not unpack to size bytes
#   ::ovrin::payload::packInline data level
#       the contents field that stores data inline: zlib-compressed at level
#       when that is shorter, else data as it is (so that the two differ in
#       length exactly when compressed)
#   ::ovrin::payload::bootScript tag
#       the text of the payload's boot script in storage tag: the root's
#       file row boot.tcl, inline, checked against its size and, where the
#       row has them, its CRC-32 and its digest (when ovrin::digest exists,
#       as it does in the runtime); "" when
#       the root has no boot.tcl; an error when it has several, or one that
#       is damaged or empty
#
# Channels are left positioned anywhere; the caller owns them.

namespace eval ::ovrin::payload {
    variable marker dravine-lzma-4.0
    variable window 32768
}

proc ::ovrin::payload::trailerAt {chan} {
    variable marker
    variable window
    chan configure $chan -translation binary
    seek $chan 0 end
    set size [tell $chan]
    set n [expr {$size < $window ? $size : $window}]
    seek $chan -$n end
    set idx [string first $marker [read $chan $n]]
    expr {$idx >= 0 ? $size - $n + $idx : $size}
}

proc ::ovrin::payload::locate {chan} {
    set end [trailerAt $chan]
    if {$end < 16} {
        return ""
    }
    seek $chan [expr {$end - 16}]
    if {[binary scan [read $chan 16] IIII a b c d] != 4} {
        return ""
    }
    set start [expr {$end - 16 - ($b & 0xffffffff)}]
    if {($a & 0xffffffff) != 0x80000000 || ($c >> 24) != -128 || $start < 0} {
        return ""
    }
    seek $chan $start
    if {[read $chan 2] ni {JL LJ}} {
        return ""
    }
    list $start [expr {$end - $start}]
}

proc ::ovrin::payload::inline {data size} {
    if {[string length $data] != $size} {
        set data [zlib decompress $data]
        if {[string length $data] != $size} {
            error "unpacks to [string length $data] bytes, not $size"
        }
    }
    return $data
}

proc ::ovrin::payload::packInline {data level} {
    set packed [zlib compress $data $level]
    if {[string length $packed] >= [string length $data]} {
        return $data
    }
    return $packed
}

proc ::ovrin::payload::bootScript {tag} {
    set rows [cv::select $tag.dirs!0.files name boot.tcl]
    if {[llength $rows] == 0} {
        return ""
    }
    if {[llength $rows] != 1} {
        error "invalid boot record count"
    }
    # The whole row: its layout may lack any field but contents.
    array set a [cv::get $tag.dirs!0.files![lindex $rows 0]]
    if {![info exists a(contents)] || ![info exists a(size)]} {
        error "no boot file"
    }
    set text [inline $a(contents) $a(size)]
    if {$text eq ""} {
        error "empty boot file"
    }
    if {[info exists a(crc)] && [string is wide -strict $a(crc)]
            && [zlib crc32 $text] != $a(crc)} {
        error "damaged boot file"
    }
    if {[info exists a(digest)] && $a(digest) ne ""
            && [info commands ::ovrin::digest] ne ""
            && ![string equal [::ovrin::digest bytes $text] $a(digest)]} {
        error "damaged boot file"
    }
    return $text
}
