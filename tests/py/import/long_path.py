# Module file paths are built in a fixed buffer of 96 bytes: a name that does
# not fit raises RuntimeError (this system's own rule, so the expected output
# is written by hand). A name that fits is simply not found.
for n in (80, 100):
    try:
        __import__("m" * n)
    except ImportError:
        print(n, "ImportError")
    except RuntimeError:
        print(n, "RuntimeError")
