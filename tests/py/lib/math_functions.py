# math: single precision. Expected output from CPython 3.11 except where a
# line is marked "single precision" (written by hand from the float32 values).
import math
import struct


def bits(x):
    return hex(struct.unpack('<I', struct.pack('<f', x))[0])


# The constants are the nearest float32 values (single precision).
print(bits(math.e), bits(math.pi))
print(bits(math.radians(1)), bits(math.degrees(1)))

# Exact results.
print(math.sqrt(16), math.sqrt(0.25), math.sqrt(-0.0))
print(math.log(8, 2), math.log(1), math.log(1024, 2))
print(math.pow(2, 10), math.pow(2, -1), math.exp(0))
print(math.fabs(-3.5), math.copysign(1, -0.0), math.copysign(2.0, 1))
print(math.fmod(7, 3), math.fmod(-7, 3), math.atan2(0, 1))
print(math.frexp(8.0), math.frexp(0.0), math.frexp(-3.0))
print(math.modf(2.5), math.modf(-2.5))
# The exponent may be a float, truncated (CPython wants an int: by hand).
print(math.ldexp(1.0, 3), math.ldexp(1.0, 3.9), math.ldexp(3, -1))
print(math.radians(0), math.degrees(0))

# Rounding to int, of any size.
print(math.floor(-0.5), math.ceil(-0.5), math.trunc(-0.5))
print(math.floor(2.5), math.ceil(2.1), math.trunc(2.9))
# 1e30 as a float32 (single precision).
print(math.trunc(1e30), type(math.trunc(1e30)).__name__)
print(type(math.floor(2.5)).__name__, math.floor(True))

# Classification.
inf = float('inf')
nan = float('nan')
for x in (1.0, inf, -inf, nan):
    print(math.isfinite(x), math.isinf(x), math.isnan(x))

# No domain checks: these are NaN (CPython raises ValueError: single precision).
print(math.acos(2), math.asin(-2), math.pow(-8, 1 / 3))
print(math.log(nan), math.sqrt(nan))

# An exponent beyond every integer saturates (CPython raises: single precision).
print(math.ldexp(1.0, 1e30), math.ldexp(3.0, -1e30), math.ldexp(0.0, 1e30))


def check(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__)


check(math.sqrt, -1)
check(math.log, 0)
check(math.log, -1)
check(math.log, 8, 1)  # a base of 1 is a domain error (CPython: ZeroDivisionError)
check(math.log, 8, 0)
check(math.log, 8, -2)
check(math.ceil, inf)
check(math.floor, -inf)
check(math.trunc, nan)
check(math.sqrt, 'x')
check(math.pow, 2, None)
check(math.ldexp, 1.0, nan)  # by hand: CPython refuses any float exponent
