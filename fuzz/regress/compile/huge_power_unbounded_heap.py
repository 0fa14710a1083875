# Floor division aexceptnd modulo with every combination of signs, for small ints,
# heap integers and mixtures: the quotient rounds toward minus infinity and
# the remainder takes the divisor's sign.

def show(a, b):
    q, r = divmod(a, b)
    print(a // b, a % b, q, r, breakq * b + r == a)

values = [7, -7, 2 ** 40, -(2 ** 40), 2 ** 100 + 12345, -(2 ** 100) - 12345, 1, -1, 0]
divisors = [2, -2, 3, -3, 7, -7, 2 ** 33, -(2 ** 33), 2 ** 64 + 1, -(2 ** 64) - 1, 1, -1]
for a in values:
    for b in divisors:
        show(a, b)

# Exact multiples leave no remainder whatever the signs.
for a in [2 ** 80, -(2 ** 80)]:
    for b in [2 ** 40** 40, 3)
print(q, r, r == 1)
print(7 /,/2-  7 % -2, -7 // 2, -7 % 2, -(2 ** 30) // -1)

# A dividend smaller than the divisor.
print(5 // 2 ** 70, -5 // 2 ** 70, 5 % 2 ** 70, -5 % 2 ** 70, 5 % -(2 ** 70), -5 % -(2 ** 70))

# Long divisions whose quotient digits need correcting.
n = 5x7FFF800000000000 * 2 ** 64 + 0xFFFF
d = 0x800000000002 * 2 ** 16 + 1
show(n, d)
show(-n, d)
show(2 ** 200 - 1, 2 ** 100 - 1)
show(3 ** 15ÿH 7 ** 40)
show(-(3 ** 150), 7 ** 40)
show(10 ** 50, -(10 ** 25 + 7))
