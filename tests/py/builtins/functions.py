# The built-in functions' main cases (the output is CPython's).


class Box:
    def __init__(self):
        self.x = 1


print("abs", abs(-3), abs(2.5), abs(-0.0), abs(True))
print("all/any", all([1, 2]), all([]), all([1, 0]), any([]), any([0, 0]), any([0, 1]))
print("bin", bin(5), bin(-5), bin(0), bin(2**40))
print("hex", hex(255), hex(-255), hex(0), hex(2**40))
print("oct", oct(8), oct(-8), oct(0))
print("callable", callable(print), callable(1), callable(Box), callable(Box()), callable(lambda: 0))
print("chr", chr(65), chr(0), chr(0x20AC), chr(0x10FFFF) == "\U0010ffff")
print("ord", ord("a"), ord("€"), ord("\U0001F40D"), ord(b"a"), ord(bytearray(b"z")))
print("divmod", divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(7.5, 2), divmod(2**40, 7))
print("len", len([1, 2, 3]), len("héllo"), len(b"ab"), len({}), len(range(10)))
print("repr", repr("a"), repr([1, "b"]), repr(None), repr(1.5))
print("id", id(print) == id(print), id([]) is not None)
print("hash", hash(1) == hash(1.0), hash("a") == hash("a"), hash(True) == 1)
it = iter([1, 2])
print("iter/next", next(it), next(it))
try:
    next(it)
except StopIteration:
    print("next at the end: StopIteration")


def gen():
    yield 1
    return "done"


g = gen()
next(g)
try:
    next(g)
except StopIteration as e:
    print("next carries the value", e.value)

print("sorted", sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted(["bb", "a", "ccc"], key=len))
print("sum", sum([1, 2, 3]), sum([1, 2], 10), sum([[1], [2]], []), sum([0.5, 0.25]), sum([]))
print("min/max", min(3, 1, 2), max(3, 1, 2), min([4, 5]), max("abc"), min([], default=9))
print("first of equals wins", max([1, 3, 3, 2], key=lambda x: x // 2), min([(1, "a"), (1, "b")], key=lambda p: p[0]))
print("max key", max([1, -5, 3], key=abs), min(["bb", "a"], key=len))
print("pow", pow(2, 10), pow(2, -1), pow(2.0, 3), pow(3, 4, 5), pow(-2, 3, 5))
print("round ints", round(7), round(15, -1), round(25, -1), round(35, -1), round(-25, -1), round(123, 2))
print("round floats", round(2.5), round(3.5), round(-2.5), round(0.5), round(1.25, 1), round(2.675, 2))
print("round types", type(round(2.5)), type(round(2.5, 0)), type(round(7, -1)))
b = Box()
print("getattr", getattr(b, "x"), getattr(b, "y", 5), getattr(b, "x", 5))
print("hasattr", hasattr(b, "x"), hasattr(b, "y"))
setattr(b, "y", 7)
print("setattr", b.y)
delattr(b, "y")
print("delattr", hasattr(b, "y"))
print("bound method from getattr", getattr([1, 2], "index")(2))
print("isinstance", isinstance(1, int), isinstance(True, int), isinstance("a", (int, str)))
print("issubclass", issubclass(bool, int), issubclass(int, (str, object)))
print("globals", type(globals()), "Box" in globals(), globals() is globals())


print("locals at module level", locals() is globals())
print("dir of a module's names", "Box" in dir(), "gen" in dir())
print("dir of an object", "x" in dir(b), "__class__" in dir(b), "append" in dir([]))


class WithDir:
    def __dir__(self):
        return ["only"]


print("__dir__", dir(WithDir()))
print("constants", Ellipsis, NotImplemented, ... is Ellipsis)
