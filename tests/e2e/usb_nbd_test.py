"""The computer's side of the USB cable as an NBD export (tarvik --usb-nbd):
real Debian clients (nbdinfo, nbdcopy, qemu-img, python3-libnbd) read the
whole drive, check it with fsck.fat and mtools, write it back and flush, and
the board reloads; writes are refused while Python has the drive; and a raw
client's malformed handshakes and requests get error replies or a closed
connection, never a crashed or stuck board.

The board's clock is held by the control socket: NBD requests are answered
without moving it, so what the board does after a write happens only when
the test advances the clock. Tests that need a client that is not installed
are skipped (tools/install-deps.sh lists the packages)."""
import errno
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fat_drive import FatDrive  # noqa: E402
from tarvik_board import TarvikBoard  # noqa: E402

TARVIK = os.environ.get("TARVIK_BIN", "build/tarvik")
SECTOR = 512
FLASH_AREA = 0x118000  # the drive's flash area in the flash image
CLIENT_TIMEOUT = 30  # seconds: a stuck server fails the test instead of hanging it


def import_libnbd():
    """python3-libnbd lives in the system's dist-packages, which another
    interpreter of the same version can load."""
    try:
        import nbd
        return nbd
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import nbd
            return nbd
        except ImportError:
            return None


nbd = import_libnbd()


def need(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    return unittest.skipIf(missing, f"not installed: {' '.join(missing)}")


need_libnbd = unittest.skipIf(nbd is None, "python3-libnbd not installed")


class Board:
    """A booted board on a fresh drive, its drive on an NBD socket."""

    def __init__(self, add_cleanup):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarvik-nbd-")
        add_cleanup(self.tmp.cleanup)
        self.sock = os.path.join(self.tmp.name, "nbd.sock")
        self.board = TarvikBoard(TARVIK, extra=["--usb-nbd", self.sock])
        add_cleanup(self.end)
        self.c = self.board.control
        self.uri = f"nbd+unix:///?socket={self.sock}"
        self.first = self.run(3000)

    def run(self, ms):
        self.c.advance(ms)
        return self.c.console_read()

    def end(self):
        status, err = self.board.quit()
        # (Leak reports are not looked for: a control line that leaves the
        # board's stack by a reset is not freed.)
        for sign in ("ERROR: AddressSanitizer", "runtime error", "board fault"):
            assert sign not in err, err
        assert status == 0 or os.environ.get("TARVIK_SANITIZED"), (status, err)

    def size(self):
        return self.c.usb_info()["sectors"] * SECTOR

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def tool(self, *args, check=True):
        return subprocess.run(args, capture_output=True, timeout=CLIENT_TIMEOUT, check=check)

    def reset_with(self, files):
        """Puts files on the drive over the control socket's USB path and
        restarts the board, so that boot.py runs."""
        self.c.usb_info()
        d = FatDrive(self.c.usb_read, self.c.usb_write)
        for path, text in files.items():
            d.write_file(path, text.encode())
        self.c.usb_sync()
        self.c.command("reset")
        return self.run(3000)


# ---- A raw client, for what real clients never send ------------------------------------------

NBDMAGIC = 0x4E42444D41474943
IHAVEOPT = 0x49484156454F5054
OPT_REPLY = 0x0003E889045565A9
REQUEST = 0x25609513
SIMPLE_REPLY = 0x67446698
OPT_EXPORT_NAME, OPT_ABORT, OPT_LIST, OPT_INFO, OPT_GO, OPT_STRUCTURED = 1, 2, 3, 6, 7, 8
REP_ACK, REP_SERVER, REP_INFO = 1, 2, 3
ERR = 1 << 31
ERR_UNSUP, ERR_INVALID, ERR_UNKNOWN, ERR_TOO_BIG = ERR | 1, ERR | 3, ERR | 6, ERR | 9
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH, CMD_TRIM, CMD_CACHE, CMD_ZEROES = 0, 1, 2, 3, 4, 5, 6
CMD_BLOCK_STATUS = 7
FLAG_FUA, FLAG_DF = 1, 4


class Closed(Exception):
    pass


class Raw:
    def __init__(self, path, client_flags=3):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(CLIENT_TIMEOUT)
        self.s.connect(path)
        magic, opt, flags = struct.unpack(">QQH", self.recv(18))
        assert (magic, opt, flags) == (NBDMAGIC, IHAVEOPT, 3), (magic, opt, flags)
        self.s.sendall(struct.pack(">I", client_flags))

    def recv(self, n):
        out = b""
        while len(out) < n:
            chunk = self.s.recv(n - len(out))
            if not chunk:
                raise Closed(f"closed after {len(out)} of {n} bytes")
            out += chunk
        return out

    def closed(self):
        """True when the server closed the connection (and sent nothing more)."""
        try:
            return self.s.recv(1) == b""
        except ConnectionResetError:
            return True

    def option(self, opt, data=b"", magic=IHAVEOPT, length=None):
        length = len(data) if length is None else length
        self.s.sendall(struct.pack(">QII", magic, opt, length) + data)

    def opt_reply(self):
        magic, opt, kind, n = struct.unpack(">QIII", self.recv(20))
        assert magic == OPT_REPLY, hex(magic)
        return opt, kind, self.recv(n)

    def replies(self, opt, data=b""):
        """The option's replies up to the last (an ACK or an error)."""
        self.option(opt, data)
        out = []
        while True:
            _, kind, body = self.opt_reply()
            out.append((kind, body))
            if kind == REP_ACK or kind & ERR:
                return out

    def go(self, name=b"", infos=()):
        data = struct.pack(">I", len(name)) + name + struct.pack(">H", len(infos))
        data += b"".join(struct.pack(">H", i) for i in infos)
        got = self.replies(OPT_GO, data)
        assert got[-1][0] == REP_ACK, got
        export = next(body for kind, body in got if kind == REP_INFO and body[:2] == b"\0\0")
        self.size, self.flags = struct.unpack(">QH", export[2:12])
        return got

    def request(self, kind, offset=0, length=0, flags=0, payload=b"", cookie=0x1122334455667788):
        self.s.sendall(struct.pack(">IHHQQI", REQUEST, flags, kind, cookie, offset, length) + payload)

    def reply(self, cookie=0x1122334455667788, data_len=0):
        magic, error, got = struct.unpack(">IIQ", self.recv(16))
        assert magic == SIMPLE_REPLY and got == cookie, (hex(magic), hex(got))
        return error, (self.recv(data_len) if error == 0 and data_len else b"")

    def close(self):
        self.s.close()


def go_ok(b):
    r = Raw(b.sock)
    r.go()
    return r


class Clients(unittest.TestCase):
    """What a computer with Debian's NBD tools sees."""

    @classmethod
    def setUpClass(cls):
        cls.b = Board(cls.addClassCleanup)  # one board for the class

    @need("nbdinfo")
    def test_nbdinfo_shows_the_unit_with_its_size_and_flags(self):
        b = self.b
        out = b.tool("nbdinfo", "--size", b.uri).stdout.decode()
        self.assertEqual(int(out), b.size())
        self.assertEqual(b.size(), 5945 * SECTOR)  # the partition table and 5944 sectors
        info = json.loads(b.tool("nbdinfo", "--json", b.uri).stdout)
        export = info["exports"][0]
        self.assertEqual(export["export-size"], b.size())
        self.assertFalse(export["is_read_only"])  # at boot the computer may write
        self.assertTrue(export["can_flush"])
        self.assertFalse(export["can_trim"])
        self.assertIn("TARVIK", b.tool("nbdinfo", "--list", b.uri).stdout.decode())

    @need("nbdcopy", "fsck.fat", "mdir", "mtype")
    def test_nbdcopy_reads_the_whole_drive_as_the_flash_holds_it(self):
        b = self.b
        img = b.path("read.img")
        b.tool("nbdcopy", b.uri, img)
        with open(img, "rb") as f:
            disk = f.read()
        self.assertEqual(len(disk), b.size())
        mbr = disk[:SECTOR]
        self.assertEqual(mbr[450], 6)
        self.assertEqual(struct.unpack_from("<II", mbr, 454), (1, 5944))
        self.assertEqual(mbr[510:], b"\x55\xaa")
        # Sector n is flash block n - 1 of the drive's area (flushed by now).
        with open(b.board.flash, "rb") as f:
            f.seek(FLASH_AREA)
            self.assertEqual(disk[SECTOR:], f.read(5944 * SECTOR))
        # The same bytes as the control socket's USB requests read.
        self.assertEqual(disk[:8 * SECTOR], b.c.usb_read(0, 8))
        part = b.path("part.img")
        with open(part, "wb") as f:
            f.write(disk[SECTOR:])
        check = b.tool("fsck.fat", "-n", part, check=False)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        listing = b.tool("mdir", "-i", img + "@@512", "::").stdout.decode()
        self.assertIn("Volume in drive : is TARVIK", listing)
        self.assertRegex(listing, r"code\s+py\s+22 ")
        code = b.tool("mtype", "-i", img + "@@512", "::code.py").stdout
        self.assertEqual(code, b'print("Hello World!")\n')

    @need("qemu-img")
    def test_qemu_img_sees_the_same_drive(self):
        b = self.b
        info = json.loads(b.tool("qemu-img", "info", "--output=json", b.uri).stdout)
        self.assertEqual(info["virtual-size"], b.size())
        out = b.path("qemu.img")
        b.tool("qemu-img", "convert", "-O", "raw", b.uri, out)
        with open(out, "rb") as f:
            self.assertEqual(f.read(8 * SECTOR), b.c.usb_read(0, 8))


class Writes(unittest.TestCase):
    @need("nbdcopy", "mcopy")
    def test_a_copy_written_back_with_a_flush_reloads_the_board(self):
        b = Board(self.addCleanup)
        self.assertIn(b"Hello World!", b.first)
        img = b.path("drive.img")
        b.tool("nbdcopy", b.uri, img)
        for name, text in (("code.py", 'print("code:", open("/data.txt").read())\n'),
                           ("data.txt", "written over NBD")):
            with open(b.path(name), "w") as f:
                f.write(text)
            b.tool("mcopy", "-o", "-i", img + "@@512", b.path(name), "::" + name)
        # The whole image goes back, partition table included (the board
        # keeps its own), and nbdcopy flushes at the end.
        b.tool("nbdcopy", "--flush", img, b.uri)
        out = b.run(2000)
        self.assertIn(b"code.py output:", out)
        self.assertIn(b"code: written over NBD\r\n", out)

    @need_libnbd
    def test_libnbd_writes_a_file_and_the_flush_reloads(self):
        b = Board(self.addCleanup)
        h = nbd.NBD()
        h.connect_uri(b.uri)
        self.addCleanup(h.shutdown)
        d = FatDrive(lambda lba, n: h.pread(n * SECTOR, lba * SECTOR),
                     lambda lba, data: h.pwrite(data, lba * SECTOR))
        d.write_file("/code.py", b'print("via libnbd")\n')
        # Written but not flushed: the computer is still copying, so the
        # board waits.
        self.assertEqual(b.run(3000), b"")
        h.flush()
        out = b.run(2000)
        self.assertIn(b"via libnbd\r\n", out)

    def test_a_computer_that_leaves_without_a_flush_is_flushed_for(self):
        b = Board(self.addCleanup)
        r = go_ok(b)
        r.request(CMD_WRITE, b.size() - 8 * SECTOR, SECTOR, payload=b"\xa5" * SECTOR)
        self.assertEqual(r.reply()[0], 0)
        self.assertEqual(b.run(2000), b"")  # auto-reload waits for the computer's sync
        r.request(CMD_DISC)
        self.assertTrue(r.closed())
        r.close()
        self.assertIn(b"Hello World!\r\n", b.run(2000))  # the sync came at the end

    @need_libnbd
    def test_partial_sectors_are_read_modify_write(self):
        b = Board(self.addCleanup)
        h = nbd.NBD()
        h.connect_uri(b.uri)
        self.addCleanup(h.shutdown)
        at = b.size() - 4 * SECTOR  # free space at the end of the data area
        before = h.pread(2 * SECTOR, at)
        h.pwrite(b"ABCD", at + SECTOR - 2)  # across the boundary of two sectors
        h.pwrite(b"xyz", at + 7)
        h.flush()
        want = bytearray(before)
        want[SECTOR - 2:SECTOR + 2] = b"ABCD"
        want[7:10] = b"xyz"
        self.assertEqual(h.pread(2 * SECTOR, at), bytes(want))
        self.assertEqual(h.pread(5, at + SECTOR - 3), bytes(want[SECTOR - 3:SECTOR + 2]))
        self.assertEqual(b.c.usb_read(at // SECTOR, 2), bytes(want))
        h.zero(3, at + SECTOR - 1)
        want[SECTOR - 1:SECTOR + 2] = b"\0\0\0"
        self.assertEqual(b.c.usb_read(at // SECTOR, 2), bytes(want))


class WriteProtect(unittest.TestCase):
    """With storage.remount("/", readonly=False) in boot.py, Python has the
    drive: the unit reports itself write-protected, and a computer that
    writes all the same is refused by the firmware."""

    def setUp(self):
        self.b = Board(self.addCleanup)
        self.b.reset_with({"/boot.py": 'import storage\nstorage.remount("/", readonly=False)\n',
                           "/code.py": 'open("/py.txt", "w").write("python")\nprint("wrote")\n'})

    def test_the_export_is_read_only_and_raw_writes_get_eperm(self):
        b = self.b
        before = b.c.usb_read(0, 64)
        r = go_ok(b)
        self.assertTrue(r.flags & 2)  # read-only
        for kind, payload in ((CMD_WRITE, b"\xee" * SECTOR), (CMD_ZEROES, b"")):
            r.request(kind, 40 * SECTOR, SECTOR, payload=payload)
            self.assertEqual(r.reply()[0], errno.EPERM)
        r.request(CMD_FLUSH)
        self.assertEqual(r.reply()[0], 0)
        self.assertEqual(b.c.usb_read(0, 64), before)
        r.close()

    @need("nbdinfo")
    def test_nbdinfo_reports_read_only(self):
        info = json.loads(self.b.tool("nbdinfo", "--json", self.b.uri).stdout)
        self.assertTrue(info["exports"][0]["is_read_only"])

    @need_libnbd
    def test_libnbd_without_its_own_check_is_refused_by_the_board(self):
        b = self.b
        h = nbd.NBD()
        h.set_strict_mode(0)  # let the write reach the board
        h.connect_uri(b.uri)
        self.addCleanup(h.shutdown)
        self.assertTrue(h.is_read_only())
        before = h.pread(SECTOR, 40 * SECTOR)
        with self.assertRaises(nbd.Error) as e:
            h.pwrite(b"\xee" * SECTOR, 40 * SECTOR)
        self.assertIn(e.exception.errno, ("EPERM", errno.EPERM))  # libnbd gives the name
        h.flush()
        self.assertEqual(h.pread(SECTOR, 40 * SECTOR), before)
        # Python wrote its file meanwhile, and the computer reads it.
        d = FatDrive(lambda lba, n: h.pread(n * SECTOR, lba * SECTOR), None)
        self.assertEqual(d.read_file("/py.txt"), b"python")


class Unplugged(unittest.TestCase):
    def test_a_reboot_unplugs_the_drive_and_it_comes_back(self):
        b = Board(self.addCleanup)
        r = go_ok(b)
        b.c.command("reset")  # the clock is held: USB has not started again yet
        r.request(CMD_READ, 0, SECTOR)
        self.assertEqual(r.reply()[0], errno.ESHUTDOWN)
        self.assertTrue(r.closed())  # as when the cable is pulled
        r.close()
        b.run(3000)
        r = go_ok(b)
        r.request(CMD_READ, 0, SECTOR)
        self.assertEqual(r.reply(data_len=SECTOR)[1], b.c.usb_read(0))
        r.close()


    def test_pulling_the_cable_ends_the_session_and_a_new_one_waits_for_it(self):
        b = Board(self.addCleanup)
        r = go_ok(b)
        b.c.usb_vbus(False)
        r.request(CMD_READ, 0, SECTOR)
        self.assertEqual(r.reply()[0], errno.ESHUTDOWN)
        self.assertTrue(r.closed())
        r.close()
        # A computer that connects meanwhile is served once the cable is in.
        result = {}
        t = threading.Thread(target=lambda: result.update(r=go_ok(b)))
        t.start()
        # Whenever the cable comes, the client is served; plugging it a
        # moment later only makes it likely that the server has begun to wait.
        time.sleep(0.05)
        b.c.usb_vbus(True)
        t.join(CLIENT_TIMEOUT)
        r = result["r"]
        self.assertEqual(r.size, b.size())
        r.request(CMD_READ, 0, SECTOR)
        self.assertEqual(r.reply(data_len=SECTOR)[1], b.c.usb_read(0))
        r.close()


class Attached(unittest.TestCase):
    @need("nbdinfo")
    def test_with_only_the_nbd_socket_the_board_waits_for_its_computer(self):
        # No console, no controller: the socket alone keeps the board going
        # on real time (a board nobody can reach would stop). A client that
        # comes during boot is served once the USB device is up.
        tmp = tempfile.TemporaryDirectory(prefix="tarvik-nbd-")
        self.addCleanup(tmp.cleanup)
        sock = os.path.join(tmp.name, "nbd.sock")
        board = TarvikBoard(TARVIK, console="none", control=False, extra=["--usb-nbd", sock])
        self.addCleanup(board.quit)
        for _ in range(1000):  # the socket exists as soon as the process is up
            if os.path.exists(sock):
                break
            time.sleep(0.01)
        uri = f"nbd+unix:///?socket={sock}"
        for _ in range(6):  # the server waits 5 s for USB; a slow machine may take longer
            out = subprocess.run(["nbdinfo", "--size", uri], capture_output=True,
                                 timeout=CLIENT_TIMEOUT)
            if out.returncode == 0:
                break
        self.assertEqual(out.stdout, b"%d\n" % (5945 * SECTOR), out.stderr)
        self.assertIsNone(board.proc.poll())


class Malformed(unittest.TestCase):
    """Raw clients: each case an error reply on a connection that goes on,
    or a closed connection; the board answers the next client as before."""

    @classmethod
    def setUpClass(cls):
        cls.b = Board(cls.addClassCleanup)

    def tearDown(self):
        # Still serving, and the board's clock still under control.
        r = go_ok(self.b)
        r.request(CMD_READ, 0, SECTOR)
        self.assertEqual(r.reply(data_len=SECTOR)[1][510:], b"\x55\xaa")
        r.close()
        self.b.c.advance(1)

    def test_handshake_cases(self):
        name = struct.pack(">I", 6) + b"TARVIK"
        cases = [
            # (what, option, data, expected last reply kind or None: closed)
            ("unknown option", 99, b"", ERR_UNSUP),
            ("structured replies", OPT_STRUCTURED, b"", ERR_UNSUP),
            ("starttls", 5, b"", ERR_UNSUP),
            ("LIST with data", OPT_LIST, b"x", ERR_INVALID),
            ("GO too short", OPT_GO, b"\0\0", ERR_INVALID),
            ("GO name past the data", OPT_GO, struct.pack(">I", 100) + b"TARVIK\0\0", ERR_INVALID),
            ("GO requests past the data", OPT_GO, name + struct.pack(">H", 3) + b"\0\0", ERR_INVALID),
            ("GO requests short of the data", OPT_GO, name + struct.pack(">H", 0) + b"\0\0",
             ERR_INVALID),
            ("GO another export", OPT_GO, struct.pack(">I", 3) + b"foo\0\0", ERR_UNKNOWN),
            ("INFO another export", OPT_INFO, struct.pack(">I", 3) + b"foo\0\0", ERR_UNKNOWN),
            ("long option data, skipped", 99, b"z" * 10000, ERR_TOO_BIG),
        ]
        for what, opt, data, want in cases:
            with self.subTest(what):
                r = Raw(self.b.sock)
                got = r.replies(opt, data)
                self.assertEqual(got[-1][0], want, got)
                # In step: the connection goes on, and ABORT ends it politely.
                self.assertEqual(r.replies(OPT_LIST)[-1][0], REP_ACK)
                self.assertEqual(r.replies(OPT_ABORT), [(REP_ACK, b"")])
                self.assertTrue(r.closed())
                r.close()

    def test_handshakes_that_close(self):
        cases = [
            ("unknown client flags", 0x101, lambda r: r.option(OPT_LIST)),
            ("bad option magic", 3, lambda r: r.option(OPT_LIST, magic=0x1234)),
            ("option longer than read", 3, lambda r: r.option(OPT_GO, length=0xFFFFFFFF)),
            ("EXPORT_NAME of another export", 3, lambda r: r.option(OPT_EXPORT_NAME, b"foo")),
            ("EXPORT_NAME too long", 3, lambda r: r.option(OPT_EXPORT_NAME, length=9000)),
            ("client leaves in the middle", 3, lambda r: r.s.sendall(struct.pack(">Q", IHAVEOPT))),
        ]
        for what, flags, act in cases:
            with self.subTest(what):
                r = Raw(self.b.sock, client_flags=flags)
                try:
                    act(r)
                    if what == "client leaves in the middle":
                        r.s.shutdown(socket.SHUT_WR)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # closed before all of it was sent
                self.assertTrue(r.closed())
                r.close()

    def test_export_name_and_info_then_go(self):
        r = Raw(self.b.sock)
        got = r.replies(OPT_INFO, struct.pack(">IH", 0, 2) + struct.pack(">HH", 1, 3))
        kinds = [(kind, body[:2]) for kind, body in got]
        self.assertEqual(kinds, [(REP_INFO, b"\0\0"), (REP_INFO, b"\0\1"), (REP_INFO, b"\0\3"),
                                 (REP_ACK, b"")])
        self.assertEqual(got[1][1][2:], b"TARVIK")
        self.assertEqual(struct.unpack(">III", got[2][1][2:]), (1, 4096, 32 << 20))
        self.assertEqual(r.replies(OPT_LIST)[0][1][:10], struct.pack(">I", 6) + b"TARVIK")
        r.option(OPT_EXPORT_NAME, b"TARVIK")
        size, flags = struct.unpack(">QH", r.recv(10))  # no zeroes: the client said so
        self.assertEqual(size, self.b.size())
        self.assertEqual(flags & 0x4D, 0x4D)  # flags, flush, FUA, write zeroes
        r.request(CMD_READ, 1, 3)
        self.assertEqual(r.reply(data_len=3), (0, self.b.c.usb_read(0)[1:4]))
        r.request(CMD_DISC)
        self.assertTrue(r.closed())
        r.close()

    def test_requests_answered_with_errors(self):
        size = self.b.size()
        top = (1 << 64) - SECTOR
        cases = [
            # (what, type, flags, offset, length, payload, errno)
            ("read past the end", CMD_READ, 0, size, SECTOR, b"", errno.EINVAL),
            ("read over the end", CMD_READ, 0, size - SECTOR, 2 * SECTOR, b"", errno.EINVAL),
            ("read wrapping", CMD_READ, 0, top, 2 * SECTOR, b"", errno.EINVAL),
            ("read of nothing", CMD_READ, 0, 0, 0, b"", errno.EINVAL),
            ("read of 4 GiB", CMD_READ, 0, 0, 0xFFFFFFFF, b"", errno.EINVAL),
            ("read with DF", CMD_READ, FLAG_DF, 0, SECTOR, b"", errno.EINVAL),
            ("write past the end", CMD_WRITE, 0, size - SECTOR, 2 * SECTOR, b"w" * 1024,
             errno.ENOSPC),
            ("write wrapping", CMD_WRITE, 0, top, 2 * SECTOR, b"w" * 1024, errno.ENOSPC),
            ("write of nothing", CMD_WRITE, 0, 0, 0, b"", errno.EINVAL),
            ("write with unknown flag", CMD_WRITE, 0x40, SECTOR, SECTOR, b"w" * 512, errno.EINVAL),
            ("zeroes past the end", CMD_ZEROES, 0, size, 1, b"", errno.ENOSPC),
            ("zeroes with DF", CMD_ZEROES, FLAG_DF, 0, 1, b"", errno.EINVAL),
            ("trim (not offered)", CMD_TRIM, 0, 0, SECTOR, b"", errno.EINVAL),
            ("cache (not offered)", CMD_CACHE, 0, 0, SECTOR, b"", errno.EINVAL),
            ("block status (not offered)", CMD_BLOCK_STATUS, 0, 0, SECTOR, b"", errno.EINVAL),
            ("unknown command", 42, 0, 0, 0, b"", errno.EINVAL),
        ]
        r = go_ok(self.b)
        mbr = self.b.c.usb_read(0)
        for what, kind, flags, offset, length, payload, err in cases:
            with self.subTest(what):
                r.request(kind, offset, length, flags, payload)
                self.assertEqual(r.reply()[0], err)
                # Still in step.
                r.request(CMD_READ, 0, SECTOR)
                self.assertEqual(r.reply(data_len=SECTOR), (0, mbr))
        r.close()
        self.assertEqual(self.b.c.usb_read(0, 1), mbr)

    def test_requests_that_close(self):
        cases = [
            ("write of 4 GiB", lambda r: r.request(CMD_WRITE, 0, 0xFFFFFFFF)),
            ("write of 33 MiB", lambda r: r.request(CMD_WRITE, 0, (33 << 20))),
            ("bad request magic", lambda r: r.s.sendall(b"\xde\xad\xbe\xef" + b"\0" * 24)),
            ("disconnect", lambda r: r.request(CMD_DISC)),
        ]
        for what, act in cases:
            with self.subTest(what):
                r = go_ok(self.b)
                try:
                    act(r)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.assertTrue(r.closed())
                r.close()
        # A client that leaves in the middle of a write's payload.
        r = go_ok(self.b)
        r.request(CMD_WRITE, SECTOR, 4 * SECTOR, payload=b"half")
        r.close()

    def test_clients_at_once(self):
        first, second = go_ok(self.b), go_ok(self.b)
        for r in (second, first):
            r.request(CMD_READ, 0, SECTOR)
            self.assertEqual(r.reply(data_len=SECTOR)[0], 0)
        first.close()
        second.close()


if __name__ == "__main__":
    unittest.main()
