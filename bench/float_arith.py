# Floating-point arithmetic: a Mandelbrot grid, a numeric integral and a
# spectral-norm-style product. The board's floats are single precision, so
# the results are compared approximately.
# compare: approx
SCALE = 4


def mandelbrot(w, h, limit):
    inside = 0
    for y in range(h):
        ci = 2.0 * y / h - 1.0
        for x in range(w):
            cr = 3.0 * x / w - 2.0
            zr = zi = 0.0
            n = 0
            while n < limit and zr * zr + zi * zi < 4.0:
                zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
                n += 1
            if n == limit:
                inside += 1
    return inside


def integral(steps):
    # Summed in chunks of 500, so that single precision keeps 3 decimals.
    dx = 1.0 / steps
    s = 0.0
    for c in range(0, steps, 500):
        part = 0.0
        for k in range(c, min(c + 500, steps)):
            x = (k + 0.5) * dx
            part += 4.0 / (1.0 + x * x)
        s += part
    return s * dx


def eval_a(i, j):
    return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1)


def spectral(n):
    u = [1.0] * n
    v = [0.0] * n
    for _ in range(3):
        for i in range(n):
            v[i] = sum(eval_a(i, j) * u[j] for j in range(n))
        for i in range(n):
            u[i] = sum(eval_a(j, i) * v[j] for j in range(n))
    return sum(u) / n


def main(scale):
    inside = 0
    pi = s = 0.0
    rounds = int(8 * scale) or 1
    for _ in range(rounds):
        inside += mandelbrot(40, 30, 30)
        pi += integral(20000)
        s += spectral(30)
    print(inside, round(pi / rounds, 3), round(s / rounds, 3))


main(SCALE)
