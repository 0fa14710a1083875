# Single-precision floats: floor division and modulo signs, divmod, powers
# and their edge cases, comparisons (exact against ints), NaN and infinities,
# conversions. Values are chosen to be exact in single precision where
# possible; lines whose output differs from CPython's doubles are marked and
# their expected output was written by hand.

def err(f):
    try:
        return f()
    except ZeroDivisionError:
        return "ZeroDivisionError"
    except OverflowError:
        return "OverflowError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"

inf = float("inf")
nan = float("nan")

# Floor division and modulo take the divisor's sign.
for a in [7.5, -7.5, 5.0, -5.0, 0.0, -0.0]:
    for b in [2.0, -2.0, 3, -3, 0.25]:
        print(a, b, a // b, a % b, divmod(a, b))
print(5.0 % -3, -0.0 % 5, divmod(7.5, 2), 7 // 2.0, -7 % 2.5)
print(err(lambda: 1.0 / 0), err(lambda: 1.0 // 0), err(lambda: 1.0 % 0.0), err(lambda: divmod(1.0, 0)))
print(err(lambda: 1 / 0.0), err(lambda: 0.0 / 0.0))

# Powers.
print(2.0 ** 10, 2.0 ** -2, (-2.0) ** 3, (-2.0) ** 2, 0.0 ** 0, 0.0 ** 2.5, 4 ** 0.5, 2 ** -1.0)
print(err(lambda: 0.0 ** -1), err(lambda: 0.0 ** -2.5), 1.0 ** nan, nan ** 0)
print(0.0 ** -inf, 2.0 ** inf, 0.5 ** inf, (-8.0) ** 2.0, (-1.0) ** inf)
c = (-8.0) ** (1 / 3)
print(c.real > 0, c.imag > 0, abs(c) > 1.99, abs(c) < 2.01)

# Comparisons: IEEE for floats, exact against ints of any size.
print(1.5 < 2.5, 2.5 <= 2.5, -0.0 == 0.0, 0.1 + 0.2 > 0.0, 3.0 == 3, 3 == 3.0, 3.5 != 3)
print(nan == nan, nan != nan, nan < 1.0, nan > 1.0, nan <= nan, 1.0 < inf, -inf < -1e38)
print(2 ** 24 + 1 == 16777216.0, 2 ** 24 + 1 > 16777216.0, 16777216.0 < 2 ** 24 + 1, 2 ** 24 == 16777216.0)
print(10 ** 39 == inf, 10 ** 39 < inf, -(10 ** 39) > -inf, 2 ** 70 == 2.0 ** 70, 2 ** 70 + 1 > 2.0 ** 70)
print(3 < 3.5, 4 > 3.5, -3 > -3.5, -4 < -3.5, 0 == -0.0, 1 < nan, 1 > nan, 2 ** 100 != nan)

# Unary operators and truth.
print(-1.5, +1.5, abs(-2.5), abs(-0.0), -(-0.0), bool(0.0), bool(-0.0), bool(0.5), bool(nan))

# Hashes: an integral float hashes like the equal int.
print(hash(2.0) == hash(2), hash(-7.0) == hash(-7), hash(2.0 ** 40) == hash(2 ** 40), hash(0.0) == hash(-0.0))
d = {2 ** 40: "x"}
print(d[2.0 ** 40])
# Floats hash by truncation here; CPython's hash(3.7) is 1614090106449586179
# (hand-written expected output).
print(hash(3.7), hash(-3.7))

# Conversions.
print(float(), float(3), float(-7), float(True), float(" 1.5 "), float(b"2.5"), float("-0"), float("1e3"))
print(float("inf"), float("-inf"), float("nan"), float("Infinity"), float("-iNF"), float(" +nan "))
print(err(lambda: float("abc")), err(lambda: float("")), err(lambda: float("1.5.2")), err(lambda: float([])))
# Single precision ends near 3.4e38: 2 ** 200 does not convert and 1e38 * 10
# is inf (CPython: 1.6069380442589903e+60 and 1e+39). A float keeps 30 bits,
# so 1e10 is stored as 10000001024. Hand-written expected output.
print(err(lambda: float(2 ** 200)), float(2 ** 100) == 2.0 ** 100)
print(int(7.9), int(-7.9), int(1e10), err(lambda: int(nan)), err(lambda: int(inf)))
print(1e38 * 10, -1e38 * 10, inf - inf == inf - inf)
print(0.5 + 0.25, 1.5 * 4, 7.5 - 10, 1.0 / 4, 3 / 2, -3 / 2, 2 ** 0.5 * 2 ** 0.5 > 1.99)
print(repr(-0.0), repr(1.0), repr(100.0), repr(1e16), repr(1.5e-5), str(0.5))
# 0.1 and 1/3 print their shortest single-precision text (CPython's doubles
# print 0.1, 0.30000000000000004 and 0.3333333333333333): hand-written.
print(0.1, 0.1 + 0.2, 1 / 3, 2 / 3)
