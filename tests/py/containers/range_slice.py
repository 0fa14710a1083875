# range and slice objects
def err(f):
    try:
        f()
    except IndexError:
        return "IndexError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    except OverflowError:
        return "OverflowError"
    return "no error"

r = range(0, 10, 3)
print(r, len(r), list(r), r[0], r[-1], r.start, r.stop, r.step)
print(range(5), range(2, 5), range(5, 0, -1), list(range(5, 0, -1)), list(range(-5)), list(range(10, 0)))
print(range(5)[::-1], list(range(5)[::-1]), range(1, 5)[-1], range(0, 20, 2)[2:5], range(0, 20, 2)[::3])
print(range(10)[3:100], range(10)[-3:], range(10)[100:], len(range(10)[100:]))
print(err(lambda: range(0, 5, 0)), err(lambda: range(5)[5]), err(lambda: range(5)[-6]))
print(err(lambda: range(1.5)), err(lambda: range()), err(lambda: range(1, 2, 3, 4)), err(lambda: range(5)["a"]))
print(len(range(0)), len(range(-3, 3)), len(range(3, -3, -1)), len(range(3, -3, -2)), len(range(0, 7, 7)))
print(bool(range(0)), bool(range(1)), 3 in range(5), 7 in range(5), list(range(-2, -8, -3)))
print(2**31 - 2 in range(2**31 - 1), 2**31 - 1 in range(2**31 - 1), 2**40 in range(5), -2**40 in range(-5, 5))
print(-3 in range(-9, 0, 3), -4 in range(-9, 0, 3), 0 in range(-9, 0, 3), -9 in range(0, -10, -3), 5 in range(5, 0))
print(True in range(2), 1.0 in range(2), 1.5 in range(2), "a" in range(2), 7 in range(0, 10, 7), 7 not in range(7))
total = 0
for i in range(100, 0, -7):
    total += i
print(total)

# lengths and items beyond a machine int do not wrap
big = range(-2**30, 2**30)
print(len(big), big[-1], big[2**30], big[0])
print(len(range(-2**31 + 1, 2**31 - 1)), len(range(2**31 - 1, -2**31 + 1, -1)))
print(list(range(2**31 - 3, 2**31 - 1)), list(range(2**31 - 3, 2**31 - 1, 5)))
print(list(range(-2**31 + 3, -2**31 + 1, -1)), list(range(-2**31 + 2, -2**31 + 1, -7)))

s = slice(1, None)
print(s, slice(5), slice(1, 2, 3), s.start, s.stop, s.step)
print(slice(1, None).indices(10), slice(None, None, -1).indices(5), slice(-3, None).indices(5))
print(slice(-100, 100).indices(5), slice(100, -100, -1).indices(5), slice(None, None, 2).indices(0))
print(err(lambda: slice(0, 1, 0).indices(3)), err(lambda: hash(slice(1))), err(lambda: slice()))
print(err(lambda: slice(1, 2, 3, 4)), err(lambda: slice("a").indices(3)))
print([1, 2, 3, 4][slice(1, 3)], (1, 2, 3)[slice(None, 2)], "abcdef"[slice(1, 3)])
