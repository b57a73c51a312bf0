"""Independent zlib peer for zlib.test, built on Python's zlib module.

  zlib_peer.py pack WBITS IN OUT     compress IN into OUT (wbits 15 or -15)
  zlib_peer.py unpack WBITS IN OUT   decompress IN into OUT
  zlib_peer.py make SIZE OUT         write SIZE bytes of mixed test data
  zlib_peer.py sums IN               print CRC-32 and Adler-32 of IN
"""
import random
import sys
import zlib


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make(size):
    # Runs of random bytes (incompressible) between runs of repeated text, so
    # both stored and compressed blocks occur.
    rng = random.Random(1950)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += rng.randbytes(rng.randrange(1, 70000))
        else:
            out += b"installer payload %d " % rng.randrange(1000) * rng.randrange(1, 4000)
    return bytes(out[:size])


def main(argv):
    op = argv[1]
    if op == "pack":
        c = zlib.compressobj(9, zlib.DEFLATED, int(argv[2]))
        write(argv[4], c.compress(read(argv[3])) + c.flush())
    elif op == "unpack":
        d = zlib.decompressobj(int(argv[2]))
        out = d.decompress(read(argv[3])) + d.flush()
        if not d.eof:
            sys.exit("incomplete stream")
        write(argv[4], out)
    elif op == "make":
        write(argv[3], make(int(argv[2])))
    elif op == "sums":
        data = read(argv[2])
        print(zlib.crc32(data), zlib.adler32(data))
    else:
        sys.exit("unknown operation " + op)


if __name__ == "__main__":
    main(sys.argv)
