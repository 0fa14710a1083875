# A file object forgotten while open for writing still holds its file: one
# writer at a time, so a second writer (or a removal) is refused (EIO) instead
# of keeping a second view of the file that one of the two would later write
# over the other. Readers are never held back. The collector closes a forgotten file through its finaliser
# (__del__), which writes what the file held; then the file is free again.
# When that happens cannot be tested here: the collector scans the stacks
# conservatively, and a stale copy of the reference keeps a file alive for a
# while. So the finaliser is called as the collector would call it. An open
# that meets a forgotten file also collects once by itself before it gives up.
# Expected output written by hand (CPython allows the second writer).
import gc
import os


def get(name):
    with open(name) as f:
        return f.read()


def attempt(label, call, *args):
    try:
        call(*args)
        print(label, "ok")
    except OSError as e:
        print(label, "OSError", e.errno)


forgotten = open("/data.txt", "w")
forgotten.write("first\n")
attempt("second writer", open, "/data.txt", "w")
attempt("reader", open, "/data.txt")
attempt("remove", os.remove, "/data.txt")
forgotten.__del__()  # what the collector does with a forgotten file
forgotten.__del__()  # and closing twice is harmless
print(repr(get("/data.txt")))
with open("/data.txt", "w") as f:
    f.write("kept\n")
print(repr(get("/data.txt")))

# Appenders take turns the same way: each line lands after the one before.
with open("/log.txt", "w") as f:
    f.write("start\n")
for i in range(3):
    f = open("/log.txt", "a")
    f.write("line %d\n" % i)
    attempt("appender %d while another appends" % i, open, "/log.txt", "a")
    f.__del__()
print(repr(get("/log.txt")))

# A collection leaves an open file that is still referenced alone.
held = open("/data.txt", "a")
gc.collect()
held.write("more\n")
held.close()
print(repr(get("/data.txt")))

# Readers left to the collector hold nothing back: the usual one-liner
# before a write, a rename or a removal of the same file.
text = open("/data.txt").read()
with open("/data.txt", "w") as f:
    f.write(text.upper())
print(repr(open("/data.txt").read()))
os.rename("/data.txt", "/data2.txt")
os.remove("/data2.txt")
os.remove("/log.txt")
