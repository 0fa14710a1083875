# struct's errors and the places where it deliberately differs from
# CPython. Expected output written by hand: CPython raises struct.error for
# most of these, and its 'e' rounds ties to even and refuses values beyond
# the half range.
import struct


def t(f):
    try:
        print(repr(f()))
    except OverflowError:
        print("OverflowError")
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError")
    except RuntimeError:
        print("RuntimeError")
    except AttributeError:
        print("AttributeError")


print("formats")
t(lambda: struct.calcsize("=i"))  # '=' names no size table
t(lambda: struct.calcsize("=b"))
t(lambda: struct.calcsize("=3s"))  # but 's' needs none
t(lambda: struct.calcsize("z"))
t(lambda: struct.calcsize("<?"))
t(lambda: struct.calcsize("3"))
t(lambda: struct.calcsize("< i"))
t(lambda: struct.calcsize("99999999999s"))
t(lambda: struct.calcsize("@l"))  # 32-bit
t(lambda: struct.calcsize(5))
t(lambda: struct.calcsize(""))

print("values")
t(lambda: struct.pack("<b", 128))
t(lambda: struct.pack("<B", -1))
t(lambda: struct.pack("<H", 65536))
t(lambda: struct.pack("<I", 2**32))
t(lambda: struct.pack("<q", 2**63))
t(lambda: struct.pack("<Q", -1))
t(lambda: struct.pack("<i", 1.5))
t(lambda: struct.pack("<f", "x"))
t(lambda: struct.pack("<3s", 5))
t(lambda: struct.pack("<2s", "ab"))  # a str gives its bytes
t(lambda: struct.pack("<d", 0.1) == struct.pack("<d", 0.10000000149011612))  # narrowed

print("argument counts")
t(lambda: struct.pack("<ii", 1))
t(lambda: struct.pack("<i", 1, 2))
t(lambda: struct.pack("<2x", 1))
t(lambda: struct.pack("<3s", b"a", b"b"))

print("sizes and offsets")
t(lambda: struct.unpack("<i", b"abc"))
t(lambda: struct.unpack("<i", b"abcde"))
t(lambda: struct.unpack_from("<i", b"abc"))
t(lambda: struct.unpack_from("<h", b"abcd", 3))
t(lambda: struct.unpack_from("<h", b"abcd", 4))
t(lambda: struct.unpack_from("<h", b"abcd", -2))
t(lambda: struct.unpack_from("<h", b"abcd", -1))
t(lambda: struct.unpack_from("<h", b"abcd", -5))
t(lambda: struct.unpack_from("<h", b"abcd", 100))
t(lambda: struct.pack_into("<h", bytearray(1), 0, 1))
t(lambda: struct.pack_into("<h", bytearray(4), 3, 1))
t(lambda: struct.pack_into("<h", bytearray(4), -5, 1))
t(lambda: struct.pack_into("<h", b"abcd", 0, 1))
t(lambda: struct.unpack("<i", 5))
b = bytearray(b"\xee" * 6)
t(lambda: struct.pack_into("<bh", b, 0, 1, 2))
print(b)  # the range written is zeroed first, padding included
b = bytearray(b"\xee" * 6)
t(lambda: struct.pack_into("@bh", b, 1, 1, 2))
print(b)
t(lambda: struct.pack_into("<hh", b, 0, 1))
print(b)  # a count mismatch writes nothing

print("half floats")
print(struct.pack("<e", 65504.0).hex())
print(struct.pack("<e", 65520.0).hex())  # infinity (CPython: OverflowError)
print(struct.pack("<e", -1e10).hex())
print(struct.pack("<e", 1 + 2.0**-11).hex())  # a tie, away from zero (CPython: to even, 003c)
print(struct.pack("<e", 2.0**-25).hex())  # a tie, up to the smallest subnormal (CPython: 0000)
print(struct.pack("<e", 2.0**-26).hex())
print(struct.pack("<e", float("inf")).hex(), struct.pack(">e", float("-inf")).hex())
print(struct.unpack("<e", b"\x00\x7c"), struct.unpack("<e", b"\x00\xfc"))
print(struct.unpack("<e", b"\x01\x7e")[0] != struct.unpack("<e", b"\x01\x7e")[0])
print(struct.unpack("<e", b"\x00\x80"))

print("no iter_unpack")
t(lambda: struct.iter_unpack)
