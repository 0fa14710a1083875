# A module the board imports in compiled form: kel-cross turns this file into
# kmod.kel at build time, and only the .kel goes on the drive.
print("kmod runs as", __name__)

BIG = 2 ** 100 - 1
NEG = -(10 ** 30)
EDGE = 1073741823, 1073741824, -1073741824, -1073741825
FLOATS = 1.5, -0.0, 1e30, 1e-30, 0.1, 1e999, -1e999
COMPLEX = 2j, 1.5j, 1e-7j, 2.5e-3j
TEXTS = "a string longer than ten bytes", "caf\u00e9 \u2603", "nul\x00inside", ""
RAW = b"", b"\x00\xff bytes"
ELLIPSIS = ...


def greet(who="board", *, punct="!"):
    return "hello " + who + punct


def counter():
    n = 0

    def inc(by=1):
        nonlocal n
        n += by
        return n

    return inc


def squares(n):
    for i in range(n):
        yield i * i
    yield from (-1, -2)


class Shape:
    sides = 0

    def describe(self):
        return "%s with %d sides" % (type(self).__name__, self.sides)


class Square(Shape):
    sides = 4

    def describe(self):
        return "a " + super().describe()


def fails(x):
    try:
        return 10 // x
    except ZeroDivisionError as e:
        raise ValueError("bad x") from e
    finally:
        print("fails finally", x)


def table():
    return {k: [v * 2 for v in range(k)] for k in range(4) if k % 2}
