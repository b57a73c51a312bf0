# Signatures for ovrin-pack: key pairs (keygen), signing an installer as it
# is packed (pack -sign), and checking an installer without running any of
# it (verify).  Sourced by tools/ovrin-pack.tcl.
#
# Keys and detached signatures are minisign's: keys made by either tool
# work with the other, and pack -detached writes INSTALLER.minisig, which
# `minisign -Vm INSTALLER -p KEY.pub` accepts.  The signature that the
# installer runtime itself checks lives in a slot of the installer's copy of
# the runtime (commands/installer_signature.h); docs/signing.md tells how
# to use both.
#
# A password never comes from the command line: it is read from the
# terminal, or for unattended runs from a file (-password-file) or an
# environment variable (-password-env).  The cryptography is ovrin::sign,
# which only the test shell ovrin-tclsh carries.

catch {load {} Ovrinsign}

# The keygen and verify commands join the tool's own.
namespace eval ovrinPack {}

namespace eval ovrinSign {
    # The opened secret key of the pack in progress, and its file.
    variable key ""
    variable keyFile ""
    variable detached 0
    # minisign's default key files.
    variable defaultPublic minisign.pub
    variable defaultSecret [file join ~ .minisign minisign.key]
}

proc ovrinSign::need {} {
    if {[namespace which -command ::ovrin::sign] eq ""} {
        ovrinPack::fail "signing needs the Ovrinsign package of ovrin-tclsh"
    }
}

proc ovrinSign::readText {path} {
    set f [open $path r]
    try {
        fconfigure $f -encoding utf-8 -translation lf
        return [read $f]
    } finally {
        close $f
    }
}

# The password of a protected key: from the file or the environment
# variable named, else asked on the terminal (twice when confirm is set).
proc ovrinSign::password {file envName prompt {confirm 0}} {
    if {$file ne "" && $envName ne ""} {
        ovrinPack::usageError "-password-file and -password-env exclude each other"
    }
    if {$file ne ""} {
        if {[catch {readText $file} pw]} {
            ovrinPack::fail "cannot read the password file: $pw"
        }
        # The line end an editor or echo leaves closes the password.
        regsub {\r?\n$} $pw {} pw
        return $pw
    }
    if {$envName ne ""} {
        if {![info exists ::env($envName)]} {
            ovrinPack::fail "the environment variable $envName (-password-env) is not set"
        }
        return $::env($envName)
    }
    if {[catch {open /dev/tty r+} tty]} {
        ovrinPack::fail "the secret key needs a password and there is no terminal to\
                ask for it: give -password-file FILE or -password-env NAME"
    }
    try {
        fconfigure $tty -encoding [encoding system] -translation auto
        set pw [askHidden $tty $prompt]
        if {$confirm && [askHidden $tty "Password (again): "] ne $pw} {
            ovrinPack::fail "the passwords differ"
        }
    } finally {
        close $tty
    }
    return $pw
}

proc ovrinSign::askHidden {tty prompt} {
    set echoOff [expr {![catch {exec stty -echo <@ $tty}]}]
    try {
        puts -nonewline $tty $prompt
        flush $tty
        if {[gets $tty pw] < 0} {
            ovrinPack::fail "no password given"
        }
    } finally {
        if {$echoOff} {
            catch {exec stty echo <@ $tty}
        }
        puts $tty ""
    }
    return $pw
}

# Opens the secret key file path, asking for its password when it has one.
proc ovrinSign::openKey {path passwordFile passwordEnv} {
    need
    if {[catch {readText $path} text]} {
        ovrinPack::fail "cannot read the secret key: $text"
    }
    if {[catch {ovrin::sign keyinfo $text} info] || [dict get $info type] ne "secret"} {
        ovrinPack::fail "$path is not a minisign secret key"
    }
    set pw ""
    if {[dict get $info protected]} {
        set pw [password $passwordFile $passwordEnv "Password for $path: "]
    } elseif {$passwordFile ne "" || $passwordEnv ne ""} {
        ovrinPack::warn "$path has no password; -password-file and -password-env are not used"
    }
    if {[catch {ovrin::sign unlock $text $pw} key]} {
        ovrinPack::fail "$path: $key"
    }
    return $key
}

# Writes text to path, readable by its owner only when private; an existing
# file is replaced only with force.
proc ovrinSign::writeKeyFile {path text private force} {
    set dir [file dirname $path]
    if {![file isdirectory $dir]} {
        file mkdir $dir
        if {$private} {
            file attributes $dir -permissions 0700
        }
    }
    if {[file exists $path] || [ovrinPayload::ltype $path] eq "link"} {
        if {!$force} {
            ovrinPack::fail "$path exists; give -f to overwrite it"
        }
    }
    set temp $path.part[pid]
    set f [open $temp {WRONLY CREAT EXCL} [expr {$private ? 0600 : 0644}]]
    try {
        fconfigure $f -encoding utf-8 -translation lf
        puts -nonewline $f $text
    } on error {msg opts} {
        close $f
        file delete $temp
        return -options $opts $msg
    }
    close $f
    file rename -force $temp $path
}

# --- the pack hooks -------------------------------------------------------------

# Before packing: opens the key of -sign, so that a wrong password is found
# before anything is compressed.
proc ovrinSign::preparePack {optVar} {
    variable key
    variable keyFile
    variable detached
    upvar 1 $optVar opt
    set key ""
    set keyFile $opt(-sign)
    set detached $opt(-detached)
    if {$keyFile eq ""} {
        foreach name {-detached -password-file -password-env} {
            if {$opt($name) ne "" && $opt($name) ne "0"} {
                ovrinPack::usageError "$name goes with -sign"
            }
        }
        return
    }
    set key [openKey $keyFile $opt(-password-file) $opt(-password-env)]
}

# After the installer is written to temp (its runtime the first
# runtimeLength bytes): fills the runtime's signature slot.
proc ovrinSign::signPacked {temp runtimeLength} {
    variable key
    if {$key eq ""} {
        return
    }
    set f [open $temp rb]
    try {
        lassign [ovrinPayload::locate $temp $f] start
    } finally {
        close $f
    }
    if {[catch {ovrin::sign installer $temp $runtimeLength $start $key} msg]} {
        ovrinPack::fail "cannot sign the installer: $msg"
    }
}

# After the installer is in place at output: its detached signature.
proc ovrinSign::finishPack {output} {
    variable key
    variable detached
    if {$key eq "" || !$detached} {
        return
    }
    set comment "timestamp:[clock seconds]\tfile:[file tail $output]\thashed"
    if {[info exists ::env(SOURCE_DATE_EPOCH)]} {
        set comment "timestamp:$::env(SOURCE_DATE_EPOCH)\tfile:[file tail $output]\thashed"
    }
    set text [ovrin::sign detached $output $key $comment]
    writeKeyFile $output.minisig $text 0 1
}

# The line pack prints about the signature ("" when it signs none).
proc ovrinSign::summary {output} {
    variable key
    variable detached
    if {$key eq ""} {
        return ""
    }
    set id [dict get [ovrin::sign keyinfo [ovrin::sign publickey $key]] keyid]
    set line "signed by key $id"
    if {$detached} {
        append line ", detached signature $output.minisig"
    }
    return $line
}

# --- keygen -------------------------------------------------------------------------

proc ovrinPack::keygenCmd {arguments} {
    ovrinSign::need
    array set opt [list -W 0 -f 0 -p $ovrinSign::defaultPublic \
            -s $ovrinSign::defaultSecret -password-file {} -password-env {}]
    while {[llength $arguments]} {
        set arguments [lassign $arguments name]
        if {$name in {-W -f}} {
            set opt($name) 1
        } elseif {[info exists opt($name)] && [llength $arguments]} {
            set arguments [lassign $arguments opt($name)]
        } else {
            usageError "unknown option or missing value: $name"
        }
    }
    set pub [file normalize $opt(-p)]
    set sec [file normalize $opt(-s)]
    if {$pub eq $sec} {
        usageError "the public and the secret key need two files"
    }
    foreach path [list $pub $sec] {
        if {!$opt(-f) && ([file exists $path]
                || [ovrinPayload::ltype $path] eq "link")} {
            fail "$path exists; give -f to overwrite it"
        }
    }
    set pw ""
    if {!$opt(-W)} {
        set pw [ovrinSign::password $opt(-password-file) $opt(-password-env) \
                "Password for the new secret key: " 1]
        if {$pw eq ""} {
            fail "an empty password: give -W for a secret key without one"
        }
    }
    lassign [ovrin::sign keygen $pw] pubText secText id
    ovrinSign::writeKeyFile $sec $secText 1 $opt(-f)
    ovrinSign::writeKeyFile $pub $pubText 0 $opt(-f)
    set b64 [dict get [ovrin::sign keyinfo $pubText] key]
    puts "key id $id\nsecret key: $sec (keep it secret[expr {$opt(-W) ? ", it has no password" : ""}])"
    puts "public key: $pub\n  $b64"
}

# --- verify -------------------------------------------------------------------------

proc ovrinPack::verifyCmd {arguments} {
    ovrinSign::need
    set keyFile ""
    set rest {}
    while {[llength $arguments]} {
        set arguments [lassign $arguments name]
        if {$name eq "-key"} {
            if {![llength $arguments]} {
                usageError "-key needs a public key file"
            }
            set arguments [lassign $arguments keyFile]
        } elseif {[string match -* $name] && $name ne "-"} {
            usageError "unknown option: $name"
        } else {
            lappend rest $name
        }
    }
    if {[llength $rest] != 1} {
        usageError "verify needs INSTALLER"
    }
    set installer [lindex $rest 0]
    set want ""
    if {$keyFile ne ""} {
        if {[catch {ovrinSign::readText $keyFile} text]
                || [catch {ovrin::sign keyinfo $text} want]
                || [dict get $want type] ne "public"} {
            fail "$keyFile is not a minisign public key"
        }
    }
    set f [open $installer rb]
    try {
        lassign [ovrinPayload::locate $installer $f] start
    } finally {
        close $f
    }

    set check [ovrin::sign check $installer $start]
    set id [dict get $check keyid]
    switch -- [dict get $check status] {
        valid {
            if {$want ne "" && [dict get $want key] ne [dict get $check key]} {
                fail "installer is signed by key $id, not by the key of $keyFile\
                        ([dict get $want keyid])"
            }
            set verdict [expr {$want ne ""
                ? "good, by key $id (the key of $keyFile)"
                : "good, by key $id (whose origin is not checked: give -key)"}]
        }
        unsigned {
            if {$want ne ""} {
                fail "installer is not signed, but -key asks for a signature by key\
                        [dict get $want keyid]"
            }
            set verdict "none (the installer is not signed)"
        }
        mismatch {
            fail "installer signature does not match: [dict get $check detail]"
        }
        damaged {
            fail "installer signature is damaged: [dict get $check detail]"
        }
        default {
            fail "installer signature cannot be checked: [dict get $check detail]"
        }
    }
    puts "signature: $verdict"
    if {$want ne "" && [file isfile $installer.minisig]} {
        if {[catch {ovrin::sign verifydetached $installer \
                [ovrinSign::readText $installer.minisig] $text} msg]} {
            fail "$installer.minisig: $msg"
        }
        puts "detached signature: good ($installer.minisig)"
    }

    # The payload: its tree checksum and names (openChecked), the links'
    # targets, then every file's data against its checksum.  Nothing of the
    # payload runs: it is read as data.
    set tag ovrinVerify[pid]
    set entries [openChecked $installer $tag]
    try {
        set bad [ovrinPayload::corruptFiles $tag $entries]
        set files 0
        foreach entry $entries {
            if {[lindex $entry 0] eq "file"} {
                incr files
            }
        }
    } finally {
        closeInstaller $tag
    }
    if {[llength $bad]} {
        fail "corrupt file in payload: [join $bad {, }]"
    }
    puts "payload: $files files, every checksum good"
}
