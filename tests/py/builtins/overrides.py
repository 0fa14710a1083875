# Assigning to the builtins module overrides a built-in for every module;
# deleting the assignment brings the built-in back (in CPython it would
# delete the built-in itself, so the expected output is written by hand).
import builtins

real_print = print
seen = []


def fake_print(*args, **kwargs):
    seen.append(args)


builtins.print = fake_print
print("hidden")
exec("print('hidden too')")
del builtins.print
print("seen", seen)
print(builtins.print is real_print, builtins.len([1]))

builtins.answer = 42
print(answer, eval("answer"))
del builtins.answer
try:
    answer
except NameError:
    print("gone")

try:
    del builtins.answer
except AttributeError:
    print("deleting it twice: AttributeError")

imported = []
real_import = __import__


def spy(name, *rest):
    imported.append(name)
    return real_import(name, *rest)


builtins.__import__ = spy
import sys
import gc as collector
del builtins.__import__
import math
print(imported, collector.__name__, sys.__name__)
