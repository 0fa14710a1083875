# list.sort and sorted with key and reverse (data without ties: the sort is
# not stable, so only orders that ties cannot change are checked)
def err(f):
    try:
        f()
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    return "no error"

a = [3, 1, 2]
a.sort(reverse=True)
print(a)
a.sort()
print(a)
words = ["pear", "fig", "banana", "kiwis", "apple"[:2]]
print(sorted(words), sorted(words, key=len), sorted(words, key=len, reverse=True))
print(sorted(words, reverse=True))
print(sorted([]), sorted([5]), sorted((9, -1, 4, 0)), sorted(range(10, 0, -1)))
nums = [17, -3, 8, 0, 42, 5, -11, 23, 99, 1, 64, 7, -50, 30, 12]
print(sorted(nums))
print(sorted(nums, reverse=True))
print(sorted(nums, key=lambda x: -x))
print(sorted(nums, key=lambda x: x * x if x != 0 else -1))
pairs = [(2, "b"), (1, "z"), (3, "a"), (0, "q")]
print(sorted(pairs), sorted(pairs, key=lambda p: p[1]))
print(sorted([[2, 1], [1, 2], [1, 1], [2]]))
print(sorted(["b", "a", "c"]), sorted([2.5, -1.0, 1]))
big = list(range(200))
big.reverse()
big.sort()
print(big == list(range(200)))
big.sort(key=lambda x: (x * 37) % 200)
print(big[:8])
# already sorted and reversed inputs
s = list(range(50))
s.sort(reverse=True)
print(s[:5], s[-5:])
s.sort()
print(s[:5], s[-5:])

# errors: mixed types, positional arguments, bad keyword
print(err(lambda: [1, "a"].sort()), err(lambda: [3, 1].sort(len)), err(lambda: [].sort(cmp=1)))
print(err(lambda: sorted([1, 2], key=1)))

# the key is called once per comparison, not once per item
calls = []
def key(x):
    calls.append(x)
    return x
[2, 1].sort(key=key)
print(len(calls) >= 2)

# small ints (compared directly) among heap ints, floats and a bool
mixed = [3, 2**40, -(2**35), 1.5, True, 0, -7, 2**30, -(2**30) - 1, 2.75]
print(sorted(mixed), sorted(mixed, reverse=True))
print(sorted(mixed, key=lambda v: -v))
