# Integers beyond the small range: arithmetic, results folding back to small
# ints, powers, comparisons and hashing.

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

big = 2 ** 100
print(big)
print(-big)
print(big + 1, big - 1, 1 - big)
print(big * big)
print(big * -big)
print(big * 0, 0 * big, big - big)
print((big + 1) * (big - 1) == big * big - 1)

# Crossing the small-int boundary in both directions.
s = 2 ** 30 - 1
print(s + 1, -s - 2, s * 2, -(-2 ** 30))
print((s + 1) - 1, (2 ** 40) // (2 ** 39), (2 ** 40) - (2 ** 40 - 5))
x = 1
i = 0
while i < 70:
    x = x * 3
    i += 1
print(x)
while i > 0:
    x = x // 3
    i -= 1
print(x, x == 1)

# Factorial and Fibonacci grow through many digits.
f, i = 1, 1
while i <= 40:
    f *= i
    i += 1
print(f)
a, b, i = 0, 1, 0
while i < 150:
    a, b = b, a + b
    i += 1
print(a)

# Powers.
print(2 ** 64, 2 ** 64 - 1, -2 ** 63)
print(3 ** 100)
print((-2) ** 101, (-2) ** 100)
print(10 ** 30, 7 ** 0, 0 ** 0, (2 ** 100) ** 0, 1 ** (2 ** 100))
print(2 ** -1, 4 ** -2)
print(pow(2, 100, 10 ** 9 + 7), pow(2 ** 100, 2 ** 100, 2 ** 61 - 1))
print(pow(3, 3, -7), pow(-3, 3, 7), pow(3, -1, 7), pow(5, 2, 1))
print(err(lambda: pow(5, 2, 0)), err(lambda: pow(2, -1, 4)))

# Comparisons between sizes and signs.
print(big == 2 ** 100, big != big + 1, big < big + 1, -big < big, -big > -big - 1)
print(big > 5, 5 < big, -big < -5, big >= big, big <= big - 1)
print(big in [1, 2 ** 100], 2 ** 100 == 2 ** 100 + 0)

# Truth, unary operators, abs.
print(bool(big), bool(big - big), not big)
print(+big, -(-big), abs(-big), abs(big), ~big, ~-big)

# Equal values hash alike, however they were made.
print(hash(2 ** 40) == hash(2 ** 41 // 2), hash(-(2 ** 40)) == hash(-(2 ** 41) // 2))
d = {2 ** 70: "a", -(2 ** 70): "b"}
print(d[2 ** 69 * 2], d[-(2 ** 69) * 2])

# Booleans mix with big ints.
print(big + True, big - False, True + big, big * True)

# Division by zero.
print(err(lambda: big // 0), err(lambda: big % 0), err(lambda: divmod(big, 0)), err(lambda: big / 0))

# True division is exact before rounding, however large the operands.
print(10 ** 40 / 10 ** 39, 10 ** 39 / 10 ** 40, 2 ** 100 / 2 ** 99, -(2 ** 100) / 2 ** 98)
print(10 ** 39 == float("inf"), 10 ** 39 < float("inf"), -(10 ** 39) > float("-inf"))
