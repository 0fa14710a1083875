# Float printing: the shortest text of 6 to 9 digits that reads back to the
# same float, and the e, f, g and % conversions.
#
# Floats are single precision kept in 30 bits of the object word, so this
# expected output was written by hand where it differs from CPython's (which
# prints doubles). Texts are checked by reading them back and comparing with
# the two lowest mantissa bits cleared:
#   1/3       is 0.33333331 as stored; 0.3333333 is the shortest that reads back
#             (CPython: 0.3333333333333333)
#   2**24+1   rounds to 16777216.0; 16777220 (in every form) is 7 digits and
#             reads back to the same 30-bit float (CPython: 16777217.0)
#   2.0**-20  9.5367431640625e-07 exactly; 9.536744e-07 reads back
#   2.0**30   1073741824.0 exactly; 1073742000.0 reads back
#   1e38      "{:.2f}" would need 41 characters, more than the 33-byte float
#             buffer: the general style is used (CPython prints all 39 digits)

vals = [0.1, 1 / 3, 1e10, 1e-10, 123456.7, float(2**24 + 1), float("inf"), float("nan"),
        -0.0, 0.0, 1.0, -2.5, 1e15, 1e16, 0.0001, 0.00001, 3.14159, 100.0, 1e38, 2.0**-20]
for v in vals:
    print(repr(v), str(v), "%g" % v, "%.3e" % v, "{:.2f}".format(v), "{:.4g}".format(v),
          "{:>12}".format(v))
print(-float("inf"), -float("nan"), 1e-5, 0.5, 2.0 ** 30, 7.0e22)
