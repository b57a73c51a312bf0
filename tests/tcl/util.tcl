# Byte-file helpers the suites share. File contents are bytes: read and
# written in binary, never through an encoding or a line-end translation.

# The bytes of the file at path.
proc readBytes {path} {
    set f [open $path rb]
    try {
        return [read $f]
    } finally {
        close $f
    }
}

# Writes data as the whole file at path (made or truncated); returns path.
proc writeBytes {path data} {
    set f [open $path wb]
    try {
        puts -nonewline $f $data
    } finally {
        close $f
    }
    return $path
}
