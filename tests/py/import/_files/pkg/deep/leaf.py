print("running pkg.deep.leaf")
from .. import sub
from ..sub import greeting
from . import sibling
where = __name__
