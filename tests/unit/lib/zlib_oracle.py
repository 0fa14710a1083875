#!/usr/bin/env python3
"""Writes DEFLATE test streams made by the host's zlib, with zlib's own verdict on each.

The 32-bit inflate test cannot link the host's zlib, so this runs at build time and records
every case in one binary file:

    "UZOR", u32 number of distinct outputs, then each: u32 length, bytes;
    u32 number of cases, then each:
    u16 name length, name, i32 wbits, i32 expect, u32 stream length, stream, u32 output index

wbits follows the zlib module: negative = raw, 8..15 = zlib wrapper, 16.. = gzip wrapper.
expect: 1 = decompresses to `output`; 0 = must fail (any error); a negative value = must fail
with exactly that status. Everything is seeded, so the file is the same on every build.
"""
import random
import struct
import sys
import zlib

RAW, ZLIB, GZIP = -15, 15, 31
STRATEGIES = [
    ("default", zlib.Z_DEFAULT_STRATEGY),
    ("filtered", zlib.Z_FILTERED),
    ("huffman", zlib.Z_HUFFMAN_ONLY),
    ("rle", zlib.Z_RLE),
    ("fixed", zlib.Z_FIXED),
]
WORDS = ("the of and to in is that it was for on are as with his they at be this from have "
         "or by one had not but what all were when we there can an your which their said if "
         "do will each about how up out them then she many some so these would other into "
         "has more her two like him see time could no make than first been its who now people "
         "thou thee thy wherefore hath doth midsummer night dream moon lovers").split()


def text_data(rng, n):
    out = []
    size = 0
    while size < n:
        w = rng.choice(WORDS)
        if rng.random() < 0.08:
            w = w.capitalize() + rng.choice([".", ",", ";", "!\n", "?\n"])
        out.append(w)
        size += len(w) + 1
    return " ".join(out).encode()[:n]


def data_sources(rng):
    rand40k = bytes(rng.getrandbits(8) for _ in range(40000))
    yield "empty", b""
    yield "one", b"x"
    yield "byte-values", bytes(range(256))
    yield "run-a", b"a" * 1000
    yield "zeros", bytes(100000)
    yield "text-3k", text_data(rng, 3000)
    yield "text-70k", text_data(rng, 70000)
    yield "random-5k", bytes(rng.getrandbits(8) for _ in range(5000))
    yield "alphabet-3", bytes(rng.choice(b"abc") for _ in range(6000))
    # A second copy 40000 bytes later only reaches back within a 32 KiB window in part.
    yield "far-repeat", rand40k[:33000] + rand40k[:33000]
    yield "mixed", text_data(rng, 4000) + bytes(rng.getrandbits(8) for _ in range(2000)) + b"\x00" * 3000


def compress(data, wbits, level=6, mem=8, strategy=zlib.Z_DEFAULT_STRATEGY, chunks=None, flush=None):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
    if not chunks:
        return c.compress(data) + c.flush()
    out = b""
    step = max(1, len(data) // chunks)
    for i in range(0, len(data), step):
        out += c.compress(data[i:i + step]) + c.flush(flush)
    return out + c.flush()


def verdict(stream, wbits):
    """zlib's result: the output, or None for an error."""
    try:
        return zlib.decompress(stream, wbits)
    except zlib.error:
        return None


class Writer:
    def __init__(self):
        self.cases = []
        self.names = set()

    def add(self, name, wbits, expect, stream, output=b""):
        assert name not in self.names, name
        self.names.add(name)
        self.cases.append((name, wbits, expect, stream, output))

    def add_checked(self, name, wbits, stream, data):
        assert verdict(stream, wbits) == data, name
        self.add(name, wbits, 1, stream, data)

    def write(self, path):
        outputs = {}
        for case in self.cases:
            outputs.setdefault(case[4], len(outputs))
        parts = [b"UZOR", struct.pack("<I", len(outputs))]
        for output in outputs:
            parts += [struct.pack("<I", len(output)), output]
        parts.append(struct.pack("<I", len(self.cases)))
        for name, wbits, expect, stream, output in self.cases:
            n = name.encode()
            parts += [struct.pack("<H", len(n)), n, struct.pack("<iiI", wbits, expect, len(stream)),
                      stream, struct.pack("<I", outputs[output])]
        with open(path, "wb") as f:
            f.write(b"".join(parts))


def container_name(wbits):
    return "raw" if wbits < 0 else ("zlib" if wbits < 16 else "gzip")


def add_settings_matrix(w, rng, sources):
    """Every source under a rotating choice of level, window, memory level and strategy, in all
    three containers, so each setting meets several kinds of data."""
    k = 0
    for name, data in sources:
        for level in (0, 1, 6, 9):
            for sname, strategy in STRATEGIES:
                if level == 0 and strategy != zlib.Z_DEFAULT_STRATEGY:
                    continue
                window = 9 + (k % 7)
                mem = (1, 8, 9)[k % 3]
                container = (RAW, ZLIB, GZIP)[k % 3]
                k += 1
                wb = {RAW: -window, ZLIB: window, GZIP: 16 + window}[container]
                stream = compress(data, wb, level, mem, strategy)
                use = {RAW: RAW, ZLIB: ZLIB, GZIP: GZIP}[container]
                w.add_checked("%s/%s/l%d/%s/w%d/m%d" % (name, container_name(container), level, sname, window, mem),
                              use, stream, data)


def add_flushes(w, sources):
    """Streams cut into many blocks by flushes: empty stored blocks, partial-flush markers and
    back-references across block boundaries."""
    flushes = [("sync", zlib.Z_SYNC_FLUSH), ("full", zlib.Z_FULL_FLUSH), ("partial", zlib.Z_PARTIAL_FLUSH),
               ("block", zlib.Z_BLOCK)]
    for name, data in sources:
        if len(data) < 1000:
            continue
        for fname, flush in flushes:
            for wbits in (RAW, ZLIB, GZIP):
                stream = compress(data, wbits, 6, 8, zlib.Z_DEFAULT_STRATEGY, chunks=13, flush=flush)
                w.add_checked("%s/%s/flush-%s" % (name, container_name(wbits), fname), wbits, stream, data)


def gzip_member(data, flags, name=b"", comment=b"", extra=b""):
    header = bytearray(b"\x1f\x8b\x08") + bytes([flags]) + struct.pack("<I", 0x5F000000) + b"\x00\x03"
    if flags & 4:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        header += name + b"\x00"
    if flags & 16:
        header += comment + b"\x00"
    if flags & 2:
        header += struct.pack("<H", zlib.crc32(bytes(header)) & 0xFFFF)
    body = compress(data, RAW, 9)
    return bytes(header) + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def add_gzip_headers(w, rng):
    data = text_data(rng, 2500)
    for flags in range(32):
        stream = gzip_member(data, flags, name=b"midsummer.txt", comment=b"act one, scene one",
                             extra=b"AB\x04\x00wxyz")
        w.add_checked("gzip-header/flags-%02x" % flags, GZIP, stream, data)
    # Header fields that run past the end of the input.
    full = gzip_member(data, 4 | 8 | 16 | 2, name=b"n", comment=b"c", extra=b"12345")
    for cut in range(1, 28):
        w.add("gzip-header/cut-%d" % cut, GZIP, -3, full[:cut])
    w.add("gzip-header/extra-too-long", GZIP, -3, b"\x1f\x8b\x08\x04" + b"\x00" * 6 + b"\xff\xff" + b"abc")
    w.add("gzip-header/name-unterminated", GZIP, -3, b"\x1f\x8b\x08\x08" + b"\x00" * 6 + b"name")
    w.add("gzip-header/reserved-flag", GZIP, -3, b"\x1f\x8b\x08\x20" + full[4:])
    w.add("gzip-header/method-7", GZIP, -3, b"\x1f\x8b\x07" + full[3:])
    w.add("gzip-header/bad-magic", GZIP, -3, b"\x1f\x8c" + full[2:])
    # The size word is read but not compared: a wrong one still decompresses.
    good = gzip_member(data, 0)
    w.add("gzip-trailer/size-ignored", GZIP, 1, good[:-4] + struct.pack("<I", 12345), data)
    w.add("gzip-trailer/size-missing", GZIP, -3, good[:-1])


def add_header_errors(w, rng):
    data = text_data(rng, 1500)
    z = zlib.compress(data)
    gz = compress(data, GZIP)
    w.add("zlib-header/gzip-as-zlib", ZLIB, -3, gz)
    w.add("zlib-header/zlib-as-gzip", GZIP, -3, z)
    w.add("zlib-header/empty", ZLIB, -3, b"")
    w.add("zlib-header/one-byte", ZLIB, -3, z[:1])
    w.add("zlib-header/check-value", ZLIB, -3, bytes([z[0], z[1] ^ 1]) + z[2:])
    for cinfo in (8, 15):
        cmf = (cinfo << 4) | 8
        flg = (31 - (cmf * 256) % 31) % 31
        w.add("zlib-header/window-%d" % cinfo, ZLIB, -3, bytes([cmf, flg]) + z[2:])
    cmf = 0x77
    flg = (31 - (cmf * 256) % 31) % 31
    w.add("zlib-header/method-7", ZLIB, -3, bytes([cmf, flg]) + z[2:])
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=data[:200])
    w.add("zlib-header/preset-dictionary", ZLIB, -3, c.compress(data) + c.flush())
    # Every window size in the header is accepted: the output buffer is the window.
    for window in range(9, 16):
        w.add_checked("zlib-header/window-ok-%d" % window, ZLIB, compress(data, window), data)


def add_trailer_errors(w, rng):
    data = text_data(rng, 1800)
    z = zlib.compress(data)
    gz = compress(data, GZIP)
    for i in range(1, 5):
        bad = bytearray(z)
        bad[-i] ^= 0x10
        assert verdict(bytes(bad), ZLIB) is None
        w.add("zlib-trailer/adler-byte-%d" % i, ZLIB, -4, bytes(bad))
    for i in range(5, 9):
        bad = bytearray(gz)
        bad[-i] ^= 0x01
        assert verdict(bytes(bad), GZIP) is None
        w.add("gzip-trailer/crc-byte-%d" % (i - 4), GZIP, -4, bytes(bad))
    for cut in (1, 2, 3, 4):
        w.add("zlib-trailer/cut-%d" % cut, ZLIB, -3, z[:-cut])
    for cut in (5, 6, 8):
        w.add("gzip-trailer/cut-%d" % cut, GZIP, -3, gz[:-cut])


def add_mutations(w, rng):
    """Streams with a few bits flipped inside the DEFLATE data; zlib's verdict is the
    expectation: the same output when it accepts the stream, an error when it refuses it. The
    headers are left alone (a smaller window in the header would make zlib's verdict depend on
    how it buffers), and so is gzip's size word, which this decoder does not compare."""
    bases = []
    for i in range(12):
        n = rng.choice((200, 700, 1500, 3000))
        data = text_data(rng, n) if i % 3 else bytes(rng.choice(b"abcdefgh \n") for _ in range(n))
        level = rng.choice((1, 6, 9))
        strategy = STRATEGIES[i % len(STRATEGIES)][1]
        for wbits in (RAW, ZLIB, GZIP):
            bases.append((data, wbits, compress(data, wbits, level, 8, strategy)))
    count = 0
    for bi, (data, wbits, stream) in enumerate(bases):
        head = 0 if wbits == RAW else (2 if wbits == ZLIB else 10)
        tail = 0 if wbits == RAW else (4 if wbits == ZLIB else 8)
        body_bits = (len(stream) - head - tail) * 8
        for m in range(45):
            bad = bytearray(stream)
            for _ in range(rng.choice((1, 1, 2, 3))):
                bit = rng.randrange(body_bits)
                bad[head + bit // 8] ^= 1 << (bit % 8)
            if tail == 8:
                bad[-4:] = stream[-4:]
            bad = bytes(bad)
            out = verdict(bad, wbits)
            if out is not None and len(out) > 300000:
                continue
            name = "mutated/%s/%d/%d" % (container_name(wbits), bi, m)
            if out is None:
                w.add(name, wbits, 0, bad)
            else:
                w.add(name, wbits, 1, bad, out)
            count += 1
    return count


def main():
    rng = random.Random(20240613)
    w = Writer()
    sources = list(data_sources(rng))
    add_settings_matrix(w, rng, sources)
    add_flushes(w, sources)
    add_gzip_headers(w, rng)
    add_header_errors(w, rng)
    add_trailer_errors(w, rng)
    add_mutations(w, rng)
    w.write(sys.argv[1])


if __name__ == "__main__":
    main()
