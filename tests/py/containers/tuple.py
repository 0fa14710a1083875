# tuple: construction, printing, comparison, hashing, slicing, methods
def err(f):
    try:
        f()
    except IndexError:
        return "IndexError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    return "no error"

print((), (1,), (1, 2), repr(()), repr((1,)), tuple(), tuple([1, 2]), tuple("ab"), tuple(range(3)))
t = (1, 2, 3)
print(tuple(t) is t, t[0], t[-1], t[1:], t[:-1], t[5:], t[-10:10], len(t), bool(()), bool(t))
print(err(lambda: t[3]), err(lambda: t["a"]), err(lambda: tuple(1)), err(lambda: tuple(1, 2)))
def store():
    t[0] = 1
def delete():
    del t[0]
print(err(store), err(delete))
zero = 0
print(t + (4,), t + (), () + t, t * 2, 2 * t, t * 0, t * -1, (1,) * zero is tuple(), t * 1)
print(err(lambda: t + [4]), err(lambda: t * "a"), err(lambda: t * 1.5))
u = t
u += (9,)
u *= 2
print(u, t)
print((1, 2) == (1, 2), (1, 2) != (1, 3), (1, 2) < (1, 3), (1, 2) < (1, 2, 0), (2,) > (1, 9))
print((1, 2) <= (1, 2), (1, 2) >= (1, 2), () < (0,), (1, 2) == [1, 2], err(lambda: (1,) < [1]))
print((1, "a") < (1, "b"), ((1, 2), 3) < ((1, 3), 0), (1.5, 2) == (1.5, 2))
print(err(lambda: (1, "a") < (1, 2)))
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), hash((1, (2, 3))) == hash((1, (2, 3))))
print(err(lambda: hash(([],))), err(lambda: hash((1, {}))))
c = (3, 1, 3, 2, 3)
print(c.count(3), c.count(9), c.index(3), c.index(3, 1), c.index(3, 3, 5), c.index(2, -2))
print(err(lambda: c.index(9)), err(lambda: c.index(3, 1, 2)))
a, b, *rest = (1, 2, 3, 4)
print(a, b, rest)
for x in (5, 6):
    print(x)
print(3 in t, 9 in t, 9 not in t)
print({(1, 2): "pair"}[(1, 2)])
