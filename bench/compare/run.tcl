# Driver of the side-by-side comparison: ours against SQLite (engine and
# binding), a plain tclsh (start-up, zlib) and the physical limits (memcpy,
# cat), all measured in one run.  Every figure is the median of several
# repetitions.  Writes table.txt, results.csv and chart.png into the output
# directory and prints the table.
#
#   ovrin-tclsh run.tcl ?-build DIR? ?-out DIR? ?-reps N? ?-quick?
#                       ?-only engine,binding,runtime,tree,gui? ?-nopack?
#
# -quick shrinks the data (engine 100k rows, binding 10k rows, installers up
# to 10 MB instead of 1 GB, zlib 5 MB) for a fast check of the harness itself; its figures
# are not the targets' figures.  -nopack builds the installers with cv::
# directly instead of tools/ovrin-pack.tcl.

load {} Cv4tcl
catch {load {} zlib}

set here [file dirname [file normalize [info script]]]
set top [file dirname [file dirname $here]]
array set opt [list -build [file join $top build] -out "" -reps 5 -quick 0 \
                   -only engine,binding,runtime,tree,gui -nopack 0]
for {set i 0} {$i < [llength $argv]} {incr i} {
    set a [lindex $argv $i]
    switch -- $a {
        -quick - -nopack {set opt($a) 1}
        -build - -out - -reps - -only {set opt($a) [lindex $argv [incr i]]}
        default {
            puts stderr "usage: run.tcl ?-build DIR? ?-out DIR? ?-reps N? ?-quick? ?-only engine,binding,runtime,tree,gui? ?-nopack?"
            exit 2
        }
    }
}
set build [file normalize $opt(-build)]
if {$opt(-out) eq ""} {set opt(-out) [file join $build bench-results]}
set out [file normalize $opt(-out)]
set work [file join $out work]
file delete -force $work
file mkdir $work
set reps $opt(-reps)
set only [split $opt(-only) ,]

set ovrin [file join $build runtime ovrin]
set ovrinTclsh [file join $build runtime ovrin-tclsh]
set compareEngine [file join $build bench compare compare_engine]
set plainTclsh [auto_execok tclsh8.6]
if {$plainTclsh eq ""} {set plainTclsh [auto_execok tclsh]}

if {$opt(-quick)} {
    set engineRows 100000
    set bindingRows 10000
    set payloads {1KB 1024 10MB 10485760}
    set zlibBytes 5000000
} else {
    set engineRows 1000000
    set bindingRows 100000
    set payloads {1KB 1024 10MB 10485760 100MB 104857600 1GB 1073741824}
    set zlibBytes 50000000
}

# Lines of the table: key op unit ours peer target (ours/peer "-" if absent).
set lines {}
# Notes printed under the table.
set notes {}

proc note {text} {
    lappend ::notes $text
    puts stderr "note: $text"
}

proc step {text} {
    puts stderr "[clock format [clock seconds] -format %T] $text"
}

proc readTsv {path} {
    set f [open $path r]
    set data [read -nonewline $f]
    close $f
    foreach line [split $data \n] {
        if {$line ne ""} {
            lappend ::lines [split $line \t]
        }
    }
}

source [file join $here median.tcl]

proc fmt {v} {
    if {![string is double -strict $v]} {return $v}
    set a [expr {abs($v)}]
    if {$a >= 100} {return [format %.0f $v]}
    if {$a >= 10} {return [format %.1f $v]}
    if {$a >= 1} {return [format %.2f $v]}
    return [format %.3g $v]
}

# --- engine and binding: separate programs -----------------------------------

if {"engine" in $only} {
    step "engine: ours vs SQLite C API, $engineRows rows, $reps repetitions"
    set tsv [file join $work engine.tsv]
    if {[catch {exec $compareEngine $work $tsv --repetitions=$reps --rows=$engineRows \
                    >@ stderr 2>@ stderr} msg]} {
        puts stderr "compare_engine failed: $msg"
        exit 1
    }
    readTsv $tsv
}

if {"binding" in $only} {
    step "binding: cv:: vs SQLite Tcl binding, $bindingRows rows, $reps repetitions"
    set tsv [file join $work binding.tsv]
    if {[catch {exec $ovrinTclsh [file join $here binding.tcl] $work $tsv $reps $bindingRows \
                    >@ stderr 2>@ stderr} msg]} {
        puts stderr "binding.tcl failed: $msg"
        exit 1
    }
    readTsv $tsv
}

# --- runtime: installers, start-up, zlib ----------------------------------------

# A payload built here with cv:: when the packaging tool is not usable: the
# dirs/files layout that the boot sequence reads, and a boot.tcl that runs
# main.tcl straight from the storage (no file system mount).
proc fallbackInstaller {src installer} {
    set df $installer.payload
    file delete $df
    cv::file open pay $df -nocommit
    cv::view layout pay.dirs {name parent:I {files {name size:I mtime:L contents:B}}}
    cv::row append pay.dirs name "" parent -1
    set boot {uplevel #0 [cv::get exe.dirs!0.files![cv::select exe.dirs!0.files name main.tcl] contents]}
    cv::row append pay.dirs!0.files name boot.tcl size [string length $boot] mtime 0 contents $boot
    foreach path [glob -directory $src -type f *] {
        set f [open $path rb]
        set data [read $f]
        close $f
        cv::row append pay.dirs!0.files name [file tail $path] size [string length $data] \
            mtime [file mtime $path] contents $data
    }
    cv::file commit pay
    cv::file close pay
    file copy -force $::ovrin $installer
    set o [open $installer ab]
    set i [open $df rb]
    fcopy $i $o
    close $i
    close $o
    file delete $df
    file attributes $installer -permissions 0755
}

# Writes n pseudo-random (incompressible) bytes to path.
proc randomFile {path n} {
    exec head -c $n /dev/urandom > $path
}

# Microseconds from launch to the first line of the script, and the
# resident memory (KB) there: the script prints [clock microseconds] first,
# then its VmRSS.
proc startupAndRss {cmd} {
    set t0 [clock microseconds]
    set out [string trim [exec {*}$cmd]]
    lassign $out stamp rss
    # A script that is not ours (makeself's) prints the stamp only.
    if {![string is wide -strict $stamp] || !($rss eq "" || [string is wide -strict $rss])} {
        error "unexpected output of $cmd: [string range $out 0 200]"
    }
    list [expr {$stamp - $t0}] $rss
}
proc startup {cmd} {
    lindex [startupAndRss $cmd] 0
}

proc timedExec {cmd} {
    set t0 [clock microseconds]
    exec {*}$cmd
    expr {[clock microseconds] - $t0}
}

# Peak resident memory (KB) and microseconds of a command, through GNU
# time: {us kb}, kb "-" without it.
proc peakRss {cmd} {
    set t0 [clock microseconds]
    if {![file executable /usr/bin/time]} {
        exec {*}$cmd >/dev/null
        return [list [expr {[clock microseconds] - $t0}] -]
    }
    set err [file join $::work time.err]
    # What the command says on stderr (makeself's notes) is not an error.
    exec /usr/bin/time -o $err -f %M {*}$cmd >/dev/null 2>/dev/null
    set us [expr {[clock microseconds] - $t0}]
    set f [open $err]
    set kb [lindex [split [string trim [read $f]] \n] end]
    close $f
    list $us $kb
}

# The rows of a real tree (at least 200 MB: copies of /usr/lib/python3*,
# /usr/share/doc and /usr/share/locale) against makeself with zstd, gzip and
# xz, tar | tar and cp -a, every column measured in this run: installer
# size, pack time, install time, peak RSS (mapped pages included) of the
# installs and of packing; install time against thread count (plotted to
# threads.png); reading one small file from the mounted payload; and the
# peak RSS of extracting the largest installer's payload.
proc treeRows {bigInstaller} {
    global work lines reps ovrin ovrinTclsh top out
    set makeself [auto_execok makeself]
    set pack [file join $top tools ovrin-pack.tcl]
    set tree [file join $work realtree]
    file delete -force $tree
    file mkdir $tree
    set from {}
    foreach dir [list {*}[lsort [glob -nocomplain /usr/lib/python3*]] /usr/share/doc \
            /usr/share/locale] {
        if {[file isdirectory $dir] && [file type $dir] eq "directory"} {
            file mkdir $tree[file dirname $dir]
            exec cp -a $dir $tree[file dirname $dir]/
            lappend from $dir
        }
    }
    set files [llength [split [string trim [exec find $tree -type f]] \n]]
    set bytes [lindex [exec du -sb $tree] 0]
    step "tree: [join $from {, }]: $files files, [format %.1f [expr {$bytes / 1e6}]] MB"
    if {$bytes < 200e6} {
        note "the tree has only [format %.1f [expr {$bytes / 1e6}]] MB (the targets are for 200 MB or more)"
    }
    note "tree: $files files, [format %.1f [expr {$bytes / 1e6}]] MB from [join $from {, }]"
    set n [expr {min($reps, 3)}]
    set target [file join $work realtree-out]
    set ms {{list} {expr {[median $list] / 1000.0}}}
    set mb {{path} {expr {[file size $path] / 1e6}}}

    # Packing: once each (the slow peers take minutes).
    set inst [file join $work realtree.run]
    lassign [peakRss [list $ovrinTclsh $pack pack -runtime $ovrin -quiet $tree $inst]] \
            packUs packKb
    # The smallest options measured (docs/payload-compression.md).
    set smallest {-level 19 -block-size 8388608 -chunk-size 8388608}
    set small [file join $work realtree-19.run]
    lassign [peakRss [list $ovrinTclsh $pack pack -runtime $ovrin -quiet {*}$smallest $tree \
            $small]] smallUs smallKb
    set peers {}
    if {$makeself ne ""} {
        set peers {zstd gzip xz}
    } else {
        note "makeself is not installed (tools/install-deps.sh --bench): its columns are empty"
    }
    foreach method $peers {
        set mk [file join $work realtree-$method.run]
        file delete -force $mk
        lassign [peakRss [list {*}$makeself --quiet --nox11 --$method $tree $mk realtree true]] \
                us kb
        set peer(pack,$method) $us
    }

    # Installs, the median of n.
    array set t {}
    for {set r 0} {$r < $n} {incr r} {
        file delete -force $target
        lassign [peakRss [list $inst --quiet --allow-links --target $target]] us kb
        lappend t(install) $us
        lappend t(rss) $kb
        foreach method $peers {
            file delete -force $target
            lassign [peakRss [list [file join $work realtree-$method.run] --quiet --noexec \
                    --nox11 --target $target]] us kb
            lappend t(install,$method) $us
            lappend t(rss,$method) $kb
        }
        file delete -force $target
        file mkdir $target
        lassign [peakRss [list sh -c {tar -C "$1" -cf - . | tar -C "$2" -xf -} sh $tree \
                $target]] us kb
        lappend t(install,tar) $us
        lappend t(rss,tar) $kb
        file delete -force $target
        lassign [peakRss [list cp -a $tree $target]] us kb
        lappend t(install,cp) $us
        lappend t(rss,cp) $kb
    }
    file delete -force $target
    # The installed product's lifecycle: verify (digests on all cores)
    # against one sha256sum over the same files, and uninstall against
    # rm -rf of the same tree, each on a fresh install.
    for {set r 0} {$r < $n} {incr r} {
        file delete -force $target
        exec $inst --quiet --allow-links --target $target
        lappend t(verify) [lindex [peakRss [list $inst --verify-installed --quiet \
                --target $target]] 0]
        lappend t(verify,sha256sum) [lindex [peakRss [list sh -c \
                {find "$1" -path "$1/.ovrin" -prune -o -type f -print0 | xargs -0 -P 1 sha256sum >/dev/null} \
                sh $target]] 0]
        lappend t(uninstall) [lindex [peakRss [list $inst --uninstall --quiet \
                --target $target]] 0]
        file delete -force $target
        exec $inst --quiet --allow-links --target $target
        lappend t(uninstall,rm) [lindex [peakRss [list rm -rf $target]] 0]
    }
    file delete -force $target
    # An upgrade with 1 % of the files changed against a fresh install of
    # the same version: two versions of the tree (the second a linked copy
    # with every hundredth file rewritten), packed as one product.
    set tree2 [file join $work realtree-v2]
    file delete -force $tree2
    exec cp -al $tree $tree2
    set all [lsort [split [string trim [exec find $tree2 -type f]] \n]]
    set changed 0
    for {set i 0} {$i < [llength $all]} {incr i 100} {
        set path [lindex $all $i]
        set f [open $path rb]
        set data [read $f]
        close $f
        file delete $path
        set f [open $path wb]
        puts -nonewline $f "$data changed"
        close $f
        incr changed
    }
    set up1 [file join $work realtree-up1.run]
    set up2 [file join $work realtree-up2.run]
    exec $ovrinTclsh $pack pack -runtime $ovrin -quiet -name bench.tree -version 1 $tree $up1
    exec $ovrinTclsh $pack pack -runtime $ovrin -quiet -name bench.tree -version 2 $tree2 $up2
    for {set r 0} {$r < $n} {incr r} {
        file delete -force $target
        lappend t(fresh) [lindex [peakRss [list $up2 --quiet --allow-links --target $target]] 0]
        file delete -force $target
        exec $up1 --quiet --allow-links --target $target
        lappend t(upgrade) [lindex [peakRss [list $up2 --quiet --allow-links --target $target]] 0]
    }
    # One more upgrade, untimed, with the log: its steps' times go to the
    # notes, so that a slow row says where the time went.
    file delete -force $target
    exec $up1 --quiet --allow-links --target $target
    set log [file join $work realtree-upgrade.log]
    file delete $log
    exec $up2 --quiet --allow-links --target $target --log $log
    set f [open $log r]
    set steps {}
    foreach line [split [read $f] \n] {
        if {[regexp {(upgrade: .*| in [0-9]+ ms)$} $line -> what]
                && ![string match "*installed usr*" $line]} {
            lappend steps [string trim [regsub {^\S+ \S+ } $line ""]]
        }
    }
    close $f
    note "upgrade steps: [join $steps {; }]"
    file delete -force $target $tree2 $up1 $up2 $log
    note "upgrade: $changed of [llength $all] files changed between the versions"
    set zstd [expr {$makeself ne ""}]
    set peerOf {{key method} {
        upvar 1 t t peer peer work work ms ms mb mb
        switch -- $key {
            size {return [apply $mb [file join $work realtree-$method.run]]}
            pack {return [expr {$peer(pack,$method) / 1000.0}]}
            install {return [apply $ms $t(install,$method)]}
            rss {return [median $t(rss,$method)]}
        }
    }}
    foreach method $peers {
        lappend lines [list tree.size_$method "installer of the tree vs makeself --$method" MB \
            [apply $mb $inst] [apply $peerOf size $method] \
            [expr {$method eq "zstd" ? "ratio<=1" : "-"}]]
    }
    if {"xz" in $peers} {
        lappend lines [list tree.size_smallest "installer of the tree, $smallest vs makeself --xz" \
            MB [apply $mb $small] [apply $peerOf size xz] ratio<=1.1]
    }
    foreach method $peers {
        lappend lines [list tree.pack_$method "pack the tree vs makeself --$method" ms \
            [expr {$packUs / 1000.0}] [apply $peerOf pack $method] \
            [expr {$method eq "zstd" ? "ratio<=1" : "-"}]]
    }
    lappend lines [list tree.pack_19 "pack the tree, $smallest" ms [expr {$smallUs / 1000.0}] - -]
    foreach method $peers {
        lappend lines [list tree.install_$method "install the tree vs makeself --$method" ms \
            [apply $ms $t(install)] [apply $peerOf install $method] \
            [expr {$method eq "zstd" ? "ratio<=0.8" : "-"}]]
    }
    lappend lines [list tree.install_tar "install the tree vs tar | tar" ms \
        [apply $ms $t(install)] [apply $ms $t(install,tar)] ratio<=1.5]
    lappend lines [list tree.install_cp "install the tree vs cp -a" ms \
        [apply $ms $t(install)] [apply $ms $t(install,cp)] -]
    lappend lines [list tree.verify "verify the installed tree vs sha256sum over its files" ms \
        [apply $ms $t(verify)] [apply $ms $t(verify,sha256sum)] ratio<=1]
    lappend lines [list tree.uninstall "uninstall the installed tree vs rm -rf" ms \
        [apply $ms $t(uninstall)] [apply $ms $t(uninstall,rm)] ratio<=1.5]
    lappend lines [list tree.upgrade "upgrade of the tree, 1 % of its files changed, vs a fresh install" \
        ms [apply $ms $t(upgrade)] [apply $ms $t(fresh)] ratio<=0.2]
    foreach method $peers {
        lappend lines [list tree.rss_$method "peak RSS installing the tree vs makeself --$method" \
            KB [median $t(rss)] [apply $peerOf rss $method] \
            [expr {$method eq "zstd" ? "ours<=65536" : "-"}]]
    }
    lappend lines [list tree.rss_tar "peak RSS installing the tree vs tar | tar" KB \
        [median $t(rss)] [median $t(rss,tar)] ours<=65536]
    # The same tree signed: only start-up checks the signature.
    set signKey [file join $work tree.key]
    if {![catch {exec $ovrinTclsh $pack keygen -W -f -p [file join $work tree.pub] \
            -s $signKey 2>@ stderr}]} {
        set signedInst [file join $work realtree-signed.run]
        exec $ovrinTclsh $pack pack -runtime $ovrin -quiet -sign $signKey $tree $signedInst \
                2>@ stderr
        set list {}
        for {set r 0} {$r < $n} {incr r} {
            file delete -force $target
            lappend list [lindex [peakRss [list $signedInst --quiet --allow-links \
                    --target $target]] 0]
        }
        file delete -force $target $signedInst
        set unsignedMs [apply $ms $t(install)]
        lappend lines [list tree.install_signed "install the tree, signed installer vs unsigned" \
            ms [apply $ms $list] $unsignedMs ours<=[format %.4g [expr {1.1 * $unsignedMs}]]]
    }
    lappend lines [list tree.pack_rss "peak RSS packing the tree" KB $packKb - ours<=262144]
    lappend lines [list tree.pack_rss_19 "peak RSS packing the tree, $smallest" KB $smallKb - \
        ours<=262144]
    # The tables alone, as a pack holds them while it runs: 6,000 directory
    # rows of 6 file rows each in the payload's layout, in an in-memory
    # storage, no file bytes.
    set tables [file join $work pack-tables.tcl]
    set f [open $tables w]
    puts $f {
        load {} Cv4tcl
        lassign $argv n m payloadTcl
        source $payloadTcl
        cv::file open t
        cv::view layout t.dirs $ovrinPayload::layout
        set digest [string repeat \x01 32]
        for {set d 0} {$d < $n} {incr d} {
            cv::row append t.dirs name dir$d parent 0 mode 493 mtime 1700000000 \
                    uid 0 gid 0
            for {set i 0} {$i < $m} {incr i} {
                cv::row append t.dirs!$d.files name file$i.py mode 420 \
                        mtime 1700000000 uid 0 gid 0 size 1234 crc 99 \
                        digest $digest method zstd block 1 offset 100
            }
        }
        cv::file close t
    }
    close $f
    lassign [peakRss [list $ovrinTclsh $tables 6000 6 [file join $top tools payload.tcl]]] \
            tablesUs tablesKb
    file delete $tables
    lappend lines [list tree.pack_tables_rss \
        "peak RSS of the pack tables of 6,000 directories of 6 files" KB $tablesKb - -]
    lappend lines [list tree.payload "payload of the tree (installer less runtime)" MB \
        [expr {([file size $inst] - [file size $ovrin]) / 1e6}] - -]

    # Install time against the thread count.
    set cores [exec nproc]
    set counts [lsort -integer -unique [list 1 2 4 $cores]]
    set dat [file join $work threads.dat]
    set f [open $dat w]
    foreach threads $counts {
        set list {}
        set kbs {}
        for {set r 0} {$r < $n} {incr r} {
            file delete -force $target
            lassign [peakRss [list env OVRIN_THREADS=$threads $inst --quiet --allow-links \
                    --target $target]] us kb
            lappend list $us
            lappend kbs $kb
        }
        set m [apply $ms $list]
        puts $f "$threads $m"
        lappend lines [list tree.install_threads_$threads \
            "install the tree with $threads thread(s) vs tar | tar" ms $m \
            [apply $ms $t(install,tar)] -]
        # The memory bound holds for any thread count.
        lappend lines [list tree.rss_threads_$threads \
            "peak RSS installing the tree with $threads thread(s)" KB [median $kbs] - \
            ours<=65536]
    }
    close $f
    file delete -force $target
    set gp [file join $work threads.gp]
    set f [open $gp w]
    puts $f [string map [list @OUT@ [file join $out threads.png] @DAT@ $dat] {
set terminal pngcairo size 800,500 font ",10" noenhanced
set output "@OUT@"
set title "install of the tree: time against thread count (median)"
set xlabel "threads"
set ylabel "ms"
set yrange [0:*]
set grid
plot "@DAT@" using 1:2 with linespoints pt 7 lw 2 title "ovrin"
}]
    close $f
    if {[catch {exec gnuplot $gp 2>@ stderr} msg]} {
        note "gnuplot failed on the thread plot: $msg"
    }

    # One small file read from the mounted payload, by a script run as the
    # installer's main.tcl: in name order (the first of a block starts
    # unpacking it, the others continue from the block kept), then in a
    # random order (each read may unpack a block as far as its file).
    set reader [file join $work mountread.tcl]
    set f [open $reader w]
    puts $f {
        proc timeReads {files} {
            set times {}
            foreach path $files {
                set t0 [clock microseconds]
                set c [open $path rb]
                read $c
                close $c
                lappend times [expr {[clock microseconds] - $t0}]
            }
            set times [lsort -integer $times]
            list [llength $times] [lindex $times [expr {[llength $times] / 2}]] \
                    [lindex $times end]
        }
        set files [lsort [glob -nocomplain -directory [info nameofexecutable]/files/usr/lib/python3.11 -types f *.py]]
        set inOrder [timeReads [lrange $files 0 199]]
        expr {srand(7)}
        set shuffled [lmap path $files {list [expr {rand()}] $path}]
        set shuffled [lmap pair [lsort -real -index 0 $shuffled] {lindex $pair 1}]
        puts [list {*}$inOrder {*}[timeReads [lrange $shuffled 0 199]]]
    }
    close $f
    set readInst [file join $work mountread.run]
    set count 0
    if {[catch {
        exec $ovrinTclsh $pack pack -runtime $ovrin -quiet -main $reader $tree $readInst 2>@ stderr
        lassign [exec $readInst] count median worst rcount rmedian rworst
    } msg]} {
        note "reading from the mounted payload failed: $msg"
    }
    if {$count > 0} {
        lappend lines [list tree.mount_read "read one small file from the mounted payload (median of $count)" \
            ms [expr {$median / 1000.0}] - ours<=2]
        lappend lines [list tree.mount_read_worst "read one small file from the mounted payload (slowest of $count)" \
            ms [expr {$worst / 1000.0}] - ours<=2]
        lappend lines [list tree.mount_read_random "read one small file from the mounted payload, random order (median of $rcount)" \
            ms [expr {$rmedian / 1000.0}] - ours<=2]
        lappend lines [list tree.mount_read_random_worst "read one small file from the mounted payload, random order (slowest of $rcount)" \
            ms [expr {$rworst / 1000.0}] - ours<=2]
    } else {
        note "no small files to read from the mounted payload"
    }

    if {$bigInstaller ne ""} {
        set target [file join $work big-out]
        file delete -force $target
        lassign [peakRss [list $ovrinTclsh $pack extract $bigInstaller $target]] us kb
        file delete -force $target
        lappend lines [list tree.rss_big "peak RSS extracting the largest installer's payload" KB \
            $kb - ours<=65536]
    }
    file delete -force $tree
}

if {"runtime" in $only} {
    set pack [file join $top tools ovrin-pack.tcl]
    set firstLine {set t [clock microseconds]
set f [open /proc/self/status]
regexp {VmRSS:\s+(\d+)} [read $f] -> rss
close $f
puts "$t $rss"
exit 0
}
    set f [open [file join $work first.tcl] w]
    puts -nonewline $f $firstLine
    close $f
    set usedFallback 0
    set installers {}
    # The same installers signed (with an unprotected key made here), when
    # the packing tool builds them: the signature check reads the runtime
    # and the datafile, not the data region, so start-up stays flat.
    set signed {}
    set signKey [file join $work bench.key]
    if {[file exists $pack] && !$opt(-nopack) && [catch {exec $::ovrinTclsh $pack keygen -W -f \
            -p [file join $work bench.pub] -s $signKey 2>@ stderr} msg]} {
        note "no signing key ($msg): no rows of signed installers"
        set signKey ""
    }
    foreach {label bytes} $payloads {
        step "runtime: building the installer with $label of files"
        set src [file join $work tree-$label]
        file mkdir $src
        set f [open [file join $src main.tcl] w]
        puts -nonewline $f $firstLine
        close $f
        randomFile [file join $src data.bin] $bytes
        set inst [file join $work installer-$label]
        set ok 0
        if {$opt(-nopack)} {
            if {!$usedFallback} {note "-nopack: installers are built with cv:: directly"}
        } elseif {[file exists $pack] && !$usedFallback} {
            if {[catch {exec $::ovrinTclsh $pack pack -runtime $ovrin -level 1 -quiet \
                            -title "bench $label" $src $inst 2>@ stderr} msg]} {
                note "the packaging tool failed ($msg); installers are built with cv:: directly"
            } elseif {[catch {startup [list $inst]} msg]} {
                note "an installer of the packaging tool did not start ($msg); installers are built with cv:: directly"
            } else {
                set ok 1
                if {$signKey ne "" && [catch {exec $::ovrinTclsh $pack pack -runtime $ovrin \
                        -level 1 -quiet -title "bench $label" -sign $signKey $src $inst.signed \
                        2>@ stderr} msg]} {
                    note "signing the $label installer failed ($msg)"
                } elseif {$signKey ne ""} {
                    lappend signed $label $inst.signed
                }
            }
        } elseif {!$usedFallback} {
            note "no packaging tool in tools/; installers are built with cv:: directly"
        }
        if {!$ok} {
            set usedFallback 1
            fallbackInstaller $src $inst
            if {[catch {startup [list $inst]} msg]} {
                puts stderr "the installer $inst does not start: $msg"
                exit 1
            }
        }
        file delete -force $src
        lappend installers $label $inst
    }
    if {!$usedFallback} {
        note "installers built by tools/ovrin-pack.tcl (-level 1); boot.tcl mounts the payload with vfs"
    }

    step "runtime: start-up, $reps repetitions"
    array set st {}
    for {set r 0} {$r < $reps} {incr r} {
        lappend st(tclsh) [startup [list $plainTclsh [file join $work first.tcl]]]
        foreach {label inst} $installers {
            lassign [startupAndRss [list $inst]] us rss
            lappend st($label) $us
            lappend rssKb($label) $rss
        }
        foreach {label inst} $signed {
            lappend st(signed,$label) [startup [list $inst]]
        }
        lappend st(cat) [timedExec [list cat [lindex $installers end] > /dev/null]]
    }
    set tclshMs [expr {[median $st(tclsh)] / 1000.0}]
    # The payload is read in place: start-up and memory at the largest size
    # stay at the smallest one's (within 20% and 5 MB).
    set firstLabel [lindex $installers 0]
    set firstMs [expr {[median $st($firstLabel)] / 1000.0}]
    set firstRss [expr {[median $rssKb($firstLabel)] / 1024.0}]
    foreach {label inst} $installers {
        set ms [expr {[median $st($label)] / 1000.0}]
        set size [format %.1f [expr {[file size $inst] / 1e6}]]
        set target -
        if {$label eq [lindex $installers end-1] && $label ne $firstLabel} {
            set target ours<=[format %.4g [expr {1.2 * $firstMs}]]
        }
        lappend lines [list runtime.start_$label \
            "start-up to main.tcl, $label of files ($size MB installer) vs tclsh" \
            ms $ms $tclshMs $target]
    }
    foreach {label inst} $signed {
        lappend lines [list runtime.start_signed_$label \
            "start-up to main.tcl, signed installer, $label of files vs unsigned" \
            ms [expr {[median $st(signed,$label)] / 1000.0}] \
            [expr {[median $st($label)] / 1000.0}] \
            ours<=[format %.4g [expr {1.2 * [median $st($label)] / 1000.0}]]]
    }
    foreach {label inst} $installers {
        set mb [expr {[median $rssKb($label)] / 1024.0}]
        set target -
        if {$label ne $firstLabel} {
            set target ours<=[format %.4g [expr {$firstRss + 5}]]
        }
        lappend lines [list runtime.rss_$label \
            "RSS at main.tcl, $label of files vs $firstLabel of files" \
            MB $mb $firstRss $target]
    }
    set lastLabel [lindex $installers end-1]
    lappend lines [list runtime.cat "limit: cat $lastLabel installer > /dev/null" ms \
        [expr {[median $st(cat)] / 1000.0}] - -]

    # Installers with nothing to do: what the runtime and Tcl's library cost
    # in bytes and start-up, next to makeself (a shell-script archive)
    # packing the same one-line script.
    step "runtime: installer sizes and start-up, runtime only and with the library, vs makeself"
    set makeself [auto_execok makeself]
    if {$makeself eq ""} {
        note "makeself is not installed: the size and start-up rows have no peer"
    }
    set mkDir [file join $work makeself-src]
    file mkdir $mkDir
    set f [open [file join $mkDir main.sh] w]
    puts $f "#!/bin/sh\ndate +%s%6N"
    close $f
    file attributes [file join $mkDir main.sh] -permissions 0755
    set mkInst [file join $work makeself.run]
    set mkSize -
    if {$makeself ne ""} {
        exec {*}$makeself --quiet --nox11 $mkDir $mkInst "bench" ./main.sh 2>@ stderr
        set mkSize [expr {[file size $mkInst] / 1e6}]
    }
    set variants {none {-no-tcl-library} full {} small {-small-library}}
    set emptyInst {}
    foreach {variant options} $variants {
        foreach {kind script} [list empty "" oneline $firstLine] {
            set src [file join $work $kind-$variant]
            file mkdir $src
            set f [open [file join $src main.tcl] w]
            puts -nonewline $f $script
            close $f
            set inst [file join $work $kind-$variant.run]
            exec $::ovrinTclsh $pack pack -runtime $ovrin -quiet {*}$options $src $inst 2>@ stderr
            dict set emptyInst $kind,$variant $inst
        }
    }
    foreach {label options} {full {} small {-small-library}} {
        set inst [file join $work demo-$label.run]
        exec $::ovrinTclsh $pack pack -runtime $ovrin -quiet {*}$options \
                [file join $top examples installer] $inst 2>@ stderr
        dict set emptyInst demo,$label $inst
    }
    array set es {}
    for {set r 0} {$r < $reps} {incr r} {
        foreach {variant options} $variants {
            lappend es($variant) [startup [list [dict get $emptyInst oneline,$variant]]]
        }
        if {$makeself ne ""} {
            lappend es(makeself) [startup [list $mkInst --quiet --nox11]]
        }
    }
    set mkMs -
    if {$makeself ne ""} {
        set mkMs [expr {[median $es(makeself)] / 1000.0}]
    }
    set what {none "runtime only" full "with Tcl's library" small "with the small library"}
    foreach {variant options} $variants {
        lappend lines [list runtime.size_$variant \
            "installer size, empty main.tcl, [dict get $what $variant] vs makeself" MB \
            [expr {[file size [dict get $emptyInst empty,$variant]] / 1e6}] $mkSize \
            [expr {$variant eq "none" ? "ours<=2.6" : "-"}]]
    }
    foreach {label target} {full ours<=3.2 small ours<=2.9} {
        lappend lines [list runtime.size_demo_$label \
            "demo installer size, [dict get $what $label]" MB \
            [expr {[file size [dict get $emptyInst demo,$label]] / 1e6}] - $target]
    }
    foreach {variant options} $variants {
        lappend lines [list runtime.start_empty_$variant \
            "start-up to main.tcl, [dict get $what $variant] vs makeself" ms \
            [expr {[median $es($variant)] / 1000.0}] $mkMs -]
    }
    lappend lines [list runtime.size_runtime "runtime executable (stripped)" MB \
        [expr {[file size $ovrin] / 1e6}] - ours<=2.6]

    # A real tree of a few thousand files: pack time, installer size,
    # install time and peak memory against makeself with gzip and with zstd.
    set bigInstaller [lindex $installers end]

    step "runtime: zlib compress/decompress of [expr {$zlibBytes / 1000000}] MB"
    set zdata [file join $work zlib.data]
    # Text-like data that compresses to about three quarters.
    exec head -c [expr {$zlibBytes * 3 / 4}] /dev/urandom | base64 -w 76 > $zdata
    set zscript [file join $work zlib.tcl]
    set f [open $zscript w]
    puts $f {
        catch {load {} zlib}
        lassign $argv path reps
        set f [open $path rb]
        set data [read $f]
        close $f
        set c {}
        set d {}
        for {set r 0} {$r < $reps} {incr r} {
            set t0 [clock microseconds]
            set z [zlib compress $data]
            set t1 [clock microseconds]
            set back [zlib decompress $z]
            set t2 [clock microseconds]
            if {$back ne $data} {error "round trip differs"}
            lappend c [expr {$t1 - $t0}]
            lappend d [expr {$t2 - $t1}]
        }
        puts [list $c $d [string length $z] [package present zlib]]
    }
    close $f
    lassign [exec $ovrinTclsh $zscript $zdata $reps] oc od oz over
    lassign [exec $plainTclsh $zscript $zdata $reps] pc pd pz pver
    if {$over eq $pver} {
        note "zlib: both shells ran the same zlib command (version $over)"
    }
    set mb [expr {$zlibBytes / 1000000}]
    lappend lines [list runtime.zlib_compress "zlib compress $mb MB vs tclsh8.6 built-in" ms \
        [expr {[median $oc] / 1000.0}] [expr {[median $pc] / 1000.0}] 0.9<=ratio<=1.1]
    lappend lines [list runtime.zlib_decompress "zlib decompress $mb MB vs tclsh8.6 built-in" ms \
        [expr {[median $od] / 1000.0}] [expr {[median $pd] / 1000.0}] 0.9<=ratio<=1.1]
    if {$oz != $pz} {
        note "zlib: compressed sizes differ ($oz vs $pz bytes)"
    }
}

if {"tree" in $only} {
    if {![info exists bigInstaller]} {
        set bigInstaller ""
    }
    treeRows $bigInstaller
}

if {"gui" in $only} {
    source [file join $here gui.tcl]
}

# --- the table ---------------------------------------------------------------------

# "met", "MISSED" or "-" for a line, by its target.
proc verdict {ours peer ratio target} {
    if {[regexp {^ratio<=([0-9.eE+-]+)$} $target -> x]} {
        if {$ratio eq "-"} {return -}
        return [expr {$ratio <= $x ? "met" : "MISSED"}]
    }
    if {[regexp {^ours<=([0-9.eE+-]+)$} $target -> x]} {
        if {$ours eq "-"} {return -}
        return [expr {$ours <= $x ? "met" : "MISSED"}]
    }
    if {[regexp {^([0-9.eE+-]+)<=ratio<=([0-9.eE+-]+)$} $target -> lo hi]} {
        if {$ratio eq "-"} {return -}
        return [expr {$ratio >= $lo && $ratio <= $hi ? "met" : "MISSED"}]
    }
    return -
}

set rows {}
foreach line $lines {
    lassign $line key op unit ours peer target
    set ratio -
    if {[string is double -strict $ours] && [string is double -strict $peer] && $peer > 0} {
        set ratio [format %.4g [expr {double($ours) / $peer}]]
    }
    lappend rows [list $key $op $unit $ours $peer $ratio $target [verdict $ours $peer $ratio $target]]
}

set head {operation unit ours peer ours/peer target verdict}
set widths {}
foreach h $head {lappend widths [string length $h]}
set shown {}
foreach r $rows {
    lassign $r key op unit ours peer ratio target verdict
    set cells [list $op $unit [fmt $ours] [fmt $peer] [fmt $ratio] $target $verdict]
    lappend shown $cells
    set w {}
    foreach c $cells cw $widths {lappend w [expr {max($cw, [string length $c])}]}
    set widths $w
}
set text ""
set sep ""
foreach w $widths {append sep [string repeat - $w] "  "}
set sep [string trimright $sep]
proc rowText {cells widths} {
    set s ""
    set i 0
    foreach c $cells w $widths {
        # Text left, numbers right.
        if {$i < 2 || $i > 4} {
            append s [format "%-*s  " $w $c]
        } else {
            append s [format "%*s  " $w $c]
        }
        incr i
    }
    string trimright $s
}
append text [rowText $head $widths] \n $sep \n
foreach cells $shown {append text [rowText $cells $widths] \n}
append text \n "Median of $reps repetitions; ours/peer below 1 means ours is faster (smaller).\n"
set sqliteVersion ?
foreach d {/usr/lib/tcltk /usr/lib/tcltk/x86_64-linux-gnu} {
    if {$d ni $auto_path} {lappend auto_path $d}
}
catch {set sqliteVersion [package require sqlite3]}
append text "Peer: SQLite $sqliteVersion C API and Tcl binding\
             (synchronous=FULL, one transaction per batch), tclsh8.6, makeself; limits: memcpy and cat.\n"
foreach n $notes {append text "Note: $n\n"}
if {$opt(-quick)} {append text "QUICK RUN: reduced sizes, not the target figures.\n"}

set f [open [file join $out table.txt] w]
puts -nonewline $f $text
close $f

proc csvField {v} {
    if {[regexp {[",\n]} $v]} {
        return "\"[string map {\" \"\"} $v]\""
    }
    return $v
}
set f [open [file join $out results.csv] w]
puts $f "key,operation,unit,ours,peer,ratio,target,verdict"
foreach r $rows {
    set fields {}
    foreach v $r {lappend fields [csvField $v]}
    puts $f [join $fields ,]
}
close $f

# --- the chart: ours/peer per operation on a log scale, target marked ----------

set dat [file join $work chart.dat]
set f [open $dat w]
set n 0
foreach r $rows {
    lassign $r key op unit ours peer ratio target verdict
    if {$ratio eq "-" || $ratio <= 0} continue
    set color [expr {$verdict eq "MISSED" ? 2 : ($verdict eq "met" ? 1 : 3)}]
    set goal NaN
    if {[regexp {ratio<=([0-9.eE+-]+)$} $target -> x]} {set goal $x}
    if {[regexp {^ours<=([0-9.eE+-]+)$} $target -> x] && $peer > 0} {
        set goal [expr {$x / double($peer)}]
    }
    puts $f [format {"%s" %g %d %s} $key $ratio $color $goal]
    incr n
}
close $f
set gp [file join $work chart.gp]
set f [open $gp w]
puts $f [string map [list @OUT@ [file join $out chart.png] @DAT@ $dat @N@ $n] {
set terminal pngcairo size 1400,800 font ",10" noenhanced
set output "@OUT@"
set title "ovrin vs peer: time (or size) ratio ours/peer, log scale; below 1 = ours better"
set logscale y
set yrange [0.01:*]
set xrange [-0.7:@N@-0.3]
set grid ytics
set style fill solid 0.8 border -1
set boxwidth 0.7
set xtics rotate by -40 left nomirror
set bmargin 10
set key top left
set linetype 1 lc rgb "#2e8b57"
set linetype 2 lc rgb "#cc3333"
set linetype 3 lc rgb "#7f7f7f"
plot "@DAT@" using 0:2:3:xtic(1) with boxes lc variable title "ours/peer (green met, red missed)", \
     "@DAT@" using 0:4 with points pt 9 ps 2 lc rgb "black" title "target (at most)", \
     1 with lines dt 2 lc rgb "black" title "parity"
}]
close $f
if {[catch {exec gnuplot $gp 2>@ stderr} msg]} {
    note "gnuplot failed: $msg"
}

puts -nonewline $text
puts "Written: [file join $out table.txt], [file join $out results.csv], [file join $out chart.png]\
        (and threads.png with the tree's rows)"
file delete -force $work
