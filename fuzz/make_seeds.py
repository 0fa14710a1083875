#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/).

Run from anywhere: python3 fuzz/make_seeds.py. Needs CPython's json and zlib,
and for the FAT images mkfs.fat and mtools (dosfstools, mtools). The seeds
are small on purpose: they show each target the shape of its input, and the
fuzzer does the rest. The .kel target's seeds are kel-cross's fixtures (built
with the tree) and are not written here.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- source for the compiler ---------------------------------------------------

SOURCES = {
    "functions.py": '''
def f(a, b=2, *args, c, d=4, **kw):
    nonlocal_value = [a, b, c, d]
    def g():
        nonlocal nonlocal_value
        nonlocal_value = lambda x, *y: (x, y)
        return nonlocal_value
    return g, args, kw

async def h():
    await f
''',
    "classes.py": '''
class A(object, metaclass=type):
    x: int = 1
    @staticmethod
    def s(): return super().__init__
    def __init__(self, *a, **k):
        self.v = {k: v for k, v in k.items() if v}
''',
    "control.py": '''
for i in range(10):
    while i:
        try:
            break
        except (ValueError, TypeError) as e:
            raise RuntimeError from e
        finally:
            continue
    else:
        pass
with open("x") as a, open("y") as b:
    del a[1:2, ...]
assert i, "message"
global q
''',
    "expressions.py": '''
x = [i * 2 for i in range(3) if i] + [*a, *b]
y = {**d, 'k': 1 if x else 2} | {1, 2, 3}
z = (yield from g) if False else f"{x!r:>{w}} {y=}"
w = not a and b or c < d <= e != f is not g in h
v = 0x1F + 0o17 + 0b101 + 1_000_000 + 1.5e-3 + 2j + b'\\x00' r'\\d'
u = a[1:2:3], a @ b, ~a ** -b // c % d << e >> f & g ^ h | i
t: "ann" = (x := 5)
''',
    "strings.py": '"""doc"""\n\'\\N{LATIN SMALL LETTER A}\\u00e9\\U0001F600\'\nb"\\xff" rb"\\q"\n',
    "indent.py": "if x:\n\tif y:\n\t\tpass\n  # comment\nelse:\n    z = \\\n        1\n",
}


def sources():
    for name, text in SOURCES.items():
        write("compile", name, text.lstrip("\n"))
    write("compile", "single.bin", b"\x01for i in x: print(i)\n")
    write("compile", "eval.bin", b"\x02[x for x in y] if z else lambda: 0")


# ---- JSON -------------------------------------------------------------------------

def jsons():
    values = {
        "object.json": {"a": [1, -2, 3.5, 1e30, -0.0, True, False, None], "b": {"c": "d"}},
        "strings.json": ["\u00e9\u4e2d\U0001F600", "\\\"\n\t\u0000", ""],
        "numbers.json": [0, -1, 12345678901234567890, 1.5e-300, 2.5, 1e-7],
        "nested.json": [[[[[{"x": [[]]}]]]]],
    }
    for name, v in values.items():
        write("json", name, json.dumps(v))
    write("json", "escapes.json", r'"\ud83d\ude00 \u00e9 \/ \b\f\n\r\t"')
    write("json", "spaces.json", ' \t\n{ "a" : [ 1 , 2 ] }\n ')


# ---- MessagePack ---------------------------------------------------------------------

def mp(v):
    """A small MessagePack encoder for the seeds (shortest forms)."""
    if v is None:
        return b"\xc0"
    if v is True:
        return b"\xc3"
    if v is False:
        return b"\xc2"
    if isinstance(v, int):
        if 0 <= v < 128:
            return bytes([v])
        if -32 <= v < 0:
            return struct.pack("b", v)
        for lo, hi, code, fmt in ((0, 2**8, 0xcc, ">B"), (0, 2**16, 0xcd, ">H"), (0, 2**32, 0xce, ">I"),
                                  (0, 2**64, 0xcf, ">Q"), (-2**7, 2**7, 0xd0, ">b"),
                                  (-2**15, 2**15, 0xd1, ">h"), (-2**31, 2**31, 0xd2, ">i"),
                                  (-2**63, 2**63, 0xd3, ">q")):
            if lo <= v < hi:
                return bytes([code]) + struct.pack(fmt, v)
        raise ValueError(v)
    if isinstance(v, float):
        return b"\xca" + struct.pack(">f", v)
    if isinstance(v, str):
        b = v.encode("utf-8")
        if len(b) < 32:
            return bytes([0xa0 | len(b)]) + b
        return b"\xd9" + bytes([len(b)]) + b
    if isinstance(v, bytes):
        return b"\xc4" + bytes([len(v)]) + v
    if isinstance(v, (list, tuple)):
        return bytes([0x90 | len(v)]) + b"".join(mp(x) for x in v)
    if isinstance(v, dict):
        return bytes([0x80 | len(v)]) + b"".join(mp(k) + mp(x) for k, x in v.items())
    raise TypeError(v)


def msgpacks():
    write("msgpack", "map.mp", mp({"a": [1, -5, 300, -300, 70000, 2**40, -2**40], "b": None}))
    write("msgpack", "scalars.mp", mp([True, False, 1.5, "text", b"\x00\x01", "x" * 40]))
    write("msgpack", "nested.mp", mp([[[[{"k": [{}]}]]]]))
    write("msgpack", "ext.mp", b"\xd4\x05\x01")          # fixext 1, code 5
    write("msgpack", "ext8.mp", b"\xc7\x03\x7f abc")     # ext 8, code 127
    write("msgpack", "wide.mp", b"\xdc\x00\x02\xc0\xc0" + b"\xde\x00\x01\xa1k\x01" + b"\xda\x00\x01z")
    write("msgpack", "double.mp", b"\xcb" + struct.pack(">d", 0.1))


# ---- zlib ---------------------------------------------------------------------------------

ZLIB_CHOICES = [-15, -12, -9, 0, 9, 12, 15, 25, 31]   # fuzz/zlib_fuzz.cpp


def deflate(data, wbits, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    return c.compress(data) + c.flush()


def zlibs():
    text = b"The quick brown fox jumps over the lazy dog. " * 20 + bytes(range(256))
    pick = ZLIB_CHOICES.index
    write("zlib", "raw.bin", bytes([pick(-15)]) + deflate(text, -15))
    write("zlib", "raw_fixed.bin", bytes([pick(-15)]) + deflate(text[:60], -15, strategy=zlib.Z_FIXED))
    write("zlib", "raw_stored.bin", bytes([pick(-15)]) + deflate(text[:300], -15, level=0))
    write("zlib", "raw_small_window.bin", bytes([pick(-9)]) + deflate(text, -9))
    write("zlib", "zlib.bin", bytes([pick(15)]) + deflate(text, 15))
    write("zlib", "zlib_auto.bin", bytes([pick(0)]) + deflate(text[:100], 15, level=9))
    write("zlib", "gzip.bin", bytes([pick(31)]) + deflate(text, 31))
    write("zlib", "rle.bin", bytes([pick(-15)]) + deflate(b"a" * 5000, -15, strategy=zlib.Z_RLE))


# ---- settings.toml -------------------------------------------------------------------------

def settings():
    write("settings", "basic.toml", 'a = 1\nkey = "text"\nTARVIK_HEAP_START_SIZE = 0x2000\n'
                                    'TARVIK_PYSTACK_SIZE = 1_024\nx = true\n')
    write("settings", "strings.toml", 'a = "tab\\t nl\\n quote\\" \\u00e9 \\U0001F600"\n'
                                      "key = 'literal \\ no escapes'\n# comment\nx = \"\"\n")
    write("settings", "numbers.toml", "a = -017\nkey = +3.25e-2\nx = inf\nTARVIK_PYSTACK_SIZE = nan # c\n")
    write("settings", "table.toml", 'a = false\n[table]\nkey = 2\n')
    write("settings", "crlf.toml", 'key = "v"\r\na = 12\r\n  x   =   0\r\n')


# ---- FAT images ---------------------------------------------------------------------------

def rle(image):
    """The fat target's encoding: a zero byte then a base-128 count n for n + 1 zeros."""
    out = bytearray()
    i, n = 0, len(image)
    while i < n:
        b = image[i]
        if b:
            out.append(b)
            i += 1
            continue
        j = i
        while j < n and image[j] == 0:
            j += 1
        run = j - i - 1
        out.append(0)
        while True:
            c = run & 0x7F
            run >>= 7
            out.append(c | (0x80 if run else 0))
            if not run:
                break
        i = j
    return bytes(out)


def fat_image(size_kib, mkfs_args, name, part_byte=0, mbr=False):
    tmp = tempfile.mkdtemp()
    try:
        path = os.path.join(tmp, "img")
        with open(path, "wb") as f:
            f.truncate(size_kib * 1024)
        subprocess.run(["mkfs.fat", *mkfs_args, "-n", "SEED", path], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for d in ("::/lib", "::/lib/sub"):
            subprocess.run(["mmd", "-i", path, d], check=True, env=env)
        files = {"code.py": b"print('hello')\n", "a long file name.txt": b"x" * 1500,
                 "lib/mod.py": b"x = 1\n" * 50}
        for rel, data in files.items():
            src = os.path.join(tmp, "f")
            with open(src, "wb") as f:
                f.write(data)
            subprocess.run(["mcopy", "-i", path, src, "::/" + rel], check=True, env=env)
        with open(path, "rb") as f:
            image = f.read()
        if mbr:
            # The volume as partition 1 of an MBR disk, starting at sector 63.
            entry = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x0E, b"\0\0\0", 63, len(image) // 512)
            sector0 = bytearray(512)
            sector0[446:462] = entry
            sector0[510:512] = b"\x55\xaa"
            image = bytes(sector0) + bytes(62 * 512) + image
        write("fat", name, bytes([part_byte]) + rle(image.rstrip(b"\0")))
    finally:
        shutil.rmtree(tmp)


def fats():
    if not shutil.which("mkfs.fat") or not shutil.which("mcopy"):
        print("make_seeds: mkfs.fat or mtools missing; FAT seeds not written", file=sys.stderr)
        return
    fat_image(512, ["-F", "12"], "fat12.img")
    fat_image(4096, ["-F", "16", "-s", "1"], "fat16.img")
    fat_image(33 * 1024, ["-F", "32", "-s", "1"], "fat32.img")
    fat_image(512, ["-F", "12"], "mbr_fat12.img", part_byte=1, mbr=True)


def main():
    sources()
    jsons()
    msgpacks()
    zlibs()
    settings()
    fats()


if __name__ == "__main__":
    main()
