# struct.pack and unpack in every byte-order mode, against CPython's struct.
# Only exactly representable floats (the float object is single precision)
# and no 'l'/'L' in native mode (32-bit here, 64-bit on the host).
import struct


def show(fmt, *values):
    b = struct.pack(fmt, *values)
    print(fmt, struct.calcsize(fmt), b.hex(), struct.unpack(fmt, b))


ints = [0, 1, -1, 127, -128, 255, 0x1234, -2, 0x7FFF, -0x8000, 0xFFFF]
for order in ("<", ">", "!", "@", ""):
    print("order", repr(order))
    show(order + "b", -2)
    show(order + "B", 200)
    show(order + "h", -2)
    show(order + "H", 0xBEEF)
    show(order + "i", -123456)
    show(order + "I", 0xDEADBEEF)
    show(order + "q", -(2**40) - 5)
    show(order + "Q", 2**64 - 1)
    show(order + "q", 2**63 - 1)
    show(order + "q", -(2**63))
    show(order + "f", 1.5)
    show(order + "f", -0.25)
    show(order + "d", 1024.5)
    show(order + "d", -3.0)
    show(order + "e", 1.0)
    show(order + "e", -2.5)
    show(order + "e", 65504.0)
    print(struct.pack(order + "e", 2.0**-24).hex(), struct.unpack(order + "e", struct.pack(order + "e", 2.0**-24))[0] == 2.0**-24)
    print(struct.pack(order + "e", 2.0**-14).hex(), struct.unpack(order + "e", struct.pack(order + "e", 2.0**-14))[0] == 2.0**-14)
    print(struct.pack(order + "e", -(2.0**-20)).hex(), struct.unpack(order + "e", struct.pack(order + "e", -(2.0**-20)))[0] == -(2.0**-20))
    show(order + "3s", b"a")
    show(order + "2s", b"abcd")
    show(order + "0s", b"zz")
    show(order + "bxh", 1, 2)
    show(order + "2x")
    show(order + "bI", 1, 2)
    show(order + "bq", 1, 2)
    show(order + "bd", 1, 2.0)
    show(order + "be", 1, 0.5)
    show(order + "hbi", 1, 2, 3)
    show(order + "3h", 1, 2, 3)
    show(order + "b0i", 7)
    show(order + "4B", 1, 2, 3, 4)

print("standard sizes")
for order in ("<", ">"):
    for code in "bBhHiIlLqQfde":
        print(order + code, struct.calcsize(order + code))

print("edge values")
for v in ints:
    print(v, struct.pack("<i", v).hex(), struct.pack(">h", v if -0x8000 <= v < 0x8000 else 0).hex())
print(struct.pack("<hI", -2, 1).hex())
print(struct.pack("bI", 1, 2).hex(), len(struct.pack("bI", 1, 2)))
print(struct.pack("<e", 1.0).hex(), struct.unpack("<e", b"\x00\x3c"))
print(struct.unpack("2x", b"ab"))
print(struct.pack("<3s", b"a"))

print("pack_into / unpack_from")
buf = bytearray(12)
struct.pack_into("<hh", buf, 2, 1, -1)
print(buf)
struct.pack_into(">I", buf, -4, 0x01020304)
print(buf)
print(struct.unpack_from("<hh", buf, 2))
print(struct.unpack_from(">I", buf, -4))
print(struct.unpack_from("<H", buf))
print(struct.unpack_from("<H", buf, offset=3))
print(struct.unpack_from("<H", buffer=buf, offset=2))
struct.pack_into("@bi", buf, 1, 5, 6)
print(buf)
print(struct.unpack_from("@bi", buf, 1))
m = memoryview(buf)
struct.pack_into("<H", m, 0, 0xAABB)
print(buf[:2])
print(struct.unpack("<HHHHHH", buf))
print(struct.unpack("<3H", memoryview(buf)[6:]))

print("booleans and big ints")
print(struct.pack("<BB", True, False).hex())
print(struct.pack("<Q", 2**63).hex())
print(struct.unpack("<Q", b"\xff" * 8))
print(struct.unpack("<q", b"\xff" * 8))
print(struct.unpack(">i", b"\x80\x00\x00\x00"))
print(struct.unpack("<I", b"\xff\xff\xff\xff"))
print(struct.unpack("<f", struct.pack("<f", 3)))

print("small ints at the edges of every size, both orders")
for code, vals in (("b", (-128, -1, 0, 127)), ("B", (0, 1, 255)), ("h", (-32768, -2, 32767)),
                   ("H", (0, 65535)), ("i", (-(2**30), -1, 2**30 - 1)), ("I", (0, 2**30 - 1)),
                   ("l", (-5, 5)), ("L", (7,))):
    for order in "<>@" if code not in "lL" else "<>":
        b = struct.pack(order + code * len(vals), *vals)
        print(order + code, b.hex(), struct.unpack(order + code * len(vals), b) == vals)
for code, v in (("b", 128), ("b", -129), ("B", -1), ("B", 256), ("h", 32768), ("H", -1),
                ("H", 65536), ("I", -1), ("L", -2)):
    try:
        struct.pack("<" + code, v)
        print(code, v, "packed")
    except (OverflowError, ValueError, struct.error if hasattr(struct, "error") else ValueError):
        print(code, v, "out of range")
print(struct.unpack(">I", b"\xff\xff\xff\xfe"), struct.unpack("<i", b"\x00\x00\x00\xc0"))
print(struct.unpack("<I", b"\x00\x00\x00\x40"), struct.unpack("<i", b"\xff\xff\xff\xbf"))

print("a format longer than the stack's item table")
fmt = "<" + "bH" * 12 + "3x2s"
vals = []
for i in range(12):
    vals += [-i, i * 1000]
b = struct.pack(fmt, *(vals + [b"xyz"]))
print(struct.calcsize(fmt), len(b), b[-6:])
print(struct.unpack(fmt, b) == tuple(vals + [b"xy"]))
print(struct.unpack("@b" + "x" * 20 + "I", bytes(range(28))))
