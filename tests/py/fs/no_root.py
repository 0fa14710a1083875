# files: _files/ramdisk.py
# The tree with nothing mounted at "/": the root lists as empty, stats as a
# folder, and every path below it has no filesystem (ENODEV). A volume
# mounted at "/" then takes the whole tree, and the drive can be mounted in
# one of its folders. Expected output written by hand.
import os
import storage
from storage import VfsFat

from ramdisk import RAMDisk

ERRNO = {1: "EPERM", 2: "ENOENT", 17: "EEXIST", 19: "ENODEV", 22: "EINVAL"}


def attempt(label, call, *args):
    try:
        result = call(*args)
    except OSError as e:
        print(label, "OSError", ERRNO.get(e.errno, e.errno))
    else:
        print(label, "ok", result if result is not None else "")


drive = storage.getmount("/")
storage.umount("/")
print(os.listdir("/"), os.listdir(), os.stat("/"), os.statvfs("/"))
for label, call, args in (("open", open, ("/code.py",)), ("create", open, ("/x", "w")), ("stat", os.stat, ("/x",)),
                          ("listdir", os.listdir, ("/lib",)), ("mkdir", os.mkdir, ("/x",)),
                          ("mkdir /", os.mkdir, ("/",)), ("remove", os.remove, ("/x",)),
                          ("rename", os.rename, ("/x", "/y")), ("chdir", os.chdir, ("/lib",)),
                          ("getmount", storage.getmount, ("/",)), ("umount", storage.umount, ("/",))):
    attempt(label, call, *args)
os.chdir("/")
print(os.getcwd())

disk = RAMDisk(128)
VfsFat.mkfs(disk)
ram = VfsFat(disk)
storage.mount(ram, "/")
with open("/on_ram.txt", "w") as f:
    f.write("ram")
os.mkdir("/drive")
storage.mount(drive, "/drive")
print(sorted(os.listdir("/")), "code.py" in os.listdir("/drive"), open("/drive/code.py").read(7))
attempt("mount the root again", storage.mount, VfsFat(RAMDisk(0, disk.data)), "/")
storage.umount(drive)
storage.umount(ram)
print(os.listdir("/"))
storage.mount(drive, "/")
print("code.py" in os.listdir("/"))
