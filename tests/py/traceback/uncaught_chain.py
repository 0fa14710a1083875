# exit: 1
# An uncaught exception ends the run with its traceback in the console's
# format: the chained exceptions first, each with its entries outermost
# first, then the exception itself. The expected output is written by hand
# (CPython also shows the source lines).
print("before")


def inner():
    raise KeyError("inner")


def middle():
    try:
        inner()
    except KeyError as e:
        raise ValueError("middle") from e


def outer():
    try:
        middle()
    except ValueError:
        {}["missing"]


outer()
print("never")
