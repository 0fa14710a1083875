# Recursion and calls: recursive functions, positional, keyword and default
# arguments, closures, bound methods and star-arguments.
SCALE = 2


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def tak(x, y, z):
    if y >= x:
        return z
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))


def kwargs(a, b=2, *, c=3, d=4):
    return a + b + c + d


def star(*args, **kw):
    return len(args) + len(kw)


def make_adder(k):
    def add(x):
        return x + k
    return add


class Counter:
    def __init__(self):
        self.n = 0

    def bump(self, by=1):
        self.n += by
        return self.n


def one_round(total):
    total += fib(18)
    total += tak(18, 12, 6)
    add = make_adder(3)
    c = Counter()
    bump = c.bump
    for i in range(10000):
        total += kwargs(i, c=1) + star(i, i, k=i) + add(i) + bump()
    return total


def main(scale):
    total = 0
    for _ in range(int(20 * scale)):
        total = one_round(total) % 1000000007
    print(total)


main(SCALE)
