# Integer arithmetic on small integers: sums, products, division and
# modulo, bit operations, gcd, Collatz sequences and a sieve.
SCALE = 3


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def collatz_steps(n):
    steps = 0
    while n != 1:
        n = n // 2 if n % 2 == 0 else 3 * n + 1
        steps += 1
    return steps


def sieve(n):
    flags = bytearray([1]) * (n + 1)
    flags[0] = flags[1] = 0
    i = 2
    while i * i <= n:
        if flags[i]:
            for j in range(i * i, n + 1, i):
                flags[j] = 0
        i += 1
    return sum(flags)


def main(scale):
    acc = g = steps = primes = 0
    for rnd in range(int(10 * scale)):
        for i in range(1, 40000):
            acc = (acc + i * i - (i >> 2) ^ (i & 255) + rnd) % 1000003
        for i in range(1, 4000):
            g += gcd(i * 7919, 104729 + i + rnd)
        for n in range(1, 800):
            steps += collatz_steps(n + rnd)
        primes += sieve(10000 + rnd)
    print(acc, g, steps, primes)


main(SCALE)
