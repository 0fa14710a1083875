# The with statement's exit protocol: __exit__ is called once on every way
# out of the block, with the exception's type and value or Nones; a true
# result swallows the exception. (The third argument, the traceback, is
# always None here, so the script does not print it.)


class Ctx:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self.name

    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None, type(v).__name__ if v else None)
        return self.swallow


with Ctx("a") as v:
    print("body", v)

try:
    with Ctx("b"):
        raise ValueError
except ValueError:
    print("propagated")

with Ctx("c", True):
    raise ValueError
print("swallowed")


def ret():
    with Ctx("d"):
        return "returned"


print(ret())

for x in [1, 2, 3]:
    with Ctx(x):
        if x == 2:
            break
print("after break", x)

for x in [1, 2]:
    with Ctx(x):
        continue
    print("not reached")

with Ctx("e"), Ctx("f") as g:
    print("two managers", g)


def in_finally():
    try:
        with Ctx("g"):
            return 1
    finally:
        print("finally")


print(in_finally())

try:
    with Ctx("h"):
        with Ctx("i", True):
            raise KeyError
        raise IndexError
except IndexError:
    print("inner swallowed, outer raised")


class Falsy:
    def __bool__(self):
        return False


class ReturnsFalsy(Ctx):
    def __exit__(self, t, v, tb):
        print("exit returning a false object")
        return Falsy()


try:
    with ReturnsFalsy("j"):
        raise KeyError
except KeyError:
    print("not swallowed")


class RaisesInExit(Ctx):
    def __exit__(self, t, v, tb):
        raise TypeError("from exit")


try:
    with RaisesInExit("k"):
        raise KeyError
except TypeError as e:
    print("exit raised", e, type(e.__context__).__name__)
