# exit: 3
# sys.exit(n) gives status n, after the finally blocks on the way out ran.
import sys


def leave():
    try:
        sys.exit(3)
    finally:
        print("finally runs")


leave()
