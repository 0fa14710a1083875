# The sys module's values (this system's own, so written by hand).
import sys

print(sys.version_info, sys.platform, sys.byteorder, sys.maxsize, sys.maxsize + 1)
print(sys.version.startswith("3.4.0; Tarvik "), " on " in sys.version, len(sys.version.split(" on ")[1]))
print(sys.implementation.name, sys.implementation.version[:3] == (0, 1, 0), sys.implementation._kel)
print(sys.implementation._machine)
print(sys.path, sys.argv, type(sys.modules).__name__, sys.modules is sys.modules)
print(sys.stdin, sys.stdout, sys.stderr)
sys.path.append("/extra")
print(sys.path)
sys.path = ["/only"]
print(sys.path)
try:
    sys.platform = "other"
except AttributeError:
    print("fixed attributes cannot be set")
try:
    sys.exit(4)
except SystemExit as e:
    print("SystemExit", e.args)
