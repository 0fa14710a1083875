# A power too large for any heap fails at once with MemoryError, instead of
# squaring its way up to the failing allocation; powers of 1, -1 and 0 with
# huge exponents and powers that fit stay exact.
for base, exp in [(2, 40 ** 40), (3, 2 ** 31), (-7, 10 ** 9), (2 ** 100, 10 ** 7), (2, 2 ** 64 + 1)]:
    try:
        base ** exp
        print("computed")
    except MemoryError:
        print("MemoryError", base.bit_length(), exp.bit_length())
print((-1) ** (40 ** 40), (-1) ** (40 ** 40 + 1), 1 ** (10 ** 30), 0 ** (10 ** 30))
print(2 ** 1000 % 1000007, len(str(3 ** 5000)), (-3) ** 41)
