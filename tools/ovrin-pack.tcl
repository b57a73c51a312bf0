# ovrin-pack: builds ovrin installers, lists and extracts their files.
#
#   ovrin-tclsh tools/ovrin-pack.tcl pack ?options? APP-DIR INSTALLER
#   ovrin-tclsh tools/ovrin-pack.tcl list INSTALLER
#   ovrin-tclsh tools/ovrin-pack.tcl extract ?options? INSTALLER TARGET-DIR
#   ovrin-tclsh tools/ovrin-pack.tcl verify INSTALLER ?-key FILE?
#   ovrin-tclsh tools/ovrin-pack.tcl keygen ?-W? ?-p PUB? ?-s SEC?
#   ovrin-tclsh tools/ovrin-pack.tcl help
#
# An installer is a copy of the ovrin runtime, the data region (the stored
# bytes of the files' blocks and chunks), a Colvane datafile (the payload)
# and optionally a trailer that starts with the marker of the payload's
# rules (runtime/payload_rules.tcl, package Ovrinpayload).
# tools/payload.tcl describes the payload's layout and holds the code that
# reads, checks and installs it; the tool packs it, tools/install.tcl,
# tools/automation.tcl, tools/manifest.tcl, tools/lifecycle.tcl,
# tools/desktop.tcl and tools/upgrade.tcl in front of the boot script, so
# that the installer has the same code.
#
# pack takes APP-DIR, the tree to install, as the payload's files/ and the
# installer's script from -main (the standard installer, installer.tcl
# beside this tool, without it).  A directory that holds main.tcl, given
# without -main, is taken as the payload's root as it is (the staging form:
# main.tcl and files/ at its top); -form app or -form staging decides
# explicitly.  Tcl's library (packed by default) goes to lib/tcl8.6 and its
# modules to lib/tcl8 (Debian's DIR/tcl8 becomes lib/tcl8/8.6).  When bytes
# of the payload would read as the trailer marker within the installer's
# last 32768 bytes, a view pad[bytes:B] holding 32768 zero bytes is saved
# after the others to move them out of reach.
#
# Runs on the runtime's test shell (build/runtime/ovrin-tclsh) or on a booted
# installer; it needs the runtime's static packages zlib, Cv4tcl,
# Ovrindigest, Ovrinpayload and Ovrinfs only (zstd for -method zstd).

load {} zlib
load {} Cv4tcl
load {} Ovrindigest
load {} Ovrinpayload
catch {load {} zstd}
source [file join [file dirname [file normalize [info script]]] payload.tcl]
source [file join [file dirname [file normalize [info script]]] install.tcl]
source [file join [file dirname [file normalize [info script]]] automation.tcl]
source [file join [file dirname [file normalize [info script]]] manifest.tcl]
source [file join [file dirname [file normalize [info script]]] lifecycle.tcl]
source [file join [file dirname [file normalize [info script]]] sign.tcl]
source [file join [file dirname [file normalize [info script]]] desktop.tcl]
source [file join [file dirname [file normalize [info script]]] upgrade.tcl]

namespace eval ovrinPack {
    variable version 2.0
    # The trailer's marker and the window of last bytes the boot finds it in.
    variable marker $::ovrin::payload::marker
    variable scanWindow $::ovrin::payload::window
    # Datafile positions are signed 32-bit numbers: what the datafile itself
    # (the tree and the inline files) may hold.
    variable maxPayload 2147483000
    variable here [file dirname [file normalize [info script]]]
    # Set by pack: follow symbolic links, exclude patterns, print warnings.
    variable follow 0
    variable excludes {}
    variable quiet 0
    variable usage "usage:
  ovrin-pack pack ?options? APP-DIR INSTALLER
      -main FILE          installer script (default: the standard installer,
                          installer.tcl beside this tool); APP-DIR becomes the
                          payload's files/
      -form app|staging   how to read APP-DIR; without it, a directory holding
                          main.tcl (given without -main, or with -boot {}) is
                          a staging directory (SOURCE-DIR): its main.tcl and
                          files/ are the payload's root as they are
      -title TEXT         installer title, shown by --help and --info
      -default-target DIR where the installer installs without --target (run
                          as root, or by users when no -default-user-target)
      -default-user-target DIR
                          where it installs without --target for other users
                          (for example ~/.local/opt/NAME)
      -version TEXT       the product's version, shown by --version and --info
                          (compared as version numbers: 1.10 is above 1.9)
      -name ID            the product's stable id (letters, digits and . _ + -),
                          recorded in the install's manifest
      -config PATTERN     files whose name or path below APP-DIR matches
                          PATTERN are configuration files (repeatable)
      -pre-uninstall PATH script in the installed tree (relative to it) run
                          with the target as its argument before uninstalling
      -no-uninstaller     do not carry the in-target uninstall program (the
                          runtime with tools/uninstall.tcl, which the
                          standard installer writes into TARGET/.ovrin)
      -requires-space SIZE
                          space the installed product needs beyond its files
                          (BYTES, or with k, M, G or KiB, MiB, GiB)
      -requires-command NAME
                          a command the machine must have (repeatable)
      -preflight FILE     a shell script the installer runs before any
                          question, with the target as its argument; a
                          non-zero status refuses the install, its output
                          lines saying why
      -licence FILE       licence text the installer shows and asks to accept
      -questions FILE     a Tcl script of ovrin::ask and ovrin::confirm calls
                          the standard installer runs after the licence; the
                          answers reach the post-install script as
                          OVRIN_ANSWER_NAME variables
      -gui                carry Tk and the wizard: the installer shows it
                          where a display works (docs/gui.md)
      -gui-image FILE     a PNG or GIF image for the wizard's welcome page
      -launch PATH        program in the installed tree (relative to it) the
                          wizard offers to start when it has finished
      -tk-library FILE    Tk's shared library for -gui (default: Debian's
                          /usr/lib/x86_64-linux-gnu/libtk8.6.so)
      -tk-scripts DIR     Tk's script library for -gui (default: Debian's
                          /usr/share/tcltk/tk8.6)
      -post-install PATH  script in the installed tree (relative to it) run
                          with the target as its argument after installing
      -desktop FILE.desktop
                          a desktop entry installed for the user (or, as
                          root, the system); a relative program of Exec= or
                          TryExec= and a relative Icon= that name payload
                          files become their paths in the target
      -icon FILE          the entry's icon (a square PNG or an SVG), given
                          to the hicolor theme; Icon= names it
      -exclude PATTERN    leave out files and directories whose name or path
                          below APP-DIR matches PATTERN (repeatable)
      -follow-links       pack what symbolic links point to, not the links
      -no-outside-links   the installer refuses links that are absolute or
                          lead outside the target (default: it installs
                          links as they are)
      -runtime FILE       runtime to copy (default: ovrin beside this shell)
      -boot FILE          boot script to pack as boot.tcl (default: boot.tcl
                          beside this tool); -boot {} packs none, leaving the
                          tree's own boot.tcl
      -tcl-library DIR    Tcl's script library to add as lib/tcl8.6 (default:
                          this shell's [info library], else Debian's
                          /usr/share/tcltk/tcl8.6); -tcl-library {} or
                          -no-tcl-library packs none
      -small-library      the library without time-zone data, message
                          catalogues and all encodings but ascii, cp1252,
                          iso8859-1 and utf-8
      -trailer FILE       append FILE after the payload (its first bytes
                          become \"dravine-lzma-4.0\" unless they are already)
      -method M           compression of the files: zstd (default), zlib
                          or raw; boot.tcl and main.tcl are always zlib
      -level N            level of the method: zstd 1-22 (default 9), zlib
                          0-9 (default 9)
      -large-size BYTES   files larger than this go to the data region, in
                          chunks (default 1048576)
      -chunk-size BYTES   size of those chunks (default 1048576)
      -block-size BYTES   smaller files are compressed together in blocks of
                          about this size (default 1048576)
      -quiet              print only errors and warnings
      -sign SECKEY        sign the installer with this minisign secret key
      -detached           also write INSTALLER.minisig, for minisign -V
      -password-file F    read the key's password from F (else the terminal)
      -password-env NAME  take the key's password from the variable NAME
  ovrin-pack --version
  ovrin-pack list INSTALLER
  ovrin-pack extract ?-no-outside-links? ?-allow-unsafe-target? ?-no-verify?
                     INSTALLER TARGET-DIR
  ovrin-pack verify INSTALLER ?-key PUBKEY?
      checks the signature (against PUBKEY), the structure and every
      checksum, running nothing of the installer
  ovrin-pack keygen ?-W? ?-f? ?-p PUB? ?-s SEC? ?-password-file F?
          ?-password-env NAME?
      makes a minisign key pair (default minisign.pub and
      ~/.minisign/minisign.key), the secret key protected by a password
      unless -W"
}

# --- small helpers -------------------------------------------------------------

proc ovrinPack::readBytes {path} {
    set f [open $path rb]
    try {
        return [read $f]
    } finally {
        close $f
    }
}

# Shared with the installer (tools/automation.tcl).
interp alias {} ovrinPack::isTerminal {} ovrinEvents::isTerminal
interp alias {} ovrinPack::mb {} ovrinEvents::mb

# Progress on stderr, at most ten updates a second, only on a terminal.
proc ovrinPack::progress {what done total bytesDone bytesTotal} {
    variable progress
    if {!$progress(on)} {
        return
    }
    set now [clock milliseconds]
    if {$done < $total && $now - $progress(last) < 100} {
        return
    }
    set progress(last) $now
    puts -nonewline stderr [format "\r%s %d/%d files, %s/%s MB " $what \
            $done $total [mb $bytesDone] [mb $bytesTotal]]
    if {$done >= $total} {
        puts stderr ""
    }
    flush stderr
}

proc ovrinPack::startProgress {quiet} {
    variable progress
    set progress(on) [expr {!$quiet && [isTerminal stderr]}]
    set progress(last) 0
}

# --- reading the source tree ----------------------------------------------------

# Whether the entry at rel (name its last component) is excluded.
proc ovrinPack::excluded {rel name} {
    variable excludes
    foreach pattern $excludes {
        if {[string match $pattern $name] || [string match $pattern $rel]} {
            return 1
        }
    }
    return 0
}

# Warnings tell what the installer will do differently from the tree (a
# file left out, a link it will refuse), so -quiet does not hide them.
proc ovrinPack::warn {msg} {
    puts stderr "ovrin-pack: warning: $msg"
}

# The metadata of a source entry kept in the payload, from its stat array.
proc ovrinPack::statMeta {stVar} {
    upvar 1 $stVar st
    dict create mode [expr {$st(mode) & 07777}] mtime $st(mtime) \
            uid $st(uid) gid $st(gid)
}

# Directory list of the payload: each element is {relPath meta entries}, a
# parent before its children; meta is the directory's statMeta ({} for one
# made up here); entries is a list of {name kind source meta} with kind
# "file" (source is its path) or "link" (source is the target text).  Links
# are stored as links unless the tool follows them; special files are left
# out with a warning.  rel paths in exclude are left out too, and with
# filtered whatever the -exclude patterns match (on the path below root).
proc ovrinPack::scanTree {root prefix {exclude {}} {rootMeta {}} {filtered 0}} {
    variable follow
    set result {}
    if {$rootMeta eq ""} {
        file stat $root st
        set rootMeta [statMeta st]
    }
    set queue [list [list $prefix $root $rootMeta]]
    # Directories reached through links: a loop is not followed twice.
    set visited [dict create]
    file stat $root st
    dict set visited $st(dev),$st(ino) 1
    while {[llength $queue]} {
        set queue [lassign $queue item]
        lassign $item rel dir meta
        set entries {}
        set names [glob -nocomplain -tails -directory $dir * .*]
        foreach name [lsort -unique $names] {
            if {$name in {. ..}} {
                continue
            }
            # Joined by hand: file join takes a name like "~x" for a home.
            set path $dir/$name
            set sub [joinRel $rel $name]
            if {$sub in $exclude || ($filtered && [excluded \
                    [string trimleft [string range $sub [string length $prefix] end] /] $name])} {
                continue
            }
            file lstat $path st
            set type $st(type)
            if {$type eq "link" && $follow && ![catch {file stat $path st}]} {
                set type $st(type)
                if {$type eq "directory"} {
                    if {[dict exists $visited $st(dev),$st(ino)]} {
                        warn "not following $path again: it leads to a\
                                directory packed already"
                        continue
                    }
                    dict set visited $st(dev),$st(ino) 1
                }
            }
            switch -- $type {
                file {
                    lappend entries [list $name file $path [statMeta st]]
                }
                link {
                    lappend entries [list $name link [file readlink $path] \
                            [statMeta st]]
                }
                directory {
                    lappend queue [list $sub $path [statMeta st]]
                }
                default {
                    warn "skipping $path ($st(type))"
                }
            }
        }
        lappend result [list $rel $meta $entries]
    }
    return $result
}

proc ovrinPack::joinRel {rel name} {
    ovrinPayload::joinRel $rel $name
}

# Warns of the links of a scanned tree that are absolute or lead outside it,
# judged as the installer will judge them: with -no-outside-links it
# refuses them (without, they are installed as they are).
proc ovrinPack::warnLinks {tree prefix} {
    set kinds [dict create]
    set cut [expr {$prefix eq "" ? 0 : [string length $prefix] + 1}]
    foreach dir $tree {
        lassign $dir rel meta entries
        if {$prefix ne "" && $rel ne $prefix
                && ![string match $prefix/* $rel]} {
            continue
        }
        set rel [string range $rel $cut end]
        if {$rel ne ""} {
            dict set kinds $rel {dir {}}
        }
        foreach entry $entries {
            lassign $entry name kind source
            dict set kinds [joinRel $rel $name] [list $kind $source]
        }
    }
    dict for {rel item} $kinds {
        lassign $item kind text
        if {$kind eq "link"} {
            set verdict [ovrinPayload::linkVerdict $kinds $rel $text]
            if {$verdict eq "absolute"} {
                warn "$rel -> $text is absolute; with -no-outside-links the\
                        installer refuses it"
            } elseif {$verdict eq "outside"} {
                warn "$rel -> $text leads outside the tree; with\
                        -no-outside-links the installer refuses it"
            }
        }
    }
}

# --- pack -----------------------------------------------------------------------

proc ovrinPack::packCmd {arguments} {
    variable here
    variable follow
    variable excludes
    variable quiet
    # Blocks and chunks of 1 MiB: larger ones shrink the payload little
    # (2 MiB blocks 1.8 %, 4 MiB blocks and chunks 4 % on 394 MB of system
    # files) and make a first read of one file from the mount unpack up to
    # that much more, and packing hold more (docs/payload-compression.md).
    array set opt [list -runtime [file join [file dirname \
            [info nameofexecutable]] ovrin] -boot [file join $here boot.tcl] \
            -tcl-library [defaultLibrary] -small-library 0 \
            -title {} -trailer {} -method zstd -level {} -quiet 0 \
            -large-size 1048576 -chunk-size 1048576 -block-size 1048576 \
            -main {} -form {} -default-target {} -licence {} \
            -post-install {} -follow-links 0 -no-outside-links 0 \
            -default-user-target {} -version {} -requires-space {} -preflight {} \
            -name {} -pre-uninstall {} -no-uninstaller 0 \
            -sign {} -detached 0 -password-file {} -password-env {} \
            -questions {} -gui 0 -gui-image {} -launch {} \
            -tk-library /usr/lib/x86_64-linux-gnu/libtk8.6.so \
            -tk-scripts /usr/share/tcltk/tk8.6 -desktop {} -icon {}]
    set excludes {}
    while {[string match -* [lindex $arguments 0]]} {
        set arguments [lassign $arguments name]
        if {$name eq "-license"} {
            set name -licence
        }
        if {$name in {-quiet -follow-links -no-outside-links -detached -gui -no-uninstaller}} {
            set opt($name) 1
            continue
        }
        if {[libraryFlag opt $name]} {
            continue
        }
        if {$name ni {-exclude -requires-command -config} && ![info exists opt($name)]} {
            usageError "unknown option: $name"
        }
        if {![llength $arguments]} {
            usageError "$name needs a value"
        }
        if {$name eq "-exclude"} {
            set arguments [lassign $arguments pattern]
            lappend excludes $pattern
            continue
        }
        if {$name eq "-config"} {
            set arguments [lassign $arguments pattern]
            if {$pattern eq ""} {
                usageError "-config needs a pattern"
            }
            lappend opt(-config) $pattern
            continue
        }
        if {$name eq "-requires-command"} {
            set arguments [lassign $arguments command]
            if {$command eq "" || [string first / $command] >= 0} {
                usageError "bad -requires-command \"$command\": must be a command name"
            }
            lappend opt(-requires-command) $command
            continue
        }
        set arguments [lassign $arguments opt($name)]
        if {$name eq "-name" && ![regexp {^[A-Za-z0-9][A-Za-z0-9._+-]*$} $opt(-name)]} {
            usageError "bad -name \"$opt(-name)\": must be letters, digits and . _ + -,\
                    starting with a letter or digit"
        }
    }
    # An option after the directories is misplaced, not a missing argument.
    foreach word $arguments {
        if {[string match -* $word] && [llength $arguments] > 2} {
            usageError "misplaced option $word: options come before APP-DIR and INSTALLER"
        }
    }
    if {[llength $arguments] != 2} {
        usageError "pack needs APP-DIR (or SOURCE-DIR) and INSTALLER"
    }
    if {$opt(-requires-space) ne ""
            && [ovrinEvents::parseSize $opt(-requires-space)] eq ""} {
        usageError "bad -requires-space \"$opt(-requires-space)\": must be BYTES or a size\
                such as 500M or 2GiB"
    }
    set quiet $opt(-quiet)
    set follow $opt(-follow-links)
    lassign $arguments source output
    if {![file isdirectory $source]} {
        fail "not a directory: $source"
    }
    if {![file isfile $opt(-runtime)]} {
        fail "no runtime at $opt(-runtime)"
    }
    checkCompression opt
    ovrinSign::preparePack opt
    set form $opt(-form)
    if {$form eq ""} {
        # A tree that brings its own main.tcl, or its own boot script, is a
        # payload root already.
        set form [expr {$opt(-main) eq "" && ([file isfile $source/main.tcl]
                        || $opt(-boot) eq "") ? "staging" : "app"}]
    }
    if {$form ni {app staging}} {
        usageError "bad -form \"$form\": must be app or staging"
    }
    if {$form eq "staging" && $opt(-main) ne ""} {
        usageError "-main goes with -form app: a staging directory has its\
                own main.tcl"
    }
    set main $opt(-main)
    if {$form eq "app" && $main eq ""} {
        set main [file join $here installer.tcl]
    }
    if {$main ne "" && ![file isfile $main]} {
        fail "no installer script at $main"
    }
    if {$form eq "staging" && ![file isfile $source/main.tcl]
            && $opt(-boot) ne ""} {
        fail "no main.tcl in the staging directory $source"
    }
    foreach name {-boot -licence -trailer -preflight -questions -desktop -icon} {
        if {$opt($name) ne "" && ![file isfile $opt($name)]} {
            fail "no such file for $name: $opt($name)"
        }
    }
    if {!$opt(-gui)} {
        foreach name {-gui-image -launch} {
            if {$opt($name) ne ""} {
                usageError "$name goes with -gui"
            }
        }
    } else {
        checkGui opt
    }
    if {[catch {ovrinDesktop::packParts $opt(-desktop) $opt(-icon)} msg]} {
        fail $msg
    }
    # It runs as one argument of sh -c, which the kernel limits.
    if {$opt(-preflight) ne "" && [file size $opt(-preflight)] > 100000} {
        fail "the -preflight script $opt(-preflight) is larger than 100000 bytes"
    }
    set created [clock seconds]
    if {[info exists ::env(SOURCE_DATE_EPOCH)]} {
        set created $::env(SOURCE_DATE_EPOCH)
        if {![string is wide -strict $created] || $created < 0} {
            fail "SOURCE_DATE_EPOCH is not a number of seconds: $created"
        }
    }

    if {[file isdirectory $output]} {
        fail "cannot write the installer to $output: it is a directory"
    }
    # Written beside the target and renamed at the end, so that a failure
    # leaves no half-made installer behind; made first, so that an output
    # that cannot be written is found before anything is compressed.
    set temp $output.part[pid]
    if {[catch {close [open $temp {WRONLY CREAT EXCL BINARY}]} msg opts]} {
        if {[lindex [dict get $opts -errorcode] 0] eq "POSIX"} {
            fail "cannot create $output: [lindex [dict get $opts -errorcode] 2]"
        }
        fail "cannot create $output: $msg"
    }
    variable partial $temp
    set signals [expr {[info commands ::ovrin::fs] ne ""}]
    if {$signals} {
        ovrin::fs signals ovrinPack::interrupted
    }
    try {
        set summary [packInto [dict create source $source output $output \
                temp $temp form $form main $main created $created \
                opt [array get opt]]]
    } on error {msg opts} {
        file delete -force $temp
        return -options $opts $msg
    } finally {
        set partial ""
        if {$signals} {
            ovrin::fs signals ""
        }
    }
    if {!$quiet} {
        puts $summary
        set signed [ovrinSign::summary $output]
        if {$signed ne ""} {
            puts $signed
        }
    }
}

# SIGINT or SIGTERM while packing: the half-written installer goes, and the
# status tells the signal (128 + its number), as a shell reports it.
proc ovrinPack::interrupted {signal} {
    variable partial
    variable child
    if {$partial ne ""} {
        catch {file delete -force $partial}
    }
    # The process packing the uninstall program, and what it made.
    if {[info exists child] && [llength $child]} {
        set paths [lassign $child pid]
        catch {exec kill -TERM $pid}
        for {set i 0} {$i < 200 && [file exists /proc/$pid]} {incr i} {
            after 10
        }
        catch {file delete -force {*}$paths}
    }
    catch {puts stderr "ovrin-pack: interrupted by SIG$signal; no installer written"}
    exit [expr {$signal eq "INT" ? 130 : 143}]
}

# Packs the installer that job describes (a dict: source, output, temp,
# form, main, created, and opt, the options as an array list): gathers the
# tree, writes the runtime, the data region and the datafile to temp and
# renames it to output.  Returns the summary line.
proc ovrinPack::packInto {job} {
    array set opt [dict get $job opt]
    set temp [dict get $job temp]
    startProgress $opt(-quiet)
    set started [clock milliseconds]
    lassign [gatherTree $job] tree prefix
    if {$opt(-no-outside-links)} {
        warnLinks $tree $prefix
    }
    lassign [treeTotals $tree] totalFiles totalBytes

    set tag ovrinPack[pid]
    cv::file open $tag
    # The runtime first, then the data region as the files are packed, then
    # the datafile.
    file copy -force $opt(-runtime) $temp
    set out [open $temp {WRONLY BINARY}]
    seek $out 0 end
    try {
        startPacking $tag $out [array get opt] $totalFiles $totalBytes
        writeInfo $tag $job
        writeTree $tree [dict get $job created]
        flushBlock
        drainPieces 0
        flush $out
        set regionEnd [tell $out]
        relocate $tag $regionEnd
        sealTree $tag
        writeInstaller $out $regionEnd $tag [makeTrailer $opt(-trailer)] $temp
        close $out
        set out ""
        ovrinSign::signPacked $temp [file size $opt(-runtime)]
        file attributes $temp -permissions 0755
        file rename -force $temp [dict get $job output]
        ovrinSign::finishPack [dict get $job output]
    } finally {
        stopPacking
        if {$out ne ""} {
            close $out
        }
        cv::file close $tag
    }
    variable packing
    set stored [expr {$packing(stored) + $packing(region)}]
    set seconds [expr {([clock milliseconds] - $started) / 1000.0}]
    set ratio [expr {$totalBytes ? 100.0 * $stored / $totalBytes : 100.0}]
    format "packed %d files in %d directories: %d bytes stored\
            as %d (%.1f%%) in %.2f s -> %s" $totalFiles [llength $tree] \
            $totalBytes $stored $ratio $seconds [dict get $job output]
}

# The tree to pack, in scanTree's form, with the entries the tool makes
# (main.tcl, boot.tcl) and the Tcl library; and the prefix of the tree to
# install in it: {tree prefix}.  Fails on clashes and on a -post-install
# script that is not an executable file of the tree.
proc ovrinPack::gatherTree {job} {
    variable here
    foreach key {source form main created} {
        set $key [dict get $job $key]
    }
    array set opt [dict get $job opt]
    # The root's own entries that the tool makes: {name kind source meta},
    # kind "data" with the bytes as source.
    set made {}
    set fileMeta [dict create mode 0644 mtime $created uid 0 gid 0]
    set prefix files
    if {$form eq "app"} {
        file stat $main st
        lappend made [list main.tcl file $main [dict merge $fileMeta \
                [dict create mtime $st(mtime)]]]
        set tree [list [list "" {} {}] {*}[scanTree $source files {} {} 1]]
        if {[llength $tree] == 2 && ![llength [lindex $tree 1 2]]} {
            fail "nothing to install in $source"
        }
    } else {
        set tree [scanTree $source "" {files} {} 1]
        if {[file isdirectory $source/files]} {
            # A link named files is the tree to install, followed.
            file stat $source/files st
            lappend tree {*}[scanTree $source/files files {} [statMeta st] 1]
        } elseif {[ovrinPayload::ltype $source/files] eq "link"} {
            fail "$source/files is a link that leads to no directory"
        }
    }
    set rootFiles [lindex $tree 0 2]
    if {$opt(-boot) ne ""} {
        if {[lsearch -index 0 -exact $rootFiles boot.tcl] >= 0} {
            fail "$source/boot.tcl clashes with the boot script; use -boot {}\
                    to keep the tree's own"
        }
        set lib [file join $here payload.tcl]
        set inst [file join $here install.tcl]
        set auto [file join $here automation.tcl]
        set man [file join $here manifest.tcl]
        set life [file join $here lifecycle.tcl]
        set boot "[readBytes $lib]\n[readBytes $inst]\n[readBytes $auto]\n[readBytes \
                $man]\n[readBytes $life]\n"
        # Desktop entries, upgrades and rollback.
        set more [lmap name {desktop.tcl upgrade.tcl} {file join $here $name}]
        foreach part $more {
            append boot [readBytes $part] \n
        }
        append boot [readBytes $opt(-boot)]
        set mtime [expr {max([file mtime $lib], [file mtime $inst], [file mtime $auto],
                [file mtime $man], [file mtime $life], [file mtime $opt(-boot)])}]
        foreach part $more {
            set mtime [expr {max($mtime, [file mtime $part])}]
        }
        lappend made [list boot.tcl data $boot [dict merge $fileMeta \
                [dict create mtime $mtime]]]
        # Only the standard installer records what it installs (an
        # author's own main.tcl may install otherwise, or not at all).
        if {!$opt(-no-uninstaller) && $form eq "app"
                && [file normalize $main] eq [file join $here installer.tcl]} {
            lappend made [list uninstall data [uninstaller $job] \
                    [dict merge $fileMeta [dict create mode 0755]]]
        }
    }
    # The desktop entry and icon go in as root files.
    foreach item [lindex [ovrinDesktop::packParts $opt(-desktop) $opt(-icon)] 1] {
        lassign $item name path
        if {[lsearch -index 0 -exact $rootFiles $name] >= 0} {
            fail "$source/$name clashes with the -desktop and -icon files"
        }
        file stat $path st
        lappend made [list $name file $path [dict merge $fileMeta \
                [dict create mtime $st(mtime)]]]
    }
    lset tree 0 2 [concat $made [lindex $tree 0 2]]
    if {$opt(-tcl-library) ne ""} {
        lappend tree {*}[libraryTree $tree $source $opt(-tcl-library) \
                $opt(-small-library)]
    }
    if {$opt(-gui)} {
        if {[lsearch -index 0 -exact $tree gui] >= 0} {
            fail "$source/gui clashes with -gui"
        }
        lappend tree {*}[guiTree [array get opt] $fileMeta]
    }
    if {$opt(-post-install) ne ""} {
        checkPostInstall $tree $prefix $opt(-post-install)
    }
    if {$opt(-launch) ne ""} {
        checkPostInstall $tree $prefix $opt(-launch) -launch
    }
    if {$opt(-pre-uninstall) ne ""} {
        checkPostInstall $tree $prefix $opt(-pre-uninstall) -pre-uninstall
    }
    list $tree $prefix
}

# -gui's files, checked before anything is packed: Tk's library and
# scripts, the image.
proc ovrinPack::checkGui {optVar} {
    upvar 1 $optVar opt
    if {![file isfile $opt(-tk-library)]} {
        fail "no Tk library at $opt(-tk-library) (Debian package libtk8.6)"
    }
    if {![file isfile [file join $opt(-tk-scripts) tk.tcl]]} {
        fail "no Tk script library (tk.tcl) in $opt(-tk-scripts)"
    }
    if {$opt(-gui-image) ne ""} {
        if {![file isfile $opt(-gui-image)]} {
            fail "no such file for -gui-image: $opt(-gui-image)"
        }
        set head [string range [readBytes $opt(-gui-image)] 0 7]
        if {$head ne "\x89PNG\r\n\x1a\n" && ![string match GIF8* $head]} {
            fail "the -gui-image $opt(-gui-image) is neither a PNG nor a GIF image"
        }
    }
}

# The directories (scanTree's form) -gui adds: gui/ with Tk's library, the
# wizard and the welcome image, and gui/tk8.6 with the part of Tk's script
# library the wizard needs (no demos, images, message catalogues, or the
# themes of other platforms).
proc ovrinPack::guiTree {options fileMeta} {
    variable here
    array set opt $options
    set files [list [list libtk8.6.so file $opt(-tk-library) $fileMeta] \
            [list wizard.tcl file [file join $here gui.tcl] $fileMeta]]
    if {$opt(-gui-image) ne ""} {
        set ext [expr {[string match GIF8* [readBytes $opt(-gui-image)]] ? "gif" : "png"}]
        lappend files [list welcome.$ext file $opt(-gui-image) $fileMeta]
    }
    set skip {gui/tk8.6/demos gui/tk8.6/images gui/tk8.6/msgs}
    set scripts {}
    foreach dir [scanTree $opt(-tk-scripts) gui/tk8.6 $skip] {
        lassign $dir rel meta entries
        set entries [lmap entry $entries {
            if {[lindex $entry 0] in {tkAppInit.c aquaTheme.tcl winTheme.tcl
                    xpTheme.tcl vistaTheme.tcl}} continue
            set entry
        }]
        lappend scripts [list $rel $meta $entries]
    }
    concat [list [list gui {} $files]] $scripts
}

# The bytes of the in-target uninstall program: an installer of its own,
# packed by this tool in another process (the runtime, the boot script
# with its code and tools/uninstall.tcl as main.tcl; no Tcl library, no
# files), signed with the installer's key when it is signed.
proc ovrinPack::uninstaller {job} {
    variable here
    array set opt [dict get $job opt]
    set dir [dict get $job temp].uninstall
    file delete -force $dir
    file mkdir $dir
    try {
        file copy [file join $here uninstall.tcl] $dir/main.tcl
        # Times of their own, so that the same tree gives the same bytes.
        file mtime $dir/main.tcl [file mtime [file join $here uninstall.tcl]]
        file mtime $dir [dict get $job created]
        set command [list [info nameofexecutable] [file join $here ovrin-pack.tcl] pack -quiet \
                -no-uninstaller -form staging -no-tcl-library -runtime $opt(-runtime) \
                -boot $opt(-boot) $dir $dir.run]
        # Dated as the installer, so that the same tree gives the same bytes.
        set date [info exists ::env(SOURCE_DATE_EPOCH)]
        if {$date} {
            set saved $::env(SOURCE_DATE_EPOCH)
        }
        set ::env(SOURCE_DATE_EPOCH) [dict get $job created]
        # A pipe, so that an interruption can stop the packing process and
        # remove what it made (interrupted).
        variable child
        set code [catch {
            set chan [open |[list {*}$command 2>@1] r]
            set child [list [pid $chan] $dir $dir.run]
            set msg [read $chan]
            close $chan
        } msg]
        set child {}
        if {$date} {
            set ::env(SOURCE_DATE_EPOCH) $saved
        } else {
            unset ::env(SOURCE_DATE_EPOCH)
        }
        if {$code} {
            fail "cannot make the uninstall program: $msg"
        }
        # Signed by the installer's key, so that a machine that runs only
        # trusted installers runs it too.
        ovrinSign::signPacked $dir.run [file size $opt(-runtime)]
        return [readBytes $dir.run]
    } finally {
        file delete -force $dir $dir.run
    }
}

# The directories (scanTree's form) that the Tcl library at lib adds to
# tree: lib/tcl8.6, its modules in lib/tcl8, and placeholders for lib and
# lib/tcl8 where the tree has none.
proc ovrinPack::libraryTree {tree source lib small} {
    if {![file isfile [file join $lib init.tcl]]} {
        fail "no Tcl script library (init.tcl) in $lib"
    }
    # Tcl modules: Debian keeps them in the library's tcl8 directory, a
    # stock installation beside it, in tcl8/8.x.  Either way they go where
    # the module search derives its path from tcl_library: lib/tcl8.
    set placeholders lib
    set modules {}
    if {[file isdirectory $lib/tcl8]} {
        lappend placeholders lib/tcl8
        set modules [scanTree $lib/tcl8 lib/tcl8/8.6]
    } elseif {[file isdirectory [file dirname $lib]/tcl8]} {
        set modules [scanTree [file dirname $lib]/tcl8 lib/tcl8]
    }
    foreach dir [list lib/tcl8.6 lib/tcl8] {
        if {[lsearch -index 0 -exact $tree $dir] >= 0} {
            fail "$source/$dir clashes with -tcl-library"
        }
    }
    set result {}
    foreach dir $placeholders {
        if {[lsearch -index 0 -exact $tree $dir] < 0} {
            lappend result [list $dir {} {}]
        }
    }
    set libTree [scanTree $lib lib/tcl8.6 lib/tcl8.6/tcl8]
    if {$small} {
        set libTree [smallLibrary $libTree]
    }
    concat $result $libTree $modules
}

proc ovrinPack::checkPostInstall {tree prefix path {option -post-install}} {
    set rel [string trimleft $path /]
    set dir [lsearch -inline -index 0 -exact $tree \
            [joinRel $prefix [file dirname $rel]]]
    if {[file dirname $rel] eq "."} {
        set dir [lsearch -inline -index 0 -exact $tree $prefix]
    }
    set entry [lsearch -inline -index 0 -exact [lindex $dir 2] [file tail $rel]]
    if {[lindex $entry 1] ne "file"} {
        fail "$option $rel: no such file in the tree to install"
    }
    if {!([dict get [lindex $entry 3] mode] & 0100)} {
        fail "$option $rel: the file is not executable"
    }
}

# {files bytes} of a tree: the count of its files and their sizes.
proc ovrinPack::treeTotals {tree} {
    set files 0
    set bytes 0
    foreach dir $tree {
        foreach entry [lindex $dir 2] {
            lassign $entry name kind source
            if {$kind eq "file"} {
                incr files
                incr bytes [file size $source]
            } elseif {$kind eq "data"} {
                incr files
                incr bytes [string length $source]
            }
        }
    }
    list $files $bytes
}

# The state of the pack under way, in the array packing: tag, out (the
# installer's channel, at the data region's end), the compression options,
# the small files gathered for the next block (block, a byte string), the
# bytes stored in the datafile (stored) and in the data region (region),
# the progress counts and the file rows in chunks (large).
proc ovrinPack::startPacking {tag out options totalFiles totalBytes} {
    variable packing
    array set opt $options
    unset -nocomplain packing
    array set packing [list tag $tag out $out method $opt(-method) \
            level $opt(-level) blockSize $opt(-block-size) \
            largeSize $opt(-large-size) chunkSize $opt(-chunk-size) \
            block "" stored 0 region 0 large {} done 0 doneBytes 0 \
            totalFiles $totalFiles totalBytes $totalBytes \
            seen [dict create] sameChunks {}]
    cv::view layout $tag.dirs $ovrinPayload::layout
    cv::view layout $tag.info {key value}
    cv::view layout $tag.blocks $ovrinPayload::blocksLayout
    # Blocks and chunks are compressed on threads as independent frames and
    # written in the order they were made, so the installer's bytes do not
    # depend on the thread count (OVRIN_THREADS; 0 or unset: one per core).
    set packing(pool) ""
    set packing(queue) {}
    set packing(queued) 0
    if {$opt(-method) eq "zstd"} {
        # Each thread holds an encoder (of tens of MB at the higher levels
        # and larger pieces) and two pieces in flight, each held three
        # times (unpacked here and in the pool, and its frame): by default
        # at most packThreads, and no more than fit packBudget.
        variable packThreads
        variable packBudget
        set threads [ovrinPayload::defaultThreads]
        if {$threads == 0} {
            set piece [expr {max($opt(-block-size), $opt(-chunk-size))}]
            set each [expr {[zstd footprint $opt(-level) $piece] + 6 * $piece}]
            set threads [llength [glob -nocomplain /sys/devices/system/cpu/cpu\[0-9\]*]]
            set threads [expr {max(1, min($threads, $packThreads, $packBudget / $each))}]
        }
        set packing(pool) [zstd pool $opt(-level) $threads]
        # Pieces waiting, at most: enough to keep every thread busy, few
        # enough that memory stays bounded whatever the payload.
        set packing(maxQueue) [expr {2 * max($threads, 1)}]
    }
}

proc ovrinPack::stopPacking {} {
    variable packing
    if {[info exists packing(pool)] && $packing(pool) ne ""} {
        catch {$packing(pool) close}
        set packing(pool) ""
    }
}

namespace eval ovrinPack {
    # Bytes the pieces waiting to be written may hold, at most.
    variable maxQueued [expr {128 * 1048576}]
    # Compressing threads without OVRIN_THREADS, at most.
    variable packThreads 4
    # The bytes those threads' encoders and pieces may take, about.
    variable packBudget [expr {96 * 1048576}]
}

# Queues the unpacked bytes data of the row at path (a blocks or chunks row)
# for compression; packed, when given, is their stored form already.
proc ovrinPack::queuePiece {path data {packed ""}} {
    variable packing
    variable maxQueued
    if {$packed eq "" && $packing(pool) ne ""} {
        $packing(pool) put $data
        set pooled 1
    } else {
        if {$packed eq ""} {
            set packed [compress $packing(method) $data $packing(level)]
        }
        set pooled 0
    }
    lappend packing(queue) [list $path $data $packed $pooled]
    incr packing(queued) [expr {[string length $data] + [string length $packed]}]
    if {$packing(pool) ne ""} {
        drainPieces $packing(maxQueue) $maxQueued
    } else {
        drainPieces 0
    }
}

# Writes the oldest pieces to the data region and their rows' positions
# until at most count pieces (and bytes bytes) wait.
proc ovrinPack::drainPieces {count {bytes 0}} {
    variable packing
    while {[llength $packing(queue)] > $count
            || ($bytes > 0 && $packing(queued) > $bytes && [llength $packing(queue)])} {
        lassign [lindex $packing(queue) 0] path data packed pooled
        set packing(queue) [lrange $packing(queue) 1 end]
        incr packing(queued) [expr {-[string length $data] - [string length $packed]}]
        if {$pooled} {
            set packed [$packing(pool) get]
            # Kept as they are when compression does not shrink them.
            if {[string length $packed] >= [string length $data]} {
                set packed $data
            }
        }
        cv::set $path pos [toRegion $packed] stored [string length $packed]
    }
}

# The info rows but the tree sums.
proc ovrinPack::writeInfo {tag job} {
    variable version
    array set opt [dict get $job opt]
    set info [list title $opt(-title) created [dict get $job created] \
            packer "ovrin-pack $version"]
    foreach {key option} {target -default-target postinstall -post-install
            usertarget -default-user-target version -version name -name
            preuninstall -pre-uninstall} {
        if {$opt($option) ne ""} {
            lappend info $key $opt($option)
        }
    }
    if {$opt(-requires-space) ne ""} {
        lappend info requiresspace [ovrinEvents::parseSize $opt(-requires-space)]
    }
    if {[info exists opt(-requires-command)]} {
        lappend info requirescommands $opt(-requires-command)
    }
    if {[info exists opt(-config)]} {
        lappend info config $opt(-config)
    }
    if {$opt(-preflight) ne ""} {
        lappend info preflight [encoding convertfrom utf-8 [readBytes $opt(-preflight)]]
    }
    if {$opt(-no-outside-links)} {
        lappend info links inside
    }
    lappend info {*}[lindex [ovrinDesktop::packParts $opt(-desktop) $opt(-icon)] 0]
    if {$opt(-licence) ne ""} {
        lappend info licence [encoding convertfrom utf-8 \
                [readBytes $opt(-licence)]]
    }
    if {$opt(-questions) ne ""} {
        lappend info questions [encoding convertfrom utf-8 [readBytes $opt(-questions)]]
    }
    if {$opt(-gui)} {
        # The newest glibc version the library asks for, so that the
        # installer can tell an old machine before it tries.
        set glibc 2.2.5
        foreach v [regexp -all -inline {GLIBC_2\.[0-9]+(?:\.[0-9]+)?} \
                [readBytes $opt(-tk-library)]] {
            set v [string range $v 6 end]
            if {[ovrinEvents::versionAtLeast $v $glibc]} {
                set glibc $v
            }
        }
        lappend info gui tk guiglibc $glibc
        if {$opt(-launch) ne ""} {
            lappend info launch [string trimleft $opt(-launch) /]
        }
    }
    foreach {key value} $info {
        cv::row append $tag.info key $key value $value
    }
}

# The dirs rows of tree, each with its file rows, the files' bytes packed.
proc ovrinPack::writeTree {tree created} {
    variable packing
    set tag $packing(tag)
    set rowOf [dict create "" 0]
    set row 0
    set dirMeta [dict create mode 0755 mtime $created uid 0 gid 0]
    foreach dir $tree {
        lassign $dir rel meta entries
        if {$meta eq ""} {
            set meta $dirMeta
        }
        set fields [list mode [dict get $meta mode] \
                mtime [dict get $meta mtime] uid [dict get $meta uid] \
                gid [dict get $meta gid]]
        if {$rel ne ""} {
            set slash [string last / $rel]
            set parent [dict get $rowOf [string range $rel 0 $slash-1]]
            incr row
            dict set rowOf $rel $row
            cv::row append $tag.dirs name [string range $rel $slash+1 end] \
                    parent $parent {*}$fields
        } else {
            cv::row append $tag.dirs name "" parent -1 {*}$fields
        }
        foreach entry $entries {
            packEntry $row $entry
        }
    }
}

# Appends the file row of entry ({name kind source meta}) to directory row
# row, its bytes inline, in a block or in chunks.
proc ovrinPack::packEntry {row entry} {
    variable packing
    variable maxPayload
    set tag $packing(tag)
    lassign $entry name kind source meta
    set files $tag.dirs!$row.files
    set fields [list name $name mode [dict get $meta mode] \
            mtime [dict get $meta mtime] uid [dict get $meta uid] \
            gid [dict get $meta gid]]
    if {$kind eq "link"} {
        cv::row append $files {*}$fields size 0 crc 0 link $source
        return
    }
    # The runtime reads these itself, inline and with zlib only.
    set startup [expr {$row == 0 && $name in {boot.tcl main.tcl}}]
    if {$kind eq "file" && !$startup && [file size $source] > $packing(largeSize)} {
        set i [cv::view size $files]
        cv::row append $files {*}$fields method $packing(method)
        set size [packLarge $source $files!$i]
        lappend packing(large) $files!$i
    } else {
        # Taken as they are: no expr or list form may touch them.
        if {$kind eq "data"} {
            set data $source
        } else {
            set data [readBytes $source]
        }
        set size [string length $data]
        lappend fields size $size crc [ovrinPayload::pieceCrc $data] \
                digest [ovrinPayload::pieceDigest $data]
        set key [sameKey file $size [dict get $fields digest]]
        if {$startup || $size == 0} {
            set packed [::ovrin::payload::packInline $data \
                    [expr {$packing(method) eq "zlib" ? $packing(level) : 9}]]
            incr packing(stored) [string length $packed]
            cv::row append $files {*}$fields contents $packed
        } elseif {[dict exists $packing(seen) $key]} {
            # The same bytes as a file packed before: the row points at
            # them in that file's block, as any reader takes it.
            lassign [dict get $packing(seen) $key] b offset
            cv::row append $files {*}$fields method $packing(method) \
                    block $b offset $offset
        } else {
            if {[string length $packing(block)] > 0 && [string length \
                    $packing(block)] + $size > $packing(blockSize)} {
                flushBlock
            }
            set b [expr {[cv::view size $tag.blocks] + 1}]
            set offset [string length $packing(block)]
            cv::row append $files {*}$fields method $packing(method) \
                    block $b offset $offset
            dict set packing(seen) $key [list $b $offset]
            append packing(block) $data
        }
        unset data
    }
    if {$packing(stored) > $maxPayload} {
        fail "payload too large: its datafile would pass 2 GB"
    }
    incr packing(done)
    incr packing(doneBytes) $size
    progress packing $packing(done) $packing(totalFiles) $packing(doneBytes) \
            $packing(totalBytes)
}

# Writes stored bytes to the data region at its end; bytes that are all
# zeros (raw runs of zeros) become a hole.  Returns their position.
proc ovrinPack::toRegion {packed} {
    variable packing
    set out $packing(out)
    set pos [tell $out]
    set n [string length $packed]
    if {[string equal $packed [ovrinPayload::zeros $n]]} {
        seek $out $n current
    } else {
        puts -nonewline $out $packed
    }
    incr packing(region) $n
    return $pos
}

# Packs the small files gathered so far as one block into the data region,
# with its blocks row (position absolute for now).
proc ovrinPack::flushBlock {} {
    variable packing
    set data $packing(block)
    if {$data eq ""} {
        return
    }
    set packing(block) ""
    set b [cv::view size $packing(tag).blocks]
    cv::row append $packing(tag).blocks method $packing(method) \
            size [string length $data] crc [ovrinPayload::pieceCrc $data] \
            digest [ovrinPayload::pieceDigest $data] pos 0 stored 0
    queuePiece $packing(tag).blocks!$b $data
}

# Packs the file at source into the data region, one chunk at a time; row
# is its file row, which gets the chunk table (positions absolute for now),
# its size, CRC-32 and digest.  Returns the size.
proc ovrinPack::packLarge {source row} {
    variable packing
    set method $packing(method)
    set level $packing(level)
    set f [open $source rb]
    set size 0
    set crc 0
    set stream [ovrin::digest stream]
    try {
        while {1} {
            set data [read $f $packing(chunkSize)]
            set n [string length $data]
            if {$n == 0} {
                break
            }
            set crc [zlib crc32 $data $crc]
            $stream put $data
            set k [cv::view size $row.chunks]
            set digest [ovrinPayload::pieceDigest $data]
            cv::row append $row.chunks pos 0 stored 0 size $n \
                    crc [ovrinPayload::pieceCrc $data] digest $digest
            set key [sameKey chunk $n $digest]
            if {[dict exists $packing(seen) $key]} {
                # A chunk like one packed before shares its stored bytes
                # (placed once that one is written).
                lappend packing(sameChunks) $row.chunks!$k [dict get $packing(seen) $key]
            } elseif {[string equal $data [ovrinPayload::zeros $n]]} {
                # Runs of zeros (sparse files) are common and alike.
                if {![info exists zero] || [lindex $zero 0] != $n} {
                    set zero [list $n [compress $method $data $level]]
                }
                queuePiece $row.chunks!$k $data [lindex $zero 1]
            } else {
                queuePiece $row.chunks!$k $data
            }
            if {![dict exists $packing(seen) $key]} {
                dict set packing(seen) $key $row.chunks!$k
            }
            incr size $n
            unset data
        }
        cv::set $row size $size crc $crc digest [$stream get]
    } finally {
        $stream close
        close $f
    }
    return $size
}

# The key under which a file in a block or a chunk (kind) of size bytes
# with digest is known to the pack: the same key means the same bytes.
proc ovrinPack::sameKey {kind size digest} {
    return $kind:$size:[binary encode hex $digest]
}

# Chunk and block positions become relative to the datafile's start, which
# follows the data region (ending at regionEnd).
proc ovrinPack::relocate {tag regionEnd} {
    variable packing
    foreach {path first} $packing(sameChunks) {
        lassign [cv::get $first pos stored] pos stored
        cv::set $path pos $pos stored $stored
    }
    foreach file $packing(large) {
        set n [cv::view size $file.chunks]
        for {set k 0} {$k < $n} {incr k} {
            cv::set $file.chunks!$k pos [expr {[cv::get $file.chunks!$k pos]
                    - $regionEnd}]
        }
    }
    set n [cv::view size $tag.blocks]
    for {set b 0} {$b < $n} {incr b} {
        cv::set $tag.blocks!$b pos [expr {[cv::get $tag.blocks!$b pos] - $regionEnd}]
    }
}

# The tree sums as the last info rows: treedigest, then treecrc (which
# covers treedigest too).
proc ovrinPack::sealTree {tag} {
    cv::row append $tag.info key treedigest value \
            [lindex [ovrinPayload::treeSums $tag] 1]
    cv::row append $tag.info key treecrc value [ovrinPayload::treeCrc $tag]
}

# The trailer to append, from the -trailer file ("" for none): the marker
# first, a skip marker over it last, so that the engine, which locates a
# datafile from the end of a file, steps over it too (cv::file open of the
# installer itself, cv::file end).
proc ovrinPack::makeTrailer {file} {
    variable marker
    variable scanWindow
    if {$file eq ""} {
        return ""
    }
    set trailer [readBytes $file]
    if {[string first $marker $trailer] != 0} {
        set trailer $marker$trailer
    }
    append trailer [binary format cucucucuI 0x80 0 0 0 [string length $trailer]]
    if {[string length $trailer] > $scanWindow} {
        fail "trailer too long: at most $scanWindow bytes with its\
                marker and closing skip marker"
    }
    return $trailer
}

# Writes the datafile and the trailer after the data region.  When bytes of
# the payload read as the trailer marker in the last bytes, which the boot
# searches for a trailer, a view saved after all others pushes them out of
# that range.
proc ovrinPack::writeInstaller {out regionEnd tag trailer temp} {
    variable marker
    variable scanWindow
    writeDatafile $out $regionEnd $tag $trailer
    if {![markerInPlace $temp [string length $trailer]]} {
        cv::view layout $tag.pad {bytes:B}
        cv::set $tag.pad!0 bytes [string repeat \0 $scanWindow]
        writeDatafile $out $regionEnd $tag $trailer
        if {![markerInPlace $temp [string length $trailer]]} {
            fail "the installer's last $scanWindow bytes hold the\
                    marker \"$marker\" where no trailer starts"
        }
    }
}

# --- the Tcl library ------------------------------------------------------------

# Default of -tcl-library: the library of the shell running this tool, else
# Debian's; "" when neither holds init.tcl.
proc ovrinPack::defaultLibrary {} {
    foreach dir [list [info library] /usr/share/tcltk/tcl8.6] {
        if {[file isfile [file join $dir init.tcl]]} {
            return $dir
        }
    }
    return ""
}

# The flags about the library: -no-tcl-library leaves it out (as does
# -tcl-library {}), for installers that run where Tcl is installed;
# -small-library packs the small variant.  Returns 1 when name was one.
proc ovrinPack::libraryFlag {optVar name} {
    upvar 1 $optVar opt
    switch -- $name {
        -no-tcl-library { set opt(-tcl-library) {} }
        -small-library  { set opt(-small-library) 1 }
        default         { return 0 }
    }
    return 1
}

# The small variant of the library's tree (scanTree's form): no time-zone
# data, no message catalogues, and of the encodings only those the boot and
# common system locales need.  utf-8 and iso8859-1 are also built into Tcl;
# their files are kept where the library has them.
proc ovrinPack::smallLibrary {tree} {
    set keep {ascii.enc cp1252.enc iso8859-1.enc utf-8.enc}
    set result {}
    foreach dir $tree {
        lassign $dir rel srcDir files
        if {[regexp {^lib/tcl8\.6/(tzdata|msgs)(/|$)} $rel]} {
            continue
        }
        if {$rel eq "lib/tcl8.6/encoding"} {
            set files [lmap file $files {
                if {[lindex $file 0] ni $keep} continue
                set file
            }]
        }
        lappend result [list $rel $srcDir $files]
    }
    return $result
}

# Writes the datafile and the trailer after the data region, which ends at
# regionEnd, over what a previous attempt wrote there.
proc ovrinPack::writeDatafile {out regionEnd tag trailer} {
    flush $out
    chan truncate $out $regionEnd
    seek $out $regionEnd
    cv::file save $tag $out
    puts -nonewline $out $trailer
    flush $out
}

# Checks -method and -level (filling in the method's default level) and the
# sizes.
proc ovrinPack::checkCompression {optVar} {
    upvar 1 $optVar opt
    switch -- $opt(-method) {
        zstd {
            if {[info commands ::zstd] eq ""} {
                fail "-method zstd: this shell has no zstd command"
            }
            set range {1 22 9}
        }
        zlib { set range {0 9 9} }
        raw  { set range {0 0 0} }
        default {
            usageError "bad -method \"$opt(-method)\": must be zstd, zlib or raw"
        }
    }
    lassign $range low high default
    if {$opt(-level) eq ""} {
        set opt(-level) $default
    }
    if {![string is integer -strict $opt(-level)]
            || $opt(-level) < $low || $opt(-level) > $high} {
        fail "bad -level: $opt(-level) (must be $low to $high with\
                -method $opt(-method))"
    }
    foreach name {-large-size -chunk-size -block-size} {
        if {![string is wide -strict $opt($name)] || $opt($name) < 1
                || ($name ne "-large-size" && $opt($name) > $ovrinPayload::maxPiece)} {
            fail "bad $name: $opt($name)"
        }
    }
}

proc ovrinPack::compress {method data level} {
    switch -- $method {
        zstd { set packed [zstd compress $data $level] }
        zlib { set packed [zlib compress $data $level] }
        raw  { return $data }
    }
    if {[string length $packed] >= [string length $data]} {
        return $data
    }
    return $packed
}

# The boot takes the first marker in the file's last bytes as the start of
# the trailer: it must be exactly there, or nowhere without one.
proc ovrinPack::markerInPlace {path trailerLength} {
    set f [open $path rb]
    try {
        expr {[::ovrin::payload::trailerAt $f] == [file size $path] - $trailerLength}
    } finally {
        close $f
    }
}

# --- reading an installer -------------------------------------------------------

# Finds the payload at the end of an installer (stepping over a trailer) and
# opens the storage tag over it, read in place from a mapping; its data
# region is read through a channel kept open until closeInstaller.
proc ovrinPack::loadInstaller {path tag} {
    set f [open $path rb]
    try {
        lassign [ovrinPayload::locate $path $f] start length
        if {[info commands ::tcl::OvrinMapDatafile] ne ""} {
            set loaded [catch {::tcl::OvrinMapDatafile $tag $path $start $length}]
        } else {
            cv::file open $tag
            seek $f $start
            set loaded [catch {cv::file load $tag $f}]
            if {$loaded} {
                cv::file close $tag
            }
        }
        if {$loaded} {
            fail "damaged payload in $path"
        }
    } on error {msg opts} {
        close $f
        return -options $opts $msg
    }
    ovrinPayload::attach $tag $path $f
}

proc ovrinPack::closeInstaller {tag} {
    variable ::ovrinPayload::region
    if {[info exists region($tag)]} {
        close [lindex $region($tag) 1]
    }
    ovrinPayload::detach $tag
    cv::file close $tag
}

# Loads an installer's payload and checks its tree: the checksum, names,
# parents.  Returns its entries.
proc ovrinPack::openChecked {path tag} {
    loadInstaller $path $tag
    if {[catch {
        ovrinPayload::checkTree $tag
        ovrinPayload::entries $tag
    } result opts]} {
        closeInstaller $tag
        return -options $opts $result
    }
    return $result
}

proc ovrinPack::listCmd {arguments} {
    if {[llength $arguments] != 1} {
        usageError "list needs INSTALLER"
    }
    set tag ovrinList[pid]
    set entries [openChecked [lindex $arguments 0] $tag]
    try {
        set seen [dict create]
        foreach entry $entries {
            lassign $entry kind path d r
            switch -- $kind {
                file {
                    lassign [cv::get $tag.dirs!$d.files!$r size crc] size crc
                    puts [format "%10d %10d %08x %s" $size \
                            [storedSize $tag $d $r $size seen] $crc $path]
                }
                link {
                    puts [format "%10s %10s %8s %s -> %s" link - - $path \
                            [cv::get $tag.dirs!$d.files!$r link]]
                }
            }
        }
    } finally {
        closeInstaller $tag
    }
}

# The bytes a file takes in the installer: its chunks, its share of its
# block, or its contents.  Bytes it shares with a file listed before (in
# seenVar, a dict of the block places and chunk positions listed) take
# none.
proc ovrinPack::storedSize {tag d r size seenVar} {
    upvar 1 $seenVar seen
    set row $tag.dirs!$d.files!$r
    lassign [cv::get $row block offset] block offset
    if {[string is integer -strict $block] && $block > 0
            && $block <= [cv::view size $tag.blocks]} {
        if {[dict exists $seen [list block $block $offset $size]]} {
            return 0
        }
        dict set seen [list block $block $offset $size] 1
        set b $tag.blocks![expr {$block - 1}]
        lassign [cv::get $b size stored] total stored
        if {![string is wide -strict $stored] || $stored <= 0} {
            set stored [cv::get $b -size data]
        }
        return [expr {$total ? round(double($stored) * $size / $total) : 0}]
    }
    set stored 0
    if {"chunks" in [ovrinPayload::fileProperties $tag]} {
        set n [cv::view size $row.chunks]
        for {set k 0} {$k < $n} {incr k} {
            lassign [cv::get $row.chunks!$k pos stored] pos chunkStored
            if {![dict exists $seen [list chunk $pos]]} {
                dict set seen [list chunk $pos] 1
                incr stored $chunkStored
            }
        }
        if {$n} {
            return $stored
        }
    }
    cv::get $row -size contents
}

proc ovrinPack::extractCmd {arguments} {
    # The payload's whole tree as it is: no manifest of an install.
    set options [dict create manifest 0]
    while {[string match -* [lindex $arguments 0]]} {
        set arguments [lassign $arguments name]
        switch -- $name {
            -allow-links { }
            -no-outside-links { dict set options links inside }
            -allow-unsafe-target { dict set options unsafe 1 }
            -no-verify   { dict set options verify 0 }
            default      { usageError "unknown option: $name" }
        }
    }
    if {[llength $arguments] != 2} {
        usageError "extract needs INSTALLER and TARGET-DIR"
    }
    lassign $arguments installer target
    startProgress 0
    set started [clock milliseconds]
    set tag ovrinExtract[pid]
    set entries [openChecked $installer $tag]
    try {
        set total 0
        set totalBytes 0
        foreach entry $entries {
            lassign $entry kind path d r
            if {$kind eq "file"} {
                incr total
                incr totalBytes [cv::get $tag.dirs!$d.files!$r size]
            }
        }
        set ::ovrinPack::done {0 0}
        dict set options progress [list apply {{total totalBytes rel size} {
            lassign $::ovrinPack::done files bytes
            incr files
            incr bytes $size
            set ::ovrinPack::done [list $files $bytes]
            ovrinPack::progress extracting $files $total $bytes $totalBytes
        }} $total $totalBytes]
        set counts [ovrinPayload::install $tag 0 $target $options]
    } on error {msg opts} {
        if {[lindex [dict get $opts -errorcode] 1] eq "CORRUPT"} {
            fail "corrupt file in payload: [join [lindex \
                    [dict get $opts -errorcode] 2] {, }]"
        }
        return -options $opts $msg
    } finally {
        closeInstaller $tag
    }
    set seconds [expr {([clock milliseconds] - $started) / 1000.0}]
    puts [format "extracted %d files, %d bytes in %.2f s -> %s" \
            [dict get $counts files] [dict get $counts bytes] $seconds $target]
}

# --- command line -----------------------------------------------------------------

proc ovrinPack::fail {msg} {
    return -code error -errorcode {OVRINPACK} $msg
}

proc ovrinPack::usageError {msg} {
    variable usage
    return -code error -errorcode {OVRINPACK} "$msg\n$usage"
}

proc ovrinPack::main {argv} {
    set arguments [lassign $argv command]
    switch -- $command {
        pack - list - extract - verify - keygen {
            ${command}Cmd $arguments
        }
        -h - -help - --help - help - "" {
            if {$command eq "" && ![llength $arguments]} {
                # Without arguments: the usage, as bad usage.
                usageError "a command is needed"
            }
            puts $ovrinPack::usage
        }
        --version - -version {
            set runtime [dict get [ovrin::fs system] version]
            puts "ovrin-pack $ovrinPack::version (ovrin runtime $runtime, Tcl [info patchlevel])"
        }
        default {
            usageError "unknown command \"$command\""
        }
    }
}

if {[catch {ovrinPack::main $argv} msg opts]} {
    if {[lrange [dict get $opts -errorcode] 0 1] eq {POSIX EPIPE}} {
        # The reader went away (list | head): nothing more to say.
        catch {close stdout}
        exit 0
    }
    # The tool's own errors and the file system's POSIX errors are the
    # user's to fix; anything else is a fault worth its trace.
    if {[lindex [dict get $opts -errorcode] 0] in {OVRINPACK OVRIN POSIX}} {
        puts stderr "ovrin-pack: $msg"
    } else {
        puts stderr "ovrin-pack: $msg\n[dict get $opts -errorinfo]"
    }
    exit 1
}
exit 0
