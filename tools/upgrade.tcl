# Upgrades and rollback of an installed product.
#
# Sourced by the packaging tool and packed in front of the boot script.
# An install into a target whose manifest names a product is an upgrade:
# the engine's upgrade step (ovrin::install's session "upgrade") replaces
# what changed, removes what the new version no longer ships, keeps a
# configuration file the user changed (the new one written beside it as
# NAME.new) and keeps what it replaced or removed in the stash
# .ovrin/rollback until the next upgrade; a rollback (the session's
# "restore") puts that back, the old manifest included.  Both are one
# all-or-nothing step with the engine's journal.
#
# Versions compare as tools/manifest.tcl's compareVersions says ("1.10"
# is newer than "1.9").

namespace eval ovrinUpgrade {
    # Where an upgrade keeps what it replaced or removed.
    variable stash .ovrin/rollback
    # The plan of the latest upgrade prepared ("" for none).
    variable last ""
}

# Whether the product newId newVersion may be installed over one holding
# oldId oldVersion: "" when it may, else why not (naming the option that
# allows it).  target names the place in the message.
proc ovrinUpgrade::refusal {target oldId oldVersion newId newVersion allowOther allowDowngrade} {
    if {$oldId ne $newId && !$allowOther} {
        return "cannot upgrade $target: it holds the product \"$oldId\" $oldVersion, not\
                \"$newId\"; --allow-other-product installs over it"
    }
    if {$oldId eq $newId && [ovrinManifest::compareVersions $newVersion $oldVersion] < 0 && !$allowDowngrade} {
        return "cannot upgrade $target: it holds $oldId $oldVersion, newer than\
                $newVersion; --allow-downgrade installs the older version"
    }
    return ""
}

# --- planning ---------------------------------------------------------------------

# The upgrade of target (an existing directory) to the payload entries of
# tag: "" when the target holds no manifest or either side no product id
# (then the install is a plain merge), else a dict of
#   old      the target's manifest ({product DICT paths ROWS})
#   write    the entries to write: those that changed, a configuration file
#            the user changed renamed to REL.new
#   removes  files and links of the old version the new one lacks (a
#            configuration file the user changed stays)
#   rmdirs   directories of the old version the new one lacks, deepest first
#   news     the REL of each configuration file kept, whose new version is
#            written as REL.new
#   kept     configuration files the user changed that stay as they are
#            (the new version has the same contents, or none)
#   stash    where what the upgrade replaces or removes is kept
#   rows     the new manifest's rows of entries (ovrinManifest::rowsFor),
#            made once for the planning and the manifest; owners says with
#            which owners
# Options: allowother, allowdowngrade (the refusals' options) and owners
# (whether the install restores owners).  states: what ovrin::install
# inspect said of each entry's path without digests (planTarget's), when
# the caller looked already; "-" to look here.  A refusal, a damaged
# manifest or a path in the way fails it before any step.
proc ovrinUpgrade::prepare {tag entries target options {states -}} {
    variable stash
    set t0 [clock milliseconds]
    set manifest [ovrinManifest::read $target]
    ovrinEvents::log "upgrade: the installed manifest read in [expr {[clock milliseconds] - $t0}] ms"
    if {$manifest eq ""} {
        return ""
    }
    set options [dict merge {allowother 0 allowdowngrade 0 owners 0} $options]
    set product [dict get $manifest product]
    # Without a product id on both sides nothing says it is the same
    # product: a plain merge, as before manifests.
    if {[dict get $product id] eq "" || [ovrinPayload::infoValue $tag name] eq ""} {
        variable last ""
        return ""
    }
    set why [refusal $target [dict get $product id] [dict get $product version] \
            [ovrinPayload::infoValue $tag name] [ovrinPayload::infoValue $tag version] \
            [dict get $options allowother] [dict get $options allowdowngrade]]
    if {$why ne ""} {
        return -code error -errorcode {OVRIN REFUSED} $why
    }
    # The old version's rows by path.
    set old [dict create]
    foreach row [dict get $manifest paths] {
        dict set old [lindex $row 0] $row
    }
    set owners [expr {[dict get $options owners] && [ovrinPayload::isRoot]}]
    set rows [ovrinManifest::rowsFor $tag $entries $owners]
    if {[llength $states] != [llength $entries]} {
        set states -
    }
    # What is on the disk now: every path either version names; digests of
    # the old version's configuration files only.  What the caller looked
    # at already is not looked at again.
    set rels {}
    set want {}
    set now [dict create]
    set seen [dict create]
    foreach entry $entries state $states {
        set rel [lindex $entry 1]
        dict set seen $rel 1
        set digest [expr {[dict exists $old $rel] && [lindex [dict get $old $rel] 9] == 1}]
        if {$states eq "-" || $digest} {
            lappend rels $rel
            lappend want $digest
        } else {
            dict set now $rel $state
        }
    }
    dict for {rel row} $old {
        if {![dict exists $seen $rel]} {
            lappend rels $rel
            lappend want [expr {[lindex $row 9] == 1}]
        }
    }
    foreach rel $rels state [ovrin::install inspect $target $rels $want] {
        dict set now $rel $state
    }
    ovrinEvents::log "upgrade: the tree looked at in [expr {[clock milliseconds] - $t0}] ms"

    set write {}
    set news {}
    set kept {}
    set dirRows [dict create]
    foreach entry $entries new $rows {
        lassign $entry kind rel d i
        lassign [dict get $now $rel] there mode uid gid size mtime digest text
        if {$kind eq "dir"} {
            # Kept for now; those that need nothing go below.
            lappend write $entry
            dict set dirRows $rel $new
            continue
        }
        if {![dict exists $old $rel]} {
            # Not the old version's: the user's, which an upgrade never
            # touches.
            if {$there ne ""} {
                return -code error -errorcode {OVRIN REFUSED} "cannot upgrade $target:\
                        $rel is in the way (the installed version did not put it\
                        there); move it away first"
            }
            lappend write $entry
            continue
        }
        lassign [dict get $old $rel] - wasType wasMode - - wasSize wasMtime wasDigest wasText wasConfig
        lassign $new - - newMode - - newSize newMtime newDigest newText newConfig
        # A time the payload does not give is the clock's: never the same.
        set sameTime [expr {$newMtime ne "-1" && $newMtime eq $wasMtime}]
        if {$kind eq "file"} {
            set config [expr {$wasConfig == 1 || $newConfig == 1}]
            set changed [expr {$there ne "file" || $digest ne $wasDigest}]
            if {$config && $wasType eq "file" && $there eq "file" && $wasDigest ne ""
                    && $changed} {
                # The user's own version: kept; the new one beside it
                # when it differs from what was installed.
                if {$newDigest eq $wasDigest} {
                    lappend kept $rel
                } else {
                    lappend news $rel
                    lappend write [list file $rel.new $d $i]
                }
                continue
            }
            # What the two versions ship alike is left as it is: an upgrade
            # changes what the versions changed (a change the user made
            # there is verify's and repair's), and only a missing path is
            # written again.
            if {$there ne "" && $wasType eq "file" && $newDigest eq $wasDigest
                    && [string length $wasDigest] == 32 && $newSize == $wasSize
                    && $sameTime && ($newMode & 07777) == ($wasMode & 07777)} {
                continue
            }
        } elseif {$there ne "" && $wasType eq "link" && $newText eq $wasText && $sameTime} {
            continue
        }
        lappend write $entry
    }

    set removes {}
    set rmdirs {}
    dict for {rel row} $old {
        if {[dict exists $seen $rel]} {
            continue
        }
        lassign $row - type - - - - - wasDigest - wasConfig
        set there [lindex [dict get $now $rel] 0]
        switch -- $type {
            dir {
                lappend rmdirs $rel
            }
            file {
                if {$wasConfig == 1 && $there eq "file"
                        && [lindex [dict get $now $rel] 6] ne $wasDigest} {
                    lappend kept $rel
                } else {
                    lappend removes $rel
                }
            }
            default {
                lappend removes $rel
            }
        }
    }
    # A directory is written (made, or given its metadata again) when it is
    # new, missing, changed between the versions, or holds what changes.
    set busy [dict create]
    foreach rel [concat [lmap entry $write {
        if {[lindex $entry 0] eq "dir"} continue
        lindex $entry 1
    }] $removes $rmdirs] {
        for {set up [ovrinPayload::parentRel $rel]} {$up ne "."} \
                {set up [ovrinPayload::parentRel $up]} {
            if {[dict exists $busy $up]} {
                break
            }
            dict set busy $up 1
        }
    }
    set write [lmap entry $write {
        lassign $entry kind rel
        if {$kind eq "dir" && ![dict exists $busy $rel] && [dict exists $old $rel]
                && [lindex [dict get $now $rel] 0] eq "directory"} {
            lassign [dict get $old $rel] - wasType wasMode - - - wasMtime
            lassign [dict get $dirRows $rel] - - newMode - - - newMtime
            if {$wasType eq "dir" && $newMtime ne "-1" && $newMtime eq $wasMtime
                    && ($newMode & 07777) == ($wasMode & 07777)} {
                continue
            }
        }
        set entry
    }]
    ovrinEvents::log "upgrade: [llength $write] of [llength $entries] paths to write,\
            [llength $removes] to remove, planned in [expr {[clock milliseconds] - $t0}] ms"
    variable last [dict create old $manifest write $write removes $removes \
            rmdirs [lsort -decreasing $rmdirs] news $news kept $kept stash $stash \
            rows $rows owners $owners]
    return $last
}

# The manifest rows of an upgrade to entries (all of the new version's):
# as a fresh install lists them, and each REL.new written beside a kept
# configuration file.  The rows the planning made serve when they were
# made for the same owners.
proc ovrinUpgrade::rows {tag entries owners upgrade} {
    if {$upgrade ne "" && [dict exists $upgrade rows] && [dict get $upgrade owners] == $owners
            && [llength [dict get $upgrade rows]] == [llength $entries]} {
        set rows [dict get $upgrade rows]
    } else {
        set rows [ovrinManifest::rowsFor $tag $entries $owners]
    }
    if {$upgrade eq "" || [llength [dict get $upgrade news]] == 0} {
        return $rows
    }
    set byRel [dict create]
    foreach row $rows {
        dict set byRel [lindex $row 0] $row
    }
    foreach rel [dict get $upgrade news] {
        set row [dict get $byRel $rel]
        lset row 0 $rel.new
        lset row 9 0
        lappend rows $row
    }
    return $rows
}

# What the install writes of entries: the upgrade's choice, or all.
proc ovrinUpgrade::written {entries upgrade} {
    if {$upgrade eq ""} {
        return $entries
    }
    dict get $upgrade write
}

# --- after the install, and rollback --------------------------------------------

proc ovrinUpgrade::say {msg} {
    ovrinEvents::log $msg
    if {[info commands ::say] ne ""} {
        ::say $msg
    }
}

# After an install into target: the configuration files kept are named, the
# desktop entries exported (outside: the outside copies before it).  A
# failed export leaves the install as it is and says so.
proc ovrinUpgrade::afterInstall {target outside} {
    foreach line [keptMessages] {
        say $line
    }
    exportDesktop $target $outside
}

# The lines that name the configuration files the last upgrade kept,
# as every front end shows them.
proc ovrinUpgrade::keptMessages {} {
    variable last
    set lines {}
    if {$last ne ""} {
        foreach rel [dict get $last news] {
            lappend lines "kept $rel, changed since it was installed; the new version is $rel.new"
        }
        foreach rel [dict get $last kept] {
            lappend lines "kept $rel, changed since it was installed"
        }
    }
    return $lines
}

proc ovrinUpgrade::exportDesktop {target outside} {
    if {[catch {ovrinDesktop::export $target $outside} msg]} {
        catch {puts stderr "warning: the desktop entry was not installed: $msg"}
        ovrinEvents::log "desktop entry not installed: $msg"
    }
}

# Puts back the version target's last upgrade replaced: its files, its
# manifest and its desktop entries, in one step of the engine.  Returns the
# product dict now installed.
proc ovrinUpgrade::rollback {target} {
    variable stash
    set target [ovrinPayload::resolveTarget $target]
    if {[ovrinPayload::ltype $target] ne "directory"} {
        ovrinPayload::fail "cannot roll back $target: it is not a directory"
    }
    set outside [ovrinDesktop::exported $target]
    set session [ovrin::install begin [file dirname $target] [file tail $target]]
    try {
        # Begin finished or undid an interrupted step; only then is the
        # manifest what the tree holds.
        if {[ovrinManifest::read $target] eq ""} {
            ovrinPayload::fail "cannot roll back $target: it holds no manifest of an install"
        }
        $session restore $stash
    } finally {
        catch {$session close}
    }
    exportDesktop $target $outside
    dict get [ovrinManifest::read $target] product
}

# The installer's --rollback: rolls target back and says to what.
proc ovrinUpgrade::doRollback {target} {
    ovrinEvents::log "rolling back $target"
    if {[catch {rollback $target} product opts]} {
        ovrin::fail failed $product $target
    }
    set name [dict get $product id]
    say "rolled back $target to [expr {$name eq "" ? "" : "$name "}][dict get $product version]"
}
