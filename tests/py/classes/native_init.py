# Written by hand: here a native base is constructed separately from the
# instance. When __init__ does not call super().__init__(), the native part
# is built after __init__ with the same arguments (Python would leave an
# empty list); using the native part inside __init__ before that raises
# NotImplementedError (Python's list already exists then).
class Lazy(list):
    def __init__(self, items):
        self.seen = items


lz = Lazy([7, 8])
print(lz, lz.seen, len(lz))


class Early(list):
    def __init__(self):
        self.append(1)


try:
    Early()
except NotImplementedError:
    print("NotImplementedError early")


class Late(list):
    def __init__(self):
        self.before = hasattr(self, "pushes")
        super().__init__([1, 2])
        self.append(3)


print(Late(), Late().before)


# An exception subclass whose __init__ takes keywords keeps only the
# positional arguments in its native part (as Python's BaseException).
class Coded(Exception):
    def __init__(self, msg, code=0):
        self.code = code


e = Coded("bad", code=7)
print(e.args, e.code)

# super().__init__() may be called again: it rebuilds the native part.
class Twice(list):
    def __init__(self):
        super().__init__([1])
        super().__init__([2, 3])


print(Twice())
