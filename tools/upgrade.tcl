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
