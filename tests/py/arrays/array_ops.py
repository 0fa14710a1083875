# The array type: construction from every kind of initializer, printing,
# items, slices, append and extend, operators and errors, with CPython
# 3.11's output. No 'l'/'L' (their size differs from the host's).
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
    except AttributeError:
        print("AttributeError")


print("construction")
print(array("i"))
print(array("b", [1, -2, 3]))
print(array("B", (0, 255)))
print(array("h", range(-2, 2)))
print(array("H", [65535]))
print(array("i", [-(2**31), 2**31 - 1]))
print(array("I", [2**32 - 1]))
print(array("q", [-(2**63), 2**63 - 1]))
print(array("Q", [2**64 - 1]))
print(array("f", [1.5, -0.25, 3]))
print(array("d", [0.5, 2]))
print(array("b", b"\x01\xff"))
print(array("h", b"\x01\x00\xff\xff"))
print(array("I", bytearray(b"\x01\x02\x03\x04")))
print(array("i", (x * x for x in range(4))))
print(array("H", array("b", [1, 2])))
print(array("B", memoryview(b"ab")))
t(lambda: array("h", b"\x01\x02\x03"))
t(lambda: array("z"))
t(lambda: array("x"))
t(lambda: array(""))
t(lambda: array(1))
t(lambda: array("b", [128]))
t(lambda: array("B", [-1]))
t(lambda: array("H", [70000]))
t(lambda: array("I", [-1]))
t(lambda: array("Q", [2**64]))
t(lambda: array("i", [1.5]))
t(lambda: array("f", ["x"]))
t(lambda: array("i", 5))
t(lambda: array("i", [], 1))

print("items")
a = array("h", [10, 20, 30])
print(a[0], a[-1], len(a), bool(a), bool(array("h")))
a[1] = -5
print(a, list(a))
t(lambda: a[3])


def store(a, i, v):
    a[i] = v


t(lambda: store(a, 0, 40000))
t(lambda: store(a, 5, 1))
print(a)
f = array("f", [1])
f[0] = 2
print(f, f[0])
f[0] = 0.75
print(f)

print("slices")
a = array("i", range(8))
print(a[2:5], a[:2], a[6:], a[-2:], a[5:3])
a[1:3] = array("i", [100, 200, 300])
print(a)
a[0:4] = array("i")
print(a)
del a[0]
print(a)
del a[1:3]
print(a)
a[len(a):] = array("i", [9, 9])
print(a)

print("append and extend")
a = array("H")
for i in range(9):
    a.append(i * 1000)
print(a, len(a))
a.extend([1, 2])
a.extend(array("H", [7]))
a.extend(range(3))
print(a)
t(lambda: a.append(-1))
t(lambda: a.append(1.0))
a = array("b", [1, 2])
a.extend(a)
print(a)
a += array("b", [5])
print(a)

print("operators")
print(array("i", [1, 2]) + array("i", [3]))
print(array("h", [1, 2]) * 2, array("h", [1]) * 0, 3 * array("b", [4]))
a = array("B", [1, 2])
a *= 3
print(a)
print(array("i", [1, 2]) == array("i", [1, 2]), array("i", [1, 2]) == array("i", [1, 3]))
print(array("B", [1, 2]) < array("B", [1, 3]), array("B", [2]) > array("B", [1, 9]))
print(array("b", [1]) == 5, array("i") == array("i"))
t(lambda: array("i", [1]) + 1)
t(lambda: array("i", [1]) * "a")

print("methods")
t(lambda: array("i").decode())
a = array("b")
print(a.append(1), a.extend([2]), a)
