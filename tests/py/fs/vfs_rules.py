# What the drive does where a FAT volume or the firmware's own rules differ
# from a desktop: absolute paths, the root, time stamps, names FAT cannot
# hold, open files (one writer per file), read-only access, and the
# system's identity. Expected output written by hand; the lines CPython would
# print differently are said so.
import gc
import os
import storage

ERRNO = {1: "EPERM", 2: "ENOENT", 5: "EIO", 13: "EACCES", 17: "EEXIST", 19: "ENODEV", 20: "ENOTDIR",
         21: "EISDIR", 22: "EINVAL", 24: "EMFILE", 28: "ENOSPC", 30: "EROFS"}


def attempt(label, call, *args):
    try:
        result = call(*args)
    except OSError as e:
        print(label, "OSError", ERRNO.get(e.errno, e.errno))
    except Exception as e:
        print(label, type(e).__name__)
    else:
        print(label, "ok", result if result is not None else "")


def put(name, text):
    with open(name, "w") as f:
        f.write(text)


def get(name):
    with open(name) as f:
        return f.read()


# Absolute paths: ".." is resolved against the current directory before the
# volume sees the path (a desktop would need "a" to exist); "." alone stays.
os.chdir("/lib")
put("a/../b.txt", "in lib")
print(sorted(os.listdir("/lib")), get("/lib/b.txt"), get("./b.txt"))
for path in ("/..", "/lib/..", "/lib/./", "/lib/.", "/lib/"):
    os.chdir(path)
    print(repr(path), "->", repr(os.getcwd()))
os.chdir("/lib")
for bad in ("/nope", "nope", "/code.py", "/lib/b.txt/.."):
    attempt("chdir " + bad, os.chdir, bad)
    print(os.getcwd(), get("b.txt"))
os.remove("b.txt")
os.chdir("/")

# The root: os.stat of "/" is the tree's root (all zero but the mode), the
# drive's own stat of "/" is dated 2000-01-01; files carry the firmware's one
# time stamp, 2016-09-01 16:43:34.
drive = storage.getmount("/")
print(os.stat("/"), drive.stat("/"), drive.stat("") == drive.stat("//") == drive.stat("/"))
put("/t.txt", "x")
print(os.stat("/t.txt"))
st = os.statvfs("/")
print(len(st), st[0] == st[1] == 1024, st[2] > st[3] == st[4] > 0, st[5:])

# utime stores the first of its two times (FAT keeps even seconds from 1980).
os.utime("/t.txt", (1600000000, 5))
print(os.stat("/t.txt")[7:])
attempt("utime list", os.utime, "/t.txt", [1600000000, 5])
attempt("utime three", os.utime, "/t.txt", (1, 2, 3))
attempt("utime float", os.utime, "/t.txt", (1.5, 2))
attempt("utime before 1980", os.utime, "/t.txt", (100, 2))
attempt("utime missing", os.utime, "/missing", (1600000000, 5))

# Answers of a FAT volume (a desktop says ENOTEMPTY for a full directory,
# ENOTDIR below a file, accepts "*" in names, lets one empty directory
# replace another, seeks past the end of a file, and raises ValueError on a
# closed file).
os.mkdir("/d")
put("/d/in.txt", "in")
os.mkdir("/e")
for name in ("/a*b", "/a?b", '/a"b', "/a<b", "/a|b"):
    attempt("create " + name, open, name, "w")
attempt("mkdir /a:b", os.mkdir, "/a:b")
attempt("rmdir a full directory", os.rmdir, "/d")
attempt("stat below a file", os.stat, "/t.txt/x")
attempt("rename a dir onto a dir", os.rename, "/e", "/d")
with open("/t.txt", "rb") as f:
    print("seek past the end of a read-only file:", f.seek(100), f.read())
with open("/t.txt", "rb") as f:
    attempt("seek from whence 3", f.seek, 0, 3)  # Linux reads 3 as SEEK_DATA
f = open("/t.txt")
f.close()
attempt("read a closed file", f.read)
attempt("long name", put, "/" + "n" * 255, "long")
attempt("longer name", put, "/" + "n" * 256, "long")
os.remove("/" + "n" * 255)

# Open files: one writer per file, and a file open for writing is not
# removed or renamed (a desktop allows all of these). Readers change nothing
# on the disk, so they hold nothing back.
w = open("/t.txt", "a")
attempt("second writer", open, "/t.txt", "w")
attempt("remove while writing", os.remove, "/t.txt")
attempt("rename while writing", os.rename, "/t.txt", "/u.txt")
attempt("second appender", open, "/t.txt", "a")
with open("/t.txt") as r:
    print("reader while writing", repr(r.read()))
w.write("y")
w.close()
a1 = open("/t.txt", "a")
a1.write("1")
attempt("appender while appending", open, "/t.txt", "a")
a1.close()
with open("/t.txt", "a") as a2:  # its turn now: it appends after the first one's data
    a2.write("2")
r1 = open("/t.txt")
r2 = open("/t.txt", "rb")
print(r1.read(), r2.read())
attempt("rename while reading", os.rename, "/t.txt", "/u.txt")
r1.close()
r2.close()
listing = drive.ilistdir("/d")
print(next(listing))
os.rmdir("/e")  # another directory
os.remove("/d/in.txt")
attempt("rmdir a listed directory", os.rmdir, "/d")
listing = None
print(get("/u.txt"))

# At most 16 files open for writing on one volume at a time (readers and
# listings are not counted).
files = []
try:
    for i in range(20):
        files.append(open("/m%d" % i, "w"))
except OSError as e:
    print(len(files), "open, then", ERRNO[e.errno])
for f in files:
    f.close()
files = None
for i in range(16):
    os.remove("/m%d" % i)

# Read-only for Python while the computer may write.
storage.remount("/", readonly=True)
print(drive.readonly)
for label, call, args in (("open for writing", open, ("/u.txt", "a")), ("create", open, ("/v.txt", "w")),
                          ("mkdir", os.mkdir, ("/v",)), ("remove", os.remove, ("/u.txt",)),
                          ("rename", os.rename, ("/u.txt", "/v.txt")), ("utime", os.utime, ("/u.txt", (0, 0)))):
    attempt(label, call, *args)
try:
    drive.label = "NEW"
except OSError as e:
    print("set label OSError", e.args)
print(get("/u.txt"), drive.label)
storage.remount("/", readonly=False)
print(drive.readonly)
os.remove("/u.txt")

# The system.
u = os.uname()
print(u.sysname, u.nodename, u.release == u[2], u.version.startswith("Tarvik " + u.release + " on "), u.machine)
print(len(u), os.sep, len(os.urandom(33)))
