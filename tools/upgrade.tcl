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
# Versions compare as numbers where they are digits: "1.10" is newer than
# "1.9".  A version is read as runs of digits and runs of letters (anything
# else only separates them); runs compare in turn, digits as numbers (of
# any length), letters as text, digits above letters; where one version
# ends, a further run of digits counts as newer ("1.0.1" > "1.0", "1.0" =
# "1.0.0" since a run of zeros adds nothing) and a further run of letters
# as older, a pre-release ("1.0rc1" < "1.0").

namespace eval ovrinUpgrade {
    # Where an upgrade keeps what it replaced or removed.
    variable stash .ovrin/rollback
}

# The runs of version v: a list of {kind text}, kind "n" (digits, leading
# zeros dropped) or "a" (letters).
proc ovrinUpgrade::runs {v} {
    lmap run [regexp -all -inline {[0-9]+|[A-Za-z]+} $v] {
        if {[string is digit $run]} {
            set digits [string trimleft $run 0]
            list n [expr {$digits eq "" ? "0" : $digits}]
        } else {
            list a $run
        }
    }
}

# -1, 0 or 1 as version a is older than, the same as or newer than b.
proc ovrinUpgrade::compare {a b} {
    set ra [runs $a]
    set rb [runs $b]
    set n [expr {max([llength $ra], [llength $rb])}]
    for {set i 0} {$i < $n} {incr i} {
        set x [lindex $ra $i]
        set y [lindex $rb $i]
        if {$x eq $y} {
            continue
        }
        # Where one ends: digits beyond it are newer (zeros equal), letters
        # older.
        if {$x eq "" || $y eq ""} {
            set more [expr {$x eq "" ? $y : $x}]
            if {$more eq {n 0}} {
                continue
            }
            set newer [expr {[lindex $more 0] eq "n" ? 1 : -1}]
            return [expr {$x eq "" ? -$newer : $newer}]
        }
        lassign $x kx tx
        lassign $y ky ty
        if {$kx ne $ky} {
            return [expr {$kx eq "n" ? 1 : -1}]
        }
        if {$kx eq "n" && [string length $tx] != [string length $ty]} {
            return [expr {[string length $tx] > [string length $ty] ? 1 : -1}]
        }
        set c [string compare $tx $ty]
        if {$c != 0} {
            return $c
        }
    }
    return 0
}

# Whether the product newId newVersion may be installed over one holding
# oldId oldVersion: "" when it may, else why not (naming the option that
# allows it).  target names the place in the message.
proc ovrinUpgrade::refusal {target oldId oldVersion newId newVersion allowOther allowDowngrade} {
    if {$oldId ne $newId && !$allowOther} {
        return "cannot upgrade $target: it holds the product \"$oldId\" $oldVersion, not\
                \"$newId\"; --allow-other-product installs over it"
    }
    if {$oldId eq $newId && [compare $newVersion $oldVersion] < 0 && !$allowDowngrade} {
        return "cannot upgrade $target: it holds $oldId $oldVersion, newer than\
                $newVersion; --allow-downgrade installs the older version"
    }
    return ""
}
