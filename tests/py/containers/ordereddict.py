# OrderedDict: insertion order, popitem from the end, move_to_end, equality
from collections import OrderedDict

def err(f):
    try:
        f()
    except KeyError:
        return "KeyError"
    except TypeError:
        return "TypeError"
    except AttributeError:
        return "AttributeError"
    return "no error"

o = OrderedDict([(1, 1), (2, 2)])
print(o.popitem(), list(o), len(o))
o = OrderedDict([(1, 1), (2, 2), (3, 3)])
o.move_to_end(1)
print(list(o))
o.move_to_end(3, last=False)
print(list(o), list(o.keys()), list(o.values()), list(o.items()))
o.move_to_end(2, False)
print(list(o))
print(err(lambda: o.move_to_end(9)))
o[0] = 0
o["z"] = "last"
o[2] = "two"
print(list(o.items()))
del o[3]
print(list(o), o.pop(1), list(o), o.get(0), o.setdefault("n", 5), list(o))
print(OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(3, 4), (1, 2)]))
print(OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(1, 2), (3, 4)]))
print(OrderedDict([(1, 2)]) == OrderedDict([(1, 3)]), OrderedDict() == OrderedDict())
print(OrderedDict([(1, 2)]) == OrderedDict([(1, 2), (3, 4)]))
p = OrderedDict(b=1)
p.update([("a", 2)])
p.update(c=3)
print(list(p.items()), len(p), bool(p), bool(OrderedDict()))
q = p.copy()
q.popitem()
print(list(p), list(q))
print(list(OrderedDict.fromkeys("cab")), list(OrderedDict().fromkeys([3, 1], 0).items()))
r = OrderedDict()
for i in range(20):
    r[19 - i] = i
print(list(r)[:5], r.popitem(), r.popitem())
for i in range(2, 18, 3):
    del r[i]
print(list(r))
print(list(p | {"d": 4}))
p |= [("e", 5)]
print(list(p))
print(err(lambda: OrderedDict().popitem()))
