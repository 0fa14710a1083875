# Exception chaining: __context__ is the exception being handled when
# another is raised (explicitly or by an operation, in the same frame or a
# called one); __cause__ comes from raise ... from ..., which also hides the
# context.


def name(e):
    return type(e).__name__ if e is not None else None


try:
    try:
        raise KeyError("k")
    except KeyError:
        raise ValueError("v")
except ValueError as e:
    print("explicit", name(e.__context__), e.__cause__, e.__suppress_context__)

try:
    try:
        raise KeyError("k")
    except KeyError:
        1 // 0
except ZeroDivisionError as e:
    print("implicit", name(e.__context__))


def leaves_frame():
    try:
        raise KeyError("k")
    except KeyError:
        1 // 0


try:
    leaves_frame()
except ZeroDivisionError as e:
    print("implicit, leaving the frame", name(e.__context__))

try:
    try:
        raise KeyError("k")
    finally:
        1 // 0
except ZeroDivisionError as e:
    print("in finally", name(e.__context__))


def raiser():
    raise IndexError


try:
    try:
        raise KeyError
    except KeyError:
        raiser()
except IndexError as e:
    print("from a callee", name(e.__context__))


def handles_its_own():
    try:
        raise TypeError
    except TypeError:
        raise IndexError


try:
    try:
        raise KeyError
    except KeyError:
        handles_its_own()
except IndexError as e:
    # (CPython would also chain TypeError to KeyError: there the exception
    # being handled is per thread, here per frame, so an exception raised
    # in a called function that is handled there sees only that frame's.)
    print("callee's own context", name(e.__context__))

try:
    raise KeyError
except KeyError:
    try:
        1 // 0
    except ZeroDivisionError as e:
        print("nested handler", name(e.__context__))

try:
    raise KeyError
except KeyError:
    pass
try:
    raise ValueError
except ValueError as e:
    print("after a finished handler", e.__context__)

try:
    try:
        raise KeyError
    except KeyError as k:
        raise ValueError from k
except ValueError as e:
    print("from", name(e.__cause__), name(e.__context__), e.__suppress_context__)

try:
    raise ValueError from None
except ValueError as e:
    print("from None", e.__cause__, e.__suppress_context__)

try:
    raise ValueError from IndexError
except ValueError as e:
    print("from a class", name(e.__cause__))

try:
    try:
        raise KeyError
    except KeyError as e:
        raise e
except KeyError as e:
    print("re-raised itself", e.__context__)


def gen():
    raise StopIteration
    yield


try:
    next(gen())
except RuntimeError as e:
    print("generator", name(e.__cause__))

try:
    raise TypeError("t")
except TypeError as t:
    try:
        raise ValueError("v")
    except ValueError as v:
        print("two levels", name(v.__context__), v.__context__ is t)
