# Argument binding: positionals, defaults, keywords, keyword-only, *args and
# **kwargs, and every binding error (each a TypeError).


def f(a, b=2):
    return (a, b)


print(f(1), f(1, 3), f(b=5, a=4))


def err(call):
    try:
        call()
        print("no error")
    except TypeError:
        print("TypeError")


err(lambda: f())
err(lambda: f(1, 2, 3))
err(lambda: f(1, a=1))
err(lambda: f(1, z=3))
err(lambda: f(b=3))


def kwonly(a, *, k):
    return (a, k)


print(kwonly(1, k=2))
err(lambda: kwonly(1))
err(lambda: kwonly(1, 2))


def kwonly_defaults(a, *, k=5, j):
    return (a, k, j)


print(kwonly_defaults(1, j=2), kwonly_defaults(1, j=3, k=4))
err(lambda: kwonly_defaults(1))


def star(*args):
    return args


empty = ()
print(star(), star(1), star(1, 2), star() is empty)


def pos_star(a, *args):
    return (a, args)


print(pos_star(1), pos_star(1, 2, 3), pos_star(*[1, 2]), pos_star(0, *(3, 4)))
err(lambda: pos_star())


def dstar(a, **kw):
    return (a, sorted(kw.items()))


print(dstar(1), dstar(1, z=3), dstar(a=2, y=4))
err(lambda: dstar(1, **{"a": 2}))
err(lambda: dstar(1, a=2))


def everything(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))


print(everything(1, c=3))
print(everything(1, 5, 6, 7, c=3, e=8))
print(everything(*[1, 2, 3], **{"c": 9, "d": 10}))
err(lambda: everything(1))


def mutable_default(x=[]):
    x.append(1)
    return x


print(mutable_default(), mutable_default())


class C:
    def m(self, a, b=0):
        return (a, b)

    @staticmethod
    def s(a):
        return a


c = C()
print(c.m(1), c.m(1, b=2), C.m(c, 3), c.s(4))
err(lambda: c.m())
err(lambda: c.m(1, 2, 3))
bound = c.m
print(bound(5), bound == c.m)


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


print(fib(20))


def recurse(n):
    return recurse(n + 1)


try:
    recurse(0)
except RuntimeError:
    print("recursion stopped")
