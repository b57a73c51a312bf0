# The packer's tables without the files: N directory rows (default 6000),
# each with a files subview of F rows (default 6) in the payload's layout,
# in an in-memory storage. Its peak RSS is the per-directory cost of the
# tables a pack holds while it runs. Prints the number of directories.
load {} Cv4tcl
lassign [list {*}$argv 6000 6] n f
set layout {name parent:I mode:I mtime:L uid:I gid:I
        {files {name size:L mtime:L mode:I crc:L contents:B link:S uid:I gid:I
                method:S block:I offset:L digest:B
                {chunks {pos:L stored:L size:L crc:L digest:B}}}}}
cv::file open t
cv::view layout t.dirs $layout
set digest [string repeat \x01 32]
for {set d 0} {$d < $n} {incr d} {
    cv::row append t.dirs name dir$d parent 0 mode 493 mtime 1700000000 uid 0 gid 0
    for {set i 0} {$i < $f} {incr i} {
        cv::row append t.dirs!$d.files name file$i.py mode 420 mtime 1700000000 \
                uid 0 gid 0 size 1234 crc 99 digest $digest method zstd block 1 offset 100
    }
}
puts [cv::view size t.dirs]
cv::file close t
