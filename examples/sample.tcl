# A small tour of the runtime's built-in commands.
load {} zlib
load {} rechan
set text [string repeat "ovrin packs installers into one file. " 200]
set packed [zlib compress $text 9]
puts "zlib [package provide zlib]: [string length $text] bytes -> [string length $packed] bytes"
puts "crc32 of 123456789: [zlib crc32 123456789]"
puts "round trip ok: [expr {[zlib decompress $packed] eq $text}]"

# A channel whose reads are answered by a procedure.
proc counter {op ch args} {
    global left
    switch -- $op {
        read  { if {$left <= 0} { return "" }; incr left -1; return "line $left\n" }
        close { puts "channel $ch closed" }
    }
}
set left 3
set ch [rechan counter 2]
fconfigure $ch -blocking 1
while {[gets $ch line] >= 0} { puts "read from $ch: $line" }
close $ch
