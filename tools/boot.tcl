# Reference boot script of an ovrin installer, packed as "boot.tcl" into the
# root of every payload by tools/ovrin-pack.tcl.
#
# It mounts the payload, already loaded into the storage "exe", read-only as a
# directory at the executable's own path, so that main.tcl and everything
# else in the payload are reached with ordinary file commands: file exists,
# file isfile, file size, file mtime, glob, open for reading, source and
# package require.  Nothing is decompressed here: a small file is unpacked
# when it is opened, a large one a chunk at a time as it is read, so boot
# time does not grow with the size of the payload's files and reading holds
# one chunk whatever a file's size.
#
# The payload's layout is described in tools/payload.tcl, which the packing
# tool puts in front of this script (ovrinPayload:: comes from there).  Row 0
# of dirs is the root; every other row names its parent row, which comes
# before it.  A file's bytes are inline, in a shared block or in chunks of
# the data region (ovrinPayload::pieces and piece read them).  Entries
# whose name is not one plain path component, or whose parent row is not an
# earlier row, are never shown.
# The mount shows the stored mode without write bits and offers the stored
# CRC-32 as the read-only attribute -crc32.  A file row with a link is a
# symbolic link: stat (which tclvfs also asks for lstat) shows it as a link,
# file readlink gives its text, and open and every other lookup follow it
# while it stays inside the payload.
#
# When the payload holds Tcl's own script library under lib/tcl8.6,
# tcl_library and the encoding search path point there, so the installer
# runs on a machine without Tcl.  Mounts belong to a thread: an interpreter
# of another thread runs this script again over its own storage "exe" and
# gets its own mount; one whose thread has the mount already only takes the
# library setting.

load {} vfs

# The executable as the file system names it, before it becomes a directory.
set ::ovrinVfs(mount) [file normalize $::tcl::ovrinpath]

# With the library in the payload, packages are searched for only inside the
# payload: an installer, often run as root from a shared directory such as
# /tmp, must not run a pkgIndex.tcl or module that someone placed beside it,
# nor follow TCLLIBPATH or the TCL8_n_TM_PATH variables.  Setting auto_path
# before init.tcl runs makes it skip TCLLIBPATH; tcl_pkgPath is what it
# appends; the module search, which tm.tcl derives from the executable's
# parent directory, Tcl's own directories and the environment, is pruned to
# the payload as tm.tcl sets it up.  init.tcl then appends one directory
# outside, "lib" beside the executable's parent: that first write of
# auto_path is undone by a one-shot trace.  Without the library the usual
# search path stays, since Tcl then comes from the machine anyway.
proc ovrinVfsUseLibrary {} {
    set lib [file join $::ovrinVfs(mount) lib tcl8.6]
    if {[file isfile [file join $lib init.tcl]]} {
        set ::tcl_library $lib
        # The search path is process-wide; each thread's boot comes here.
        if {[file join $lib encoding] ni [encoding dirs]} {
            encoding dirs [linsert [encoding dirs] 0 [file join $lib encoding]]
        }
        set ::auto_path [list $lib [file dirname $lib]]
        set ::tcl_pkgPath [list [file dirname $lib]]
        proc ::ovrinVfsKeepSearchInside {args} {
            trace remove variable ::auto_path write ::ovrinVfsKeepSearchInside
            set ::auto_path [lmap dir $::auto_path {
                if {[string first $::ovrinVfs(mount)/ $dir/] != 0} continue
                set dir
            }]
        }
        trace add variable ::auto_path write ::ovrinVfsKeepSearchInside
        # Tcl sources tm.tcl when it first needs the module path; what that
        # file adds outside the payload is dropped as it is added.  Paths
        # added later by the installer's own scripts stay.
        proc ::ovrinVfsKeepModulesInside {args} {
            set script [info script]
            if {[file tail $script] ne "tm.tcl"
                    || [string first $::ovrinVfs(mount)/ $script] != 0} {
                return
            }
            set ::tcl::tm::paths [lmap dir $::tcl::tm::paths {
                if {[string first $::ovrinVfs(mount)/ $dir/] != 0} continue
                set dir
            }]
        }
        namespace eval ::tcl::tm {variable paths}
        trace add variable ::tcl::tm::paths write ::ovrinVfsKeepModulesInside
    }
}

if {$::ovrinVfs(mount) in [vfs::filesystem info]} {
    # An interpreter of this thread has mounted the payload already.
    ovrinVfsUseLibrary
    return
}

# Directories carry no times of their own: they take the executable's.  Its
# size stays known for the payload's scripts once the path is a directory.
set ::ovrinVfs(mtime) [file mtime $::ovrinVfs(mount)]
set ::ovrinVfs(size) [file size $::ovrinVfs(mount)]
set ::ovrinVfs(ino) 0

# errno values given to vfs::filesystem posixerror.
array set ::ovrinVfsErrno {ENOENT 2 EIO 5 EACCES 13 EISDIR 21 EINVAL 22 EROFS 30}

# Ends the handler's work with that errno (posixerror's code -1 propagates).
proc ovrinVfsFail {name} {
    vfs::filesystem posixerror $::ovrinVfsErrno($name)
}

# Child directories of every directory row, found once: dict name -> row.
proc ovrinVfsSubdirs {d} {
    if {![info exists ::ovrinVfs(subdirs)]} {
        set kids [dict create]
        set n [cv::view size exe.dirs]
        for {set r 1} {$r < $n} {incr r} {
            lassign [cv::get exe.dirs!$r name parent] name parent
            if {[string is integer -strict $parent] && $parent >= 0
                    && $parent < $r && [ovrinPayload::plainName $name]
                    && ![dict exists $kids $parent $name]} {
                dict set kids $parent $name $r
            }
        }
        set ::ovrinVfs(subdirs) $kids
    }
    if {[dict exists $::ovrinVfs(subdirs) $d]} {
        return [dict get $::ovrinVfs(subdirs) $d]
    }
    return {}
}

# The entries of directory row d, built when the directory is first used:
# dict name -> {dir row}, {file row} or {link row}.  A directory wins over a
# file of the same name, the first of several equal names over the later
# ones.
proc ovrinVfsListing {d} {
    if {[info exists ::ovrinVfs(dir,$d)]} {
        return $::ovrinVfs(dir,$d)
    }
    set listing [dict create]
    dict for {name r} [ovrinVfsSubdirs $d] {
        dict set listing $name [list dir $r]
    }
    set n [cv::view size exe.dirs!$d.files]
    for {set i 0} {$i < $n} {incr i} {
        lassign [cv::get exe.dirs!$d.files!$i name link] name link
        if {[ovrinPayload::plainName $name] && ![dict exists $listing $name]} {
            dict set listing $name [list [expr {$link eq "" ? "file" : "link"}] $i]
        }
    }
    return [set ::ovrinVfs(dir,$d) $listing]
}

# {dir row}, {file dirRow fileRow}, {link dirRow fileRow}, or {} when rel
# names nothing.  rel is split on "/" only: file split would rewrite
# components such as "~x".  Links on the way are followed, the last one only
# with follow; a link that leads out of the payload names nothing.
proc ovrinVfsLookup {rel {follow 1}} {
    set todo [split $rel /]
    # The directories passed, so that ".." in a link's text goes back, and
    # the names of the path found, kept in ::ovrinVfs(resolved).
    set trail {}
    set names {}
    set entry {dir 0}
    set hops 0
    while {[llength $todo]} {
        set todo [lassign $todo part]
        if {$part in {"" .}} {
            continue
        }
        if {$part eq ".."} {
            if {![llength $trail]} {
                return {}
            }
            set entry [lindex $trail end]
            set trail [lrange $trail 0 end-1]
            set names [lrange $names 0 end-1]
            continue
        }
        if {[lindex $entry 0] ne "dir"} {
            return {}
        }
        set listing [ovrinVfsListing [lindex $entry 1]]
        if {![dict exists $listing $part]} {
            return {}
        }
        lassign [dict get $listing $part] kind r
        if {$kind eq "dir"} {
            lappend trail $entry
            lappend names $part
            set entry [list dir $r]
            continue
        }
        set next [list $kind [lindex $entry 1] $r]
        if {$kind eq "link" && ($follow || [string trim [join $todo ""] /] ne "")} {
            if {[incr hops] > 40} {
                return {}
            }
            set text [cv::get exe.dirs![lindex $entry 1].files!$r link]
            if {[string index $text 0] eq "/"} {
                # Only a link into the mount itself stays inside.
                set mount $::ovrinVfs(mount)
                if {$text ne $mount && ![string match $mount/* $text]} {
                    return {}
                }
                set text [string range $text [string length $mount] end]
                set trail {}
                set names {}
                set entry {dir 0}
            }
            set todo [list {*}[split $text /] {*}$todo]
            continue
        }
        lappend trail $entry
        lappend names $part
        set entry $next
    }
    set ::ovrinVfs(resolved) [join $names /]
    return $entry
}

# Permission bits as the mount shows them: the stored ones without write
# bits, 0444 when the payload records none.
proc ovrinVfsMode {mode} {
    if {![string is integer -strict $mode]} {
        return 0444
    }
    expr {$mode & 0555}
}

proc ovrinVfsStat {entry} {
    set common [list dev 0 ino [incr ::ovrinVfs(ino)] uid 0 gid 0 \
            atime $::ovrinVfs(mtime) ctime $::ovrinVfs(mtime)]
    if {[lindex $entry 0] eq "dir"} {
        return [list {*}$common type directory mode 0555 nlink 2 size 0 \
                mtime $::ovrinVfs(mtime)]
    }
    lassign $entry kind d r
    lassign [cv::get exe.dirs!$d.files!$r size mtime mode link] size mtime mode link
    if {![string is wide -strict $mtime]} {
        set mtime $::ovrinVfs(mtime)
    }
    if {$kind eq "link"} {
        return [list {*}$common type link mode 0777 nlink 1 \
                size [string length [encoding convertto utf-8 $link]] mtime $mtime]
    }
    list {*}$common type file mode [ovrinVfsMode $mode] nlink 1 size $size \
            mtime $mtime
}

# The bytes of a file, unpacked when stored compressed and checked against
# the stored CRC-32 (when there is one).  Damaged contents surface as EIO on
# the open that asked for them, so no altered script is ever run.
proc ovrinVfsContents {d r} {
    if {[catch {ovrinPayload::contents exe $d $r ""} data]} {
        ovrinVfsFail EIO
    }
    return $data
}

# Command of the read channels that open returns: ::ovrinVfsChan($chan)
# holds {pieces starts size position current bytes}: the file's pieces (as
# ovrinPayload::pieces gives them), the offset where each begins, the
# file's size, the read position, and the piece held (its index, -1 for
# none) with its bytes.  A file in chunks holds one chunk at a time, read
# when the position reaches it; a seek elsewhere drops it.  A channel is
# made per open, so positions never mix.
proc ovrinVfsChan {cmd chan args} {
    switch -- $cmd {
        initialize {
            set ::ovrinVfsChan($chan) $::ovrinVfs(pending)
            return {initialize finalize watch read seek}
        }
        finalize {
            unset ::ovrinVfsChan($chan) ::ovrinVfsChan($chan,row)
        }
        watch {}
        read {
            lassign $::ovrinVfsChan($chan) pieces starts size pos current bytes
            set count [lindex $args 0]
            if {$pos >= $size} {
                return ""
            }
            set k [lsearch -sorted -integer -bisect $starts $pos]
            if {$k != $current} {
                # Dropped first: only one piece is held at a time.
                lset ::ovrinVfsChan($chan) 5 ""
                set bytes ""
                if {[catch {ovrinPayload::piece exe {*}$::ovrinVfsChan($chan,row) \
                        [lindex $pieces $k]} bytes]} {
                    # A damaged chunk: the read fails with EIO.
                    return -code error -5
                }
                lset ::ovrinVfsChan($chan) 4 $k
                lset ::ovrinVfsChan($chan) 5 $bytes
            }
            set from [expr {$pos - [lindex $starts $k]}]
            set data [string range $bytes $from [expr {$from + $count - 1}]]
            lset ::ovrinVfsChan($chan) 3 [expr {$pos + [string length $data]}]
            return $data
        }
        seek {
            lassign $::ovrinVfsChan($chan) pieces starts size pos
            lassign $args offset base
            switch -- $base {
                start   { set to $offset }
                current { set to [expr {$pos + $offset}] }
                end     { set to [expr {$size + $offset}] }
            }
            if {$to < 0} {
                return -code error "invalid seek position"
            }
            lset ::ovrinVfsChan($chan) 3 $to
            return $to
        }
    }
}

# tclvfs passes the mode "" for a plain open, else the mode as given; only
# reading modes get here.  A file kept inline or in a block is read whole
# (it is small), so damage to it fails the open; a file in chunks is read as
# the reader goes, and a damaged chunk fails that read.
proc ovrinVfsOpen {entry} {
    if {[lindex $entry 0] eq "dir"} {
        ovrinVfsFail EISDIR
    }
    lassign $entry kind d r
    if {[catch {
        set pieces [ovrinPayload::pieces exe $d $r ""]
        set size [cv::get exe.dirs!$d.files!$r size]
        if {[lindex $pieces 0 0] ne "chunk"} {
            set bytes [ovrinPayload::contents exe $d $r ""]
            set state [list [list inline] 0 [string length $bytes] 0 0 $bytes]
        } else {
            set starts {}
            set at 0
            foreach p $pieces {
                lappend starts $at
                incr at [lindex $p 3]
            }
            set state [list $pieces $starts $size 0 -1 ""]
        }
    }]} {
        ovrinVfsFail EIO
    }
    set ::ovrinVfs(pending) $state
    try {
        set chan [chan create read ovrinVfsChan]
    } finally {
        unset ::ovrinVfs(pending)
    }
    set ::ovrinVfsChan($chan,row) [list $d $r ""]
    # Whole chunks pass in one call.
    chan configure $chan -buffersize 1048576
    return [list $chan]
}

proc ovrinVfsMatch {entry actual pattern types} {
    # Glob types bits: 4 directories, 16 plain files; 0 means any type.
    set wantDir [expr {$types == 0 || ($types & 4) != 0}]
    set wantFile [expr {$types == 0 || ($types & 16) != 0}]
    if {$pattern eq ""} {
        # The question is whether actual itself exists with such a type.
        set kind [lindex $entry 0]
        if {($kind eq "dir" && $wantDir) || ($kind eq "file" && $wantFile)} {
            return [list $actual]
        }
        return {}
    }
    if {[lindex $entry 0] ne "dir"} {
        return {}
    }
    set found {}
    set wantLink [expr {$types == 0 || ($types & 32) != 0}]
    dict for {name item} [ovrinVfsListing [lindex $entry 1]] {
        # As on Unix, a leading dot is matched only by a leading dot.
        if {[string index $name 0] eq "." && [string index $pattern 0] ne "."} {
            continue
        }
        set kind [lindex $item 0]
        if {$kind eq "link"} {
            if {$wantLink} {
                set kind any
            } else {
                # The type asked for is that of what the link leads to.
                set kind [lindex [ovrinVfsLookup [ovrinVfsRel $actual/$name]] 0]
            }
        }
        if {($kind eq "any" || ($kind eq "dir" && $wantDir)
                || ($kind eq "file" && $wantFile)) && [string match $pattern $name]} {
            # Not file join, which takes a name like "~x" for a home.
            lappend found $actual/$name
        }
    }
    return $found
}

# The mount's handler; tclvfs calls it as: handler cmd root rel actual ...
# vfs::filesystem posixerror returns the code -1, which travels up like an
# error and tells tclvfs the errno to report.
proc ovrinVfsHandler {cmd root rel actual args} {
    set code [catch {ovrinVfsDispatch $cmd $rel $actual $args} result opts]
    if {$code == 1} {
        # A damaged payload: an I/O error for the caller rather than a trace.
        ovrinVfsFail EIO
    }
    return -options $opts $result
}

proc ovrinVfsDispatch {cmd rel actual arguments} {
    switch -- $cmd {
        createdirectory - removedirectory - deletefile - utime {
            ovrinVfsFail EROFS
        }
        open {
            # Creating a file is refused as writing one is, before asking
            # whether it exists.
            if {[lindex $arguments 0] ni {"" r rb RDONLY}} {
                ovrinVfsFail EROFS
            }
        }
    }
    # stat answers lstat as well: it shows a link as the link.
    set entry [ovrinVfsLookup $rel [expr {$cmd ne "stat"}]]
    switch -- $cmd {
        matchindirectory {
            if {$entry eq ""} {
                return {}
            }
            return [ovrinVfsMatch $entry $actual {*}$arguments]
        }
        access {
            if {$entry eq ""} {
                ovrinVfsFail ENOENT
            }
            set want [lindex $arguments 0]
            if {$want & 2} {
                ovrinVfsFail EROFS
            }
            if {($want & 1) && [lindex $entry 0] eq "file"} {
                lassign $entry kind d r
                if {!([ovrinVfsMode [cv::get exe.dirs!$d.files!$r mode]] & 0111)} {
                    ovrinVfsFail EACCES
                }
            }
            return
        }
    }
    if {$entry eq ""} {
        ovrinVfsFail ENOENT
    }
    switch -- $cmd {
        stat {
            return [ovrinVfsStat $entry]
        }
        open {
            return [ovrinVfsOpen $entry]
        }
        fileattributes {
            # One read-only attribute: the stored CRC-32 of a file's bytes.
            switch -- [llength $arguments] {
                0 { return -crc32 }
                1 {
                    if {[lindex $entry 0] eq "dir"} {
                        return ""
                    }
                    lassign $entry kind d r
                    return [cv::get exe.dirs!$d.files!$r crc]
                }
                default { ovrinVfsFail EROFS }
            }
        }
        default {
            ovrinVfsFail EACCES
        }
    }
}

# The path below the mount of a normalized path inside it.
proc ovrinVfsRel {path} {
    string range $path [string length $::ovrinVfs(mount)]+1 end
}

# tclvfs has no link call: file readlink is answered here for paths in the
# mount and passed on for all others.
proc ovrinVfsReadlink {args} {
    if {[llength $args] == 1} {
        set path [file normalize [lindex $args 0]]
        if {[string match $::ovrinVfs(mount)/* $path]} {
            set entry [ovrinVfsLookup [ovrinVfsRel $path] 0]
            if {[lindex $entry 0] eq "link"} {
                lassign $entry kind d r
                return [cv::get exe.dirs!$d.files!$r link]
            }
            set errno [expr {$entry eq "" ? "ENOENT" : "EINVAL"}]
            set reason [expr {$entry eq "" ? "no such file or directory"
                              : "invalid argument"}]
            return -code error -errorcode [list POSIX $errno $reason] \
                    "could not read link \"[lindex $args 0]\": $reason"
        }
    }
    tailcall ::tcl::file::readlink {*}$args
}

# tclvfs answers lstat and stat alike, so these commands, which follow a
# link on a real file system, are given the path a link in the mount leads
# to; a link that leads nowhere is answered as a dangling one.
proc ovrinVfsFollow {cmd path args} {
    set norm [file normalize $path]
    set mount $::ovrinVfs(mount)
    if {[string match $mount/* $norm]
            && [lindex [ovrinVfsLookup [ovrinVfsRel $norm] 0] 0] eq "link"} {
        if {[ovrinVfsLookup [ovrinVfsRel $norm]] eq ""} {
            if {$cmd in {isfile isdirectory}} {
                return 0
            }
            return -code error -errorcode {POSIX ENOENT {no such file or directory}} \
                    "could not read \"$path\": no such file or directory"
        }
        set path $mount
        if {$::ovrinVfs(resolved) ne ""} {
            append path / $::ovrinVfs(resolved)
        }
    }
    tailcall ::tcl::file::$cmd $path {*}$args
}
set ::ovrinVfs(map) [dict create readlink ::ovrinVfsReadlink]
foreach cmd {isfile isdirectory size mtime atime stat} {
    dict set ::ovrinVfs(map) $cmd [list ::ovrinVfsFollow $cmd]
}
namespace ensemble configure ::file -map [dict merge \
        [namespace ensemble configure ::file -map] $::ovrinVfs(map)]

# The data region is read through a channel on the executable, opened
# before its path becomes the mount.
if {![catch {open $::ovrinVfs(mount) rb} ::ovrinVfs(data)]} {
    ovrinPayload::attach exe $::ovrinVfs(mount) $::ovrinVfs(data)
}
vfs::filesystem mount $::ovrinVfs(mount) ovrinVfsHandler

# The runtime opens main.tcl from C, where the handler's errno code cannot
# reach tclvfs and a damaged file would end in a trace; checking it here
# makes that a failed boot, reported by the runtime's message.
if {[lindex [ovrinVfsLookup main.tcl] 0] eq "file"} {
    if {[catch {ovrinVfsContents {*}[lrange [ovrinVfsLookup main.tcl] 1 2]}]} {
        error "damaged main.tcl"
    }
}
if {$::tcl::ovrinpath ne $::ovrinVfs(mount)} {
    ::tcl::ovrinpath $::ovrinVfs(mount)
}
ovrinVfsUseLibrary
