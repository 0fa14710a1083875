# Big integers: factorials, modular powers, digits of pi by the spigot
# algorithm, and conversions to and from text.
SCALE = 5


def pi_digits(n):
    q, r, t, k, m, x = 1, 0, 1, 1, 3, 3
    out = []
    while len(out) < n:
        if 4 * q + r - t < m * t:
            out.append(m)
            q, r, t, k, m, x = 10 * q, 10 * (r - m * t), t, k, (10 * (3 * q + r)) // t - 10 * m, x
        else:
            q, r, t, k, m, x = q * k, (2 * q + r) * x, t * x, k + 1, (q * (7 * k + 2) + r * x) // (t * x), x + 2
    return out


def main(scale):
    check = 0
    m = 2 ** 127 - 1
    for rnd in range(int(6 * scale) or 1):
        digits = pi_digits(200)
        f = 1
        for i in range(1, 300 + rnd):
            f *= i
        text = str(f)
        back = int(text)
        p = 0
        for i in range(40):
            p = (p + pow(3 + i + rnd, 2 ** 64 + i, m)) % m
        fibs = [0, 1]
        for _ in range(1000):
            fibs.append(fibs[-1] + fibs[-2])
            if len(fibs) > 4:
                fibs.pop(0)
        check += sum(digits) + len(text) + back % 1000003 + p % 1000003 + fibs[-1] % 1000003
    print(check)


main(SCALE)
