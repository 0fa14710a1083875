# A file object forgotten while open for writing still holds its file until
# the collector closes it. Opening the file again meets that writer, collects
# and tries once more: the forgotten file is closed first (writing what it
# had), and the new writer's data is what stays. CPython prints the same (its
# reference counting closes the forgotten file at once).
import gc


def forget(text):
    f = open("/data.txt", "w")
    f.write(text)


forget("stale\n")
with open("/data.txt", "w") as f:
    f.write("kept\n")
print(repr(open("/data.txt").read()))

# The same for a forgotten appender: its line lands before the next one.
with open("/log.txt", "w") as f:
    f.write("start\n")
for i in range(3):
    open("/log.txt", "a").write("line %d\n" % i)
gc.collect()
print(repr(open("/log.txt").read()))

# A forgotten file does not stop a remove or a rename either.
forget("x")
import os
os.rename("/data.txt", "/renamed.txt")
forget("y")
os.remove("/data.txt")
print("data.txt" in os.listdir("/"), repr(open("/renamed.txt").read()))
