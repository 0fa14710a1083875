# exit: 0
# sys.exit() ends the run at once with status 0; nothing is printed for it.
import sys

print("before")
sys.exit()
print("never")
