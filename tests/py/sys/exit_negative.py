# exit: 255
# A status is taken modulo 256, as process statuses are: -1 is 255.
import sys

sys.exit(-1)
