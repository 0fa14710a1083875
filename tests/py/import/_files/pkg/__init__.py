print("running pkg, named", __name__)
from . import sub
from .sub import greeting
