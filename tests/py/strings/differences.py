# Where this system deliberately differs from CPython; the expected output
# was written by hand, one line per case in the order below.


def t(f):
    try:
        print(repr(f()))
    except NotImplementedError:
        print("NotImplementedError")
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError")


# Case conversion and character classes are ASCII only: 'HéLLO', 'hÉllo',
# False, False.
t(lambda: "héllo".upper())
t(lambda: "HÉLLO".lower())
t(lambda: "é".isalpha())
t(lambda: "É".isupper())
# center puts an odd surplus on the right: ' ab  ' (CPython '  ab ').
t(lambda: "ab".center(5))
# Slices of str and bytes take only a step of 1.
t(lambda: "abc"[::2])
t(lambda: "abc"[::-1])
t(lambda: b"abc"[::2])
# rsplit on white space with a limit is not provided.
t(lambda: "a b".rsplit(None, 1))
# Conversions round half up: '3' and '0.13' (CPython rounds to even, and
# sees 0.125 exactly: '2' and '0.12').
t(lambda: "%.0f" % 2.5)
t(lambda: "%.2f" % 0.125)
# repr escapes a fixed set of code points; U+FFFE is shown as itself.
t(lambda: len(repr("\ufffe")))
# Field names take no attributes or indices.
t(lambda: "{a.b}".format(a=1))
t(lambda: "{0[0]}".format([1]))
# The encoding argument of str() is ignored, also for a str: 'abc'.
t(lambda: str("abc", "utf-8"))
# A start beyond the end is clamped: an empty needle is found at 3.
t(lambda: "abc".find("", 5))
# Precision is ignored for integers: '5'.
t(lambda: "{:.2d}".format(5))
# bytes takes the bytes of anything with a buffer, a str included:
# b'abcd' and True (CPython: TypeError for both).
t(lambda: b"ab" + "cd")
t(lambda: "a" in b"abc")
