# Classes deriving from native types: the native part of the instance, its
# methods and operators, printing, and construction with or without
# super().__init__().
class MyList(list):
    def total(self):
        s = 0
        for x in self:
            s += x
        return s


m = MyList([3, 1, 2])
m.append(4)
print(m, len(m), m[0], m[-1], m.total(), isinstance(m, list), type(m).__name__)
m.sort()
print(m, m[1:3], 2 in m, 9 in m)
m[0] = 10
del m[1]
print(m, sorted(m))
m += [5]
print(m, type(m).__name__)
print(m + [1], m == [10, 3, 4, 5], m != [10])
print(list(m), [x * 2 for x in m])
m.tag = "t"
print(m.tag)
print(MyList(), bool(MyList()), bool(MyList([0])))


class Stack(list):
    def __init__(self, *items):
        super().__init__(items)
        self.pushes = len(items)

    def push(self, x):
        self.append(x)
        self.pushes += 1

    def __repr__(self):
        return "Stack" + list.__repr__(self) if False else "Stack(%d)" % len(self)


s = Stack(1, 2)
s.push(3)
print(s, s.pushes, s.pop(), len(s), str(s))


class MyDict(dict):
    def __missing_hook(self):
        return 0

    def get2(self, k):
        return self.get(k, "none")


d = MyDict(a=1)
d["b"] = 2
print(sorted(d.items()), d["a"], d.get2("b"), d.get2("z"), len(d), "a" in d)
del d["a"]
print(sorted(d.keys()), isinstance(d, dict))


class DefaultDict(dict):
    def __init__(self, default):
        super().__init__()
        self.default = default

    def __getitem__(self, k):
        if k in self:
            return super().__getitem__(k)
        return self.default


dd = DefaultDict(-1)
dd["x"] = 5
print(dd["x"], dd["y"], len(dd))


class MyInt(int):
    def double(self):
        return self * 2


n = MyInt(21)
print(n, n + 1, 1 + n, n * 2, n.double(), n == 21, n < 22, -n, hash(n) == hash(21))
print(isinstance(n, int), int(n) if False else n + 0)


class MyStr(str):
    def shout(self):
        return self.upper() + "!"


ms = MyStr("hey")
print(ms, ms.shout(), len(ms), ms + "you", ms[1], ms == "hey", "e" in ms)


class MyTuple(tuple):
    def first(self):
        return self[0]


t = MyTuple((4, 5))
print(t, t.first(), len(t), t + (6,))

# Two native bases cannot share one instance.
try:
    class Both(list, dict):
        pass
except TypeError:
    print("TypeError layout")

# A diamond over one native base is fine.
class L1(list):
    pass


class L2(list):
    pass


class LL(L1, L2):
    pass


ll = LL([1])
print(ll, isinstance(ll, L1), isinstance(ll, L2))

# Types that cannot be subclassed.
try:
    class F(type(len)):
        pass
except TypeError:
    print("TypeError base type")


# Buffer types: the native part gives the buffer.
class BA(bytearray):
    def size(self):
        return len(self)


ba = BA(b"xyz")
print(len(ba), ba.size(), bytes(ba), ba[0])
mv = memoryview(ba)
print(len(mv), mv[1])
ba[0] = 65
print(bytes(ba), mv[0])


class MyBytes(bytes):
    pass


mb = MyBytes(b"ab")
print(mb, len(mb), mb + b"c", mb == b"ab", mb.decode(), hash(mb) == hash(b"ab"), bool(MyBytes()))
print({b"ab": "found"}[mb] if False else {mb: 1}.get(b"ab"))


class F(float):
    def half(self):
        return self / 2


fl = F(2.5)
print(fl, fl * 2, fl + 1, fl > 2, fl.half(), -fl)
