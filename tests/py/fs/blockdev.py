# files: _files/ramdisk.py
# VfsFat over block devices written in Python: formatting, files and folders
# on them, what the device may answer, faults raised inside its methods (they
# come out as themselves, the volume intact), full volumes, and an open file
# keeping its volume alive. Expected output written by hand (no desktop
# equivalent).
import gc
import os
import storage
from storage import VfsFat

from ramdisk import OldStyleDisk, RAMDisk, ReadOnlyDisk

ERRNO = {2: "ENOENT", 5: "EIO", 16: "EBUSY", 19: "ENODEV", 22: "EINVAL", 24: "EMFILE", 28: "ENOSPC",
         30: "EROFS"}


def attempt(label, call, *args):
    try:
        result = call(*args)
    except OSError as e:
        print(label, "OSError", ERRNO.get(e.errno, e.errno))
    except Exception as e:
        print(label, type(e).__name__, e.args)
    else:
        print(label, "ok", result if result is not None else "")


def put(vfs, name, data):
    with vfs.open(name, "wb") as f:
        f.write(data)


def get(vfs, name):
    with vfs.open(name, "rb") as f:
        return f.read()


# A blank device is unformatted until mkfs.
disk = RAMDisk(128)
attempt("mount blank", VfsFat(disk).mount, False, False)
VfsFat.mkfs(disk)
vfs = VfsFat(disk)
print(repr(vfs.label), vfs.readonly, vfs.statvfs("/"), disk.syncs > 0)
put(vfs, "a.bin", bytes(range(256)) * 5)
vfs.mkdir("dir")
put(vfs, "dir/Long Name.txt", b"long")
print(list(vfs.ilistdir()), list(vfs.ilistdir("dir")), list(vfs.ilistdir(b"dir")))
print(vfs.stat("a.bin")[:7], vfs.stat("dir")[0], vfs.stat("/"))
vfs.label = "RAMVOL"
vfs.rename("dir/Long Name.txt", "moved.txt")
vfs.chdir("dir")
print(vfs.getcwd(), list(vfs.ilistdir()))
vfs.chdir("/")
vfs.rmdir("dir")
vfs.remove("a.bin")
# What was written reads back through a fresh object on the same bytes.
again = VfsFat(RAMDisk(0, disk.data))
print(again.label, [e[0] for e in again.ilistdir()], get(again, "moved.txt"))
again = None

# The unformatted flag: mount(readonly, mkfs=True) formats.
blank = RAMDisk(128)
v = VfsFat(blank)
v.mount(False, True)
put(v, "x", b"x")
print([e[0] for e in v.ilistdir()])
blank = v = None
gc.collect()

# What a device may answer.
for label, field, value in (("block size 1024", "block_size", 1024), ("block size 256", "block_size", 256),
                            ("block size text", "block_size", "512"), ("no block count", "count", None),
                            ("block count 0", "count", 0), ("block count text", "count", "128"),
                            ("init answers 1", "init_answer", 1), ("init answers True", "init_answer", True)):
    bad = RAMDisk(0, disk.data)
    setattr(bad, field, value)
    attempt(label, VfsFat, bad)
bad = RAMDisk(0, disk.data)
bad.block_size = None  # means 512
attempt("block size None", lambda: [e[0] for e in VfsFat(bad).ilistdir()])
bad.init_answer = 0
attempt("init answers 0", lambda: [e[0] for e in VfsFat(bad).ilistdir()])
bad = None
big_blocks = RAMDisk(0, bytearray(1024 * 8))
big_blocks.block_size = 1024
attempt("mkfs on 1024-byte blocks", VfsFat.mkfs, big_blocks)
big_blocks = None
attempt("mkfs without a count", VfsFat.mkfs, ReadOnlyDisk(bytearray(0)))
attempt("no readblocks", VfsFat, object())
attempt("no ioctl and no count", VfsFat, type("D", (), {"readblocks": lambda s, b, buf: None})())

# Faults raised inside the device come out as themselves; nothing is lost.
put(vfs, "keep.bin", bytes(range(200)) * 10)
free_before = vfs.statvfs("")[3]
with vfs.open("keep.bin", "rb") as f:
    disk.raise_in = "read"
    attempt("read fault", f.read, 1000)
    disk.raise_in = None
    attempt("the file after a fault", f.read, 3)  # a hard error sticks to the file
with vfs.open("keep.bin", "rb") as f:
    print(f.read(3))
disk.raise_in = "read"
attempt("read fault in open", vfs.open, "missing", "r")
disk.raise_in = "write"
attempt("write fault in mkdir", vfs.mkdir, "new")
attempt("write fault in open", vfs.open, "w.bin", "wb")
disk.raise_in = None
f = vfs.open("w.bin", "wb")
disk.raise_in = "write"
attempt("write fault in write", f.write, b"w" * 2000)
attempt("write fault in close", f.close)
disk.raise_in = "ioctl"
f = vfs.open("w.bin", "ab")
f.write(b"a")
attempt("ioctl fault in close", f.close)
attempt("ioctl fault in a new VfsFat", VfsFat, disk)
disk.raise_in = None
attempt("the directory a fault stopped", vfs.stat, "new")
vfs.mkdir("new")
f = vfs.open("w.bin", "wb")
f.write(b"after")
f.close()
print(get(vfs, "keep.bin") == bytes(range(200)) * 10, get(vfs, "w.bin"), vfs.stat("new")[0])
vfs.rmdir("new")
vfs.remove("w.bin")
fresh = VfsFat(RAMDisk(0, disk.data))  # counts the free clusters again
print("free clusters as before:", vfs.statvfs("")[3] == free_before == fresh.statvfs("")[3])
fresh = None
# False, or a number above 0, from readblocks/writeblocks is an I/O error.
for answer in (False, 1, -5, True, 0):
    dev = RAMDisk(0, disk.data)
    dev.answer = answer
    attempt("readblocks answers %r" % (answer,), lambda: [e[0] for e in VfsFat(dev).ilistdir()])
dev = None

# The bytearray a device gets is the library's own buffer, for the call only:
# a device that resizes it reads nothing (an I/O error, not a sector of
# stale bytes), and one that keeps it finds it empty afterwards.
class ResizingDisk(RAMDisk):
    def readblocks(self, block, buf):
        buf[:] = self.data[block * 512:block * 512 + 100]


class KeepingDisk(RAMDisk):
    kept = None

    def readblocks(self, block, buf):
        if self.kept is not None:
            try:
                self.kept[0:4] = b"EVIL"
            except Exception as e:
                print("the kept buffer:", len(self.kept), type(e).__name__)
        self.kept = buf
        return RAMDisk.readblocks(self, block, buf)


attempt("a device that resizes the buffer", VfsFat, ResizingDisk(0, disk.data))
keeper = KeepingDisk(0, disk.data)
kv = VfsFat(keeper)
print([e[0] for e in kv.ilistdir()], len(keeper.kept), get(kv, "keep.bin") == bytes(range(200)) * 10)
keeper = kv = None

# A full volume, and at most 16 open files.
with vfs.open("fill", "wb") as f:
    try:
        for i in range(200):
            f.write(b"f" * 1024)
    except OSError as e:
        print("filled after", i, "KiB:", ERRNO[e.errno], vfs.statvfs("")[3])
vfs.remove("fill")
files = []
try:
    for i in range(17):
        files.append(vfs.open("o%d" % i, "w"))
except OSError as e:
    print(len(files), "open, then", ERRNO[e.errno])
for f in files:
    f.close()
for i in range(len(files)):
    vfs.remove("o%d" % i)
files = None

# Older devices: count() and sync() instead of ioctl.
old = OldStyleDisk(128)
VfsFat.mkfs(old)
ov = VfsFat(old)
put(ov, "old.txt", b"old style")
print(get(ov, "old.txt"), old.synced > 0)
old = ov = None

# A device without writeblocks is read-only.
ro = VfsFat(ReadOnlyDisk(disk.data))
print([e[0] for e in ro.ilistdir()], get(ro, "keep.bin")[:3])
attempt("write on a read-only device", put, ro, "x", b"x")
attempt("mkdir on a read-only device", ro.mkdir, "x")
print(ro.readonly)
ro = None

# A collection inside a device call (here gc.collect in readblocks) may
# finalise a forgotten file of the same volume while the library is busy: it
# is let go without writing, and the call under way is not disturbed.
class CollectingDisk(RAMDisk):
    collect = False

    def readblocks(self, block, buf):
        if self.collect:
            self.collect = False
            gc.collect()
        return RAMDisk.readblocks(self, block, buf)


cdisk = CollectingDisk(0, disk.data)
cvfs = VfsFat(cdisk)
put(cvfs, "big.bin", bytes(range(256)) * 8)


def forget():
    f = cvfs.open("forgotten.txt", "w")
    f.write("lost")


forget()
cvfs.open("far.bin", "wb").close()  # moves the window away from the directory
cdisk.collect = True
print(get(cvfs, "big.bin") == bytes(range(256)) * 8, cdisk.collect)
put(cvfs, "forgotten.txt", b"written again")
print(get(cvfs, "forgotten.txt"))
cvfs.remove("far.bin")
cvfs.remove("big.bin")
cvfs.remove("forgotten.txt")
cdisk = cvfs = None

# A device whose own code uses the volume it carries (inside a FAT call on
# it) gets EBUSY: the library is not re-entrant.
class SelfUsingDisk(RAMDisk):
    vfs = None

    def readblocks(self, block, buf):
        if self.vfs is not None:
            v, self.vfs = self.vfs, None
            v.stat("keep.bin")
        return RAMDisk.readblocks(self, block, buf)


sdisk = SelfUsingDisk(0, disk.data)
svfs = VfsFat(sdisk)
sdisk.vfs = svfs  # the next read of file data needs the disk
attempt("a device that uses its own volume", get, svfs, "keep.bin")
print(get(svfs, "keep.bin") == bytes(range(200)) * 10)
sdisk = svfs = None

# An open file keeps its volume (and the volume its device) alive.
data = disk.data
f = vfs.open("alive.txt", "w")
vfs = disk = None
gc.collect()
for i in range(50):
    bytearray(1000)
gc.collect()
f.write("still here")
f.close()
print(get(VfsFat(RAMDisk(0, data)), "alive.txt"))
