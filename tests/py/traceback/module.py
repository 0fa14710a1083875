# The traceback module prints and formats an exception as the console shows
# an uncaught one (so the expected output is written by hand).
import io
import sys
import traceback


def fail(depth):
    if depth == 0:
        raise ValueError("deep")
    fail(depth - 1)


try:
    fail(2)
except ValueError as e:
    err = e

traceback.print_exception(err)
traceback.print_exception(None, err, None)
print("-- limit 1")
traceback.print_exception(err, limit=1)
print("-- limit -1")
traceback.print_exception(err, limit=-1)
print("-- limit 0")
traceback.print_exception(err, limit=0)
print("-- into a stream")
s = io.StringIO()
traceback.print_exception(err, file=s)
print(s.getvalue().splitlines()[-1])
lines = traceback.format_exception(err)
print(len(lines), lines[0].endswith("\n"), lines[0] == s.getvalue())
print(traceback.print_exception(err, file=io.StringIO()))

try:
    try:
        raise KeyError("first")
    except KeyError:
        raise TypeError("second")
except TypeError as e:
    chained = e
print("-- chained")
traceback.print_exception(chained)
print("-- without the chain")
traceback.print_exception(chained, chain=False)
print("context kept:", type(chained.__context__).__name__)
print("-- the traceback of another exception")
traceback.print_exception(chained, chained, err.__traceback__)
print("-- no traceback")
traceback.print_exception(chained, chained, None, chain=False)
for bad in (lambda: traceback.print_exception(5),
            lambda: traceback.print_exception(err, err, 5),
            lambda: traceback.format_exception(err, file=sys.stdout)):
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    traceback.print_exception(err, file=5)
except OSError:
    print("OSError")
