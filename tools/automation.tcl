# What installers need to run unattended, in scripts, CI and fleets: the
# exit statuses, the log, machine-readable events, answers and questions,
# and the checks of the machine made before any question.
#
# Packed by the packaging tool in front of the boot script, after
# tools/payload.tcl and tools/install.tcl, so that the standard installer
# and the authors' own main.tcl have the same code.  The authors' API lives
# in the namespace ovrin (docs/installers.md):
#
#   ovrin::mode ?text|unattended?        how questions are answered
#   ovrin::answers load FILE             key=value lines as answers
#   ovrin::answers save FILE             the answers given so far, replayable
#   ovrin::answer NAME ?VALUE?           one answer (set by the script)
#   ovrin::ask NAME PROMPT ?DEFAULT?     a text answer
#   ovrin::confirm NAME PROMPT ?DEFAULT? a yes/no answer, as 1 or 0
#   ovrin::status WORD                   the exit status of an outcome
#   ovrin::fail WORD MESSAGE ?PATH?      reports a failure and exits
#
# A question is answered from the answers (file or script) first; else, in
# text mode with a terminal on standard input, on the terminal; else by its
# default; else it ends the run with the status "unanswered" and a message
# that names the key that answers it.  Nothing here reads standard input
# unless it is a terminal and the mode is text.

namespace eval ovrin {
    # Outcome -> exit status, a stable table (docs/installers.md).
    variable statuses [dict create installed 0 failed 1 usage 2 preflight 3 \
            verify 4 unanswered 5 interrupted-int 130 interrupted-term 143]
    variable mode text
    # Answers by name, and the order they were given in.
    variable answers [dict create]
    # How a key is given on the command line where it is an option of the
    # installer's own (name -> option text), for the messages.
    variable optionNames [dict create]
}

namespace eval ovrinEvents {
    # Where JSON events go ("" for nowhere), the log's channel ("" for
    # none), and the start of the run.
    variable json ""
    variable log ""
    variable started [clock milliseconds]
    variable schema 1
}

# --- exit statuses and failures -----------------------------------------------

proc ovrin::status {word} {
    variable statuses
    if {![dict exists $statuses $word]} {
        return -code error -errorcode {OVRIN USAGE} "bad outcome \"$word\": must be\
                [join [dict keys $statuses] {, }]"
    }
    dict get $statuses $word
}

# Reports a failure (stderr, the log, an error and a done event) and exits
# with the status of word.  Every line of message is a line of its own on
# stderr, each with "error: ".
proc ovrin::fail {word message {path ""}} {
    set status [status $word]
    catch {flush stdout}
    foreach line [split $message \n] {
        catch {puts stderr "error: $line"}
    }
    ovrinEvents::emit error code $word status $status message $message path $path
    ovrinEvents::finish $status
    exit $status
}

# --- the log and the events -----------------------------------------------------

# Opens the log at path (appended to), or the event stream: "" for standard
# error, a descriptor number, or a path.
proc ovrinEvents::openLog {path} {
    variable log
    set log [open $path {WRONLY CREAT APPEND}]
    fconfigure $log -encoding utf-8 -buffering line
}

proc ovrinEvents::openJson {to} {
    variable json
    if {$to eq ""} {
        set json stderr
    } elseif {[string is digit -strict $to]} {
        set json [open /dev/fd/[scan $to %d] {WRONLY APPEND}]
    } else {
        set json [open $to {WRONLY CREAT TRUNC}]
    }
    fconfigure $json -encoding utf-8 -buffering line -translation lf
}

proc ovrinEvents::jsonEnabled {} {
    variable json
    expr {$json ne ""}
}

# One line in the log: seconds since the start, then the text.
proc ovrinEvents::log {text} {
    variable log
    variable started
    if {$log eq ""} {
        return
    }
    set at [format %.3f [expr {([clock milliseconds] - $started) / 1000.0}]]
    if {[catch {puts $log "[clock format [clock seconds] -format %Y-%m-%dT%H:%M:%SZ \
            -gmt 1] +$at $text"}]} {
        set log ""
    }
}

# A JSON string, every character that JSON cannot hold as it is escaped.
proc ovrinEvents::jsonString {text} {
    set map {\\ \\\\ \" \\\" \n \\n \r \\r \t \\t \b \\b \f \\f}
    set text [string map $map $text]
    if {[regexp {[\x00-\x1f\x7f]} $text]} {
        set out ""
        foreach ch [split $text ""] {
            if {[scan $ch %c] < 0x20 || $ch eq "\x7f"} {
                append out [format \\u%04x [scan $ch %c]]
            } else {
                append out $ch
            }
        }
        set text $out
    }
    return "\"$text\""
}

# A JSON value of the value of a field: numbers stay numbers (kind "n"),
# lists of strings become arrays ("a"), dicts of such fields objects ("o"),
# the rest strings.  kinds: field -> kind.
proc ovrinEvents::jsonValue {value kind} {
    switch -- $kind {
        n {
            if {[string is wide -strict $value] || [string is double -strict $value]} {
                return $value
            }
            return null
        }
        b { return [expr {$value ? "true" : "false"}] }
        a { return "\[[join [lmap v $value {jsonString $v}] ,]\]" }
        j { return $value }
        default {
            if {$value eq ""} {
                return null
            }
            return [jsonString $value]
        }
    }
}

# The kinds of the fields of the events (s: string, n: number, b: boolean,
# a: array of strings, j: JSON made by the caller).
proc ovrinEvents::kindOf {field} {
    switch -- $field {
        files - bytes - done - total - status - seconds - schema - paths - differ - unlisted {
            return n
        }
        dryrun { return b }
        create - replace - remove - keep { return a }
        space - scripts - checks { return j }
        default { return s }
    }
}

# Writes one event: {"event":NAME,"schema":1,FIELD:VALUE...}.
proc ovrinEvents::emit {name args} {
    variable json
    variable schema
    if {$json eq ""} {
        return
    }
    set parts [list "\"event\":[jsonString $name]" "\"schema\":$schema"]
    foreach {field value} $args {
        lappend parts "[jsonString $field]:[jsonValue $value [kindOf $field]]"
    }
    if {[catch {puts $json "{[join $parts ,]}"}]} {
        # A reader that went away ends the events, never the install.
        set json ""
    }
}

# The done event and the log's last line.
proc ovrinEvents::finish {status} {
    variable started
    variable finished
    if {[info exists finished]} {
        return
    }
    set finished 1
    set seconds [format %.3f [expr {([clock milliseconds] - $started) / 1000.0}]]
    emit done status $status seconds $seconds
    log "done: status $status after $seconds s"
}

# --- answers and questions --------------------------------------------------------

proc ovrin::mode {args} {
    variable mode
    if {[llength $args] > 1} {
        return -code error -errorcode {OVRIN USAGE} "wrong # args: should be \"ovrin::mode ?mode?\""
    }
    if {[llength $args]} {
        set new [lindex $args 0]
        if {$new ni {text unattended}} {
            return -code error -errorcode {OVRIN USAGE} \
                    "bad mode \"$new\": must be text or unattended"
        }
        set mode $new
    }
    return $mode
}

# Whether questions may be asked on the terminal: text mode and a terminal
# on standard input (only terminals have -mode on Unix).
proc ovrin::interactive {} {
    variable mode
    expr {$mode eq "text" && ![catch {fconfigure stdin -mode}]}
}

proc ovrin::answer {name args} {
    variable answers
    if {[llength $args] > 1} {
        return -code error -errorcode {OVRIN USAGE} \
                "wrong # args: should be \"ovrin::answer name ?value?\""
    }
    if {[llength $args]} {
        dict set answers $name [lindex $args 0]
    }
    if {![dict exists $answers $name]} {
        return -code error -errorcode [list OVRIN NOANSWER $name] "no answer for \"$name\""
    }
    dict get $answers $name
}

proc ovrin::answered {name} {
    variable answers
    dict exists $answers $name
}

proc ovrin::answers {subcommand file} {
    switch -- $subcommand {
        load { loadAnswers $file }
        save { saveAnswers $file }
        default {
            return -code error -errorcode {OVRIN USAGE} \
                    "bad subcommand \"$subcommand\": must be load or save"
        }
    }
}

# key=value lines; blank lines and lines starting with # are skipped.  Key
# and value lose the white space around them (a carriage return too).
# Returns the answers read, as a dict.
proc ovrin::parseAnswers {file} {
    set f [open $file r]
    try {
        fconfigure $f -encoding utf-8 -translation lf
        set data [read $f]
    } finally {
        close $f
    }
    set result [dict create]
    set n 0
    foreach line [split $data \n] {
        incr n
        set line [string trimright $line \r]
        if {[string trim $line] eq "" || [string index [string trimleft $line] 0] eq "#"} {
            continue
        }
        set eq [string first = $line]
        set key [string trim [string range $line 0 $eq-1]]
        if {$eq < 0 || $key eq ""} {
            return -code error -errorcode {OVRIN ANSWERFILE} \
                    "$file:$n: not a key=value line: $line"
        }
        dict set result $key [string trim [string range $line $eq+1 end]]
    }
    return $result
}

proc ovrin::loadAnswers {file} {
    variable answers
    set answers [dict merge $answers [parseAnswers $file]]
}

# Written beside file and renamed, so that a failure leaves no half file;
# mode 0600: answers may be private.
proc ovrin::saveAnswers {file} {
    variable answers
    set temp $file.part[pid]
    set f [open $temp {WRONLY CREAT EXCL} 0600]
    try {
        fconfigure $f -encoding utf-8 -translation lf
        puts $f "# answers of [file tail [info nameofexecutable]], for --optionfile"
        dict for {key value} $answers {
            if {[string first \n $value] >= 0} {
                return -code error -errorcode {OVRIN ANSWERFILE} \
                        "the answer for $key has a line break and cannot be saved"
            }
            puts $f $key=$value
        }
        close $f
        set f ""
        file rename -force $temp $file
    } on error {msg opts} {
        if {$f ne ""} {
            catch {close $f}
        }
        file delete -force $temp
        return -options $opts $msg
    }
}

# How a missing answer is given, for the message.
proc ovrin::howToAnswer {name} {
    variable optionNames
    set how "$name=... in an answer file (--optionfile FILE)"
    if {[dict exists $optionNames $name]} {
        set how "[dict get $optionNames $name], or $how"
    }
    return $how
}

# The answer to the question name: given, asked, or the default.
proc ovrin::ask {name prompt args} {
    if {[llength $args] > 1} {
        return -code error -errorcode {OVRIN USAGE} \
                "wrong # args: should be \"ovrin::ask name prompt ?default?\""
    }
    if {[answered $name]} {
        ovrinEvents::log "question $name: answered ([answer $name])"
        return [answer $name]
    }
    set hasDefault [llength $args]
    set default [lindex $args 0]
    if {[interactive]} {
        set shown "$prompt "
        if {$hasDefault} {
            set shown "$prompt \[$default\] "
        }
        catch {puts -nonewline $shown; flush stdout}
        if {[gets stdin line] >= 0} {
            set line [string trim $line]
            if {$line eq "" && $hasDefault} {
                set line $default
            }
            if {$line ne "" || $hasDefault} {
                ovrinEvents::log "question $name: asked"
                return [answer $name $line]
            }
        }
        catch {puts ""}
    } elseif {$hasDefault} {
        ovrinEvents::log "question $name: its default ($default)"
        return [answer $name $default]
    }
    fail unanswered "the question \"[string trimright $prompt { ?:}]\" has no\
            answer; give [howToAnswer $name]"
}

proc ovrin::boolean {name value} {
    if {![string is boolean -strict $value]} {
        fail usage "bad answer \"$value\" for $name: must be yes or no"
    }
    expr {$value ? 1 : 0}
}

proc ovrin::confirm {name prompt args} {
    if {[llength $args] > 1} {
        return -code error -errorcode {OVRIN USAGE} \
                "wrong # args: should be \"ovrin::confirm name prompt ?default?\""
    }
    if {[llength $args]} {
        set default [expr {[boolean $name [lindex $args 0]] ? "yes" : "no"}]
        set value [ask $name "$prompt \[yes/no\]" $default]
    } else {
        set value [ask $name "$prompt \[yes/no\]"]
    }
    # The answer as given is what a refusal names (no expr: 0x10 stays 0x10).
    if {[string match -nocase y* $value]} {
        set value yes
    } elseif {[string match -nocase n* $value]} {
        set value no
    }
    set yes [boolean $name $value]
    answer $name [expr {$yes ? "yes" : "no"}]
    return $yes
}

# --- checks of the machine --------------------------------------------------------

# Whether version a (dotted numbers) is at least b.
proc ovrinEvents::versionAtLeast {a b} {
    set x [split $a .]
    set y [split $b .]
    for {set i 0} {$i < max([llength $x], [llength $y])} {incr i} {
        set p [lindex $x $i]
        set q [lindex $y $i]
        scan $p %d p
        scan $q %d q
        if {![string is integer -strict $p]} { set p 0 }
        if {![string is integer -strict $q]} { set q 0 }
        if {$p != $q} {
            return [expr {$p > $q}]
        }
    }
    return 1
}

# The failures (one line each) of the runtime against the machine: system
# is what ovrin::fs system reports, machine the machine's architecture.
proc ovrinEvents::systemFailures {system machine} {
    set failures {}
    set arch [dict get $system arch]
    if {$machine ne $arch && !($arch eq "x86_64" && $machine eq "amd64")} {
        lappend failures "this installer runs on $arch machines; this one is $machine"
    }
    set floor [dict get $system glibc-floor]
    if {![versionAtLeast [dict get $system glibc] $floor]} {
        lappend failures "this installer needs glibc $floor or newer; this machine\
                has [dict get $system glibc]"
    }
    return $failures
}

# BYTES with an optional unit: k, M, G, T (powers of 1000) or KiB, MiB,
# GiB, TiB (powers of 1024); "" when it is none.
proc ovrinEvents::parseSize {text} {
    if {![regexp -nocase {^\s*(\d+)\s*(|b|k|kb|m|mb|g|gb|t|tb|kib|mib|gib|tib)\s*$} \
            $text -> number unit]} {
        return ""
    }
    set unit [string tolower $unit]
    set factor [dict get {"" 1 b 1 k 1000 kb 1000 m 1000000 mb 1000000 g 1000000000
        gb 1000000000 t 1000000000000 tb 1000000000000 kib 1024 mib 1048576
        gib 1073741824 tib 1099511627776} $unit]
    scan $number %lld number
    expr {wide($number) * $factor}
}

# Sizes as people read them: MB are 10^6 bytes.
proc ovrinEvents::human {bytes} {
    if {$bytes >= 1000000000} {
        return [format "%.1f GB" [expr {$bytes / 1e9}]]
    }
    if {$bytes >= 1000000} {
        return [format "%.1f MB" [expr {$bytes / 1e6}]]
    }
    format "%.1f kB" [expr {$bytes / 1e3}]
}
