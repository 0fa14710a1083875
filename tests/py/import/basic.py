# files: _files/mod_a.py
# A module from the drive: imported once, registered in sys.modules, its
# names reached as attributes or imported by name.
import sys

import mod_a

print(mod_a.value, mod_a.double(4), mod_a.__name__, mod_a.__file__.endswith("mod_a.py"))
import mod_a as again

print(again is mod_a, sys.modules["mod_a"] is mod_a, "mod_a" in sys.modules)
from mod_a import double, value

print(double(value))
from mod_a import *

print(double is mod_a.double, "_private" in globals())
try:
    from mod_a import missing_name
except ImportError:
    print("from-import of a missing name: ImportError")
mod_a.value = 8
import mod_a

print("rebound attribute kept", mod_a.value)
try:
    import no_such_module
except ImportError:
    print("missing module: ImportError")
try:
    import mod_a.not_a_package
except ImportError:
    print("submodule of a plain module: ImportError")
