# The wizard's rows of the benchmark table (sourced by run.tcl with -only
# gui): the size that -gui adds to the demo installer, and the time from
# the installer's start to its first page on screen under Xvfb, next to the
# same installer's start-up to --version (text) in the same run.

step "gui: the demo installer with -gui, size and time to the first page"
set guiMissing [lmap program {Xvfb xdotool} {
    if {[auto_execok $program] ne ""} continue
    set program
}]
set guiDemo [file join $work gui-demo.run]
set textDemo [file join $work text-demo.run]
set demoSrc [file join $top examples installer]
set pack [file join $top tools ovrin-pack.tcl]
exec $ovrinTclsh $pack pack -runtime $ovrin -quiet -title "ovrin gui bench" $demoSrc $textDemo 2>@ stderr
if {[catch {exec $ovrinTclsh $pack pack -runtime $ovrin -quiet -gui -title "ovrin gui bench" \
        $demoSrc $guiDemo 2>@ stderr} msg]} {
    note "gui: cannot pack with -gui ($msg): no gui rows"
} else {
    lappend lines [list gui.size_added "installer size with -gui less the text installer (demo)" MB \
        [expr {([file size $guiDemo] - [file size $textDemo]) / 1e6}] - ours<=1.2]
    if {[llength $guiMissing]} {
        note "gui: [join $guiMissing {, }] missing: no time to the first page"
    } else {
        for {set d [expr {600 + [pid] % 300}]} {[file exists /tmp/.X$d-lock]} {incr d} {}
        set xvfb [exec Xvfb :$d -screen 0 1024x768x24 -nolisten tcp >& /dev/null &]
        for {set i 0} {$i < 100 && ![file exists /tmp/.X11-unix/X$d]} {incr i} {after 50}
        set firstPage {}
        set version {}
        for {set r 0} {$r < max($reps, 7)} {incr r} {
            set target [file join $work gui-target-$r]
            set t0 [clock microseconds]
            set pid [exec env DISPLAY=:$d $guiDemo --target $target </dev/null >/dev/null 2>/dev/null &]
            # Polled: xdotool's own --sync waits in half seconds.
            while {[catch {exec env DISPLAY=:$d xdotool search --onlyvisible --name "ovrin gui bench"}]} {
                if {[clock microseconds] - $t0 > 10000000} {
                    error "gui: no window after 10 s"
                }
            }
            lappend firstPage [expr {[clock microseconds] - $t0}]
            catch {exec kill $pid}
            set t0 [clock microseconds]
            exec env -u DISPLAY $guiDemo --version >/dev/null
            lappend version [expr {[clock microseconds] - $t0}]
        }
        catch {exec kill $xvfb}
        lappend lines [list gui.first_page \
            "start to the wizard's first page on screen (Xvfb) vs --version of the same installer" ms \
            [expr {[median $firstPage] / 1000.0}] [expr {[median $version] / 1000.0}] ours<=300]
    }
}
