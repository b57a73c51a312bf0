# Grammar of the random cv:: command fuzzer (cmdfuzz.tcl).
#
# Each rule maps a symbol to its alternatives; an alternative is a text in
# which <symbol> stands for an expansion of that symbol.  A few symbols are
# filled in by the fuzzer itself from its state instead:
#   <obj>   a live view object (or a bogus name)      <chan>  an open memo channel
#   <int>   a number from the edges of every range     <small> 0 .. 9
#   <text>  a short or long text, bytes included       <tmpfile> a datafile path
# Sizes and row numbers stay either small or beyond the engine's limits: a
# request in between would allocate gigabytes, which proves nothing.
set grammar {
    command {
        {cv::get <cursor>} {cv::get <cursor> <prop>} {cv::get <cursor> -size <prop> <prop>}
        {cv::set <cursor> <prop> <value>} {cv::set <cursor> <prop> <value> <prop> <value>}
        {cv::set <cursor> <prop>} {cv::set <tview>!<small> <prop> <value>}
        {cv::row append <tview> <prop> <value>} {cv::row append <tview>!<small>.s <prop> <value>}
        {cv::row append <path> <prop> <value>} {cv::row append <path> [list <prop> <value>]}
        {cv::row insert <cursor>} {cv::row insert <cursor> <count>} {cv::row insert <cursor> <count> <cursor>}
        {cv::row delete <cursor>} {cv::row delete <cursor> <count>}
        {cv::row replace <cursor>} {cv::row replace <cursor> <cursor>} {cv::row create <prop> <value>}
        {cv::cursor create cur <path> <row>} {cv::cursor position cur} {cv::cursor position cur <row>}
        {cv::cursor incr cur} {cv::cursor incr cur <int>}
        {cv::view layout <tview> <layout>} {cv::view layout <tview>} {cv::view delete <tview>}
        {cv::view size <path>} {cv::view size <path> <count>} {cv::view properties <path>}
        {cv::view info <path>} {cv::view locate <path> <value>} {cv::view locate <path> -force <value>}
        {cv::view restrict <path> <row> <row> <row>} {cv::view open <path>} {cv::view new}
        {cv::select <path>} {cv::select <path> <selopts>} {cv::select <path> <selopts> <selopts>}
        {cv::loop c <path> <loopbody>} {cv::loop c <path> <bounds> <loopbody>}
        {cv::channel <cursor> <prop> <chmode>}
        {cv::file views <tag>} {cv::file space <tag>} {cv::file commit <tag>} {cv::file rollback <tag>}
        {cv::file commit <tag> -full} {cv::file close <tag>} {cv::file open <tag>}
        {cv::file open <tag> <tmpfile>} {cv::file open <tag> <tmpfile> -readonly}
        {cv::file open <tag> <tmpfile> -extend} {cv::file aside <tag> <tag>} {cv::file end <tmpfile>}
        {cv::file autocommit <tag>} {fuzzSaveLoad <tag> <tag>}
        {<obj> <method>} {<obj> <method>} {<obj> view <viewop>} {<obj> view <viewop>}
        {<chanop>} {<chanop>}
        {cv::bogus} {cv::get} {cv::set <cursor>}
    }
    method {
        close size {size <count>} {get <orow>} {get <orow> <prop>} {set <orow> <prop> <value>}
        {insert <orow>} {insert <orow> <prop> <value>} {delete <orow>} {delete <orow> <orow>}
        {exists <orow>} {find <prop> <value>} properties info {open <orow> <prop>}
        {search <prop> <value>} {select} {select <selopts>}
        {loop i <loopbody>} {loop i <bounds> <loopbody>} bogus
    }
    viewop {
        {blocked} {clone} {concat <obj>} {copy} {different <obj>} {dup} {flatten <prop>}
        {groupby <vprop> <prop>} {groupby <vprop> <prop> <prop>} {hash <obj>} {hash <obj> <small>}
        {indexed <obj> <small> <prop>} {intersect <obj>} {join <obj> <prop>} {map <obj>}
        {minus <obj>} {ordered} {ordered <small>} {pair <obj>} {product <obj>} {project <prop>}
        {project <prop> <prop>} {range <orow> <orow>} {range <orow> <orow> <step>} {readonly}
        {rename <prop> <prop>} {restrict <row> <row> <row>} {union <obj>} {unique} {bogus}
    }
    chanop {
        {puts -nonewline <chan> <text>} {read <chan>} {read <chan> <small>} {seek <chan> <int>}
        {seek <chan> <int> end} {tell <chan>} {flush <chan>} {close <chan>}
        {fconfigure <chan> -translation binary} {eof <chan>}
    }
    tag { db db fdb m2 nosuch }
    tview { db.t db.u db.t fdb.t fdb.w m2.t }
    path {
        <tview> <tview> <tview> {<tview>!<row>.s} {<tview>!<row>.s!<row>.s} db db.nosuch
        {<tview>!x} {nosuch.v} {<tview>!<row>.v}
    }
    cursor { {<path>!<row>} {<path>!<row>} {<path>!<row>} <path> {<path>!end} }
    row { 0 0 1 2 3 <small> <small> -1 end <int> }
    orow { 0 1 <small> end -1 <int> x }
    count { 0 1 2 <small> 100 5000 -1 268435456 2147483647 x }
    step { 1 1 -1 2 0 9223372036854775807 -9223372036854775807 }
    bounds {
        {<small> <small> <step>} {0 end 1} {-1 <small> 1} {12 16 9223372036854775807}
        {-5 -9223372036854775807 -9223372036854775807} {2147483646 2147483647 1} {x 1 1}
    }
    prop {
        a b s n v k i:I l:L f:F d:D x:B s:V v:V name bogus a:I b:S {} _H:I _R:I _B:V
    }
    vprop { s:V v:V g:V a }
    value { <int> <text> <text> {} 0 1 -1 3.5 nan <small> [list <int> <int>] }
    layout {
        a {a b:I} {a s:V} {{a} {s {x y:I}}} {{a} {s {{x} {s {z:B}}}}} {k:I v d:D f:F l:L x:B}
        {a:I {s {^}}} {{} a} {{a:I} {a:S}} {{s {}}} {} <deeplayout>
    }
    deeplayout { {[fuzzNest 499]} {[fuzzNest 500]} {[fuzzNest 4000]} }
    selopts {
        {<prop> <value>} {-min <prop> <value>} {-max <prop> <value>} {-exact <prop> <value>}
        {-glob <prop> *} {-globnc <prop> <text>} {-regexp <prop> <text>} {-keyword <prop> <text>}
        {-first <int>} {-count <int>} {-sort <prop>} {-rsort <prop>} {-sort {<prop> <prop>}} -bogus
    }
    chmode { read write append bogus }
    loopbody {
        {{}} {break} {continue} {{error boom}} {{return x}} {[list <command>]}
    }
}
