# Special methods for containers, iteration, calls and context managers.
class Grid:
    def __init__(self, w, h):
        self.w = w
        self.h = h
        self.cells = {}

    def __getitem__(self, key):
        x, y = key
        if not (0 <= x < self.w and 0 <= y < self.h):
            raise IndexError("off grid")
        return self.cells.get(key, ".")

    def __setitem__(self, key, value):
        self.cells[key] = value

    def __delitem__(self, key):
        del self.cells[key]

    def __contains__(self, key):
        return key in self.cells

    def __len__(self):
        return len(self.cells)


g = Grid(3, 2)
g[0, 1] = "#"
g[2, 1] = "@"
print(g[0, 1], g[1, 1], g[2, 1], len(g), (0, 1) in g, (1, 1) in g, (1, 1) not in g)
del g[0, 1]
print(len(g), (0, 1) in g)
try:
    g[5, 5]
except IndexError as e:
    print("IndexError", e)
try:
    del g[9, 9]
except KeyError:
    print("KeyError")


# Slices reach __getitem__ as slice objects.
class Seq:
    def __getitem__(self, i):
        if isinstance(i, slice):
            return ("slice", i.start, i.stop, i.step)
        if i >= 4:
            raise IndexError
        return i * i


sq = Seq()
print(sq[1:3], sq[::2], sq[2])
# No __iter__: iteration goes through __getitem__ until IndexError.
print([x for x in sq], 9 in sq, 5 in sq)


# __iter__ and __next__.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1


print(list(Countdown(3)), [x * 10 for x in Countdown(2)])
it = iter(Countdown(2))
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print("StopIteration")


# __iter__ as a generator.
class Bag:
    def __init__(self, *items):
        self.items = items

    def __iter__(self):
        for x in self.items:
            yield x


a, b, c = Bag(1, 2, 3)
print(a, b, c, sorted(Bag(3, 1, 2)), tuple(Bag("x")))


# Not iterable, not subscriptable, not callable.
class Nothing:
    pass


try:
    for _ in Nothing():
        pass
except TypeError:
    print("TypeError iter")
try:
    Nothing()[0]
except TypeError:
    print("TypeError subscript")
try:
    Nothing()[0] = 1
except TypeError:
    print("TypeError item assignment")
try:
    Nothing()()
except TypeError:
    print("TypeError call")


# __call__.
class Adder:
    def __init__(self, n):
        self.n = n

    def __call__(self, x, *rest, scale=1):
        return (self.n + x + sum(rest) if False else self.n + x + len(rest)) * scale


add = Adder(10)
print(add(1), add(1, 2, 3), add(1, scale=2), callable(add), callable(Nothing()), callable(Adder))


# Context managers.
class Ctx:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self

    def __exit__(self, exc_type, exc, tb):
        print("exit", self.name, exc_type.__name__ if exc_type else None, exc)
        return self.swallow


with Ctx("a") as c:
    print("body", c.name)
with Ctx("b", swallow=True):
    raise ValueError("swallowed")
try:
    with Ctx("c"):
        raise ValueError("kept")
except ValueError:
    print("ValueError passed through")
with Ctx("outer"), Ctx("inner"):
    print("both")


def early():
    with Ctx("ret"):
        return "returned"


print(early())
