# try/except/else/finally with return, break and continue inside: a finally
# block runs on every way out; a return or break inside a finally replaces
# what was passing through it.


def f(x):
    try:
        if x:
            raise ValueError("bad")
        print("body")
    except ValueError as e:
        print("except", e)
    else:
        print("else")
    finally:
        print("finally")


f(0)
f(1)


def ret_in_try():
    try:
        return "try"
    finally:
        print("finally runs")


print(ret_in_try())


def ret_in_finally():
    try:
        return 1
    finally:
        return 2


print(ret_in_finally())


def ret_in_finally_swallows():
    try:
        raise KeyError
    finally:
        return "swallowed"


print(ret_in_finally_swallows())


def nested():
    try:
        try:
            return "inner"
        finally:
            print("inner finally")
    finally:
        print("outer finally")


print(nested())

for i in [1, 2, 3, 4]:
    try:
        if i == 2:
            continue
        if i == 4:
            break
        print("body", i)
    finally:
        print("finally", i)

for i in [1, 2]:
    try:
        raise ValueError
    finally:
        print("break in finally", i)
        break
print("exception dropped")


def continue_cancels_return():
    for i in [1, 2]:
        try:
            return i
        finally:
            if i == 1:
                continue
    return "loop ended"


print(continue_cancels_return())


def ret_from_loops():
    try:
        for x in [5, 6]:
            for y in [7, 8]:
                return x + y
    finally:
        print("finally after loops")


print(ret_from_loops())


def ret_from_except():
    try:
        raise KeyError
    except KeyError:
        return "from except"
    finally:
        print("finally after except")


print(ret_from_except())


def break_from_except():
    for i in [1, 2, 3]:
        try:
            raise ValueError(i)
        except ValueError as e:
            if i == 2:
                break
            print("caught", e)
    return i


print(break_from_except())

# Exception types select the handler; a tuple matches any of its types.
for exc in [KeyError, IndexError, ZeroDivisionError, TypeError]:
    try:
        raise exc()
    except (KeyError, IndexError) as e:
        print("lookup", type(e).__name__)
    except ArithmeticError as e:
        print("arithmetic", type(e).__name__)
    except Exception as e:
        print("other", type(e).__name__)

# Bare raise re-raises; with nothing being handled it is a RuntimeError.
try:
    try:
        raise KeyError
    except KeyError:
        raise
except KeyError:
    print("re-raised")
try:
    raise
except RuntimeError:
    print("nothing to re-raise")

# raise with a class makes an instance; anything else is a TypeError.
try:
    raise ValueError
except ValueError as e:
    print(type(e).__name__, e.args)
try:
    raise 5
except TypeError:
    print("not an exception")


def deep(n):
    try:
        if n == 0:
            raise ValueError(n)
        return deep(n - 1)
    finally:
        print("unwind", n)


try:
    deep(3)
except ValueError as e:
    print("deep", e)

# An except clause that doesn't match passes the exception on.
def unmatched():
    try:
        raise KeyError
    except ValueError:
        print("not reached")


try:
    unmatched()
except KeyError:
    print("passed on")

# Handlers stay sound when entered many times.
n = 0
for i in range(50):
    try:
        if i % 3:
            raise ValueError
        n += 100
    except ValueError:
        n += 1
    finally:
        n += 1000
print(n)

# Reading or deleting a local before it is bound is a NameError.
def unbound():
    print(x)
    x = 1


try:
    unbound()
except NameError:
    print("NameError")
