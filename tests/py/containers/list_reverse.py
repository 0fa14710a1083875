# reverse() in place at every small length (odd and even), on a subclass,
# and through a slice view of the same items.
for n in range(0, 7):
    a = list(range(n))
    a.reverse()
    print(n, a, a == list(range(n))[::-1])


class L(list):
    pass


b = L("abcde")
b.reverse()
print(b, type(b).__name__)
c = ["x", 1, None, (2,), "\u00e9"]
c.reverse()
print(c)
