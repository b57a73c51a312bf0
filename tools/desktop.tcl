# Desktop integration: the desktop entry and icon an author packs with
# -desktop FILE.desktop and -icon FILE, installed where desktops find them.
#
# Sourced by the packaging tool (the checks of pack) and packed in front of
# the boot script (the install).  The payload holds the entry and the icon
# as the root files "desktop-entry" and "desktop-icon", and the info rows
# desktop (the entry's file name, its desktop id) and icon ("png SIZE" or
# "svg").  An install writes
#   TARGET/.ovrin/desktop/applications/ID.desktop
#   TARGET/.ovrin/desktop/icons/hicolor/SIZE/apps/NAME.EXT
# (NAME: the id without ".desktop"; SIZE "NxN" or "scalable") with the
# rest of the tree, then copies each of them to the same path below the
# data directory of the install's kind: $XDG_DATA_HOME (default
# ~/.local/share) for a user, /usr/local/share for root.  The copies inside
# the target move with upgrades and rollbacks like any file, so that
# "export" after either makes the outside copies match them again; the
# outside paths are listed in the manifest, for uninstall.
#
# In the entry, a relative program of Exec= or TryExec= that names a file
# of the payload becomes that file's absolute path in the target (quoted as
# the desktop entry format asks); Icon= becomes NAME when an icon was
# packed, else a relative path of the payload becomes absolute.  Every other
# byte of the entry is kept.

namespace eval ovrinDesktop {
    variable entryFile desktop-entry
    variable iconFile desktop-icon
    variable home .ovrin/desktop
}

proc ovrinDesktop::fail {msg} {
    return -code error -errorcode [list OVRIN DESKTOP] $msg
}

# --- packing ----------------------------------------------------------------------

# Checks the -desktop and -icon files (either may be ""); returns the info
# rows (a flat list) and the root files {name path} to pack.
proc ovrinDesktop::packParts {desktop icon} {
    variable entryFile
    variable iconFile
    if {$desktop eq ""} {
        if {$icon ne ""} {
            fail "-icon needs -desktop: the icon belongs to a desktop entry"
        }
        return [list {} {}]
    }
    set id [file tail $desktop]
    if {![regexp {^[A-Za-z0-9_][A-Za-z0-9_.-]*\.desktop$} $id]} {
        fail "bad -desktop $desktop: the file name must be an id of letters, digits,\
                \"_\", \"-\" and \".\" ending in .desktop"
    }
    set f [open $desktop rb]
    set bytes [read $f]
    close $f
    set text [encoding convertfrom utf-8 $bytes]
    if {[encoding convertto utf-8 $text] ne $bytes} {
        fail "bad -desktop $desktop: it is not UTF-8 text"
    }
    set group ""
    set groups {}
    set exec 0
    foreach line [split $text \n] {
        set line [string trimright $line \r]
        if {[regexp {^\[([^\]]*)\]$} $line -> group]} {
            lappend groups $group
        } elseif {$group eq "Desktop Entry" && [string match Exec=* $line]} {
            set exec 1
        }
    }
    if {[lindex $groups 0] ne "Desktop Entry"} {
        fail "bad -desktop $desktop: its first group must be \[Desktop Entry\]"
    }
    set rows [list desktop $id]
    set files [list [list $entryFile $desktop]]
    if {$icon ne ""} {
        lappend rows icon [iconKind $icon]
        lappend files [list $iconFile $icon]
    }
    list $rows $files
}

# "png SIZE" for a square PNG, "svg" for an SVG file; anything else is
# refused, since the icon theme takes no other.
proc ovrinDesktop::iconKind {icon} {
    set f [open $icon rb]
    set head [read $f 32]
    close $f
    if {[string range $head 0 7] eq "\x89PNG\r\n\x1a\n" && [string range $head 12 15] eq "IHDR"} {
        binary scan [string range $head 16 23] IuIu width height
        if {$width != $height || $width < 1 || $width > 1024} {
            fail "bad -icon $icon: a PNG icon must be square, 1 to 1024 pixels\
                    (it is ${width}x$height)"
        }
        return [list png $width]
    }
    if {[string match -nocase *.svg $icon]} {
        return svg
    }
    fail "bad -icon $icon: it must be a PNG or an SVG file"
}

# --- installing -------------------------------------------------------------------

# The data directory outside copies go below: root's system one, else the
# user's (an XDG_DATA_HOME that is not absolute is ignored, as the base
# directory rules say).
proc ovrinDesktop::dataHome {system} {
    if {$system} {
        return /usr/local/share
    }
    if {[info exists ::env(XDG_DATA_HOME)] && [string index $::env(XDG_DATA_HOME) 0] eq "/"} {
        return $::env(XDG_DATA_HOME)
    }
    if {![info exists ::env(HOME)] || [string index $::env(HOME) 0] ne "/"} {
        fail "cannot install the desktop entry: HOME is not set; set XDG_DATA_HOME"
    }
    return $::env(HOME)/.local/share
}

# The bytes of the root file name of the payload tag, or "" when it has none.
proc ovrinDesktop::rootFile {tag name} {
    set m [cv::view size $tag.dirs!0.files]
    for {set i 0} {$i < $m} {incr i} {
        if {[cv::get $tag.dirs!0.files!$i name] eq $name} {
            return [ovrinPayload::contents $tag 0 $i $name]
        }
    }
    ovrinPayload::fail "damaged payload: the root file $name is missing"
}

# What the payload's desktop entry and icon become for an install into
# target: a list of {rel bytes} below .ovrin/desktop, entry first ({} when
# none was packed).  paths: the payload paths (relative to the target) that
# Exec= and Icon= may name.
proc ovrinDesktop::parts {tag target paths} {
    variable entryFile
    variable iconFile
    set id [ovrinPayload::infoValue $tag desktop]
    if {$id eq ""} {
        return {}
    }
    set name [string range $id 0 end-8]
    set iconName ""
    set result {}
    set kind [ovrinPayload::infoValue $tag icon]
    if {$kind ne ""} {
        set iconName $name
        if {[lindex $kind 0] eq "png"} {
            set size [lindex $kind 1]
            set icon [list icons/hicolor/${size}x$size/apps/$name.png]
        } else {
            set icon [list icons/hicolor/scalable/apps/$name.svg]
        }
        lappend icon [rootFile $tag $iconFile]
    }
    set entry [rewrite [rootFile $tag $entryFile] $target $paths $iconName]
    lappend result [list applications/$id $entry]
    if {$kind ne ""} {
        lappend result $icon
    }
    return $result
}

# Escapes text as a desktop entry's string value.
proc ovrinDesktop::escape {text} {
    string map [list \\ \\\\ \n \\n \t \\t \r \\r] $text
}

proc ovrinDesktop::unescape {text} {
    string map [list \\\\ \\ \\s " " \\n \n \\t \t \\r \r] $text
}

# An argument of Exec=, quoted when it holds a reserved character.
proc ovrinDesktop::quoteArg {arg} {
    set arg [string map {% %%} $arg]
    if {![regexp {[ \t\n"'\\><~|&;$*?#()`]} $arg]} {
        return $arg
    }
    return "\"[string map [list \\ \\\\ \" \\\" ` \\` \$ \\\$] $arg]\""
}

# The entry's bytes with Exec=, TryExec= and Icon= pointing into target.
proc ovrinDesktop::rewrite {bytes target paths iconName} {
    set lines {}
    foreach line [split [encoding convertfrom utf-8 $bytes] \n] {
        set cr [expr {[string index $line end] eq "\r" ? "\r" : ""}]
        set body [string range $line 0 end-[string length $cr]]
        if {[regexp {^(Exec|TryExec|Icon)(\s*=\s*)(.*)$} $body -> key eq value]} {
            set value [unescape $value]
            switch -- $key {
                Exec {
                    # The program: the first argument, quoted or not.
                    if {[regexp {^"((?:[^"\\]|\\.)*)"(.*)$} $value -> program rest]} {
                        regsub -all {\\(.)} $program {\1} program
                    } else {
                        regexp {^(\S*)(.*)$} $value -> program rest
                    }
                    set program [string map {%% %} $program]
                    if {[dict exists $paths $program]} {
                        set value "[quoteArg $target/$program]$rest"
                    } else {
                        set value ""
                    }
                }
                TryExec {
                    set value [expr {[dict exists $paths $value] ? "$target/$value" : ""}]
                }
                Icon {
                    if {$iconName ne ""} {
                        set value $iconName
                    } elseif {[dict exists $paths $value]} {
                        set value $target/$value
                    } else {
                        set value ""
                    }
                }
            }
            if {$value ne ""} {
                set line "$key$eq[escape $value]$cr"
            }
        }
        lappend lines $line
    }
    encoding convertto utf-8 [join $lines \n]
}

# The outside copies of parts (as parts returns them): their absolute
# paths, in order.
proc ovrinDesktop::outside {parts system} {
    set base [dataHome $system]
    lmap part $parts {
        string cat $base / [lindex $part 0]
    }
}

# Copies the files below target's .ovrin/desktop to the data directory of
# the install's kind (system: root's), each into place at once, never
# through a link; removes the paths of old (absolute, as outside gave
# them) that are no longer among them; runs update-desktop-database on the
# applications directory when the machine has it.  Returns the absolute
# paths written.
proc ovrinDesktop::export {target system old} {
    variable home
    set base [dataHome $system]
    set written {}
    foreach top {applications icons} {
        set from $target/$home/$top
        if {![file isdirectory $from]} {
            continue
        }
        set files {}
        foreach rel [listFiles $from ""] {
            set f [open $from/$rel rb]
            lappend files [list $rel [read $f]]
            close $f
        }
        writeFiles $base $top $files
        foreach item $files {
            lappend written $base/$top/[lindex $item 0]
        }
    }
    # What the previous version put outside and this one does not.
    set gone {}
    foreach path $old {
        if {$path ni $written && [string match $base/* $path]} {
            lappend gone [string range $path [string length $base/] end]
        }
    }
    removeOutside $base $gone
    if {[llength $written] || [llength $gone]} {
        updateDatabase $base/applications
    }
    return $written
}

# Removes the outside copies at paths (absolute, below the data directory
# of the install's kind) and updates the desktop database.
proc ovrinDesktop::remove {paths system} {
    set base [dataHome $system]
    set rels {}
    foreach path $paths {
        if {[string match $base/* $path]} {
            lappend rels [string range $path [string length $base/] end]
        }
    }
    removeOutside $base $rels
    if {[llength $rels]} {
        updateDatabase $base/applications
    }
}

# Removes the files rels below base through the engine's journal, never
# through a link.
proc ovrinDesktop::removeOutside {base rels} {
    if {![llength $rels] || ![file isdirectory $base]} {
        return
    }
    set s [ovrin::install begin [file dirname $base] [file tail $base]]
    try {
        set there [lmap rel $rels {
            if {[$s lookup $rel] ni {file link}} continue
            set rel
        }]
        $s remove $there {}
    } finally {
        catch {$s close}
    }
}

proc ovrinDesktop::updateDatabase {dir} {
    if {[auto_execok update-desktop-database] ne "" && [file isdirectory $dir]} {
        # A failure here leaves the entry in place, only unindexed.
        catch {exec update-desktop-database $dir </dev/null >/dev/null 2>@1}
    }
}

# The files below dir (relative paths), links and other kinds left out.
proc ovrinDesktop::listFiles {dir rel} {
    set result {}
    set here [expr {$rel eq "" ? $dir : "$dir/$rel"}]
    foreach name [lsort [glob -nocomplain -tails -directory $here * .*]] {
        if {$name in {. ..}} {
            continue
        }
        set sub [expr {$rel eq "" ? $name : "$rel/$name"}]
        file lstat $dir/$sub st
        if {$st(type) eq "directory"} {
            lappend result {*}[listFiles $dir $sub]
        } elseif {$st(type) eq "file"} {
            lappend result $sub
        }
    }
    return $result
}

# Writes files ({rel bytes}, mode 0644, new directories 0755) into
# parent/tail through the install engine: each into place at once, what was
# there replaced, never through a link.
proc ovrinDesktop::writeFiles {parent tail files} {
    if {![llength $files]} {
        return
    }
    file mkdir $parent
    set s [ovrin::install begin $parent $tail]
    try {
        set existing [$s existing]
        set made [dict create]
        set moves {}
        foreach item $files {
            lassign $item rel bytes
            set parts [split $rel /]
            set top ""
            for {set k 0} {$k < [llength $parts] - 1} {incr k} {
                set dir [join [lrange $parts 0 $k] /]
                if {![dict exists $made $dir]} {
                    $s mkdir $dir
                    dict set made $dir [expr {!$existing || [$s lookup $dir] ne "directory"}]
                }
                if {$top eq "" && [dict get $made $dir]} {
                    set top $dir
                }
            }
            set f [$s create $rel]
            $s write $f 0 $bytes
            $s finish $f [string length $bytes] 0644 {} {} {}
            if {$top eq ""} {
                set top $rel
            }
            if {$top ni $moves} {
                lappend moves $top
            }
        }
        foreach dir [lreverse [dict keys $made]] {
            $s dirmeta $dir 0755 {} {} {}
        }
        if {$existing} {
            $s merge $moves {}
        } else {
            $s dirmeta "" 0755 {} {} {}
            $s commit
        }
    } finally {
        catch {$s close}
    }
}
