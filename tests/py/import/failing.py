# files: _files/bad_mod.py _files/imports_bad.py
# A module that raises while it loads is not left in sys.modules (nor is one
# whose import of it failed); importing it again runs it again.
import sys

for attempt in range(2):
    try:
        import bad_mod
    except ValueError as e:
        print("attempt", attempt, "ValueError:", e)
    print("bad_mod" in sys.modules)
try:
    import imports_bad
except ValueError:
    print("through a second module: ValueError")
print("imports_bad" in sys.modules, "bad_mod" in sys.modules)
