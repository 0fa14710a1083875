# memoryview: views of bytes, bytearray and arrays, items and slices that
# share storage, cast, tobytes, tolist, hex, itemsize, nbytes, readonly,
# format, with CPython 3.11's output.
from array import array


def t(f):
    try:
        print(repr(f()))
    except IndexError:
        print("IndexError")
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError")


def store(m, i, v):
    m[i] = v


def delete(m, i):
    del m[i]


print("of bytes: read-only")
m = memoryview(b"abcdef")
print(len(m), m[0], m[-1], m.readonly, m.itemsize, m.nbytes, m.format)
print(m.tobytes(), m.tolist()[:3], m.hex(), bytes(m), list(m[4:]))
t(lambda: store(m, 0, 65))
t(lambda: delete(m, 0))
t(lambda: m[6])
t(lambda: memoryview(5))
t(lambda: memoryview())

print("of bytearray: writable")
b = bytearray(b"hello")
m = memoryview(b)
print(m.readonly)
m[0] = 72
m[1:3] = b"EL"
print(b)
b[4] = 0x4F
print(m.tobytes(), m[4])
t(lambda: store(m, 0, "x"))
m[3:5] = bytearray(b"!?")
print(b)
t(lambda: store(m, slice(0, 2), b"x"))
t(lambda: store(m, slice(0, 1), b"xyz"))

print("slices share storage")
b = bytearray(b"0123456789")
m = memoryview(b)
s = m[2:]
s2 = s[1:]
print(s2[0], s2.tobytes(), len(s2))
s2[0] = 120
print(b)
print(m[2:5].tobytes(), m[5:2].tobytes(), m[-3:].tobytes())
v = memoryview(s)
v[0] = 35
print(b, v.tobytes())

print("of arrays")
a = array("h", [1, -2, 3])
m = memoryview(a)
print(len(m), m[1], m.itemsize, m.nbytes, m.format, m.tolist())
m[1] = 300
print(a)
a32 = array("i", [7, 8, 9, 10])
print(memoryview(a32)[1:3].tolist())

print("cast")
b = bytearray(b"\x01\x00\x00\x00\x02\x00\x00\x00")
m = memoryview(b).cast("I")
print(len(m), m[0], m[1], m.itemsize, m.format, m.readonly)
m[1] = 0x01020304
print(b)
h = memoryview(b).cast("h")
print(h.tolist())
t(lambda: memoryview(b"abc").cast("H"))
print(memoryview(b"\x00\x00\x80\x3f").cast("f")[0])
print(memoryview(b"ab").cast("B").readonly)

print("comparisons")
print(memoryview(b"abc") == b"abc", memoryview(b"abc") == bytearray(b"abc"))
print(memoryview(b"abc") == memoryview(b"abc"), memoryview(b"abc") == b"abd")
print(memoryview(b"abc") == 5)
t(lambda: memoryview(b"a") + b"b")
t(lambda: memoryview(b"a") * 2)
