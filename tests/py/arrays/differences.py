# Where this system's arrays deliberately differ from CPython. Expected
# output written by hand; each line notes what CPython 3.11 does instead.
from array import array


def t(f):
    try:
        print(repr(f()))
    except OverflowError:
        print("OverflowError")
    except IndexError:
        print("IndexError")
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError")
    except NotImplementedError:
        print("NotImplementedError")


def store(o, i, v):
    o[i] = v


# Out-of-range bytes are the integer layer's OverflowError (CPython: ValueError).
t(lambda: bytearray().append(256))
t(lambda: bytearray([300]))
t(lambda: store(memoryview(bytearray(1)), 0, -1))
t(lambda: store(memoryview(array("h", [0])), 0, 40000))
# A bytearray's repr quotes like a bytes literal (CPython escapes the ' too).
print(repr(bytearray(b"it's")))
# Membership of an int, float or str is not supported (CPython: True, or TypeError for str).
t(lambda: 5 in bytearray(b"\x05"))
t(lambda: 1.0 in bytearray(b"\x01"))
t(lambda: "a" in bytearray(b"a"))
t(lambda: 1 in array("i", [1]))
# Buffers are found only in a bytearray (CPython: TypeError for an array).
t(lambda: b"a" in array("b", [97]))
t(lambda: None in bytearray(b"a"))
# Slices take step 1 only (CPython: every step).
t(lambda: bytearray(b"abcd")[::2])
t(lambda: array("i", [1, 2])[::-1])
t(lambda: memoryview(b"abcd")[::2])
t(lambda: store(bytearray(b"abcd"), slice(0, 4, 2), b"xy"))
# Slice assignment takes arrays and bytes (CPython: any iterable of ints).
t(lambda: store(bytearray(b"ab"), slice(0, 1), [1, 2]))
t(lambda: store(array("h", [1]), slice(0, 1), array("i", [1])))
t(lambda: store(array("h", [1]), slice(0, 1), array("H", [9])))
# Comparisons are over raw bytes, for one typecode family (CPython compares values).
t(lambda: array("h", [1]) == array("i", [1]))
t(lambda: array("f", [1.0]) == array("f", [1.0]))
t(lambda: array("i", [-1]) == array("I", [4294967295]))
# Ordering needs one-byte elements, not both signed (multi-byte raw bytes do not order numbers).
t(lambda: array("i", [1]) < array("i", [2]))
t(lambda: array("H", [256]) < array("H", [1]))
t(lambda: bytearray(b"a") < array("b", [98]))
# A comparison with an object that has no buffer is False (CPython: TypeError for ordering).
t(lambda: bytearray(b"a") < 5)
# Arrays take any buffer's bytes for extend and + (CPython: TypeError unless the same kind).
a = array("h", [1])
a.extend(b"\x02\x00")
print(a)
print(array("h", [1]) + b"\x03\x00", array("b", [1]) + bytearray(b"\x02"))
t(lambda: array("i").extend(b"abc"))
t(lambda: array("h") + b"x")
# A str gives its bytes as a buffer (CPython: TypeError).
print(memoryview("text").tobytes(), memoryview("t").readonly)
b = bytearray(b"x")
b.extend("yz")
print(b)
# 'l' and 'L' are 32-bit.
print(array("l", [2**31 - 1]), memoryview(array("L", [1])).itemsize)
t(lambda: array("l", [2**31]))
# Floats are single precision: a 'd' element is narrowed.
print(array("d", [0.1])[0] == array("f", [0.1])[0])
# No half-float arrays or views (CPython: no 'e' arrays either, but 'e' casts).
t(lambda: array("e"))
t(lambda: memoryview(b"ab").cast("e"))
