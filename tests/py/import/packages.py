# files: _files/pkg/__init__.py _files/pkg/sub.py _files/pkg/deep/__init__.py _files/pkg/deep/leaf.py _files/pkg/deep/sibling.py _files/nspkg/item.py _files/both.py _files/both/inside.py
# Packages: a dotted import gives the top package and binds each level as
# an attribute of the one above; relative imports inside packages; a
# directory without __init__.py; a module file beside a same-named folder.
import sys

import pkg.deep.leaf

print(pkg.__name__, pkg.deep.__name__, pkg.deep.leaf.where, pkg.greeting)
print(pkg.deep.leaf.sub is pkg.sub, pkg.deep.leaf.greeting, pkg.deep.leaf.sibling.name)
print(sorted(k for k in sys.modules if k.startswith("pkg")))
from pkg.deep import leaf

print(leaf is pkg.deep.leaf)
from pkg import sub as s

print(s.greeting)
import pkg.sub as direct

print(direct is s)
import nspkg.item

print(nspkg.item.thing, hasattr(nspkg, "__path__"))
import both

print(both.which)
