# time.localtime, mktime and struct_time. Expected output written by hand and
# checked against CPython's time.gmtime and calendar.timegm (the board has no
# time zone; tm_isdst is always -1).
import time

t = time.localtime(946684800)
print(t)
print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_wday, t.tm_yday, t.tm_isdst, t[0], len(t))
print(time.localtime(2.0 ** 30) == time.localtime(2 ** 30), isinstance(t, tuple))
print(tuple(time.localtime(951782400)))   # 2000-02-29, a leap day
print(tuple(time.localtime(1709164800)))  # 2024-02-29
print(tuple(time.localtime(4107542400)))  # 2100-03-01: 2100 is not a leap year
print(tuple(time.localtime(253402300799)))  # the last second of 9999
print(tuple(time.localtime(2**31)))

print(time.mktime((2000, 1, 1, 0, 0, 0, 0, 0, 0)))
print(time.mktime(t), time.mktime(time.localtime(1234567890)))
print(time.mktime((2100, 2, 29, 0, 0, 0, 0, 0, 0)) == time.mktime((2100, 3, 1, 0, 0, 0, 0, 0, 0)))
# Fields out of range carry into the next larger ones.
print(time.mktime((2000, 13, 1, 0, 0, 0, 0, 0, 0)))   # 2001-01-01
print(time.mktime((2001, 1, 0, 0, 0, 0, 0, 0, 0)))    # 2000-12-31
print(time.mktime((2000, 1, 1, 0, 0, -1, 0, 0, 0)))   # 1999-12-31 23:59:59
print(time.mktime((2000, 3, 1, 48, 61, 3600, 0, 0, 0)))

s = time.struct_time((2020, 5, 17, 12, 30, 45, 6, 138, 0))
print(s.tm_hour, s.tm_min, s.tm_sec, s[-1], time.mktime(s))


def check(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__)


check(time.localtime, 946684799)
check(time.localtime, -1)
check(time.localtime, 253402300800)
check(time.localtime, 2**70)
check(time.localtime, 1e30)
check(time.localtime, float('nan'))
check(time.localtime, 'x')
check(time.localtime)
check(time.localtime, None)
check(time.time)
check(time.mktime, [2000, 1, 1, 0, 0, 0, 0, 0, 0])
check(time.mktime, (2000, 1, 1, 0, 0, 0, 0, 0))
check(time.mktime, (1999, 12, 31, 23, 59, 59, 0, 0, 0))
check(time.mktime, (10000, 1, 1, 0, 0, 0, 0, 0, 0))
check(time.mktime, (2000, 'x', 1, 0, 0, 0, 0, 0, 0))
check(time.struct_time, (1, 2, 3))
check(time.struct_time, [2000, 1, 1, 0, 0, 0, 0, 1, -1])
