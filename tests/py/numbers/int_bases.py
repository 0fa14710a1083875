# Integer text in bases 2, 8, 10 and 16 with prefixes and signs, for small
# ints and heap integers.
vals = [0, 1, -1, 255, -255, 2 ** 30 - 1, -(2 ** 30), 2 ** 31, 2 ** 64 - 1, -(2 ** 64), 2 ** 100, -(3 ** 70)]
for v in vals:
    print(v, hex(v), oct(v), bin(v))
print(hex(2 ** 100), oct(2 ** 100))
print(bin(2 ** 70), bin(-(2 ** 70) + 1))
print(str(2 ** 200), repr(-(2 ** 200)))
print(int(hex(3 ** 90), 16) == 3 ** 90, int(oct(-(3 ** 90)), 8) == -(3 ** 90), int(bin(5 ** 40), 2) == 5 ** 40)
print(int(hex(3 ** 90), 0) == 3 ** 90, int(oct(-(3 ** 90)), 0) == -(3 ** 90), int(bin(5 ** 40), 0) == 5 ** 40)
n, i = 1, 0
while i < 12:
    print(n, hex(n), -n)
    n = n * 1000 + 7
    i += 1
