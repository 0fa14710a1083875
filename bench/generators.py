# Generators: pipelines of generator functions, generator expressions,
# yield from, send, and the iterator built-ins over them.
SCALE = 3


def count(n):
    i = 0
    while i < n:
        yield i
        i += 1


def evens(src):
    for x in src:
        if x % 2 == 0:
            yield x


def squares(src):
    for x in src:
        yield x * x


def chain(*gens):
    for g in gens:
        yield from g


def accumulator():
    total = 0
    while True:
        x = yield total
        total += x


def main(scale):
    n = 20000
    total = 0
    for _ in range(int(12 * scale)):
        total += sum(squares(evens(count(n))))
        total += sum(x for x in range(n) if x % 3 == 0)
        total += len(list(chain(count(1000), count(2000), squares(range(500)))))
        acc = accumulator()
        next(acc)
        for i in range(10000):
            total += acc.send(i) & 0xFF
        total += sum(a * b for a, b in zip(count(n // 4), range(n // 4)))
        total += max(enumerate(x % 97 for x in range(n // 2)))[1]
        total %= 1000000007
    print(total)


main(SCALE)
