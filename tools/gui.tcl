# The wizard: the standard installer's graphical front end.
#
# Packed by the packaging tool's -gui as gui/wizard.tcl, beside Tk's shared
# library (gui/libtk8.6.so) and the part of its script library the wizard
# needs (gui/tk8.6), and sourced by tools/installer.tcl from the mount when
# it chooses this front end.  ovrinGui::start loads Tk from the payload's
# bytes (ovrin::tk::load, never the machine's Tk) or returns why it cannot;
# ovrinGui::run takes the user through the pages: welcome, licence, target,
# summary, progress, finish.
#
# The install is the text mode's: the same checks (preflight), the same
# transaction (ovrinPayload::prepare and install), the same post-install
# script (postInstall), and the pages follow the same events that
# --progress json writes (the wizard is a sink of ovrinEvents::emit).
# Questions of ovrin::ask and ovrin::confirm are dialogs; a failure is a
# dialog with the text mode's message.  Cancel during the progress closes
# the install session, which removes the work directory, so the target
# stays as it was.  Return activates the default button, Escape cancels.

namespace eval ovrinGui {
    # Whether the window is up.
    variable alive 0
    # While set, a failure (ovrin::fail) is an error of the step that the
    # wizard shows and lets the user try again, instead of the end.
    variable recoverable 0
    variable page ""
    variable pages {}
    # The install: state, byte counts and the time of the last repaint.
    variable installing 0
    variable cancelled 0
    variable done 0
    variable total 0
    variable lastPaint 0
    variable finished ""
    variable status 0
}

# --- starting Tk --------------------------------------------------------------------

# Loads Tk and makes the window; returns "" or why the wizard cannot start:
# no display, a missing X library (named), a glibc older than Tk needs, a
# display that does not answer.
proc ovrinGui::start {} {
    variable alive
    if {![info exists ::env(DISPLAY)] || $::env(DISPLAY) eq ""} {
        if {[info exists ::env(WAYLAND_DISPLAY)] && $::env(WAYLAND_DISPLAY) ne ""} {
            return "no X display: WAYLAND_DISPLAY is set but DISPLAY is not (no XWayland)"
        }
        return "no display (DISPLAY is not set)"
    }
    set need [ovrinPayload::infoValue exe guiglibc]
    set have [dict get [ovrin::fs system] glibc]
    if {$need ne "" && ![ovrinEvents::versionAtLeast $have $need]} {
        return "Tk needs glibc $need or newer; this machine has $have"
    }
    set dir [file join $::tcl::ovrinpath gui]
    if {[catch {
        set f [open [file join $dir libtk8.6.so] rb]
        try {
            set library [read $f]
        } finally {
            close $f
        }
    } msg]} {
        return "cannot read Tk from the installer: $msg"
    }
    # Tk reads its options from argv: the installer's own stay out of it.
    set argv $::argv
    set ::argv {}
    set ::tk_library [file join $dir tk8.6]
    set code [catch {
        load {} Ovrintk
        ovrin::tk::load $library
    } msg opts]
    set ::argv $argv
    unset library
    if {$code} {
        return [loadFailure $msg]
    }
    if {[catch {build} msg]} {
        catch {destroy .}
        return "the window cannot be made: $msg"
    }
    set alive 1
    return ""
}

# Why Tk did not load, in the user's terms.
proc ovrinGui::loadFailure {msg} {
    if {[regexp {([^ :/]+\.so[.0-9]*): cannot open shared object file} $msg -> lib]} {
        return "the X library $lib is missing (Tk needs libX11, libXft, fontconfig and libXss)"
    }
    if {[regexp {version `GLIBC_([0-9.]+)' not found} $msg -> version]} {
        return "Tk needs glibc $version or newer; this machine has\
                [dict get [ovrin::fs system] glibc]"
    }
    if {[regexp {couldn't connect to display "([^"]*)"} $msg -> display]} {
        return "the display $display does not answer"
    }
    return $msg
}

proc ovrinGui::up {} {
    variable alive
    return $alive
}

# --- the window ---------------------------------------------------------------------

proc ovrinGui::meta {key} {
    ovrinPayload::infoValue exe $key
}

proc ovrinGui::title {} {
    set title [meta title]
    expr {$title eq "" ? "Installer" : $title}
}

# The frame: a heading, the pages' place, the buttons Back, Next, Cancel.
# Sizes are in font units and points, so they follow tk scaling.
proc ovrinGui::build {} {
    foreach theme {clam alt default} {
        if {$theme in [ttk::style theme names]} {
            ttk::style theme use $theme
            break
        }
    }
    wm title . [title]
    wm protocol . WM_DELETE_WINDOW ovrinGui::cancel
    interp bgerror {} ovrinGui::backgroundError
    set bg [ttk::style lookup . -background]
    . configure -background $bg
    ttk::frame .top -padding {12p 10p}
    font create OvrinGuiTitle {*}[font actual TkHeadingFont] -size 14 -weight bold
    ttk::label .top.title -text [title] -font OvrinGuiTitle
    ttk::label .top.heading -text "" -font TkHeadingFont
    pack .top.title -anchor w
    pack .top.heading -anchor w
    ttk::separator .sep1
    ttk::frame .body -padding {12p 8p}
    ttk::separator .sep2
    ttk::frame .buttons -padding {12p 8p}
    ttk::button .buttons.back -text "< Back" -command {ovrinGui::step -1}
    ttk::button .buttons.next -text "Next >" -command {ovrinGui::step 1} -default active
    ttk::button .buttons.cancel -text "Cancel" -command ovrinGui::cancel
    pack .buttons.cancel .buttons.next .buttons.back -side right -padx {4p 0}
    pack .top -fill x
    pack .sep1 -fill x
    pack .buttons -side bottom -fill x
    pack .sep2 -side bottom -fill x
    pack .body -fill both -expand 1
    bind . <Return> {ovrinGui::pressDefault; break}
    bind . <KP_Enter> {ovrinGui::pressDefault; break}
    bind . <Escape> {ovrinGui::cancel; break}
    # At most 1024x768 whatever the scaling, centred where that fits.
    set w [expr {min(max([winfo pixels . 440p], 560), 1000)}]
    set h [expr {min(max([winfo pixels . 330p], 420), 740)}]
    set x [expr {max(([winfo screenwidth .] - $w) / 2, 0)}]
    set y [expr {max(([winfo screenheight .] - $h) / 2, 0)}]
    wm geometry . ${w}x${h}+$x+$y
    wm minsize . [expr {min($w, 480)}] [expr {min($h, 360)}]
}

proc ovrinGui::pressDefault {} {
    if {[.buttons.next instate !disabled]} {
        .buttons.next invoke
    }
}

# Shows page name (welcome licence target summary progress finish).
proc ovrinGui::show {name} {
    variable page
    foreach child [winfo children .body] {
        pack forget $child
    }
    set page $name
    pack .body.$name -fill both -expand 1
    .top.heading configure -text [dict get {welcome Welcome licence "Licence agreement"
        target "Where to install" summary "Ready to install" progress "Installing"
        finish "Finished"} $name]
    set first [expr {$name eq [lindex $ovrinGui::pages 0]}]
    .buttons.back state [expr {$first || $name in {progress finish} ? "disabled" : "!disabled"}]
    .buttons.next configure -text [expr {$name eq "summary" ? "Install" :
        ($name eq "finish" ? "Finish" : "Next >")}]
    .buttons.next state [expr {$name eq "progress" ? "disabled" : "!disabled"}]
    .buttons.cancel state [expr {$name eq "finish" ? "disabled" : "!disabled"}]
    if {$name eq "licence"} {
        licenceChanged
    }
    if {$name eq "target"} {
        targetChanged
    }
    set focus [dict get {welcome .buttons.next licence .body.licence.accept
        target .body.target.entry summary .buttons.next progress .buttons.cancel
        finish .buttons.next} $name]
    focus -force $focus
    update idletasks
    ovrinEvents::log "wizard: page $name"
}

# --- pages ------------------------------------------------------------------------

proc ovrinGui::makePages {entries} {
    variable pages
    variable total
    set total [::totalSize $entries]
    set pages welcome
    # welcome: title, version, size, signer; the author's image.
    set p [ttk::frame .body.welcome]
    set image [lindex [glob -nocomplain -directory [file join $::tcl::ovrinpath gui] \
            welcome.png welcome.gif] 0]
    if {$image ne "" && ![catch {image create photo ovrinGuiWelcome -file $image}]} {
        ttk::label $p.image -image ovrinGuiWelcome
        pack $p.image -side left -anchor n -padx {0 12p}
    }
    set lines [list "This installs [title] on this computer."]
    if {[meta version] ne ""} {
        lappend lines "Version: [meta version]"
    }
    lappend lines "Size: [::human $total] in [llength [::fileEntries $entries]] files"
    if {[::info exists ::ovrin::signer] && $::ovrin::signer ne ""} {
        lappend lines "Signed: [::signerText]"
    }
    lappend lines "" "Press Next to continue, or Cancel to quit."
    ttk::label $p.text -text [join $lines \n] -justify left -wraplength 300p
    pack $p.text -side left -anchor n -fill x -expand 1
    # licence: scrollable, read-only; the accept box enables Next.
    if {[meta licence] ne "" && !$::accept} {
        lappend pages licence
        set p [ttk::frame .body.licence]
        ttk::frame $p.box
        text $p.box.text -wrap word -height 10 -width 60 -relief flat \
                -yscrollcommand [list $p.box.scroll set] -font TkFixedFont
        ttk::scrollbar $p.box.scroll -command [list $p.box.text yview]
        $p.box.text insert end [meta licence]
        $p.box.text configure -state disabled
        pack $p.box.scroll -side right -fill y
        pack $p.box.text -side left -fill both -expand 1
        ttk::checkbutton $p.accept -text "I accept the licence" \
                -variable ::ovrinGui::accepted -command ovrinGui::licenceChanged
        set ::ovrinGui::accepted 0
        pack $p.accept -side bottom -anchor w -pady {6p 0}
        pack $p.box -fill both -expand 1
    }
    # target: entry, chooser, free space, for this user or all.
    lappend pages target
    set p [ttk::frame .body.target]
    ttk::label $p.label -text "Install into this directory:"
    ttk::entry $p.entry -textvariable ::ovrinGui::target -width 50
    ttk::button $p.browse -text "Browse..." -command ovrinGui::browse
    ttk::label $p.space -text "" -justify left
    grid $p.label - -sticky w -pady {0 4p}
    grid $p.entry $p.browse -sticky we
    grid columnconfigure $p 0 -weight 1
    set ::ovrinGui::target $::target
    set system [meta target]
    set user [meta usertarget]
    if {$system ne "" && $user ne ""} {
        ttk::radiobutton $p.user -text "For me only ([expandHome $user])" \
                -variable ::ovrinGui::scope -value user -command ovrinGui::scopeChanged
        ttk::radiobutton $p.system -text "For all users ($system)" \
                -variable ::ovrinGui::scope -value system -command ovrinGui::scopeChanged
        set ::ovrinGui::scope [expr {[ovrinPayload::isRoot] ? "system" : "user"}]
        if {![ovrinPayload::isRoot]} {
            $p.system configure -text "For all users ($system; needs root)"
            $p.system state disabled
        }
        grid $p.user - -sticky w -pady {8p 0}
        grid $p.system - -sticky w
    }
    grid $p.space - -sticky w -pady {8p 0}
    trace add variable ::ovrinGui::target write {apply {args {
        after cancel ovrinGui::targetChanged
        after 150 ovrinGui::targetChanged
    }}}
    # summary: what will be done.
    lappend pages summary
    ttk::frame .body.summary
    ttk::label .body.summary.text -text "" -justify left -wraplength 400p
    pack .body.summary.text -anchor nw
    # progress: the bar, the file, the bytes.
    lappend pages progress
    set p [ttk::frame .body.progress]
    ttk::progressbar $p.bar -mode determinate -maximum [expr {max($total, 1)}]
    ttk::label $p.file -text "" -width 60
    ttk::label $p.bytes -text ""
    pack $p.bar -fill x -pady {8p 6p}
    pack $p.file -anchor w
    pack $p.bytes -anchor w
    # finish: the outcome, the script's, the launch option.
    lappend pages finish
    set p [ttk::frame .body.finish]
    ttk::label $p.text -text "" -justify left -wraplength 400p
    pack $p.text -anchor nw
    set launch [meta launch]
    if {$launch ne ""} {
        ttk::checkbutton $p.launch -text "Start [file tail $launch] now" \
                -variable ::ovrinGui::launch
        set ::ovrinGui::launch 1
        pack $p.launch -anchor w -pady {10p 0}
    }
}

proc ovrinGui::expandHome {path} {
    if {[string match ~* $path] && [::info exists ::env(HOME)]} {
        return $::env(HOME)[string range $path 1 end]
    }
    return $path
}

proc ovrinGui::licenceChanged {} {
    variable page
    if {$page eq "licence"} {
        .buttons.next state [expr {$::ovrinGui::accepted ? "!disabled" : "disabled"}]
    }
}

proc ovrinGui::scopeChanged {} {
    set ::ovrinGui::target [expandHome [meta [expr {$::ovrinGui::scope eq "system" \
            ? "target" : "usertarget"}]]]
}

proc ovrinGui::browse {} {
    set start [::existingBase [file normalize [expandHome $::ovrinGui::target]]]
    set dir [tk_chooseDirectory -parent . -initialdir $start -mustexist 0 \
            -title "Where to install [title]"]
    if {$dir ne ""} {
        set ::ovrinGui::target $dir
    }
}

# Free space where the target would go; Next needs a target.
proc ovrinGui::targetChanged {} {
    variable page
    if {![winfo exists .body.target.space]} {
        return
    }
    set target [string trim $::ovrinGui::target]
    if {$target eq ""} {
        .body.target.space configure -text "Give a directory to install into."
        if {$page eq "target"} {
            .buttons.next state disabled
        }
        return
    }
    if {$page eq "target"} {
        .buttons.next state !disabled
    }
    set base [::existingBase [file normalize [expandHome $target]]]
    set text "Needed: [::human $::ovrinGui::total]"
    if {![catch {ovrin::fs free $base} free]} {
        append text ", free in $base: [::human $free]"
    }
    .body.target.space configure -text $text
}

# --- moving between pages -----------------------------------------------------------

proc ovrinGui::step {direction} {
    variable page
    variable pages
    set i [lsearch -exact $pages $page]
    if {$direction < 0} {
        if {$i > 0} {
            show [lindex $pages $i-1]
        }
        return
    }
    switch -- $page {
        licence {
            if {!$::ovrinGui::accepted} {
                return
            }
            set ::accept 1
            ovrin::answer accept yes
            ovrinEvents::log "licence accepted in the wizard"
        }
        target {
            if {![leaveTarget]} {
                return
            }
        }
        summary {
            install
            return
        }
        finish {
            finish
            return
        }
    }
    show [lindex $pages $i+1]
}

# The checks of the text mode on the chosen target; a failure is shown and
# the page stays, for another choice.
proc ovrinGui::leaveTarget {} {
    variable recoverable
    variable plan
    set target [string trim $::ovrinGui::target]
    set ::target [file normalize [expandHome $target]]
    .buttons.next state disabled
    . configure -cursor watch
    update idletasks
    set recoverable 1
    set code [catch {
        ::preflight $::ovrinGui::entries
        if {[catch {ovrinPayload::prepare exe $::ovrinGui::root $::target \
                $::ovrinGui::options} plan opts]} {
            ::installFailure $plan $opts
        }
        # The author's questions come once, after the target.
        if {![::info exists ::ovrinGui::asked]} {
            ::askQuestions
            set ::ovrinGui::asked 1
        }
    } msg opts]
    set recoverable 0
    . configure -cursor ""
    .buttons.next state !disabled
    if {$code} {
        if {[lrange [dict get $opts -errorcode] 0 1] ne {OVRIN FAILED}} {
            dialogError $msg
        }
        return 0
    }
    set counts [dict get $plan counts]
    set lines [list "Target: $::target ([expr {[dict get $plan existing] ? \
            "exists; only the installer's paths change" : "new"}])" \
            "Files: [dict get $counts files] ([::human [dict get $counts bytes]]),\
            directories: [dict get $counts dirs], links: [dict get $counts links]"]
    if {[meta licence] ne ""} {
        lappend lines "Licence: accepted"
    }
    dict for {key value} $ovrin::answers {
        # The author's questions; the options are the installer's own.
        if {![dict exists $::optionTable $key]} {
            lappend lines "$key: $value"
        }
    }
    set script [meta postinstall]
    if {$script ne "" && !$::noexec} {
        lappend lines "Afterwards: runs $script"
    }
    lappend lines "" "Press Install to start."
    .body.summary.text configure -text [join $lines \n]
    return 1
}

# --- the install --------------------------------------------------------------------

# The events the wizard follows (the same that --progress json writes).
proc ovrinGui::event {name fields} {
    variable installing
    variable done
    variable total
    variable lastPaint
    if {!$installing || ![winfo exists .body.progress]} {
        return
    }
    switch -- $name {
        file {
            .body.progress.file configure -text [dict get $fields path]
            # Test-only: a pause after each file (milliseconds, the window
            # live meanwhile), so that a test can cancel a small install.
            if {[::info exists ::env(OVRIN_TEST_GUI_FILE_DELAY)]
                    && [string is integer -strict $::env(OVRIN_TEST_GUI_FILE_DELAY)]} {
                after $::env(OVRIN_TEST_GUI_FILE_DELAY) {set ::ovrinGui::tick 1}
                vwait ::ovrinGui::tick
            }
        }
        progress {
            set done [dict get $fields done]
            .body.progress.bar configure -value $done
            .body.progress.bytes configure -text "[::human $done] of [::human $total]"
        }
        default {
            return
        }
    }
    # Painting and the buttons (Cancel) at most 25 times a second.
    set now [clock milliseconds]
    if {$now - $lastPaint >= 40} {
        set lastPaint $now
        update
    }
}

proc ovrinGui::install {} {
    variable installing
    variable cancelled
    variable plan
    variable status
    show progress
    ::saveOptions
    set counts [dict get $plan counts]
    ovrinEvents::emit start title [meta title] version [meta version] \
            files [dict get $counts files] bytes [dict get $counts bytes] \
            target $::target dryrun 0
    ::progressStart [dict get $counts bytes]
    .body.progress.bytes configure -text "[::human 0] of [::human [dict get $counts bytes]]"
    # The window shows the progress; the terminal keeps quiet.
    set ::progress(bar) 0
    set installing 1
    update
    # The desktop entries an upgrade replaces, as the text mode keeps them.
    set outside [ovrinDesktop::exported $::target]
    set code [catch {ovrinPayload::install exe $::ovrinGui::root $::target \
            $::ovrinGui::options $plan} counts opts]
    set installing 0
    .body.progress.bar configure -value [.body.progress.bar cget -maximum]
    if {$cancelled} {
        ovrinEvents::log "cancelled in the wizard; nothing installed"
        ovrinEvents::emit error code failed status [ovrin::status failed] \
                message "cancelled; nothing was installed"
        set status [ovrin::status failed]
        finishPage "The install was cancelled. Nothing was installed;\
                $::target is as it was."
        return
    }
    if {$code} {
        # The text mode's message; after it the run ends.
        variable recoverable 0
        ::installFailure $counts $opts
        return
    }
    set lines [list "[title] is installed: [dict get $counts files] files\
            ([::human [dict get $counts bytes]]) in $::target."]
    # An upgrade's kept configuration files, and the desktop entries.
    ::ovrinUpgrade::afterInstall $::target $outside
    lappend lines {*}[::ovrinUpgrade::keptMessages]
    ::say "installed [dict get $counts files] files ([::human [dict get $counts bytes]])\
            into $::target"
    set script [meta postinstall]
    if {$script ne "" && !$::noexec} {
        .body.progress.file configure -text "Running $script ..."
        update
        variable recoverable 1
        set failed [catch {::postInstall} msg opts]
        set recoverable 0
        if {$failed} {
            set status [ovrin::status failed]
            lappend lines "" "The setup script $script failed:" $msg
        } else {
            lappend lines "" "The setup script $script finished."
        }
    }
    finishPage [join $lines \n]
}

proc ovrinGui::finishPage {text} {
    variable status
    .body.finish.text configure -text $text
    if {$status != 0 && [winfo exists .body.finish.launch]} {
        pack forget .body.finish.launch
        set ::ovrinGui::launch 0
    }
    show finish
}

# Finish: the launch the user kept, then the end.
proc ovrinGui::finish {} {
    variable status
    variable finished
    set launch [meta launch]
    if {$status == 0 && $launch ne "" && $::ovrinGui::launch} {
        set path [file join $::target $launch]
        if {[catch {exec -- $path </dev/null >/dev/null 2>/dev/null &} msg]} {
            dialogError "cannot start $path: $msg"
        } else {
            ovrinEvents::log "started $path"
        }
    }
    set finished done
}

# Cancel and Escape: asked first; during the install it stops it and
# undoes what was written.
proc ovrinGui::cancel {} {
    variable page
    variable installing
    variable cancelled
    variable finished
    if {$page eq "finish"} {
        finish
        return
    }
    if {$cancelled || [.buttons.cancel instate disabled]} {
        return
    }
    set question [expr {$installing ? "Stop the install? What was written is removed and\
            the target stays as it was." : "Quit the installer? Nothing has been installed."}]
    dialogShown cancel
    set answer [tk_messageBox -parent . -icon question -type yesno -default no \
            -title [title] -message $question]
    if {$answer ne "yes"} {
        return
    }
    if {!$installing} {
        set finished cancelled
        return
    }
    set cancelled 1
    .buttons.cancel state disabled
    .body.progress.file configure -text "Cancelling ..."
    # The session's close stops the extract; the install's own clean-up
    # removes the work directory when it returns.
    if {$ovrinPayload::session ne ""} {
        catch {$ovrinPayload::session close}
        set ovrinPayload::session ""
    }
}

# --- dialogs ------------------------------------------------------------------------

# The log's line for a dialog (kind: ask confirm cancel error), once it is
# up: a message box shows itself after this returns.
proc ovrinGui::dialogShown {kind} {
    after 100 [list ovrinEvents::log "wizard: dialog $kind"]
}

# An error of a button's or key's script: logged with its trace and shown.
proc ovrinGui::backgroundError {msg opts} {
    ovrinEvents::log "wizard: error: [dict get $opts -errorinfo]"
    catch {dialogError $msg}
}

proc ovrinGui::dialogError {message} {
    dialogShown error
    tk_messageBox -parent . -icon error -type ok -title [title] -message $message
}

# ovrin::fail in the wizard: the message in a dialog; where the user may try
# again, an error of the step (OVRIN FAILED) rather than the end.
proc ovrinGui::failed {word message path} {
    variable recoverable
    variable alive
    if {!$alive} {
        return
    }
    dialogError $message
    # A damaged installer installs nowhere: that ends the run.
    if {$recoverable && $word ne "verify"} {
        ovrinEvents::log "wizard: $message"
        return -level 2 -code error -errorcode [list OVRIN FAILED $word] $message
    }
    set alive 0
    catch {destroy .}
}

# A question with an entry: 1 and the answer in resultVar, or 0 when
# cancelled.
proc ovrinGui::ask {prompt hasDefault default resultVar} {
    upvar 1 $resultVar result
    set w .ask
    catch {destroy $w}
    toplevel $w -borderwidth 1 -relief solid
    wm title $w [title]
    wm transient $w .
    set bg [ttk::style lookup . -background]
    $w configure -background $bg
    ttk::frame $w.f -padding 12p
    ttk::label $w.f.prompt -text $prompt -wraplength 300p -justify left
    ttk::entry $w.f.entry -textvariable ::ovrinGui::answerText -width 40
    set ::ovrinGui::answerText [expr {$hasDefault ? $default : ""}]
    ttk::frame $w.f.buttons
    ttk::button $w.f.buttons.ok -text OK -default active \
            -command {set ::ovrinGui::answerDone ok}
    ttk::button $w.f.buttons.cancel -text Cancel -command {set ::ovrinGui::answerDone cancel}
    pack $w.f.buttons.cancel $w.f.buttons.ok -side right -padx {4p 0}
    pack $w.f.prompt -anchor w
    pack $w.f.entry -fill x -pady 6p
    pack $w.f.buttons -fill x
    pack $w.f -fill both -expand 1
    bind $w <Return> {.ask.f.buttons.ok invoke; break}
    bind $w <Escape> {.ask.f.buttons.cancel invoke; break}
    wm protocol $w WM_DELETE_WINDOW {set ::ovrinGui::answerDone cancel}
    placeOver $w
    dialogShown ask
    $w.f.entry selection range 0 end
    focus -force $w.f.entry
    catch {grab $w}
    while 1 {
        set ::ovrinGui::answerDone ""
        vwait ::ovrinGui::answerDone
        set result [string trim $::ovrinGui::answerText]
        if {$::ovrinGui::answerDone ne "ok" || $result ne "" || $hasDefault} {
            break
        }
    }
    catch {grab release $w}
    destroy $w
    if {$result eq "" && $hasDefault} {
        set result $default
    }
    expr {$::ovrinGui::answerDone eq "ok"}
}

proc ovrinGui::placeOver {w} {
    update idletasks
    set x [expr {[winfo rootx .] + max(([winfo width .] - [winfo reqwidth $w]) / 2, 0)}]
    set y [expr {[winfo rooty .] + max(([winfo height .] - [winfo reqheight $w]) / 3, 0)}]
    wm geometry $w +$x+$y
}

# A yes/no question: 1 for yes.
proc ovrinGui::confirm {prompt default} {
    dialogShown confirm
    set answer [tk_messageBox -parent . -icon question -type yesno \
            -default $default -title [title] -message $prompt]
    expr {$answer eq "yes"}
}

# --- the run ------------------------------------------------------------------------

# The wizard over the install of entries (below directory row root): the
# pages until Finish or Cancel, then the end with the install's status.
proc ovrinGui::run {entries root} {
    variable finished
    variable status
    set ::ovrinGui::entries $entries
    set ::ovrinGui::root $root
    set ::ovrinGui::options [dict create verify $::verify links $::links \
            owners $::keepOwner unsafe $::allowUnsafe progress ::progressAdvance]
    lappend ovrinEvents::sinks ovrinGui::event
    makePages $entries
    show welcome
    set finished ""
    vwait ::ovrinGui::finished
    set ovrinGui::alive 0
    catch {destroy .}
    if {$finished eq "cancelled"} {
        ovrin::fail failed "cancelled; nothing was installed"
    }
    if {$status != 0} {
        ovrinEvents::finish $status
        exit $status
    }
}
