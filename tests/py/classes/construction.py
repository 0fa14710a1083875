# type(name, bases, dict), __new__, object(), class-level accessor rules and
# the class statement's metaclass keyword.
def f(self):
    return "f of " + type(self).__name__


class Base:
    def g(self):
        return "g"


X = type("X", (Base,), {"f": f, "k": 3})
x = X()
print(X.__name__, x.f(), x.g(), x.k, isinstance(x, Base), type(x) is X)
Y = type("Y", (), {})
print(Y.__bases__ == (object,), type(Y()).__name__)
print(type(3) is int, type(x) is X)

for args in [("N", [], {}), ("N", (), []), (1, (), {}), ("N", (1,), {})]:
    try:
        type(*args)
        print("no error")
    except TypeError:
        print("TypeError")
try:
    type(1, 2)
except TypeError:
    print("TypeError 2 args")


# __new__ returning an object of another class skips __init__.
class Other:
    pass


class Factory:
    def __new__(cls, kind):
        if kind == "other":
            return Other()
        return super().__new__(cls)

    def __init__(self, kind):
        print("init", kind)
        self.kind = kind


a = Factory("mine")
b = Factory("other")
print(type(a).__name__, a.kind, type(b).__name__)


# __new__ receives the arguments and may set up the instance.
class Pt:
    def __new__(cls, x, y):
        o = super().__new__(cls)
        o.sum = x + y
        return o

    def __init__(self, x, y):
        self.x = x


p = Pt(2, 5)
print(p.sum, p.x)

# object() takes no arguments and has no attributes of its own.
o = object()
print(type(o).__name__)
try:
    object(1)
except TypeError:
    print("TypeError object args")
try:
    o.attr = 1
except AttributeError:
    print("AttributeError object attr")
try:
    object.__new__(int)
except TypeError:
    print("TypeError object new")


# Accessors added to a class after it was made.
class Late:
    pass


Late.p = property(lambda self: "late prop")
print(Late().p)


# Native types' dicts are read-only.
try:
    int.new_attr = 1
except (AttributeError, TypeError):
    print("error int attr")


# A metaclass given by keyword is called with (name, bases, dict).
def meta(name, bases, d):
    print("meta", name, len(bases), sorted(k for k in d if not k.startswith("__")))
    return type(name, bases, d)


class WithMeta(Base, metaclass=meta):
    a = 1

    def m(self):
        return 2


print(WithMeta().m(), WithMeta().g())

# Calling a class that cannot be instantiated.
try:
    type(len)()
except TypeError:
    print("TypeError not constructible")

# __class__ of instances and classes.
print(x.__class__ is X, X.__class__ is type, type(type) is type)
print(str(X) == "<class 'X'>" or str(X).endswith(".X'>"), repr(int))

