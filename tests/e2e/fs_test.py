"""Python's files on the board as a computer's tools see them: what code.py
writes on the drive passes fsck.fat and reads back with mtools; a FAT12
image made by mkfs.fat and filled by mcopy mounts through a block device
written in Python, and what the board adds to it reads back with mtype; the
drive is back for the next run after Python unmounted it, and a file left
open is closed for it. The tool checks are skipped when dosfstools or mtools
are missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fat_drive import FatDrive  # noqa: E402
from tarvik_board import TarvikBoard  # noqa: E402

TARVIK = os.environ.get("TARVIK_BIN", "build/tarvik")
PARTITION = (1, 5944)  # the volume's first sector and size, as the computer sees the drive
TOOLS = all(shutil.which(t) for t in ("fsck.fat", "mkfs.fat", "mcopy", "mtype", "mdir", "mmd"))
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def tool(*args):
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=MTOOLS_ENV, timeout=60)
    return run.returncode, run.stdout


def text(n, seed):
    return "".join("%d:%d " % (seed, i) for i in range(n)).encode()


class Board:
    def __init__(self, test):
        self.board = TarvikBoard(TARVIK)
        test.addCleanup(self.board.quit)
        self.c = self.board.control
        self.tmp = tempfile.TemporaryDirectory(prefix="tarvik-fs-")
        test.addCleanup(self.tmp.cleanup)
        self.c.advance(3000)  # the first run of the default code.py
        self.c.console_read()

    def drive(self):
        self.c.usb_info()
        return FatDrive(self.c.usb_read, self.c.usb_write)

    def run_code(self, code, files=None, ms=3000):
        d = self.drive()
        for path, data in (files or {}).items():
            d.write_file(path, data)
        d.write_file("/code.py", code.encode())
        self.c.usb_sync()
        self.c.advance(ms)
        return self.c.console_read()

    def partition_image(self):
        path = os.path.join(self.tmp.name, "drive.img")
        with open(path, "wb") as f:
            f.write(self.c.usb_read(*PARTITION))
        return path

    def path(self, name):
        return os.path.join(self.tmp.name, name)


WRITER = r'''
import os, storage
storage.remount("/", readonly=False)  # the computer has the drive: Python asks to write
os.mkdir("/made")
os.mkdir("/made/by python")
def seq(n, seed):
    return "".join("%d:%d " % (seed, i) for i in range(n))
with open("/made/A file with a long name.txt", "w") as f:
    f.write(seq(3000, 1))
with open("/made/by python/Ünïcödé näme.bin", "wb") as f:
    for i in range(40):
        f.write(bytes([i]) * 500)
with open("/made/short.txt", "w") as f:
    f.write("short")
with open("/made/log.txt", "a") as f:
    f.write("one\n")
with open("/made/log.txt", "a") as f:
    f.write("two\n")
os.rename("/made/short.txt", "/made/by python/Renamed Short.TXT")
with open("/made/gone.txt", "w") as f:
    f.write("gone")
os.remove("/made/gone.txt")
print("written", sorted(os.listdir("/made")))
'''

IMAGE_READER = r'''
import os, storage
storage.remount("/", readonly=False)
class RAMDisk:
    def __init__(self, data):
        self.data = data
    def readblocks(self, b, buf):
        buf[:] = self.data[b * 512:b * 512 + len(buf)]
    def writeblocks(self, b, buf):
        self.data[b * 512:b * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else None
data = bytearray(os.stat("/fat12.img")[6])
with open("/fat12.img", "rb") as f:
    f.readinto(data)
vfs = storage.VfsFat(RAMDisk(data))
os.mkdir("/img")
storage.mount(vfs, "/img")
print("label", vfs.label)
for path in ("/img", "/img/Nested Folder"):
    for name, kind, _, size in sorted(vfs.ilistdir(path[4:] or "/")):
        print(path, name, kind, size)
for name in ("A much longer file name with spaces.data", "MiXeD.Txt", "Nested Folder/naïve café.txt"):
    with open("/img/" + name, "rb") as f:
        d = f.read()
        print(name, len(d), sum(d) % 65521)
with open("/img/Nested Folder/Written by the board.txt", "w") as f:
    f.write("board " * 300)
os.rename("/img/MiXeD.Txt", "/img/Nested Folder/moved mixed.txt")
storage.umount("/img")
with open("/out.img", "wb") as f:
    f.write(data)
print("done")
'''


@unittest.skipUnless(TOOLS, "dosfstools or mtools missing")
class Tools(unittest.TestCase):
    def test_the_drive_the_firmware_formats_passes_fsck_and_lists_its_default_files(self):
        b = Board(self)
        img = b.partition_image()
        rc, report = tool("fsck.fat", "-n", img)
        self.assertEqual(rc, 0, report)
        rc, listing = tool("mdir", "-a", "-i", img, "::")
        self.assertEqual(rc, 0, listing)
        self.assertIn(b"Volume in drive : is TARVIK", listing)
        sizes = {}
        for line in listing.decode().splitlines():
            # "SETTIN~1 TOM         0 2016-09-01  16:43  settings.toml": the 8.3 name,
            # the size or <DIR>, the date and time, and the long name when there is one
            m = re.match(r"^(.{8}) (.{3})\s+(<DIR>|\d+)\s+(\d{4}-\d\d-\d\d)\s+\d\d:\d\d\s*(.*)$", line)
            if m:
                short = m.group(1).strip() + ("." + m.group(2).strip() if m.group(2).strip() else "")
                sizes[m.group(5).strip() or short] = "dir" if m.group(3) == "<DIR>" else int(m.group(3))
        for name, size in (("code.py", 22), ("settings.toml", 0), (".metadata_never_index", 0),
                           ("sd", "dir"), ("lib", "dir"), (".fseventsd", "dir")):
            self.assertEqual(sizes.get(name), size, (name, listing))
        for path, data in (("::/code.py", b'print("Hello World!")\n'),
                           ("::/sd/placeholder.txt", b"SD cards mounted at /sd will hide this file from Python.\n"),
                           ("::/.fseventsd/no_log", b"")):
            rc, got = tool("mtype", "-i", img, path)
            self.assertEqual((rc, got), (0, data), path)

    def test_files_python_writes_pass_fsck_and_read_back_with_mtype(self):
        b = Board(self)
        out = b.run_code(WRITER)
        self.assertIn(b"written ['A file with a long name.txt', 'by python', 'log.txt']", out)
        img = b.partition_image()
        rc, report = tool("fsck.fat", "-n", img)
        self.assertEqual(rc, 0, report)
        rc, listing = tool("mdir", "-i", img, "-b", "::/made")
        self.assertEqual(rc, 0, listing)
        for name in (b"A file with a long name.txt", b"by python", b"log.txt"):
            self.assertIn(name, listing)
        self.assertNotIn(b"gone.txt", listing)
        expect = {
            "::/made/A file with a long name.txt": text(3000, 1),
            "::/made/by python/Ünïcödé näme.bin": b"".join(bytes([i]) * 500 for i in range(40)),
            "::/made/by python/Renamed Short.TXT": b"short",
            "::/made/log.txt": b"one\ntwo\n",
        }
        for path, data in expect.items():
            rc, got = tool("mtype", "-i", img, path)
            self.assertEqual((rc, got), (0, data), path)
        rc, labels = tool("mlabel", "-i", img, "-s", "::") if shutil.which("mlabel") else (0, b"TARVIK")
        self.assertIn(b"TARVIK", labels)

    def test_a_mkfs_fat_image_mounts_through_a_python_block_device(self):
        b = Board(self)
        img = b.path("fat12.img")
        src = b.path("src")
        rc, msg = tool("mkfs.fat", "-C", "-F", "12", "-n", "TOOLVOL", img, "64")
        self.assertEqual(rc, 0, msg)
        rc, msg = tool("mmd", "-i", img, "::/Nested Folder")
        self.assertEqual(rc, 0, msg)
        files = {"A much longer file name with spaces.data": text(1500, 2), "MiXeD.Txt": b"mixed case\n",
                 "Nested Folder/naïve café.txt": text(900, 3)}
        for name, data in files.items():
            with open(src, "wb") as f:
                f.write(data)
            rc, msg = tool("mcopy", "-i", img, src, "::/" + name)
            self.assertEqual(rc, 0, msg)
        with open(img, "rb") as f:
            image = f.read()
        out = b.run_code(IMAGE_READER, {"/fat12.img": image}, ms=5000)
        self.assertIn(b"label TOOLVOL\r\n", out)
        self.assertIn(b"/img Nested Folder 16384 0\r\n", out)
        self.assertIn(b"/img MiXeD.Txt 32768 11\r\n", out)
        for name, data in files.items():
            line = "%s %d %d\r\n" % (name, len(data), sum(data) % 65521)
            self.assertIn(line.encode(), out)
        self.assertIn(b"done\r\n", out)
        back = b.path("out.img")
        with open(back, "wb") as f:
            f.write(b.drive().read_file("/out.img"))
        rc, report = tool("fsck.fat", "-n", back)
        self.assertEqual(rc, 0, report)
        rc, got = tool("mtype", "-i", back, "::/Nested Folder/Written by the board.txt")
        self.assertEqual((rc, got), (0, b"board " * 300))
        rc, got = tool("mtype", "-i", back, "::/Nested Folder/moved mixed.txt")
        self.assertEqual((rc, got), (0, b"mixed case\n"))


class Runs(unittest.TestCase):
    def test_the_drive_is_back_for_the_next_run_after_python_unmounted_it(self):
        b = Board(self)
        out = b.run_code(
            "import os, storage, supervisor\n"
            "print('run', supervisor.runtime.run_reason, 'code.py' in os.listdir('/'))\n"
            "if supervisor.runtime.run_reason != supervisor.RunReason.SUPERVISOR_RELOAD:\n"
            "    storage.umount('/')\n"
            "    print('after umount', os.listdir('/'))\n"
            "    supervisor.reload()\n")
        self.assertIn(b"run supervisor.RunReason.AUTO_RELOAD True\r\nafter umount []\r\n", out)
        self.assertIn(b"run supervisor.RunReason.SUPERVISOR_RELOAD True\r\n", out)

    def test_a_file_left_open_at_the_end_of_a_run_is_closed_and_free_for_the_next(self):
        b = Board(self)
        out = b.run_code(
            "import os, storage, supervisor\n"
            "storage.remount('/', readonly=False)\n"
            "held = open('/held.txt', 'a')\n"
            "held.write('x')\n"
            "print('size before', os.stat('/held.txt')[6])\n"
            "if supervisor.runtime.run_reason != supervisor.RunReason.SUPERVISOR_RELOAD:\n"
            "    supervisor.reload()\n", ms=4000)
        self.assertIn(b"size before 0\r\n", out)
        self.assertIn(b"size before 1\r\n", out)  # the first run's file was closed, its byte written
        self.assertEqual(b.drive().read_file("/held.txt"), b"xx")


if __name__ == "__main__":
    unittest.main()
