# set and frozenset: methods, operators, hashing (shown through sorted())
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

S = sorted
print(set(), frozenset(), frozenset({1}), {1}, set([1, 1, 1]), S(set("abca")), S(frozenset(range(4))))
print(err(lambda: set(1)), err(lambda: set(1, 2)), err(lambda: hash({1})), err(lambda: {[]}))
print(hash(frozenset({1, 2})) == hash(frozenset({2, 1})), hash(frozenset()) == hash(frozenset()))
print({1, 2} < {1, 2}, {1} < {1, 2}, {1, 2} <= {1, 2}, {1, 2} > {1}, {1, 2} >= {1, 2}, {1, 3} > {1, 2})
print({1, 2} == frozenset({1, 2}), frozenset({1, 2}) == {1, 2}, {1} == {2}, {1} != {1, 2}, set() == frozenset())
print(err(lambda: {1} | [2]), err(lambda: {1} < [1]), err(lambda: {1} - (1,)), S({1}.union([2])))
print(S({1, 2} | {3}), S({1, 2} & {2, 3}), S({1, 2} - {2, 3}), S({1, 2} ^ {2, 3}))
print(frozenset() | {2}, err(lambda: (frozenset({1}) | {2}).add(3)))
s = {1, 2}
s -= s
print(s)
s = {1, 2}
s.difference_update(s)
print(s)
s = {1, 2, 3}
s.add(4)
s.add(1)
s.discard(9)
s.discard(2)
print(S(s), err(lambda: s.remove(9)), len(s), 3 in s, 9 in s, s.__contains__(4))
s.remove(3)
print(S(s), S(s.copy()), s.copy() is s)
p = s.pop()
print(p in (1, 4), len(s))
s.clear()
print(s, err(lambda: s.pop()), err(lambda: set().remove(1)))
a = {1, 2, 3, 4}
print(S(a.difference({1}, [2])), S(a.difference()), S(a.intersection([2, 3, 9])), S(a.intersection(a)))
print(S(a.union({9})), S(a.symmetric_difference([4, 5])), S(a.symmetric_difference([5, 5])))
print(a.isdisjoint([5, 6]), a.isdisjoint((4,)), a.issubset(range(10)), a.issubset([1, 2]))
print(a.issuperset([1, 2]), a.issuperset({0}), set().issubset(a), a.issuperset(()))
b = {1, 2, 3}
b.update([4], (5,), {6})
print(S(b))
b.intersection_update([1, 2, 3, 10])
print(S(b))
b.symmetric_difference_update({3, 4})
print(S(b))
b.symmetric_difference_update([7, 7])
print(S(b))
b.difference_update([1], [2])
print(S(b))
c = {1, 2}
c |= {3}
c &= {2, 3, 4}
c ^= {9}
print(S(c))
d = c
d -= {9}
print(S(c), d is c)
f = frozenset({1, 2})
g = f
g |= {3}
print(S(f), S(g), g is f)
print(err(lambda: f.add(1)), S(f.copy()), S(f.union([7])), S(f.difference([1])))
print(S(f.symmetric_difference({2, 5})), f.issubset({1, 2, 3}), f.isdisjoint({5}))
print({frozenset({1}): "x"}[frozenset([1])], len({frozenset({1, 2}), frozenset({2, 1})}))
big = set(range(100))
for i in range(0, 100, 3):
    big.discard(i)
print(len(big), 3 in big, 4 in big)
for x in {7}:
    print(x)
print(S({1, 2.0, 2, 1.0}), len({1, 1.0, True}))
