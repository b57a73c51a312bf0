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
#   TARGET/.ovrin/desktop/base        the data directory's path (its bytes)
# (NAME: the id without ".desktop"; SIZE "NxN" or "scalable") with the
# rest of the tree, then copies each file to the same path below the data
# directory: by the installer's --desktop, $XDG_DATA_HOME (default
# ~/.local/share) for "user", /usr/local/share for "system" (the default
# as root), none for "none".  The files inside the target move with
# upgrades and rollbacks like any file, so that "export" after either makes
# the outside copies match them again; "exported" lists the outside copies
# for uninstall (the manifest lists paths below the target only).
#
# In the entry, a relative program of Exec= or TryExec= that names a file
# of the payload becomes that file's absolute path in the target (quoted as
# the desktop entry format asks); Icon= becomes NAME when an icon was
# packed, else a relative path of the payload becomes absolute.  Every other
# byte of the entry is kept.

namespace eval ovrinDesktop {
    # Where entries go: user, system or none; "" for the install's kind
    # (system for root, else user).  The installer's --desktop sets it.
    variable mode ""
    variable entryFile desktop-entry
    variable iconFile desktop-icon
    variable home .ovrin/desktop
}

proc ovrinDesktop::infoValue {tag key} {
    ovrinPayload::infoValue $tag $key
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

# Where entries go for this install: user, system or none.
proc ovrinDesktop::where {} {
    variable mode
    if {$mode ne ""} {
        return $mode
    }
    expr {[lindex [ovrin::install ids] 0] == 0 ? "system" : "user"}
}

# The data directory outside copies go below: the system's for where
# "system", else the user's (an XDG_DATA_HOME that is not absolute is
# ignored, as the base directory rules say).
proc ovrinDesktop::dataHome {where} {
    if {$where eq "system"} {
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

# Copies the files below target's .ovrin/desktop to the data directory its
# file "base" names, each into place at once, never through a link;
# removes the outside copies of old ({base rel} pairs, as exported gave
# them before) that are no longer among them; runs update-desktop-database
# on each applications directory changed, when the machine has it.
# Returns the {base rel} pairs written.
proc ovrinDesktop::export {target old} {
    variable home
    set written {}
    set base ""
    set now [exported $target]
    if {[llength $now]} {
        set base [lindex $now 0 0]
        foreach top {applications icons} {
            set files {}
            foreach pair $now {
                set rel [lindex $pair 1]
                if {[string match $top/* $rel]} {
                    lappend files [list [string range $rel [string length $top/] end] \
                            [ovrin::install read $target $home/$rel 16777216]]
                }
            }
            writeFiles $base $top $files
        }
        set written $now
    }
    remove [lmap pair $old {
        if {$pair in $written} continue
        set pair
    }]
    if {[llength $written]} {
        updateDatabase $base/applications
    }
    return $written
}

# Removes the outside copies pairs ({base rel}, as exported gives them)
# and updates the desktop databases of their bases.
proc ovrinDesktop::remove {pairs} {
    set bases [dict create]
    foreach pair $pairs {
        dict lappend bases [lindex $pair 0] [lindex $pair 1]
    }
    dict for {base rels} $bases {
        removeOutside $base $rels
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

# --- inside the install -------------------------------------------------------

# Writes the payload's desktop entry and icon (parts) into the install
# session's new tree below .ovrin/desktop, with the file "base" naming the
# data directory they are exported to (where says which).  Returns {moves removes}: what a
# merge into a target that has .ovrin moves in (before the manifest), and
# the files of the target's .ovrin/desktop the new version lacks.  Does
# nothing when no entry was packed and the target has none.
proc ovrinDesktop::writeParts {session tag target entries} {
    variable home
    set where [expr {[infoValue $tag desktop] eq "" ? "none" : [where]}]
    set paths [dict create]
    foreach entry $entries {
        if {[lindex $entry 0] ne "dir"} {
            dict set paths [lindex $entry 1] 1
        }
    }
    set parts [expr {$where eq "none" ? {} : [parts $tag $target $paths]}]
    set old {}
    if {[$session existing] && [$session lookup $home] eq "directory"} {
        foreach {rel kind} [ovrin::install walk $target/$home] {
            if {$kind ne "directory"} {
                lappend old $rel
            }
        }
    }
    if {![llength $parts]} {
        return [list {} [lmap rel $old {string cat $home/ $rel}]]
    }
    set files [lmap part $parts {
        list [lindex $part 0] [lindex $part 1]
    }]
    lappend files [list base [encoding convertto [encoding system] [dataHome $where]]]
    set inTarget [expr {[$session existing] && [$session lookup .ovrin] eq "directory"}]
    set made [dict create]
    set moves {}
    foreach item $files {
        lassign $item rel bytes
        set parts [split $home/$rel /]
        set top ""
        for {set k 0} {$k < [llength $parts] - 1} {incr k} {
            set dir [join [lrange $parts 0 $k] /]
            if {![dict exists $made $dir]} {
                # .ovrin itself comes with the manifest's step.
                if {$dir ne ".ovrin"} {
                    $session mkdir $dir
                }
                dict set made $dir [expr {!$inTarget || [$session lookup $dir] ne "directory"}]
            }
            if {$top eq "" && [dict get $made $dir]} {
                set top $dir
            }
        }
        set f [$session create $home/$rel]
        $session write $f 0 $bytes
        $session finish $f [string length $bytes] 0644 {} {} {}
        if {$top eq ""} {
            set top $home/$rel
        }
        if {$inTarget && $top ni $moves} {
            lappend moves $top
        }
    }
    foreach dir [lreverse [dict keys $made]] {
        if {$dir ne ".ovrin"} {
            $session dirmeta $dir 0755 {} {} {}
        }
    }
    set written [lmap item $files {lindex $item 0}]
    set removes {}
    foreach rel $old {
        if {$rel ni $written} {
            lappend removes $home/$rel
        }
    }
    list $moves $removes
}

# The outside copies target's .ovrin/desktop describes: {base rel} pairs,
# base the data directory, rel below it.
proc ovrinDesktop::exported {target} {
    variable home
    if {[catch {ovrin::install read $target $home/base 65536} base]} {
        return {}
    }
    set base [encoding convertfrom [encoding system] $base]
    if {[string index $base 0] ne "/"} {
        return {}
    }
    set result {}
    foreach top {applications icons} {
        if {[catch {ovrin::install walk $target/$home/$top} found]} {
            continue
        }
        foreach {rel kind} $found {
            if {$kind eq "file"} {
                lappend result [list $base $top/$rel]
            }
        }
    }
    lsort -index 1 $result
}
