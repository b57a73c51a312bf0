# The install manifest: what an install put into its target, kept in the
# target as a Colvane datafile, so that the installed tree can be verified,
# repaired, upgraded and removed later.  docs/manifest.md describes it.
#
# Packed with tools/payload.tcl and tools/install.tcl in front of the boot
# script; the install writes the manifest as the last step of its commit
# (ovrinPayload::install), the lifecycle steps (tools/lifecycle.tcl) read it.
#
# Layout, in DIR/.ovrin/manifest.cv (the directory .ovrin itself is not
# listed; the lifecycle steps take it as theirs):
#
#   product[format:I, id:S, version:S, installer:S, signer:S, installed:L,
#           options:S, preuninstall:S]                         one row
#   paths[path:B, type:S, mode:I, uid:I, gid:I, size:L, mtime:L, digest:B,
#         target:B, config:I]                       one row per path below DIR
#
# path is the name's bytes as the file system has them ("/"-separated,
# relative); type file, dir or link; digest the 32-byte BLAKE2b-256 of a
# file's contents ("" when the payload carries none); target a link's text;
# mtime -1 when the install left the time to the clock; config 1 for a
# configuration file.  installer is the payload's tree digest (hex), which
# covers every name, mode, time and content digest of the installer;
# options the install's command line as given, a list kept as a string;
# preuninstall the path in the tree of the author's pre-uninstall script.
#
# The API (namespace ovrinManifest), stable:
#   fields                    the field names of a path row, in row order
#   productOf TAG GIVEN       the product dict of an install of the payload
#                             TAG with the options GIVEN
#   rowsFor TAG ENTRIES OWNERS  path rows of the payload entries an install
#                             writes (owners: whether it restores owners)
#   bytes PRODUCT ROWS        the manifest datafile's bytes; PRODUCT a dict
#                             of the product fields (missing ones empty)
#   write SESSION PRODUCT ROWS ?EXTRA?
#                             writes the manifest into an install session's
#                             new tree, and each {NAME BYTES MODE} of EXTRA
#                             beside it (the uninstall program); returns
#                             the paths the merge of an existing target
#                             moves in, last (the manifest last of all)
#   parse BYTES               {product DICT paths ROWS} of a manifest's bytes
#   read TARGET               the same of TARGET's manifest; "" when it has
#                             none
#   isConfig REL PATTERNS     whether REL (or its last name) matches one of
#                             the -config PATTERNS
#   compareVersions A B       -1, 0 or 1 as version A is below, equal to or
#                             above B
#
# A row of paths, as rowsFor returns it and parse gives it back, is a list
# in the order of fields; its path is a name as the engine takes it (the
# system encoding's reading of the bytes).  Errors carry the error code
# {OVRIN MANIFEST DAMAGED} for a manifest that cannot be read.

namespace eval ovrinManifest {
    # The hidden directory in the target and the manifest's name in it.
    variable dir .ovrin
    variable name manifest.cv
    variable format 1
    variable fields {path type mode uid gid size mtime digest target config}
    variable productFields {format id version installer signer installed options
        preuninstall}
    variable pathsLayout {path:B type:S mode:I uid:I gid:I size:L mtime:L digest:B
        target:B config:I}
    variable productLayout {format:I id:S version:S installer:S signer:S installed:L
        options:S preuninstall:S}
    # The largest manifest read: what a damaged one can make a reader take.
    variable maxBytes [expr {1 << 30}]
    variable counter 0
}

proc ovrinManifest::fields {} {
    variable fields
    return $fields
}

# The bytes the file system has for a name the engine is given.
proc ovrinManifest::nameBytes {rel} {
    encoding convertto [encoding system] $rel
}

proc ovrinManifest::nameFromBytes {bytes} {
    encoding convertfrom [encoding system] $bytes
}

# The product row of an install of the payload tag with options given.
proc ovrinManifest::productOf {tag given} {
    set signer ""
    if {[info exists ::ovrin::signer]} {
        set signer $::ovrin::signer
    }
    dict create id [ovrinPayload::infoValue $tag name] \
            version [ovrinPayload::infoValue $tag version] \
            installer [ovrinPayload::infoValue $tag treedigest] signer $signer \
            installed [clock seconds] options $given \
            preuninstall [ovrinPayload::infoValue $tag preuninstall]
}

proc ovrinManifest::isConfig {rel patterns} {
    set name [lindex [split $rel /] end]
    foreach pattern $patterns {
        if {[string match $pattern $rel] || [string match $pattern $name]} {
            return 1
        }
    }
    return 0
}

# Path rows of entries (ovrinPayload::entries) of the payload tag as an
# install writes them: the modes, times and link texts of the payload, the
# owner the payload's (owners) or this process's, the payload's digests.
# Each directory's file rows are read in one cv::fetch, not a row at a
# time: a large tree has tens of thousands.
proc ovrinManifest::rowsFor {tag entries owners} {
    set patterns [ovrinPayload::infoValue $tag config]
    lassign [ovrin::install ids] euid egid
    # The last directory's rows only: the entries come a directory at a
    # time, and all of them at once would grow with the payload.
    set filesOf ""
    set files {}
    set rows {}
    foreach entry $entries {
        lassign $entry kind rel d i
        set size 0
        set digest ""
        set target ""
        set config 0
        if {$kind eq "dir"} {
            lassign [cv::get $tag.dirs!$d mode mtime uid gid] mode mtime uid gid
            set default 0755
        } else {
            if {$filesOf ne $d} {
                set files [cv::fetch $tag.dirs!$d.files {mode mtime uid gid size digest link}]
                set filesOf $d
            }
            set at [expr {$i * 7}]
            lassign [lrange $files $at [expr {$at + 6}]] mode mtime uid gid size digest link
            set default 0644
        }
        # As ovrinPayload::meta and metaList read an entry's row.
        if {![string is integer -strict $mode]} {
            set mode $default
        }
        set mode [expr {$mode & 07777}]
        if {![string is wide -strict $mtime]} {
            set mtime -1
        }
        if {!($owners && [string is integer -strict $uid] && [string is integer -strict $gid])} {
            set uid $euid
            set gid $egid
        }
        switch -- $kind {
            file {
                if {[string length $digest] != 32} {
                    set digest ""
                }
                set config [expr {$patterns ne "" && [isConfig $rel $patterns]}]
            }
            link {
                set target [nameBytes $link]
                set digest ""
                # A link's own mode is not its own to set.
                set mode 0777
                set size 0
            }
        }
        lappend rows [list $rel $kind $mode $uid $gid $size $mtime $digest $target $config]
    }
    return $rows
}

# A channel that collects what is written to it in the variable var, or
# gives var's bytes to reads.
proc ovrinManifest::memoryChannel {var mode} {
    set chan [chan create $mode [list ovrinManifest::memoryHandler $var]]
    fconfigure $chan -translation binary
    return $chan
}

proc ovrinManifest::memoryHandler {var command chan args} {
    upvar #0 $var buffer
    switch -- $command {
        initialize {
            return {initialize finalize watch read write}
        }
        write {
            append buffer [lindex $args 0]
            return [string length [lindex $args 0]]
        }
        read {
            set n [lindex $args 0]
            set out [string range $buffer 0 $n-1]
            set buffer [string range $buffer $n end]
            return $out
        }
    }
}

proc ovrinManifest::tempName {} {
    variable counter
    return ovrinManifest[incr counter]
}

proc ovrinManifest::bytes {product rows} {
    variable format
    variable fields
    variable productFields
    variable pathsLayout
    variable productLayout
    set tag [tempName]
    cv::file open $tag
    try {
        cv::view layout $tag.product $productLayout
        cv::view layout $tag.paths $pathsLayout
        set values [list format $format]
        foreach field [lrange $productFields 1 end] {
            set value ""
            if {[dict exists $product $field]} {
                set value [dict get $product $field]
            }
            if {$field eq "installed" && ![string is wide -strict $value]} {
                set value 0
            }
            lappend values $field $value
        }
        cv::row append $tag.product {*}$values
        # One command per row with the fields named as in fields.
        set system [encoding system]
        foreach row $rows {
            lassign $row path type mode uid gid size mtime digest target config
            # As nameBytes, without a call per row.
            cv::row append $tag.paths path [encoding convertto $system $path] type $type mode $mode \
                    uid $uid gid $gid size $size mtime $mtime digest $digest \
                    target $target config $config
        }
        set var ::ovrinManifest::buffer$tag
        set $var ""
        set chan [memoryChannel $var write]
        cv::file save $tag $chan
        close $chan
        return [set $var]
    } finally {
        catch {unset ::ovrinManifest::buffer$tag}
        cv::file close $tag
    }
}

# Writes the manifest into session's new tree (.ovrin made there unless the
# target has it); returns what the merge into an existing target moves.
proc ovrinManifest::write {session product rows {extra {}}} {
    variable dir
    variable name
    set data [bytes $product $rows]
    set there [$session lookup $dir]
    if {[$session existing] && $there ne "" && $there ne "directory"} {
        ovrinPayload::fail "cannot write the manifest: [file join [$session work] ..]\
                holds a $there named $dir where the install keeps its manifest"
    }
    set inTarget [expr {[$session existing] && $there eq "directory"}]
    # In the new tree either way: the file is made inside it.
    $session mkdir $dir
    set moves {}
    foreach item $extra {
        lassign $item leaf bytes mode
        set file [$session create $dir/$leaf]
        $session write $file 0 $bytes
        $session finish $file [string length $bytes] $mode "" "" ""
        lappend moves $dir/$leaf
    }
    set file [$session create $dir/$name]
    $session write $file 0 $data
    $session finish $file [string length $data] 0644 "" "" ""
    if {!$inTarget} {
        $session dirmeta $dir 0755 "" "" ""
        return [list $dir]
    }
    lappend moves $dir/$name
    return $moves
}

proc ovrinManifest::damaged {what} {
    return -code error -errorcode {OVRIN MANIFEST DAMAGED} "damaged manifest: $what"
}

proc ovrinManifest::parse {data} {
    variable fields
    variable productFields
    set tag [tempName]
    set var ::ovrinManifest::buffer$tag
    set $var $data
    cv::file open $tag
    try {
        set chan [memoryChannel $var read]
        set code [catch {cv::file load $tag $chan} msg]
        close $chan
        if {$code} {
            damaged $msg
        }
        set views [cv::file views $tag]
        foreach view {product paths} {
            if {$view ni $views} {
                damaged "it has no $view view"
            }
        }
        if {[cv::view size $tag.product] != 1} {
            damaged "its product view does not hold one row"
        }
        set props [ovrinPayload::properties $tag.paths]
        foreach field $fields {
            if {[cv::view size $tag.paths] && $field ni $props} {
                damaged "its paths view lacks $field"
            }
        }
        # Fields added to the layout later read as "" where a manifest
        # lacks them.
        set product [dict create]
        set have [ovrinPayload::properties $tag.product]
        foreach field $productFields {
            set value ""
            if {$field in $have} {
                set value [cv::get $tag.product!0 $field]
            }
            dict set product $field $value
        }
        if {[dict get $product format] ne "1"} {
            damaged "format [dict get $product format] is not one this installer reads"
        }
        # Read in one go; the checks below are a few commands per row, as
        # a large tree's manifest has tens of thousands.
        set rows {}
        set r 0
        variable dir
        set system [encoding system]
        foreach {path type mode uid gid size mtime digest target config} \
                [cv::fetch $tag.paths $fields] {
            # As nameFromBytes, without a call per row.
            set path [encoding convertfrom $system $path]
            if {$type ni {file dir link}} {
                damaged "path row $r has the type \"$type\""
            }
            # A path leads below the target only: plain names (none empty,
            # "." or ".."), nothing absolute, no NUL, so that no reader can
            # be sent elsewhere.
            set slashed /$path/
            if {[string first // $slashed] >= 0 || [string first /./ $slashed] >= 0
                    || [string first /../ $slashed] >= 0 || [string first \0 $path] >= 0} {
                damaged "path row $r names the unsafe path \"$path\""
            }
            if {$path eq $dir || [string first $dir/ $path] == 0} {
                damaged "path row $r names the lifecycle's own $path"
            }
            if {!([string is wide -strict $mode] && [string is wide -strict $uid]
                  && [string is wide -strict $gid] && [string is wide -strict $size]
                  && [string is wide -strict $mtime] && [string is wide -strict $config])} {
                foreach field {mode uid gid size mtime config} {
                    if {![string is wide -strict [set $field]]} {
                        damaged "path row $r has the $field \"[set $field]\""
                    }
                }
            }
            lappend rows [list $path $type $mode $uid $gid $size $mtime $digest $target $config]
            incr r
        }
        return [dict create product $product paths $rows]
    } finally {
        catch {unset $var}
        cv::file close $tag
    }
}

# TARGET's manifest, read below it without following a link; "" when it
# has none.
proc ovrinManifest::read {target} {
    variable dir
    variable name
    variable maxBytes
    if {[catch {ovrin::install read $target $dir/$name $maxBytes} data opts]} {
        if {[lindex [dict get $opts -errorcode] 2] eq "ENOENT"} {
            return ""
        }
        return -options $opts $data
    }
    parse $data
}

# Versions compare piece by piece: runs of digits as numbers (1.10 > 1.9),
# runs of letters as text, a number above a word; a missing piece is below
# a number and above a word (1.0 < 1.0.1, 1.0rc1 < 1.0).
proc ovrinManifest::compareVersions {a b} {
    set pa [regexp -all -inline {[0-9]+|[A-Za-z]+} $a]
    set pb [regexp -all -inline {[0-9]+|[A-Za-z]+} $b]
    foreach x $pa y $pb {
        if {$x eq $y} {
            continue
        }
        # A missing piece is below a number and above a word: 1.0 < 1.0.1,
        # 1.0rc1 < 1.0.
        if {$x eq ""} {
            return [expr {[string is digit -strict $y] ? -1 : 1}]
        }
        if {$y eq ""} {
            return [expr {[string is digit -strict $x] ? 1 : -1}]
        }
        set xd [string is digit -strict $x]
        set yd [string is digit -strict $y]
        if {$xd && $yd} {
            # Compared as digit strings, never as Tcl numbers.
            set x [string trimleft $x 0]
            set y [string trimleft $y 0]
            if {$x eq $y} {
                continue
            }
            if {[string length $x] != [string length $y]} {
                return [expr {[string length $x] < [string length $y] ? -1 : 1}]
            }
            return [expr {[string compare $x $y] < 0 ? -1 : 1}]
        }
        if {$xd != $yd} {
            # A number is above a word: 1.0 > 1.0rc.
            return [expr {$xd ? 1 : -1}]
        }
        set c [string compare $x $y]
        if {$c != 0} {
            return $c
        }
    }
    return 0
}
