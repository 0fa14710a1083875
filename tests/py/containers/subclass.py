# classes deriving from the container types, and methods taken from the types
# needs: class C(list): pass
from collections import OrderedDict

class L(list):
    def total(self):
        t = 0
        for x in self:
            t += x
        return t

l = L([3, 1, 2])
l.append(4)
l.sort()
print(l, len(l), l[0], l[-1], l[1:3], l.total(), 2 in l, list(l))
l[0] = 10
del l[1]
print(l, l.pop(), l.index(3), l.count(10))

class T(tuple):
    pass

t = T((1, 2, 3))
print(t, len(t), t[1], t[1:], t.count(2), t == (1, 2, 3), hash(t) == hash((1, 2, 3)))

class D(dict):
    def get2(self, k):
        return self[k] * 2

d = D(a=1)
d["b"] = 2
print(sorted(d.items()), d.get2("b"), "a" in d, len(d), d.get("z", 0))
del d["a"]
print(sorted(d), d.pop("b"), len(d))

class S(set):
    pass

s = S([1, 2])
s.add(3)
print(sorted(s), 2 in s, len(s), sorted(s | {9}))

class O(OrderedDict):
    pass

o = O()
o["x"] = 1
o["y"] = 2
o.move_to_end("x")
print(list(o), o["x"])

x = [1]
list.append(x, 2)
list.extend(x, (3, 4))
print(x, len(x))
print(sorted(dict.fromkeys([2, 1], "v").items()), list(OrderedDict.fromkeys("ba")))
try:
    list.append((1,), 2)
except TypeError:
    print("TypeError")
