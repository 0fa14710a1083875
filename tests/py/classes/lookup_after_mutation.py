# Class lookups answer from the dicts as they are now: methods and class
# attributes added, replaced or deleted after instances exist are seen at
# once, through subclasses and along multiple bases, also for __init__ and
# __new__.
class A:
    x = "A.x"

    def f(self):
        return "A.f"


class B:
    x = "B.x"
    y = "B.y"

    def g(self):
        return "B.g"


class C(A, B):
    pass


class D(C):
    pass


d = D()
print(d.x, d.y, d.f(), d.g())
C.x = "C.x"
print(d.x)
del C.x
print(d.x)
del A.x
print(d.x)
setattr(B, "x", "B.x2")
print(d.x)
A.g = lambda self: "A.g"
print(d.g())
del A.g
print(d.g())
d.g = "own"
print(d.g)
del d.g
print(d.g())
try:
    del A.f
    d.f()
except AttributeError:
    print("no f")


def init(self, v):
    self.v = v


D.__init__ = init
print(D(5).v)
del D.__init__
C.__init__ = lambda self: setattr(self, "v", "C")
print(D().v)
del C.__init__
print(hasattr(D(), "v"))


def new(cls, *args):
    o = object.__new__(cls)
    o.made = "by new"
    return o


B.__new__ = staticmethod(new)
print(D().made)
del B.__new__
print(hasattr(D(), "made"))
for name in ("p", "q", "r"):
    setattr(D, name, name.upper())
print(d.p + d.q + d.r)
