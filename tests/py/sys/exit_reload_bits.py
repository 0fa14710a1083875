# exit: 0
# 0x800 is the reload bit of the run result; as a status it is just 0.
import sys

print("ok")
sys.exit(0x800)
