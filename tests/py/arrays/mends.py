# Faults mended in this system's arrays. Expected output written by hand:
# CPython refuses to resize a bytearray or array while a memoryview of it
# exists (BufferError) and lets a view start in the middle of an element,
# so these programs cannot run there as they are.
# needs: class C: pass
from array import array


def t(f):
    try:
        print(repr(f()))
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError")


print("a view follows its bytearray when the storage moves")
b = bytearray(b"abcd")
m = memoryview(b)
for i in range(200):
    b.append(120)
junk = [bytearray(b"QQQQQQQQ") for i in range(50)]
print(m[0], m[3], len(m), m.tobytes())
m[0] = 65
print(b[:4], len(b))
s = m[1:3]
b.extend(bytearray(300))
s[0] = 66
print(b[:4], s.tobytes())

print("and its array")
a = array("i", [1, 2])
m = memoryview(a)
for i in range(100):
    a.append(i)
m[1] = -7
print(a[:3], m.tolist())

print("a view whose window the owner no longer holds raises")
b = bytearray(b"abcdef")
m = memoryview(b)[2:]
del b[1:]
t(lambda: m[0])
t(lambda: m.tobytes())
print(len(m))
b.extend(b"BCDEF")
print(m.tobytes())

print("an initializer whose __len__ says too little")


class Short:
    def __len__(self):
        return 1

    def __iter__(self):
        return iter(range(200))


class Long:
    def __len__(self):
        return 1000

    def __iter__(self):
        return iter([1, 2, 3])


a = array("i", Short())
print(len(a), a[0], a[199])
b = bytearray(Short())
print(len(b), b[199])
a = array("h", Long())
print(len(a), a)

print("b[1:1] = b copies the source first")
b = bytearray(b"abc")
b[1:1] = b
print(b)
b = bytearray(b"xyz")
b[0:0] = memoryview(b)
print(b)
b = bytearray(b"0123")
b[3:] = memoryview(b)[0:3]
print(b)
a = array("i", [1, 2, 3])
a[1:1] = a
print(a)
a = array("H", [5, 6])
a[2:] = memoryview(a)
print(a)

print("cast of a view that starts inside an element")
b = bytearray(range(12))
t(lambda: memoryview(b)[1:9].cast("I"))
t(lambda: memoryview(b)[2:].cast("I"))
t(lambda: memoryview(b).cast("H")[1:3].cast("I"))
m = memoryview(b)[4:].cast("I")
print(len(m), m[0] == 0x07060504)
m[1] = 0
print(b)
h = memoryview(b).cast("H")[2:]
print(h.cast("I")[0] == 0x07060504)

print("a value whose conversion resizes the array")
b = bytearray(b"abcdefgh")


class Shrink:
    def __int__(self):
        del b[1:]
        return 65

    __index__ = __int__


try:
    b[5] = Shrink()
    print("stored", b)
except IndexError:
    print("IndexError", b)
a = array("i", [1, 2, 3])


class Grow:
    def __int__(self):
        for i in range(100):
            a.append(i)
        return 7

    __index__ = __int__


a.append(Grow())
print(len(a), a[3], a[102], a[103])
