# __eq__, __hash__ and __repr__ that change the dict or set being walked or
# searched: whatever the outcome, the operation ends cleanly (only that is
# printed, since CPython reports some of these changes and this system
# simply carries on with the table as it now is)
# needs: class C: pass
class Clears:
    def __init__(self, target):
        self.target = target
    def __hash__(self):
        return 1
    def __eq__(self, other):
        self.target.clear()
        return False
    def __repr__(self):
        self.target.clear()
        return "Clears"

def survive(name, f):
    try:
        f()
    except RuntimeError:
        pass
    print(name, "ok")

d = {}
d[Clears(d)] = 1
d[Clears(d)] = 2
survive("dict store with colliding keys", lambda: len(d))
d = {1: 0}
d[Clears(d)] = 1
survive("dict repr", lambda: repr(d))
d = {}
e = {}
for i in range(5):
    d[Clears(d)] = i
    e[Clears(e)] = i
survive("dict equality", lambda: d == e)
d = {}
for i in range(5):
    d[Clears(d)] = i
t = {}
survive("update from a dict", lambda: t.update(d))
survive("dict in", lambda: Clears(d) in d)
s = set()
for i in range(5):
    s.add(Clears(s))
survive("set repr", lambda: repr(s))
s = set()
u = set()
for i in range(5):
    s.add(Clears(s))
    u.add(Clears(u))
survive("set equality", lambda: s == u)
survive("set subset", lambda: s <= u)
survive("set difference", lambda: s - u)
survive("set symmetric difference", lambda: s ^ u)
survive("set intersection", lambda: s & u)
l = [Clears(None) for i in range(5)]
for x in l:
    x.target = l
survive("list repr", lambda: repr(l))
survive("sorted by key that clears", lambda: sorted(l, key=lambda x: x.target.clear() or 0))
