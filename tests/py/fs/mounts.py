# files: _files/ramdisk.py
# storage.mount, umount and getmount: mount paths (a trailing "/" is the
# same mount point), what may be mounted where, how paths route to the
# mounted volume (relative ones after a chdir too), read-only mounts, and
# unmounting by path or by object. Expected output written by hand.
import os
import storage
from storage import VfsFat

from ramdisk import RAMDisk

ERRNO = {1: "EPERM", 2: "ENOENT", 5: "EIO", 17: "EEXIST", 19: "ENODEV", 22: "EINVAL", 30: "EROFS"}


def attempt(label, call, *args, **kw):
    try:
        result = call(*args, **kw)
    except OSError as e:
        print(label, "OSError", ERRNO.get(e.errno, e.args))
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


disk = RAMDisk(128)
VfsFat.mkfs(disk)
ram = VfsFat(disk)
ram.label = "RAM"

# Where a volume may be mounted.
attempt("mount on a missing folder", storage.mount, ram, "/ram")
put("/ram", "a file")
attempt("mount on a file", storage.mount, ram, "/ram")
os.remove("/ram")
os.mkdir("/ram")
put("/ram/hidden.txt", "on the drive, under the mount point")
attempt("mount something else", storage.mount, "not a volume", "/ram")
attempt("mount over the root", storage.mount, ram, "/")
storage.mount(ram, "/ram/")
print(storage.getmount("/ram") is ram, storage.getmount("/ram/") is ram, storage.getmount("/") is not ram)
attempt("mount twice", storage.mount, VfsFat(RAMDisk(0, disk.data)), "/ram")
ram.mkdir("sub")
attempt("mount inside a mount", storage.mount, VfsFat(RAMDisk(0, disk.data)), "/ram/sub")
attempt("getmount of a folder", storage.getmount, "/lib")
attempt("getmount of a path below", storage.getmount, "/ram/sub")

# Paths below the mount point reach the volume; the drive's own folder of
# that name is hidden, and listing "/" shows it like any folder.
put("/ram/sub/x.txt", "on the RAM volume")
print(sorted(os.listdir("/ram")), os.listdir("/ram/"), os.listdir("/ram/sub"), "ram" in os.listdir("/"))
print(get("/ram/sub/x.txt"), [e[0] for e in ram.ilistdir("/sub")], os.stat("/ram")[0], os.stat("/ram/sub/x.txt")[6])
print(os.statvfs("/ram")[2] == ram.statvfs("/")[2] != os.statvfs("/")[2])
attempt("mkdir the mount point", os.mkdir, "/ram")
attempt("mkdir the root", os.mkdir, "/")
attempt("rename across mounts", os.rename, "/ram/sub/x.txt", "/x.txt")
attempt("rename within the mount", os.rename, "/ram/sub/x.txt", "/ram/y.txt")
print(sorted(os.listdir("/ram")))

# A chdir into the mount: relative names go to the volume, "../" leaves it.
os.chdir("/ram/sub")
put("rel.txt", "relative")
print(os.getcwd(), os.listdir(), get("/ram/sub/rel.txt"))
os.chdir("/ram")
print(os.getcwd(), sorted(os.listdir()), get("sub/rel.txt"), get("../code.py")[:5])
attempt("chdir to a missing folder in the mount", os.chdir, "missing")
print(os.getcwd())
os.chdir("/")
print(os.getcwd(), "code.py" in os.listdir())

# Read-only mounts: Python may not write the volume.
storage.umount("/ram")
ro = VfsFat(RAMDisk(0, disk.data))
storage.mount(ro, "/ram", readonly=True)
print(ro.readonly, get("/ram/y.txt"))
attempt("write on a read-only mount", put, "/ram/new.txt", "x")
attempt("mkdir on a read-only mount", os.mkdir, "/ram/new")
attempt("remove on a read-only mount", os.remove, "/ram/y.txt")
attempt("label on a read-only mount", setattr, ro, "label", "X")

# Unmounting, by path or by the object; the drive's folder shows again.
attempt("umount by path", storage.umount, "/ram/")
print(os.listdir("/ram"), get("/ram/hidden.txt"))
attempt("umount again", storage.umount, "/ram")
attempt("umount an object not mounted", storage.umount, ro)
attempt("getmount after umount", storage.getmount, "/ram")
storage.mount(ram, "/ram")
os.chdir("/ram/sub")
attempt("umount by object", storage.umount, ram)
print(os.getcwd(), sorted(os.listdir("/ram")))
os.chdir("/")
os.remove("/ram/hidden.txt")
os.rmdir("/ram")

# Two volumes side by side, one a copy of the other.
os.mkdir("/m1")
os.mkdir("/m2")
storage.mount(ram, "/m1")
other = VfsFat(RAMDisk(0, bytearray(disk.data)))
storage.mount(other, "/m2")
put("/m2/only2.txt", "2")
print(sorted(os.listdir("/m1")), sorted(os.listdir("/m2")))
storage.umount(ram)
storage.umount("/m2")
os.rmdir("/m1")
os.rmdir("/m2")
