# Properties, descriptors, class methods, static methods, __set_name__ and
# __getattr__.
class Temp:
    def __init__(self, c):
        self._c = c

    @property
    def c(self):
        return self._c

    @c.setter
    def c(self, v):
        if v < -273:
            raise ValueError("too cold")
        self._c = v

    @c.deleter
    def c(self):
        print("deleting")
        self._c = None

    @property
    def f(self):
        return self._c * 9 // 5 + 32

    def _get_k(self):
        return self._c + 273

    k = property(_get_k)


t = Temp(100)
print(t.c, t.f, t.k)
t.c = 0
print(t.c, t.f)
try:
    t.c = -300
except ValueError as e:
    print("ValueError", e)
del t.c
print(t.c)
try:
    t.f = 5
except AttributeError:
    print("AttributeError read-only")
try:
    del t.k
except AttributeError:
    print("AttributeError no deleter")
print(type(Temp.c).__name__, isinstance(Temp.__dict__["c"], property))


# Property inherited and overridden.
class Base:
    @property
    def name(self):
        return "base"


class Sub(Base):
    pass


class Over(Base):
    @property
    def name(self):
        return "over"


print(Sub().name, Over().name)


# A descriptor class with __get__, __set__ and __delete__.
class Typed:
    def __set_name__(self, owner, name):
        self.name = "_" + name
        print("set_name", owner.__name__, name)

    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return getattr(obj, self.name, "unset")

    def __set__(self, obj, value):
        if not isinstance(value, int):
            raise TypeError("int wanted")
        setattr(obj, self.name, value)

    def __delete__(self, obj):
        print("delete", self.name)


class Rec:
    size = Typed()


r = Rec()
print(r.size)
r.size = 5
print(r.size, r._size)
try:
    r.size = "x"
except TypeError as e:
    print("TypeError", e)
del r.size


# A get-only descriptor.
class Const:
    def __init__(self, v):
        self.v = v

    def __get__(self, obj, objtype=None):
        return self.v * 10


class HasConst:
    ten = Const(1)


h = HasConst()
print(h.ten)


# Class methods and static methods.
class Maker:
    count = 0

    def __init__(self, v):
        self.v = v

    @classmethod
    def make(cls, v):
        cls.count += 1
        return cls(v)

    @staticmethod
    def add(a, b):
        return a + b

    def use_static(self):
        return self.add(1, 2)


class SubMaker(Maker):
    pass


m = Maker.make(3)
s = SubMaker.make(4)
print(type(m).__name__, m.v, type(s).__name__, s.v)
print(Maker.count, SubMaker.count)
print(Maker.add(2, 3), m.add(4, 5), m.use_static(), m.make(9).v)
sm = staticmethod(len)
cm = classmethod(len)
print(type(sm).__name__, type(cm).__name__)


# __getattr__ only when normal lookup fails.
class Dyn:
    real = "real"

    def __init__(self):
        self.inst = "inst"

    def __getattr__(self, name):
        if name.startswith("x"):
            return "dyn:" + name
        raise AttributeError(name)


d = Dyn()
print(d.real, d.inst, d.xyz, hasattr(d, "nope"), getattr(d, "nope", "default"))


# Instance attributes shadow a property for reads through __dict__
# assignment is not possible; assignments go through the setter.
class Shadow:
    def __init__(self):
        self.log = []

    @property
    def p(self):
        return "prop"

    @p.setter
    def p(self, v):
        self.log.append(v)


sh = Shadow()
sh.p = 1
print(sh.p, sh.log)
