# Instances of one class share a remembered member-table size: every
# instance must still hold exactly its own attributes, whatever order,
# number or deletions earlier instances of the class (or its bases and
# subclasses) had.
class P:
    def __init__(self, n):
        for i in range(n):
            setattr(self, "a%d" % i, i)


class Q(P):
    pass


class R:
    pass


class M(P, R):
    pass


def show(o):
    return sorted(o.__dict__.items())


big = P(20)
print(len(big.__dict__), big.a19)
small = P(1)
print(show(small))
empty = P(0)
print(show(empty), hasattr(empty, "a0"))
for n in (3, 7, 12, 13, 2):
    o = P(n)
    print(n, len(o.__dict__), [getattr(o, "a%d" % i) for i in range(n)] == list(range(n)))
q = Q(5)
print(show(q))
m = M(4)
m.extra = "x"
print(show(m))
del m.a0
print(show(m), hasattr(m, "a0"))
r1 = R()
r1.z = 1
r1.y = 2
r1.x = 3
r2 = R()
r2.x = 30
print(show(r1), show(r2))
del r2.x
r2.x = 31
r2.w = 4
print(show(r2))
try:
    del r2.nothing
except AttributeError:
    print("AttributeError")
# Updates of existing members in full tables, and new members after them.
v = R()
v.x = 0
v.y = 0
for i in range(5):
    v.x += i
    v.y -= i
v.z = "new"
print(show(v))
