# The interpreter's fast paths (exact positional calls, attribute loads on
# instances, float arithmetic, unary operators) against the general rules.

# ---- Calls ----
def f0():
    return "f0"
def f1(a):
    return a
def f3(a, b, c):
    return a + b + c
def f5(a, b, c, d, e):
    return a * b * c * d * e
def many_locals(a):
    l0 = l1 = l2 = l3 = l4 = l5 = l6 = l7 = l8 = l9 = l10 = l11 = l12 = l13 = l14 = l15 = l16 = a
    return l0 + l16
def with_default(a, b=10):
    return a + b
def kw_only(a, *, k=3):
    return a + k
def star(*args):
    return args
print(f0(), f1(1), f3(1, 2, 3), f5(1, 2, 3, 4, 5), many_locals(4))
print(with_default(1), with_default(1, 2), with_default(b=5, a=1), kw_only(1), kw_only(1, k=1), star(), star(1, 2))
for fn, args in ((f0, (1,)), (f1, ()), (f1, (1, 2)), (f3, (1, 2)), (with_default, ())):
    try:
        fn(*args)
    except TypeError:
        print("TypeError", fn.__name__, len(args))

def gen_default(a, b=5):
    yield a + b
def four(a, b=1, c=2, d=3):
    return (a, b, c, d)
def cap_default(a, b=2):
    return lambda: a * b
print(list(gen_default(1)), list(gen_default(1, 1)), four(0), four(0, 9), four(0, 9, 8, 7), cap_default(5)())
for args in ((), (1, 2, 3, 4, 5)):
    try:
        four(*args)
    except TypeError:
        print("TypeError four", len(args))

def captured(x):
    def get():
        return x
    x += 1
    return get
print(captured(41)())
def captured_two(a, b):
    return lambda: a * b
print(captured_two(6, 7)())

def deep(n):
    return deep(n + 1)
try:
    deep(0)
except RuntimeError:
    print("RuntimeError deep")

# ---- Attributes of instances ----
class Base:
    kind = "base"
    def __init__(self, v):
        self.v = v
    def get(self):
        return self.v
    @property
    def twice(self):
        return self.v * 2
class Derived(Base):
    kind = "derived"
class Dynamic:
    def __getattr__(self, name):
        return "dyn:" + name
d = Derived(5)
m = d.get
print(d.v, d.kind, d.get(), m(), d.twice, d.__class__.__name__, callable(m))
d.kind = "own"
print(d.kind, Derived.kind, Base("x").kind)
print(Dynamic().anything, Dynamic().__class__.__name__)
try:
    d.missing
except AttributeError as e:
    print("AttributeError", e)
try:
    d.missing_method()
except AttributeError as e:
    print("AttributeError", e)
del d.v
try:
    d.get()
except AttributeError as e:
    print("AttributeError", e)
print(sorted(Derived(1).__dict__))

# ---- Native bases, through any depth and position ----
class L(list):
    pass
class LL(L):
    def first(self):
        return self[0]
class Mixin:
    tag = "mixin"
class MD(Mixin, dict):
    pass
ll = LL()
ll.append(3)
ll.extra = "e"
md = MD()
md["k"] = 1
md.note = 2
print(ll, ll.first(), ll.extra, len(ll), md["k"], md.note, md.tag, isinstance(md, dict))
class E(ValueError):
    def __init__(self, code):
        super().__init__("code %d" % code)
        self.code = code
try:
    raise E(7)
except ValueError as e:
    print(e, e.code, e.args)

# ---- Floats with floats and small ints ----
nan = float("nan")
print(1.5 + 2, 2 - 0.5, 3 * 0.5, 1 / 4.0, 7 / 2, 1.0 + 1.0 == 2)
x = 1
x += 1.5
x -= 0.5
x *= 2.0
print(x, True + 1.5, -2.5 * -2)
print(nan == nan, nan != nan, nan < 1.0, nan >= nan, 2.0 < 3.0, 3.0 <= 3.0, 1.0 > 0.5)
print(2 ** 24 + 1 == 16777216.0, 16777217 > 16777216.0, 0.5 < 1, 1 == 1.0)
for a, b in ((1.0, 0), (5, 0.0), (2.5, 0.0)):
    try:
        a / b
    except ZeroDivisionError:
        print("ZeroDivisionError", a, b)

# ---- Unary operators ----
small_min = -(2 ** 30)
y = 5
print(-y, +y, ~y, not y, not 0, not [], not [1], -small_min, -(-small_min), -True, -1.5, not 0.0)

# ---- Type dicts: constant ones are cached, read-only copies on the heap not ----
import gc
seen = []
for n in range(4):
    src = type("S", (), {"v": n, "m": lambda self: self.v * 10})
    X = type("X", (), src.__dict__)  # a read-only copy as the class dict
    gc.collect()
    seen.append((X.v, X().v, X().m(), [1, 2].index(2), "ab".upper()))
print(seen)

# ---- Integer operators on two small ints, against the general rules ----
lo = -(2 ** 30)
hi = 2 ** 30 - 1
pairs = ((7, 3), (-7, 3), (7, -3), (-7, -3), (0, 5), (6, 3), (-6, 3), (lo, -1), (lo, 1), (hi, 2),
         (hi, hi), (lo, lo), (46341, 46341), (-1, -1), (5, -1))
for a, b in pairs:
    print(a * b, a % b, a // b, a & b, a | b, a ^ b, divmod(a, b))
x = 17
x *= 3
x %= 7
x //= 2
x &= 6
x |= 9
x ^= 5
print(x)
for a in (0, 5, -5, lo):
    for op in ("%", "//"):
        try:
            print(eval("a %s 0" % op))
        except ZeroDivisionError:
            print("ZeroDivisionError", a, op)

# ---- Calls laid out from the record made with the function ----
def cell_not_arg(a, b=3):
    c = a + b
    return lambda: c
def cell_default(a, b=[7]):
    return lambda: b
def big(a, b=1, c=2, d=3, e=4, f=5):
    l0 = l1 = l2 = l3 = l4 = l5 = l6 = l7 = l8 = l9 = l10 = l11 = l12 = l13 = l14 = l15 = l16 = a
    return l0 + l16 + b + c + d + e + f
def unbound(a, flag=False):
    if flag:
        x = 1
    return x
print(cell_not_arg(1)(), cell_not_arg(1, 1)(), cell_default(0)(), big(1), big(1, 0, 0, 0, 0, 0))
for args in ((), (1, 2), (1, 2, 3)):
    try:
        print(cell_not_arg(*args)())
    except TypeError:
        print("TypeError cell_not_arg", len(args))
try:
    unbound(1)
except NameError:
    print("NameError unbound")
print(unbound(1, True))
class Meth:
    def m(self, a, b=2):
        return a * b
mm = Meth()
print(mm.m(3), mm.m(3, 3), Meth.m(mm, 4), list(map(mm.m, (1, 2))), sorted((3, 1, 2), key=lambda v: -v))
g = {}
exec("def ex(a, b=4):\n    return a - b\nr = ex(10)\n", g)
print(g["r"], g["ex"](1, 1))
# The same calls by the fast path (positionals) and the general one (the
# last argument by keyword) give the same results.
def kw_last(fn, names, args):
    kw = {names[len(args) - 1]: args[-1]}
    return fn(*args[:-1], **kw)
table = (
    (with_default, ("a", "b"), (1,)), (with_default, ("a", "b"), (1, 2)),
    (four, ("a", "b", "c", "d"), (0,)), (four, ("a", "b", "c", "d"), (0, 9, 8)),
    (big, ("a", "b", "c", "d", "e", "f"), (1, 2)), (cell_not_arg, ("a", "b"), (4, 5)),
)
for fn, names, args in table:
    r1 = fn(*args)
    r2 = kw_last(fn, names, args)
    if callable(r1):
        r1, r2 = r1(), r2()
    print(fn.__name__, r1 == r2, r1)
