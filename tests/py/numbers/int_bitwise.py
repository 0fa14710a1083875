# Shifts and bitwise operations: Python's infinite two's complement on
# numbers stored as sign and magnitude. Right shifts round toward minus
# infinity.

def err(f):
    try:
        return f()
    except ValueError:
        return "ValueError"
    except OverflowError:
        return "OverflowError"

big = 2 ** 40
print(big >> 41, (-big) >> 41, (-big - 1) >> 1, (-big) >> 1, (-big + 1) >> 1)
print(~big, ~(-big), big & -1, (-big) | 1, big ^ -1)
print(1 << 31, 1 << 100, -1 << 100, (2 ** 30) * 2, -1 >> 100, (-(2 ** 100)) >> 1000, (2 ** 100) >> 1000)
print(err(lambda: big << -1), err(lambda: big >> -1), err(lambda: 1 << -1))
print((2 ** 100) >> (2 ** 100), (-(2 ** 100)) >> (2 ** 100), 0 << (2 ** 100))

# Shifts agree with multiplication and floor division by powers of two.
vals = [1, -1, 5, -5, 2 ** 40 + 3, -(2 ** 40) - 3, 3 ** 50, -(3 ** 50)]
ok = True
for v in vals:
    n = 0
    while n < 100:
        if v << n != v * 2 ** n or v >> n != v // 2 ** n:
            ok = False
            print("mismatch", v, n)
        n += 7
print(ok)
for v in vals:
    print(v >> 1, v >> 17, v >> 64, v << 3, v << 33)

# And, or and xor of every sign combination, small and big.
pairs = [
    (2 ** 70 - 1, -(2 ** 70)),
    (-(2 ** 70), -(2 ** 35)),
    (-12345678901234567890, 98765432109876543210),
    (-12345678901234567890, -98765432109876543210),
    (0xFFFF0000FFFF0000FFFF, -0x10000),
    (-1, 2 ** 100),
    (-(2 ** 64), 2 ** 64 - 1),
    (12345, -(2 ** 80) + 1),
    (-7, 3),
    (0, -(2 ** 90)),
]
for a, b in pairs:
    print(a & b, a | b, a ^ b, b & a == a & b, (a | b) - (a & b) == a ^ b)
    print(~a, ~b, ~(a & b) == ~a | ~b, ~(a | b) == ~a & ~b)

# x & (x - 1) clears the lowest set bit; x & -x isolates it.
x = 2 ** 90 + 2 ** 45 + 2 ** 3
while x:
    print(x & -x)
    x &= x - 1
