# Modules imported from compiled .kel files (made by kel-cross at build time):
# constants of every kind, functions, closures, generators, classes and
# tracebacks behave as from source; a .py beside a .kel wins; damaged files
# are refused with ValueError and leave nothing in sys.modules. An error
# raised inside the compiled module shows its file and line.
# files: _files/kmod.kel _files/both.kel _files/both.py _files/truncated.kel _files/foreign.kel _files/version5.kel _files/badjump.kel
import sys
import traceback

import kmod

print(kmod.__name__, kmod.__file__)
print(kmod.BIG, kmod.NEG)
print(kmod.EDGE)
print(kmod.FLOATS)
print(kmod.COMPLEX)
print(kmod.TEXTS, len(kmod.TEXTS[1]))
print(kmod.RAW, kmod.RAW[0] is b"")
print(kmod.ELLIPSIS)
print(kmod.greet(), kmod.greet("you", punct="?"))
inc = kmod.counter()
inc()
print(inc(5))
print(list(kmod.squares(4)))
print(kmod.Square().describe(), kmod.Shape().describe())
print(sorted(kmod.table().items()))
print(kmod.fails(5))
try:
    kmod.fails(0)
except ValueError as e:
    print("ValueError", e, type(e.__cause__).__name__)

# The source wins over the compiled file beside it.
import both

print(both.__file__)

# Damaged or foreign files.
for name in ("truncated", "foreign", "version5", "badjump"):
    try:
        __import__(name)
        print(name, "imported?")
    except ValueError as e:
        print(name, "ValueError:", e)
    print(name in sys.modules)

try:
    kmod.fails("x")
except TypeError as e:
    traceback.print_exception(e)
