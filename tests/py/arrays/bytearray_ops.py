# bytearray: construction, printing, items, slices, slice assignment and
# deletion, append and extend, operators, the shared bytes methods, with
# CPython 3.11's output.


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
    except AttributeError:
        print("AttributeError")


print("construction")
print(bytearray())
print(bytearray(3))
print(bytearray(0))
print(bytearray(b"abc"))
print(bytearray(bytearray(b"xy")))
print(bytearray([1, 2, 255]))
print(bytearray((65, 66)))
print(bytearray(range(4)))
print(bytearray("h\u00e9", "utf-8"))
print(bytearray(memoryview(b"mv")))
print(bytearray(True))
print(bytearray(x for x in (7, 8)))
t(lambda: bytearray("abc"))
t(lambda: bytearray(-1))
t(lambda: bytearray(3, "utf-8"))
t(lambda: bytearray(b"ab", "utf-8"))
t(lambda: bytearray([1.5]))
t(lambda: bytearray(1, 2, 3, 4))
t(lambda: bytearray(None))
t(lambda: bytearray(["a"]))

print("printing")
print(bytearray(b'say "hi"'))
print(bytearray(b"\x00\n\t\x7f\x80\xff\\"))
print(repr(bytearray(b"q")), str(bytearray(b"q")))

print("items")
b = bytearray(b"hello")
print(b[0], b[-1], len(b), bool(b), bool(bytearray()))
b[0] = 72
b[-1] = 0x4F
print(b)
t(lambda: b[5])
t(lambda: b[-6])
t(lambda: b["x"])
print(list(b), [x for x in bytearray(b"\x01\x80")])

print("slices")
b = bytearray(b"0123456789")
print(b[2:5], b[:3], b[7:], b[-3:], b[5:2], b[20:], b[:])
print(type(b[1:3]) is bytearray)
b[2:5] = b"abc"
print(b)
b[2:5] = b"X"
print(b)
b[2:3] = b"LONGER"
print(b)
b[0:0] = bytearray(b"<<")
print(b)
b[len(b):] = b">>"
print(b)
del b[0:2]
print(b)
del b[-2:]
print(b)
del b[3]
print(b)
b[1:1] = b""
print(b)
b[:] = b"new"
print(b)
b = bytearray(b"abcdef")
del b[:]
print(b, len(b))

print("append and extend")
b = bytearray()
for i in range(10):
    b.append(i * 20)
print(b, len(b))
b.extend(b"xy")
b.extend(bytearray(b"z"))
b.extend([1, 2])
b.extend(range(3))
b.extend(x for x in (9,))
print(b)
t(lambda: b.append("a"))
t(lambda: b.extend(5))
b = bytearray(b"ab")
b.extend(b)
print(b)
b += b"cd"
print(b)

print("operators")
print(bytearray(b"ab") + b"cd", bytearray(b"ab") + bytearray(b"!"))
print(bytearray(b"ab") * 3, bytearray(b"ab") * 0, bytearray(b"ab") * -1, 2 * bytearray(b"c"))
b = bytearray(b"xy")
b *= 2
print(b)
b *= 1
print(b)
b *= 0
print(b, len(b))
print(bytearray(b"abc") == b"abc", bytearray(b"abc") == bytearray(b"abc"))
print(bytearray(b"abc") == b"abd", bytearray(b"abc") != b"abc", bytearray(b"ab") == b"abc")
print(bytearray(b"abc") == 5, bytearray() == b"")
print(bytearray(b"abc") < b"abd", bytearray(b"abc") <= b"abc", bytearray(b"b") > b"abc")
print(bytearray(b"ab") >= bytearray(b"ab"), bytearray(b"a") < bytearray(b"ab"))
print(b"ab" in bytearray(b"cabd"), b"x" in bytearray(b"abc"), bytearray(b"bd") in bytearray(b"abcd"))
print(b"" in bytearray(b"abc"))
print(b"abc" == bytearray(b"abc"), b"ab" + bytearray(b"c"))
t(lambda: bytearray(b"a") + 1)
t(lambda: bytearray(b"a") * "x")

print("methods")
b = bytearray(b"Hello World")
print(b.find(b"o"), b.rfind(b"o"), b.index(b"W"), b.count(b"l"))
print(b.upper(), b.lower(), b.replace(b"l", b"L"))
print(b.split(), b.split(b"o"), b.startswith(b"He"), b.endswith(b"d"))
print(bytearray(b"  x ").strip(), bytearray(b"a,b").partition(b","))
print(b.hex(), bytearray(b"\x01\xab").hex(":"), bytearray.fromhex("01 ff"))
print(b.decode(), bytearray(b"caf\xc3\xa9").decode("utf-8"))
print(bytearray(b"-").join([b"a", b"b"]), bytearray(b"abc").isalpha())
t(lambda: bytearray(b"x").encode())
