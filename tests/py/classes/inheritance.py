# Inheritance chains, overriding, multiple inheritance and lookup order.
class A:
    tag = "A"

    def who(self):
        return "A.who"

    def hello(self):
        return "hello from " + self.who()


class B(A):
    def who(self):
        return "B.who"


class C(B):
    tag = "C"


c = C()
print(c.who(), c.hello(), c.tag, B.tag, C.tag)
print(isinstance(c, A), isinstance(c, B), isinstance(c, C))
print(issubclass(C, A), issubclass(A, C), issubclass(C, C), issubclass(C, object))
print(isinstance(c, (int, str)), isinstance(c, (int, A)), isinstance(3, (str, (list, int))))


# Multiple inheritance: a name in both bases resolves to the first; a name
# only in the second is found after all of the first's bases.
class P:
    def f(self):
        return "P.f"

    def g(self):
        return "P.g"


class PBase:
    def h(self):
        return "PBase.h"


class P2(PBase):
    def f(self):
        return "P2.f"


class Q:
    def f(self):
        return "Q.f"

    def g(self):
        return "Q.g"

    def h(self):
        return "Q.h"

    def only_q(self):
        return "Q.only_q"


class R(P2, Q):
    pass


r = R()
print(r.f(), r.g(), r.h(), r.only_q())
print(isinstance(r, PBase), isinstance(r, Q), issubclass(R, (P, Q)))


class S(P, Q):
    pass


print(S().f(), S().g(), S().h())

# __bases__ of classes.
print(R.__bases__ == (P2, Q), C.__bases__ == (B,), A.__bases__ == (object,))
print(object.__bases__)

# Overriding and explicit calls to the base method.
class Base:
    def __init__(self, v):
        self.v = v

    def describe(self):
        return "Base(%d)" % self.v


class Derived(Base):
    def __init__(self, v, w):
        Base.__init__(self, v)
        self.w = w

    def describe(self):
        return "Derived:" + Base.describe(self) + ":" + str(self.w)


print(Derived(1, 2).describe())

# Class attributes inherited and overridden through the chain.
class X:
    a = 1
    b = 2


class Y(X):
    b = 20


class Z(Y):
    pass


print(Z.a, Z.b, Z().a, Z().b)
X.a = 100
print(Z.a)

# A base must be a class.
try:
    class Bad(3):
        pass
except TypeError:
    print("TypeError base")

# isinstance and issubclass argument errors.
try:
    isinstance(1, 2)
except TypeError:
    print("TypeError isinstance")
try:
    issubclass(1, int)
except TypeError:
    print("TypeError issubclass")
try:
    issubclass(int, (int, 3))
except TypeError:
    print("TypeError tuple")
print(issubclass(int, (int, 3)) if False else "done")

# A long chain of classes with two bases each.
class Mixin:
    def mixed(self):
        return "mixed"


cur = type("Base0", (), {"deep": "found"})
base0 = cur
for i in range(150):
    cur = type("M%d" % i, (cur, Mixin), {})
obj = cur()
print(obj.deep, obj.mixed(), isinstance(obj, base0), hasattr(obj, "nowhere"))
