# `except T:` matches the raised exception's type or any base, through
# single chains of built-in and user classes and through multiple bases
# (searched depth first); exception classes raised bare are matched too.
class A(Exception):
    pass


class B(A):
    pass


class Mixin:
    pass


class C(Mixin, KeyError):
    pass


class D(B, C):
    pass


class E(D):
    pass


cases = [
    (ZeroDivisionError, (ZeroDivisionError, ArithmeticError, Exception, BaseException, ValueError, LookupError)),
    (KeyError, (KeyError, LookupError, IndexError, Exception)),
    (StopIteration, (StopIteration, Exception, GeneratorExit, BaseException)),
    (KeyboardInterrupt, (KeyboardInterrupt, BaseException, Exception)),
    (BrokenPipeError, (ConnectionError, OSError, Exception, TimeoutError)),
    (B, (B, A, Exception, KeyError)),
    (C, (C, KeyError, LookupError, Exception, A, IndexError)),
    (D, (D, B, A, C, KeyError, LookupError, Exception, IndexError)),
    (E, (E, D, A, KeyError, BaseException, ValueError)),
]
for raised, tries in cases:
    row = []
    for t in tries:
        for make in (lambda: raised(), lambda: raised):
            try:
                raise make()
            except t:
                row.append(1)
            except BaseException:
                row.append(0)
    print(raised.__name__, row)

# A tuple matches when any entry does; issubclass agrees with except.
for raised, _ in cases:
    try:
        raise raised
    except (ValueError, LookupError, A):
        print(raised.__name__, "tuple", issubclass(raised, (ValueError, LookupError, A)))
    except BaseException:
        print(raised.__name__, "not in tuple", issubclass(raised, (ValueError, LookupError, A)))
