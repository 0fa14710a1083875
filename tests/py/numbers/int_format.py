# Integer formatting in every base through f-strings, str.format and %:
# prefixes, signs, widths, fills, alignment and digit grouping, for small
# ints and heap integers.
vals = [0, 7, -7, 255, -255, 2 ** 31 - 1, -(2 ** 31), 2 ** 64, -(2 ** 64) + 1, 3 ** 50, -(7 ** 30)]
for v in vals:
    print(f"{v:b}|{v:o}|{v:x}|{v:X}|{v:d}|{v:n}")
    print(f"{v:#b}|{v:#o}|{v:#x}|{v:#X}")
    print(f"{v:,}|{v:_}|{v:_x}|{v:_b}|{v:#_o}")
    print(f"{v:+}|{v: }|{v:-}|{v:+#x}|{v: #o}")
    print(f"[{v:>30}]|[{v:<30}]|[{v:^30}]|[{v:=30}]")
    print(f"[{v:*>32,}]|[{v:0=40_x}]|[{v:#040b}]|[{v:030,}]")
    print("{0:d} {0:x} {0:o} {0:b} {0:X} {0:+,}".format(v))
    print("%d %i %x %X %o %+d % d %#x %#o" % (v, v, v, v, v, v, v, v, v))
    print("[%30d] [%-30d] [%030d] [%+030x] [%.40d]" % (v, v, v, v, v))
print(f"{2 ** 100:x}", f"{2 ** 100:,}", "%d" % 2 ** 100, "{:o}".format(-(2 ** 100)))
print(f"{True:d}", f"{False:x}", "%d %x" % (True, False))
