# int() from text in every base, from bytes and from floats, and its errors.

def err(f):
    try:
        return f()
    except ValueError:
        return "ValueError"
    except OverflowError:
        return "OverflowError"
    except TypeError:
        return "TypeError"

print(int("ff", 16), int("FF", 16), int("-0x_ff", 0), int("  123  "), int("+42"), int(b"12"))
print(int("zz", 36), int("ZZ", 36), int("1010", 2), int("777", 8), int("0b101", 0), int("0o17", 0))
print(int("0x1F", 16), int("0X1f", 0), int("12_345"), int("0_0"), int("0", 0), int("00", 0))
print(int("1" * 40), int("-" + "9" * 30), int("f" * 32, 16))
print(int("1" * 100, 2) == 2 ** 100 - 1, int("z" * 20, 36) == 36 ** 20 - 1)
print(int("\t 7 \n"), int(" -0 "), int("1_000_000_000_000_000_000"))
print(int(3.9), int(-3.9), int(0.5), int(-0.5), int(2.0 ** 40), int(-(2.0 ** 70)))
# Floats are single precision here: 1e30 is 1000000015047466219876688855040
# (CPython's double gives 1000000000000000019884624838656); the expected
# output was written by hand.
print(int(1e30))
print(int(), int(True), int(False), int(2 ** 100), int(-5))

bad = ["", " ", "12a", "0x", "--1", "+-1", "1.5", "0b2", "08", "1 2", "1e3", "0x-1"]
for s in bad:
    print(repr(s), err(lambda: int(s)))
print(err(lambda: int("12", 1)), err(lambda: int("12", 37)), err(lambda: int("9", 8)))
print(err(lambda: int(12, 10)), err(lambda: int(None)), err(lambda: int([1])))
print(err(lambda: int(float("nan"))), err(lambda: int(float("inf"))), err(lambda: int(float("-inf"))))
print(err(lambda: int("010", 0)), int("010", 10), int("010", 8))

# Every base: the digits of a number written out by hand read back.
digits = "0123456789abcdefghijklmnopqrstuvwxyz"
def to_base(n, b):
    if n == 0:
        return "0"
    s = ""
    m = -n if n < 0 else n
    while m:
        s = digits[m % b] + s
        m //= b
    return "-" + s if n < 0 else s

ok = True
b = 2
while b <= 36:
    for n in [0, 1, -1, b - 1, b, 2 ** 31 - 1, -(2 ** 31), 3 ** 80, -(7 ** 60)]:
        t = to_base(n, b)
        if int(t, b) != n or int(t.upper(), b) != n:
            ok = False
            print("mismatch", n, b, t)
    b += 1
print(ok)
print(to_base(2 ** 100, 36), int(to_base(2 ** 100, 36), 36) == 2 ** 100)
