# super(): zero- and two-argument forms, through chains and multiple
# inheritance, in __init__, ordinary methods, class methods and properties.
class A:
    def __init__(self):
        self.log = ["A"]

    def name(self):
        return "A"

    @classmethod
    def kind(cls):
        return "kind of " + cls.__name__

    @property
    def prop(self):
        return "A.prop"


class B(A):
    def __init__(self):
        super().__init__()
        self.log.append("B")

    def name(self):
        return "B>" + super().name()

    @classmethod
    def kind(cls):
        return "B:" + super().kind()

    @property
    def prop(self):
        return "B.prop+" + super().prop


class C(B):
    def __init__(self):
        super(C, self).__init__()
        self.log.append("C")

    def name(self):
        return "C>" + super(C, self).name()

    def skip(self):
        # Two-argument super can start further up the chain.
        return super(B, self).name()


c = C()
print(c.log, c.name(), c.skip(), C.kind(), c.prop)

# A super object can be kept and used later.
sup = super(C, c)
print(sup.name(), type(sup).__name__)
m = super(B, c).name
print(m())


# Multiple inheritance: super() in a class goes to its bases in order.
class Left:
    def hello(self):
        return "Left"


class Right:
    def hello(self):
        return "Right"

    def only_right(self):
        return "only Right"


class Both(Left, Right):
    def hello(self):
        return "Both>" + super().hello()

    def other(self):
        return super().only_right()


print(Both().hello(), Both().other())


# super().__init__() with no user base reaches object.__init__.
class Plain:
    def __init__(self, v):
        super().__init__()
        self.v = v


print(Plain(3).v)


# super() in __new__.
class Singleton:
    _inst = None

    def __new__(cls):
        if cls._inst is None:
            cls._inst = super().__new__(cls)
            cls._inst.made = 0
        cls._inst.made += 1
        return cls._inst


s1 = Singleton()
s2 = Singleton()
print(s1 is s2, s1.made)

# Argument errors.
try:
    super(1, c)
except TypeError:
    print("TypeError type")
try:
    super(C, A())
except TypeError:
    print("TypeError not instance")
try:
    super(C, c).nothing
except AttributeError:
    print("AttributeError")
print(isinstance(super(C, c), super))
