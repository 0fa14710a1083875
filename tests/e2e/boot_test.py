"""build/tarvik boots: the port heap's log line, the safe-mode window on the
status LED, the flash image, reboots, and the command line. Runs in virtual
time under the control socket, so it takes no real seconds."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvik_board import TarvikBoard, settle  # noqa: E402

TARVIK = os.environ.get("TARVIK_BIN", "build/tarvik")
# A sanitizer build (TARVIK_SANITIZED=1, set by CMake) maps the board's RAM at
# 0x70000000 with 1 MiB more main stack and a 64 KiB reserve below the port heap, whose size is the board's.
if os.environ.get("TARVIK_SANITIZED") == "1":
    HEAP_LINE = "Init heap at 0x7014c400 - 0x70190000 with size 277504\n"
else:
    HEAP_LINE = "Init heap at 0x2003c400 - 0x20080000 with size 277504\n"
WINDOW = [(0, 1), (125, 0), (250, 1), (375, 0), (500, 1), (625, 0), (750, 1), (875, 0)]


def heap_lines(log):
    """The port heap's lines of the RTOS log; the drive logs its own after them."""
    return "".join(line for line in log.splitlines(True) if line.startswith("Init heap"))


def shifted(trace, ms):
    return [(t + ms, level) for t, level in trace]


class Boot(unittest.TestCase):
    def test_heap_line_and_safe_mode_window(self):
        board = TarvikBoard(TARVIK)
        self.addCleanup(board.quit)
        c = board.control
        self.assertEqual(c.time_ns(), (0, 0))
        self.assertEqual(c.advance(1500), 1500000000)
        self.assertEqual(heap_lines(c.rtos_log()), HEAP_LINE)
        self.assertEqual(settle(c.trace()), WINDOW)
        status, err = board.quit()
        self.assertEqual(status, 0, err)
        self.assertIn(HEAP_LINE, err)

    def test_missing_flash_image_is_created_blank(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "new.img")
            board = TarvikBoard(TARVIK, flash=path)
            self.addCleanup(board.quit)
            board.control.advance(10)
            self.assertEqual(board.control.flash()["writes"], 0)
            board.quit()
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 4 << 20)
            self.assertEqual(data.count(b"\xff"), len(data))

    def test_flash_image_of_the_wrong_size_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "short.img")
            with open(path, "wb") as f:
                f.write(b"\0" * 100)
            r = subprocess.run([TARVIK, "--flash", path], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 1)
            self.assertIn("100 bytes, but the board's flash is 4194304 bytes", r.stderr)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"\0" * 100)  # left alone

    def test_reset_starts_the_firmware_afresh(self):
        board = TarvikBoard(TARVIK)
        self.addCleanup(board.quit)
        c = board.control
        c.advance(1500)
        c.command("reset")
        self.assertEqual(c.time_ns(), (1500000000, 0))  # uptime starts again
        c.advance(1500)
        self.assertEqual(heap_lines(c.rtos_log()), HEAP_LINE * 2)
        # The reset lets the pin go, then the window comes again.
        self.assertEqual(settle(c.trace()), WINDOW + [(1500, 1)] + shifted(WINDOW[1:], 1500))
        board.quit()

    def test_reset_during_the_window_boots_in_user_safe_mode(self):
        # The window leaves a request for user safe mode in the saved word
        # while it runs; the word survives a warm reset, so the next boot
        # takes it and shows no window.
        board = TarvikBoard(TARVIK)
        self.addCleanup(board.quit)
        c = board.control
        c.advance(300)
        c.command("reset")
        c.advance(2000)
        self.assertEqual(heap_lines(c.rtos_log()), HEAP_LINE * 2)
        trace = settle(c.trace())
        self.assertEqual(trace[:3], WINDOW[:3])
        # No second window: its first change would come 125 ms after the reset.
        self.assertNotIn((300 + 125, 0), trace)
        board.quit()

    def test_without_anyone_attached_the_board_runs_free_and_stops(self):
        # stdin at its end, no controller: nothing can ever wake the idle
        # board after start-up, so it says so and stops.
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run([TARVIK, "--flash", os.path.join(tmp, "f.img")],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(HEAP_LINE, r.stderr)
        self.assertIn("nothing can send any; stopping", r.stderr)

    def test_command_line(self):
        cases = [
            (["--help"], 0, "usage: tarvik"),
            (["--console", "serial"], 2, "--console: not stdio|pty|none: serial"),
            (["--bogus"], 2, "unknown option --bogus"),
            (["--flash"], 2, "--flash needs FILE"),
            (["frobnicate"], 2, "unknown command frobnicate"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = subprocess.run([TARVIK] + args, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, status)
                self.assertIn(text, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
