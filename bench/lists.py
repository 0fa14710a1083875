# List churn: append and pop, insert and delete in the middle, slices,
# comprehensions, sort with and without keys, reverse and index.
SCALE = 3


def main(scale):
    total = 0
    for rnd in range(int(180 * scale)):
        a = []
        for i in range(800):
            a.append((i * 37 + rnd) % 1000)
        b = sorted(a)
        a.sort(key=lambda x: -x)
        total += b[400] + a[10]
        c = [x * 2 for x in a if x % 3]
        total += len(c) + sum(c[::7])
        for i in range(100):
            c.insert(len(c) // 2, i)
            c.pop(0)
        del c[10:60]
        c[5:5] = b[:20]
        c.reverse()
        total += c.index(c[-1]) + c.count(0) + len(c)
        while a:
            total += a.pop()
        t = tuple(b)
        total += t[len(t) // 3] + (500 in t)
    print(total)


main(SCALE)
