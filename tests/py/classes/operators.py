# Special methods for operators: arithmetic, reflected and in-place forms,
# comparisons, unary operators, hash, bool, len, int, repr and str.
class V:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __repr__(self):
        return "V(%r, %r)" % (self.x, self.y)

    def __add__(self, o):
        if isinstance(o, V):
            return V(self.x + o.x, self.y + o.y)
        return NotImplemented

    def __sub__(self, o):
        return V(self.x - o.x, self.y - o.y)

    def __mul__(self, k):
        if isinstance(k, int):
            return V(self.x * k, self.y * k)
        return NotImplemented

    def __rmul__(self, k):
        return V(k * self.x, k * self.y)

    def __radd__(self, o):
        if o == 0:
            return self
        return NotImplemented

    def __neg__(self):
        return V(-self.x, -self.y)

    def __pos__(self):
        return self

    def __abs__(self):
        return abs(self.x) + abs(self.y)

    def __invert__(self):
        return V(self.y, self.x)

    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x and self.y == o.y

    def __lt__(self, o):
        return (self.x, self.y) < (o.x, o.y)

    def __le__(self, o):
        return (self.x, self.y) <= (o.x, o.y)

    def __gt__(self, o):
        return (self.x, self.y) > (o.x, o.y)

    def __ge__(self, o):
        return (self.x, self.y) >= (o.x, o.y)

    def __bool__(self):
        return self.x != 0 or self.y != 0

    def __floordiv__(self, k):
        return V(self.x // k, self.y // k)

    def __truediv__(self, k):
        return V(self.x / k, self.y / k)

    def __mod__(self, k):
        return V(self.x % k, self.y % k)

    def __pow__(self, k):
        return V(self.x ** k, self.y ** k)

    def __and__(self, o):
        return "and"

    def __or__(self, o):
        return "or"

    def __xor__(self, o):
        return "xor"

    def __lshift__(self, o):
        return "lshift"

    def __rshift__(self, o):
        return "rshift"


a = V(1, 2)
b = V(3, 5)
print(a + b, b - a, a * 3, 3 * a, -a, +a, abs(V(-2, 3)), ~a)
print(a // 2, b % 2, a ** 2, V(3, 6) / 3)
print(a & b, a | b, a ^ b, a << 1, a >> 1)
print(a == V(1, 2), a != V(1, 2), a == b, a != b, a == 5)
print(a < b, a <= b, a > b, a >= b, b > a)
print(bool(a), bool(V(0, 0)), not V(0, 0))
if V(0, 0):
    print("wrong")
else:
    print("falsy")
print(sum([a, b]) if False else 0 + a)

# Operators the class does not define raise TypeError.
try:
    a @ b
except TypeError:
    print("TypeError matmul")
try:
    a * "s"
except TypeError:
    print("TypeError mul str")
try:
    a + 1
except TypeError:
    print("TypeError add int")


# In-place operators: __iadd__ when defined, else the plain form.
class Acc:
    def __init__(self):
        self.items = []

    def __iadd__(self, x):
        self.items.append(x)
        return self

    def __isub__(self, x):
        self.items.remove(x)
        return self


acc = Acc()
keep = acc
acc += 1
acc += 2
acc -= 1
print(acc.items, acc is keep)
v = V(1, 1)
old = v
v += V(1, 1)
print(v, old, v is old)
v *= 4
print(v)


# Hash: user __hash__, default identity hash, and __eq__ without __hash__.
class H:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        return self.k * 2

    def __eq__(self, o):
        return self.k == o.k


print(hash(H(21)), hash(H(0)))
d = {H(1): "one", H(2): "two"}
print(d[H(1)], d[H(2)], H(3) in d)


class Plain:
    pass


pl = Plain()
print(hash(pl) == hash(pl), {pl: 1}[pl])


class EqOnly:
    def __eq__(self, o):
        return True


try:
    hash(EqOnly())
except TypeError:
    print("TypeError unhashable")


class NoHash:
    __hash__ = None


try:
    hash(NoHash())
except TypeError:
    print("TypeError hash None")


# __len__, __bool__ falling back to __len__, __int__.
class L:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n


print(len(L(4)), bool(L(0)), bool(L(2)))
try:
    len(L(-1))
except ValueError:
    print("ValueError len")


class BadBool:
    def __bool__(self):
        return 1


try:
    bool(BadBool())
except TypeError:
    print("TypeError bool")

try:
    len(Plain())
except TypeError:
    print("TypeError no len")

# repr and str.
class RS:
    def __repr__(self):
        return "<RS repr>"


class SS(RS):
    def __str__(self):
        return "SS str"


print(RS(), repr(RS()), str(RS()))
print(SS(), repr(SS()), str(SS()), [SS()])
print("Plain object at" in repr(Plain()))


class BadRepr:
    def __repr__(self):
        return 5


try:
    repr(BadRepr())
except TypeError:
    print("TypeError repr")

# Comparison through __eq__ in containers.
print(V(1, 2) in [V(0, 0), V(1, 2)], [V(1, 1)].index(V(1, 1)) if hasattr([], "index") else 0)
print(a == a, a is a)
