# Files on the internal drive: write access, open modes, seek, directories, errors.
# Expected output written by hand: the drive's contents are the board's own, and write()
# on a text file returns the bytes written (13 for 12 characters here).
import os
import storage

print("code.py" in os.listdir("/"))
storage.remount("/", readonly=False)

with open("/data.txt", "w") as f:
    print(f.write("hello\nwörld\n"))
with open("/data.txt") as f:
    print(repr(f.readline()), repr(f.read()))
print(os.stat("/data.txt")[6])  # bytes, not characters
with open("/data.txt", "a") as f:
    f.write("more\n")
with open("/data.txt") as f:
    print([line for line in f])

with open("/b.bin", "wb") as f:
    f.write(bytes(range(10)))
with open("/b.bin", "rb") as f:
    f.seek(3)
    print(f.read(4), f.tell())
    f.seek(-2, 2)
    print(f.read())

os.mkdir("/d")
os.rename("/data.txt", "/d/x.txt")
print(os.listdir("/d"), "data.txt" in os.listdir("/"))
os.chdir("/d")
with open("x.txt") as f:
    print(os.getcwd(), repr(f.read(5)))
os.chdir("/")
os.remove("/d/x.txt")
os.rmdir("/d")
for call, arg in ((os.remove, "/nope"), (os.listdir, "/nope"), (open, "/nope"), (os.rmdir, "/lib/../nope")):
    try:
        call(arg)
    except OSError as e:
        print(arg, "OSError", e.args[0])
try:
    os.mkdir("/lib")
except OSError as e:
    print("mkdir existing: OSError", e.args[0])
try:
    open("/x", "rw")
except ValueError:
    print("bad mode: ValueError")
