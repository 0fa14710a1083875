# collections.namedtuple: classes built at run time whose instances are tuples
from collections import namedtuple

def err(f):
    try:
        f()
    except TypeError:
        return "TypeError"
    except AttributeError:
        return "AttributeError"
    except ValueError:
        return "ValueError"
    except IndexError:
        return "IndexError"
    return "no error"

P = namedtuple("P", "x y")
p = P(1, y=2)
print(p, repr(p), p.x, p.y, p[0], p[-1], p[:1], len(p), list(p))
print(err(lambda: P(1)), err(lambda: P(1, 2, 3)), err(lambda: P(1, x=2)), err(lambda: P(1, z=2)))
def set_x():
    p.x = 3
def del_x():
    del p.x
print(err(set_x), err(del_x), err(lambda: p.z), err(lambda: p[2]))
print(p.count(1), p.index(2), p == (1, 2), (1, 2) == p, p == P(1, 2), p != P(2, 1), p < (1, 3), p > (0, 9))
print(hash(p) == hash((1, 2)), hash(p) == hash(P(1, 2)), {p: "found"}[P(1, 2)])
print(p + (3,), p * 2, P(y=5, x=6), P(*[7, 8]), P(**{"x": 9, "y": 10}))
x, y = p
print(x, y, p._fields, p._asdict() == {"x": 1, "y": 2}, p._replace(y=20), p)
Q = namedtuple("Q", ["a", "b", "c"])
print(Q(1, 2, 3), Q(1, 2, 3).c, Q("s", [], {}).b)
R = namedtuple("R", ("one",))
print(R(1), R(one=(1,)))
E = namedtuple("E", "")
print(E(), len(E()), E() == ())
C = namedtuple("C", "a, b")
print(C(1, 2), C(b=1, a=2))
print(err(lambda: namedtuple("D", "a a")), err(lambda: p._replace(z=1)))
