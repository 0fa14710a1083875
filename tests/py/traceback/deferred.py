# Raised exceptions keep their message compressed and their frames' lines
# unworked-out until read: every way of reading them must show what an
# exception built with the same text shows, and tracebacks must name the
# right lines however late (and however often) they are read.
import traceback


def divide(a, b):
    return a // b


def catch(f, *args):
    try:
        f(*args)
    except Exception as e:
        return e


z = catch(divide, 1, 0)
text = str(z)
same = ZeroDivisionError(text)
print("str", str(z) == str(same), "repr", repr(z) == repr(same))
print("args", z.args == same.args, z.args is z.args, type(z.args[0]).__name__)
print("after args", str(z) == text, repr(z) == repr(same))
print("isinstance", isinstance(z, ArithmeticError), type(z).__name__)

# Printing before reading the arguments, then after.
y = catch(divide, 5, 0)
print("printed first", repr(y) == repr(same), str(y) == text)
print("then args", y.args == (text,))

# The message of an exception raised while handling another.
def chained():
    try:
        divide(1, 0)
    except ZeroDivisionError:
        [][1]


c = catch(chained)
print("context", type(c.__context__).__name__, str(c.__context__) == text)

# A traceback read long after the frames are gone.
def level(n):
    if n == 0:
        divide(1, 0)
    level(n - 1)


late = catch(level, 3)
traceback.print_exception(late)

# Read, then raised again from elsewhere: the new frames follow the old.
def reraise(e):
    raise e


try:
    reraise(late)
except ZeroDivisionError as e:
    traceback.print_exception(e)

# Two exceptions sharing one traceback object.
other = ValueError("other")
other.__traceback__ = z.__traceback__
traceback.print_exception(other)
traceback.print_exception(z)

# Exceptions raised inside a generator.
def gen():
    yield 1
    divide(2, 0)


try:
    for _ in gen():
        pass
except ZeroDivisionError as e:
    traceback.print_exception(e)
