"""The console bridges and the clock policies, with a small echo firmware
(tests/vboard/echo_firmware.cpp) on the virtual board."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvik_board import TarvikBoard  # noqa: E402

ECHO = os.environ.get("TARVIK_ECHO_BIN", "build/vboard/vboard_echo_board")
# Sanitizer builds (TARVIK_SANITIZED=1, set by CMake) map the board's RAM at
# 0x70000000 and give the main thread 1 MiB more stack above a 64 KiB reserve
# (board/memory_map.h).
if os.environ.get("TARVIK_SANITIZED") == "1":
    MAIN_STACK = (0x70011000, 0x110000)
else:
    MAIN_STACK = (0x20001000, 0x10000)


class Stdio(unittest.TestCase):
    def test_pipe_is_bridged_byte_for_byte(self):
        board = TarvikBoard(ECHO, control=False)
        self.addCleanup(board.quit)
        board.read_until(b"ready\r\n")
        commands = b"!?~=^"  # the echo firmware acts on these instead
        data = bytes(b for b in range(256) if b not in commands)
        board.write(data)
        got = board.read_until(data[-8:])
        self.assertEqual(got, data)
        board.quit()

    def test_reboot_resets_the_firmware_statics(self):
        board = TarvikBoard(ECHO, control=False)
        self.addCleanup(board.quit)
        board.read_until(b"ready\r\n")
        for _ in range(2):
            board.write(b"!")
            board.read_until(b"ready\r\n")
        _, err = board.quit()
        self.assertEqual(err.count("echo firmware: boot 1\n"), 3)
        self.assertNotIn("boot 2", err)

    def test_an_idle_board_waits_for_input_instead_of_spinning(self):
        # A client is attached (the pipe), so the firmware waiting for input
        # does not race through virtual time meanwhile.
        board = TarvikBoard(ECHO, control=False)
        self.addCleanup(board.quit)
        board.read_until(b"ready\r\n")
        start = time.monotonic()
        time.sleep(0.2)
        board.write(b"?")
        line = board.read_until(b"\r\n")
        waited_ms = (time.monotonic() - start) * 1000
        uptime = int(line.split(b"=")[1])
        self.assertLess(uptime, waited_ms + 5000)
        board.quit()


class MainStack(unittest.TestCase):
    def test_main_thread_stack_is_in_low_board_ram(self):
        board = TarvikBoard(ECHO, control=False)
        self.addCleanup(board.quit)
        board.read_until(b"ready\r\n")
        board.write(b"=")
        line = board.read_until(b"\r\n").decode()
        stack, sp = line.split()
        start, size = stack.split("=")[1].split("+")
        start, size, sp = int(start, 16), int(size), int(sp.split("=")[1], 16)
        self.assertEqual((start, size), MAIN_STACK)
        self.assertTrue(start <= sp < start + size, line)

    def test_stack_overflow_hits_the_guard_page(self):
        board = TarvikBoard(ECHO, control=False)
        self.addCleanup(board.quit)
        board.read_until(b"ready\r\n")
        board.write(b"^")
        status = board.proc.wait(30)
        self.assertLess(status, 0)  # ended by the fault signal
        self.assertIn(b"the main thread's stack overflowed", board.proc.stderr.read())


class Pty(unittest.TestCase):
    def test_pseudo_terminal_client(self):
        board = TarvikBoard(ECHO, console="pty", control=False)
        self.addCleanup(board.quit)
        self.assertTrue(board.pty_path.startswith("/dev/pts/"))
        board.open_pty()
        board.pty_write(b"x?")
        got = board.read_until(b"uptime=")
        self.assertTrue(got.startswith(b"x"), got)
        board.pty_write(b"line\r\n")
        self.assertEqual(board.read_until(b"line\r\n")[-6:], b"line\r\n")
        board.quit()


class HeldClock(unittest.TestCase):
    def test_controller_holds_and_advances_the_clock(self):
        board = TarvikBoard(ECHO)
        self.addCleanup(board.quit)
        c = board.control
        c.advance(0)
        self.assertEqual(c.console_read(), b"ready\r\n")
        c.console_write(b"~")
        c.advance(999)
        self.assertEqual(c.console_read(), b"")
        c.advance(1)
        self.assertEqual(c.console_read(), b"slept\r\n")
        c.console_write(b"?")
        c.advance(0)
        self.assertEqual(c.console_read(), b"uptime=1000\r\n")
        board.quit()


if __name__ == "__main__":
    unittest.main()
