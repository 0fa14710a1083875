# The os module on the internal drive: each call with relative names in a
# fresh folder, the rename cases, and the OSError number of each failure.
# Expected output from CPython 3.11 run in an empty folder; the FAT-specific
# answers (and the absolute-path rules) are in vfs_rules.py.
import os

ERRNO = {1: "EPERM", 2: "ENOENT", 5: "EIO", 13: "EACCES", 17: "EEXIST", 19: "ENODEV", 20: "ENOTDIR",
         21: "EISDIR", 22: "EINVAL", 24: "EMFILE", 28: "ENOSPC", 30: "EROFS", 39: "ENOTEMPTY"}


def attempt(label, call, *args):
    try:
        result = call(*args)
    except OSError as e:
        print(label, "OSError", ERRNO.get(e.errno, e.errno))
    else:
        print(label, "ok", result if result is not None else "")


def put(name, text):
    with open(name, "w") as f:
        f.write(text)


def get(name):
    with open(name) as f:
        return f.read()


def listing(path="."):
    return sorted(os.listdir(path))


os.mkdir("t")
os.chdir("t")
top = os.getcwd()
print(top.endswith("/t"), listing(), os.listdir() == os.listdir("."))

# Making, listing and removing.
put("file.txt", "12345")
os.mkdir("dir")
os.mkdir("dir/sub")
put("dir/inner.txt", "inner")
print(listing(), listing("dir"), listing("dir/"))
st = os.stat("file.txt")
print(len(st), st[0] & 0xF000 == 0x8000, st[6], st[7] == st[8] == st[9])
print(os.stat("dir")[0] & 0xF000 == 0x4000, os.stat("dir/")[0] & 0xF000 == 0x4000)
print(len(os.statvfs(".")), os.sync())
os.unlink("dir/inner.txt")
os.rmdir("dir/sub")
print(listing("dir"))

# The current directory, and a chdir that fails leaves it as it was.
os.chdir("dir")
print(os.getcwd() == top + "/dir")
put("here.txt", "here")
os.chdir("..")
print(os.getcwd() == top, get("dir/here.txt"))
for bad in ("missing", "file.txt", "dir/here.txt"):
    attempt("chdir " + bad, os.chdir, bad)
    print(os.getcwd() == top)

# Renaming.
put("a.txt", "A")
attempt("rename to itself", os.rename, "a.txt", "a.txt")
print(get("a.txt"), listing())
attempt("rename case only", os.rename, "a.txt", "A.TXT")
print(get("A.TXT"), "A.TXT" in listing(), "a.txt" in listing())
os.rename("A.TXT", "a.txt")
put("b.txt", "B")
attempt("rename onto a file", os.rename, "a.txt", "b.txt")
print(get("b.txt"), listing())
attempt("rename file onto dir", os.rename, "b.txt", "dir")
attempt("rename dir onto file", os.rename, "dir", "b.txt")
print(get("b.txt"), listing("dir"))
attempt("rename dir into itself", os.rename, "dir", "dir/here2")
os.mkdir("dir/deeper")
attempt("rename dir below itself", os.rename, "dir", "dir/deeper/x")
attempt("rename into dir", os.rename, "b.txt", "dir/b.txt")
attempt("rename dir", os.rename, "dir", "moved")
print(listing(), listing("moved"), get("moved/b.txt"))
attempt("rename missing", os.rename, "missing", "x")
attempt("rename into missing dir", os.rename, "file.txt", "missing/x")

# The errno of each failure.
cases = [
    ("listdir missing", os.listdir, "missing"),
    ("listdir a file", os.listdir, "file.txt"),
    ("mkdir existing", os.mkdir, "moved"),
    ("mkdir existing file", os.mkdir, "file.txt"),
    ("mkdir below missing", os.mkdir, "missing/sub"),
    ("rmdir missing", os.rmdir, "missing"),
    ("rmdir a file", os.rmdir, "file.txt"),
    ("remove missing", os.remove, "missing"),
    ("remove a dir", os.remove, "moved"),
    ("stat missing", os.stat, "missing"),
    ("open missing", open, "missing"),
    ("open a dir", open, "moved"),
    ("open a dir to write", open, "moved", "w"),
    ("open below missing", open, "missing/x", "w"),
    ("create existing", open, "file.txt", "x"),
]
for case in cases:
    attempt(*case)

# A NUL byte in a path is refused: it would cut the path short and name
# another file (file.txt stays).
for label, call, args in (("open", open, ("file.txt\0.bak",)), ("create", open, ("file.txt\0x", "w")),
                          ("remove", os.remove, ("file.txt\0.bak",)), ("stat", os.stat, ("file.txt\0",)),
                          ("mkdir", os.mkdir, ("d\0",)), ("rmdir", os.rmdir, ("moved\0x",)),
                          ("listdir", os.listdir, ("moved\0",)), ("chdir", os.chdir, ("moved\0",)),
                          ("rename from", os.rename, ("file.txt\0x", "y")),
                          ("rename to", os.rename, ("file.txt", "y\0z"))):
    try:
        call(*args)
        print(label, "with a NUL: no error")
    except ValueError:
        print(label, "with a NUL: ValueError")
print(get("file.txt"), listing())

# Bytes and sizes survive every kind of write.
with open("bin", "wb") as f:
    f.write(bytes(range(256)) * 9)
print(os.stat("bin")[6], get("file.txt"))
with open("bin", "rb") as f:
    print(f.read() == bytes(range(256)) * 9)

# Cleaning up.
for name in listing("moved"):
    os.remove("moved/" + name) if name.endswith(".txt") else os.rmdir("moved/" + name)
os.rmdir("moved")
for name in listing():
    os.remove(name)
os.chdir("..")
os.rmdir("t")
print("t" in os.listdir())
print(len(os.urandom(16)), os.urandom(0))
try:
    os.urandom(-1)
except ValueError:
    print("urandom(-1) ValueError")
print(os.sep)
