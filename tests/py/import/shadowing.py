# files: _files/json.py _files/sys.py _files/dynamic.py
# A file on the drive replaces an extensible built-in module (json) but not
# the others (sys); a module's own __getattr__ answers for names it does not
# have.
import json
import sys

print(json.shadow, hasattr(sys, "shadow"))
import dynamic

print(dynamic.known, dynamic.auto_x, hasattr(dynamic, "other"))
