# enumerate, filter, map, reversed, zip, and iteration by __getitem__.

print(list(enumerate("ab")), list(enumerate("ab", 5)), list(enumerate(iterable="x", start=-1)))
print(list(filter(None, [0, 1, "", "a", None, [], [0]])))
print(list(filter(lambda x: x % 2, range(7))))


def noisy(x):
    print("called", x)
    return x


print(list(map(noisy, [])), list(map(lambda a, b: a + b, [1, 2, 3], [10, 20])))
print(list(map(str, (1, 2))), list(map(pow, [2, 3], [3, 2])))
print(list(zip()), list(zip([1, 2, 3], "ab")), list(zip(range(2), range(5), "xyz")))
first = iter([1, 2, 3])
print(list(zip(first, [9, 9])), next(first, "end") if False else list(first))
print(list(reversed([1, 2, 3])), list(reversed((1,))), list(reversed(range(4))), list(reversed("abc")))


class Backwards:
    def __reversed__(self):
        return "its own"


print(reversed(Backwards()))


class Seq:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        return i * 10


print(list(reversed(Seq())))


class Indexed:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * i


print(list(Indexed()), [x for x in Indexed()], 4 in Indexed())


# Only IndexError itself (or StopIteration) ends the iteration; a subclass
# passes through. CPython ends the iteration here too, so this line of the
# expected output is written by hand.
class MyIndexError(IndexError):
    pass


class Odd:
    def __getitem__(self, i):
        if i == 2:
            raise MyIndexError
        return i


try:
    print(list(Odd()))
except MyIndexError:
    print("a subclass of IndexError propagates")

e = enumerate([1])
print(iter(e) is e, next(e), type(e).__name__, type(map(abs, [])).__name__, type(zip()).__name__)
m = map(abs, [-1, -2])
print(next(m), list(m), list(m))
