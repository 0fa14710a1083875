# Constant folding at the edges of the 31-bit small ints. The compiler folds
# these at compile time; kel-cross (64-bit) must fold them exactly as the
# board does, which py_persistentcode_test checks byte for byte on this file.
print(2 ** 30, -2 ** 30, 2 ** 30 - 1, -2 ** 30 - 1)
print(1 << 30, 1 << 31, 1 << 32, 1 << 62, 1 << 63, 1 << 64)
print(-(1 << 30), -(1 << 31), -(1 << 62))
print(0x3FFFFFFF + 1, 0x7FFFFFFF + 1, 0xFFFFFFFF + 1)
print(-0x40000000 - 1, -0x40000000 * 2, 0x40000000 * 2)
print(12345678 * 87654321, 46341 * 46341, 32768 * 32768)
print(~(1 << 30), ~-(1 << 30), -(-(1 << 30)))
print(1 // -3, -7 % 3, -7 // 2, 7 % -3, (1 << 62) >> 60, (1 << 40) >> 40)
print((2 ** 31) // 2, (2 ** 31) % 7, 2 ** 31 - 2 ** 31)
print(3 ** 19, 3 ** 20, 7 ** 11, (-3) ** 19, 10 ** 9, 10 ** 10)
print(0x20000000 + 0x20000000, 0x20000000 + 0x1FFFFFFF)
print(1073741823 + 1, -1073741824 - 1, 1073741823 * -1, -1073741824 * -1)
print(1 & -1, -1 | 1 << 30, 1 << 30 ^ -1, (1 << 30) - 1 & -(1 << 29))
print(1.5 * 2, 2 ** -1, 10 / 4, 1e10 * 1e10)
x = 5
print(x + (1 << 30), x * (1 << 29), x - (2 ** 30))
