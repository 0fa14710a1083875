# int.to_bytes, int.from_bytes and int.bit_length for small ints and heap
# integers, both byte orders, signed and unsigned, with the range errors.
# needs: int.from_bytes

def err(f):
    try:
        return f()
    except OverflowError:
        return "OverflowError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"

print((1).to_bytes(2, "little"), (-1).to_bytes(2, "little", signed=True))
print(err(lambda: (256).to_bytes(1, "big")), err(lambda: (-1).to_bytes(1, "big")))
print((-128).to_bytes(1, "big", signed=True), err(lambda: (-129).to_bytes(1, "big", signed=True)))
print(err(lambda: (128).to_bytes(1, "big", signed=True)), (128).to_bytes(1, "big"))
print((2 ** 64 - 1).to_bytes(8, "big"), err(lambda: (2 ** 64).to_bytes(8, "big")))
print((2 ** 64).to_bytes(9, "little"))
print((-(2 ** 63)).to_bytes(8, "big", signed=True), err(lambda: (-(2 ** 63) - 1).to_bytes(8, "big", signed=True)))
print(err(lambda: (2 ** 63).to_bytes(8, "big", signed=True)))
print((0).to_bytes(0, "big"), err(lambda: (1).to_bytes(0, "big")))
print(err(lambda: (5).to_bytes(-1, "big")), err(lambda: (5).to_bytes(2, "middle")))
print((5).to_bytes(), (65535).to_bytes(2), (0x0102).to_bytes(4, byteorder="little"))
print((2 ** 100).to_bytes(13, "big"))
print((-(2 ** 100)).to_bytes(14, "little", signed=True))
print((0x123456789ABCDEF0123).to_bytes(12, "big"), (0x123456789ABCDEF0123).to_bytes(12, "little"))

print(int.from_bytes(b"\x01\x00", "big"), int.from_bytes(b"\x01\x00", "little"), int.from_bytes(b"\x01\x00"))
print(int.from_bytes(b"\xff" * 8, "big"), int.from_bytes(b"\xff" * 9, "little"), int.from_bytes(b"", "big"))
print(int.from_bytes(b"\x00\x00\x00\x00\x00\x00\x00\x00\x01", "big"), int.from_bytes(b"\x01" + b"\x00" * 20, "little"))
print(int.from_bytes(b"\xff\xff", "big", signed=True), int.from_bytes(b"\x80" + b"\x00" * 15, "big", signed=True))
print(int.from_bytes(b"\x7f\xff", "big", signed=True), int.from_bytes(b"\xfe\xff", "little", signed=True))
print(err(lambda: int.from_bytes(b"\x01", "middle")))

# Round trips through both orders and signs.
ok = True
for v in [0, 1, 127, 128, 255, 256, 2 ** 31 - 1, -(2 ** 31), 2 ** 40 + 5, -(2 ** 40) - 5, 3 ** 60, -(3 ** 60)]:
    n = (v.bit_length() + 8) // 8
    for order in ["big", "little"]:
        if int.from_bytes(v.to_bytes(n, order, signed=True), order, signed=True) != v:
            ok = False
            print("mismatch", v, order)
        if v >= 0 and int.from_bytes(v.to_bytes(n, order), order) != v:
            ok = False
            print("mismatch unsigned", v, order)
print(ok)

print((0).bit_length(), (255).bit_length(), (-(2 ** 30)).bit_length(), (2 ** 40).bit_length())
print((-(2 ** 100)).bit_length(), (2 ** 100 - 1).bit_length(), (1).bit_length(), (-1).bit_length())
