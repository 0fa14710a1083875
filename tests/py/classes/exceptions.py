# Exception classes: raising and catching user subclasses, args, str and
# repr, extra attributes, custom __str__, and matching along the chain.
class AppError(Exception):
    pass


class DbError(AppError):
    def __init__(self, table, msg):
        super().__init__(msg)
        self.table = table


class Quiet(AppError):
    def __str__(self):
        return "quiet:" + str(self.args[0] if self.args else "")


try:
    raise AppError("boom", 2)
except AppError as e:
    print("caught", e, e.args, type(e).__name__, isinstance(e, Exception))

try:
    raise DbError("users", "no such row")
except AppError as e:
    print("base caught", e, e.table, e.args)

try:
    raise DbError("t", "m")
except (KeyError, DbError) as e:
    print("tuple caught", type(e).__name__)

try:
    raise Quiet("shh")
except Exception as e:
    print(e, str(e), e.args)

try:
    try:
        raise AppError("inner")
    except KeyError:
        print("wrong handler")
except AppError as e:
    print("outer", e)

# Raising the class makes an instance.
try:
    raise DbError
except TypeError:
    print("TypeError missing args")
try:
    raise AppError
except AppError as e:
    print("class raised", e.args)

print(str(AppError()), str(AppError("x")), str(AppError(1, 2)))
print(issubclass(DbError, Exception), issubclass(DbError, KeyError))


class NotFound(KeyError):
    pass


try:
    raise NotFound("key")
except LookupError as e:
    print("lookup", e.args)


# Exceptions carry attributes set after construction.
class WithData(ValueError):
    pass


w = WithData("v")
w.extra = [1, 2]
try:
    raise w
except ValueError as e:
    print(e is w, e.extra, e.args)


# An exception class used as a plain object.
err = AppError("kept")
print(isinstance(err, BaseException), err.args[0])


# finally runs with user exceptions too.
def f():
    try:
        raise AppError("in f")
    finally:
        print("finally")


try:
    f()
except AppError as e:
    print("after finally", e)


# Several exception bases share one native part.
class Both(KeyError, ValueError):
    pass


try:
    raise Both("k")
except ValueError as e:
    print("as ValueError", e.args, isinstance(e, KeyError))
try:
    raise Both("k")
except KeyError as e:
    print("as KeyError", type(e).__name__)


# The exception part exists before and without __init__.
class Early(Exception):
    def __init__(self, a, b):
        print("args in init", self.args)
        if b:
            raise self


try:
    Early(1, True)
except Early as e:
    print("raised from init", e.args)
bare = Early.__new__(Early)
print("bare", bare.args)
try:
    raise bare
except Early as e:
    print("bare raised", e is bare)

# Attributes an exception keeps natively are stored there.
class Chained(Exception):
    pass


ch = Chained("outer")
ch.__cause__ = ValueError("root")
print(type(ch.__cause__).__name__, ch.__suppress_context__, ch.__dict__)
try:
    ch.__cause__ = 5
except TypeError:
    print("TypeError cause")
ch.note = "kept"
print(ch.note, sorted(ch.__dict__))
