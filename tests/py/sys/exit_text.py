# exit: 1
# sys.exit with a text prints it on the console and gives status 1 (CPython
# prints it on stderr, so the expected output is written by hand).
import sys

sys.exit("bye")
