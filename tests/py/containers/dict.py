# dict: construction, lookup and mutation methods, views, operators
# (dict order is the table's here, so dicts are shown through sorted())
def err(f):
    try:
        f()
    except KeyError:
        return "KeyError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    return "no error"

def show(d):
    return sorted(d.items(), key=lambda kv: repr(kv[0]))

d = {}
d[1] = 2
print(d, d.setdefault(1, 5))
print(d.setdefault(3), show(d))
print(err(lambda: d.pop(9)), d.pop(9, 0), d.get(9), d.get(9, "x"), d.get(1), d[1], len(d))
print(d.pop(3), show(d), err(lambda: d[3]), 1 in d, 3 in d, 3 not in d)
print(show(dict([(1, 2), (3, 4)], five=5)), len(dict([(1, 2), (3, 4)], five=5)))
print(show(dict(a=1, b=2)), show(dict({1: 2})), show(dict(((1, 2), [3, 4]))), dict(), {})
print(err(lambda: dict([(1, 2, 3)])), err(lambda: dict([1])), err(lambda: dict(1)), err(lambda: dict({}, {})))
print(show({1: 2} | {3: 4}), show({1: 2} | {1: 3}))
e = {1: 1}
e |= [(5, 6)]
e |= {7: 8}
print(show(e))
print({1: 2} == {1: 2}, {1: 2} == {1: 3}, {1: 2} == {2: 2}, {1: 2} != {1: 2, 3: 4}, {} == {})
print(err(lambda: {} < {}), err(lambda: hash({})), err(lambda: {[]: 1}), bool({}), bool({0: 0}))
f = {"a": 1, "b": 2, "c": 3}
print(sorted(f), sorted(f.keys()), sorted(f.values()), show(f), len(f.keys()), len(f.items()))
print("a" in f.keys(), "z" in f.keys(), 2 in f.values(), 9 in f.values(), ("a", 1) in f.items())
k = f.keys()
f["d"] = 4
print(len(k), sorted(k), bool({}.keys()), repr({}.keys()), repr({}.values()), repr({}.items()))
vals = f.values()
print(err(lambda: hash(f.keys())), err(lambda: hash(f.items())), hash(vals) == hash(vals))
g = f.copy()
g["a"] = 100
print(f["a"], g["a"], show(g))
print(f.popitem() in [("a", 1), ("b", 2), ("c", 3), ("d", 4)], len(f))
h = {}
print(err(lambda: h.popitem()))
f.update({"x": 9}, y=10)
f.update([("z", 11)])
f.update(w=12)
f.update()
print(len(f), f["x"], f["y"], f["z"], f["w"], err(lambda: f.update(1, 2)), err(lambda: f.update([(1,)])))
f.clear()
print(f, len(f))
m = {}.fromkeys([1, 2, 3])
n = {}.fromkeys("ab", 0)
print(show(m), show(n))
for key in {5: 0}:
    print(key)
del g["a"]
print("a" in g, err(lambda: g.__delitem__("a")))
def delete_missing():
    del g["nope"]
print(err(delete_missing))
g.__setitem__("q", 1)
print(g.__getitem__("q"), err(lambda: g.__getitem__("nope")))
# keys: equal numbers are one key, strings and their interned forms are one key
i = {1: "int", 2.0: "float"}
i[1.0] = "float one"
i[2] = "int two"
print(show(i), len(i))
j = {"ab": 1}
j["a" + "b"] = 2
print(show(j))
# many keys, removals and re-insertions
big = {}
for x in range(300):
    big[x] = x * x
for x in range(0, 300, 2):
    del big[x]
for x in range(0, 100, 2):
    big[x] = -x
total = 0
for v in big.values():
    total += v
print(len(big), big[299], big[2], total)
