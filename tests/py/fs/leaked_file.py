# A file object forgotten while open for writing is closed later by the
# collector; closing it must not write its stale (empty) view of the file over
# what another file object wrote since. CPython prints the same.
import gc

leaked = open("/data.txt", "w")
with open("/data.txt", "w") as f:
    f.write("kept\n")
leaked = None
gc.collect()
print(repr(open("/data.txt").read()))
