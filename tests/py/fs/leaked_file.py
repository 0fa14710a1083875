# A file object forgotten while open for writing holds its file (one writer
# at a time) until the collector closes it; its data is written then, and the
# next writer's data is what stays. CPython prints the same (its reference
# counting closes the forgotten file at once).
#
# The collection is asked for here: an open that meets a forgotten writer
# collects once by itself, but a stale copy of the reference (in a Python or
# C stack slot the conservative collector scans) can keep the object alive
# through that collection, and the open then fails with EIO (vfs_rules.py).
# Forgotten readers hold their file the same way, so reads use "with".
import gc
import os


def get(name):
    with open(name) as f:
        return f.read()


def forget(text):
    f = open("/data.txt", "w")
    f.write(text)


forget("stale\n")
gc.collect()
print(repr(get("/data.txt")))
with open("/data.txt", "w") as f:
    f.write("kept\n")
print(repr(get("/data.txt")))


# The same for forgotten appenders: each line lands after the one before.
def log(line):
    open("/log.txt", "a").write(line)


with open("/log.txt", "w") as f:
    f.write("start\n")
for i in range(3):
    log("line %d\n" % i)
    gc.collect()
print(repr(get("/log.txt")))

# A forgotten file does not stop a remove or a rename once collected.
forget("x")
gc.collect()
os.rename("/data.txt", "/renamed.txt")
forget("y")
gc.collect()
os.remove("/data.txt")
print("data.txt" in os.listdir("/"), repr(get("/renamed.txt")))
os.remove("/renamed.txt")
os.remove("/log.txt")
