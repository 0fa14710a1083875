# files: _files/pkg/__init__.py _files/pkg/sub.py _files/mod_a.py
# Import errors that CPython raises as well (the messages differ).
import sys


def kind(f):
    try:
        f()
    except ImportError:
        return "ImportError"
    except Exception as e:
        return type(e).__name__
    return "no error"


print(kind(lambda: __import__("")))
print(kind(lambda: __import__("mod_a", None, None, None, -1)))
print(kind(lambda: __import__("sub", {"__name__": "mod_a"}, None, ("x",), 1)))
print(kind(lambda: __import__("sub", {"__name__": "pkg.sub"}, None, ("x",), 2)))
print(kind(lambda: __import__("x", 5, None, ("x",), 1)))
print(kind(lambda: __import__("pkg.nothing")))
m = __import__("sub", {"__name__": "pkg", "__path__": "pkg"}, None, ("greeting",), 1)
print(m.__name__, m.greeting)
m = __import__("", {"__name__": "pkg.sub"}, None, ("sub",), 1)
print(m.__name__)
top = __import__("pkg.sub")
leaf = __import__("pkg.sub", None, None, ("greeting",))
print(top.__name__, leaf.__name__)
print("mod_a" in sys.modules, "pkg.nothing" in sys.modules)
