# random: ranges and argument errors. Expected output written by hand (the
# generator is not CPython's; only properties of the values are printed).
import random

random.seed(1234)
print(random.getrandbits(0))
print(all(0 <= random.getrandbits(32) < 2**32 for _ in range(50)))
print(any(random.getrandbits(32) >= 2**31 for _ in range(50)))
print(all(0 <= random.getrandbits(5) < 32 for _ in range(50)))
print(sorted(set(random.randrange(10, 0, -3) for _ in range(200))))
print(sorted(set(random.randrange(3) for _ in range(100))))
print(sorted(set(random.randint(-1, 1) for _ in range(100))))
print(all(2**40 <= random.randrange(2**40, 2**40 + 5) < 2**40 + 5 for _ in range(20)))
print(all(-2**31 <= random.randint(-2**31, 2**31 - 1) < 2**31 for _ in range(20)))
print(all(0.0 <= random.random() < 1.0 for _ in range(100)))
print(all(2.0 <= random.uniform(2, 3) <= 3.0 for _ in range(100)))
print(random.choice([42]), random.choice((7,)), random.choice('z'))
print(sorted(set(random.choice(range(4)) for _ in range(100))))


def check(f, *args):
    try:
        f(*args)
        print('ok')
    except Exception as e:
        print(type(e).__name__)


check(random.getrandbits, 33)
check(random.getrandbits, -1)
check(random.randrange, 0)
check(random.randrange, -3)
check(random.randrange, 5, 5)
check(random.randrange, 6, 5)
check(random.randrange, 1, 10, 0)
check(random.randrange, 0, 10, -1)
check(random.randrange, 0, 2**32 + 1)
check(random.randrange, 0, 2**32)
check(random.randrange, -2**63, 2**63 - 1)
check(random.randrange, 0, 2**64)
check(random.randrange, 1.5)
check(random.randint, 5, 4)
check(random.randint, 5, 5)
check(random.choice, [])
check(random.choice, '')
check(random.seed, 'x')
# A seed keeps its low 32 bits; None draws a new one from the board.
random.seed(-1)
a = random.getrandbits(32)
random.seed(2**32 - 1)
print(a == random.getrandbits(32))
random.seed(None)
random.seed()
print(random.getrandbits(32) < 2**32)
