# Class statements, instances, attributes, methods, class attributes.
class Point:
    dims = 2

    def __init__(self, x, y=0):
        self.x = x
        self.y = y

    def norm1(self):
        return abs(self.x) + abs(self.y)

    def moved(self, dx, dy):
        return Point(self.x + dx, self.y + dy)


p = Point(3, -4)
print(p.x, p.y, p.norm1(), p.dims, Point.dims)
q = p.moved(1, 1)
print(q.x, q.y, type(q) is Point, type(q).__name__)
print(Point(5).y)

# Instance attributes shadow class attributes; class attributes are shared.
p.dims = 3
print(p.dims, Point.dims, q.dims)
Point.dims = 7
print(p.dims, q.dims)
del p.dims
print(p.dims)

# Methods fetched from the class are plain functions.
f = Point.norm1
print(f(q))
m = q.norm1
print(m())

# Class attributes can be added and removed later.
Point.z = 9
print(q.z)
del Point.z
print(hasattr(q, "z"))

# Attribute errors.
try:
    p.missing
except AttributeError:
    print("AttributeError load")
try:
    del p.missing
except AttributeError:
    print("AttributeError delete")
try:
    Point.missing
except AttributeError:
    print("AttributeError class")

# __init__ must return None.
class Bad:
    def __init__(self):
        return 5

try:
    Bad()
except TypeError:
    print("TypeError init")

# Wrong argument counts reach __init__'s own check.
try:
    Point()
except TypeError:
    print("TypeError args")

# A class with no __init__ takes no arguments beyond those object allows.
class Empty:
    pass

e = Empty()
e.a = 1
print(e.a, type(e).__name__)
print(isinstance(e, Empty), isinstance(e, object), isinstance(e, Point))

# __dict__ of an instance is a copy.
d = e.__dict__
print(d)
print(sorted(Point(1, 2).__dict__.items()))

# Class bodies run once, top to bottom, and see their own names.
class Counter:
    n = 0
    n += 1
    doubled = n * 2
    names = [i for i in range(3)]

print(Counter.n, Counter.doubled, Counter.names)

# Nested classes and closures over the enclosing function.
def make(k):
    class Inner:
        def get(self):
            return k
    return Inner

print(make(4)().get(), make("s")().get())

# type() of things.
print(type(1), type("a"), type(Point), type(type))
print(type(p) == Point, type(p) is not Empty)
