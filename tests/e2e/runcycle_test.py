"""The run cycle end to end: build/tarvik boots, runs boot.py and the main
file with their notices, waits blinking the LED, enters the prompt on a
key, restarts on ctrl-D, on supervisor.reload() and after the computer
writes the drive. The console and the drive are driven as a person and a
computer would, in the board's virtual time (no real sleeps)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fat_drive import FatDrive  # noqa: E402
from tarvik_board import TarvikBoard, settle  # noqa: E402

TARVIK = os.environ.get("TARVIK_BIN", "build/tarvik")

CLEAR = b"\x1b[2K\x1b[0G"
STATUS = CLEAR + (b"Auto-reload is on. Simply save files over USB to run them or enter REPL "
                  b"to disable.\r\n")
DONE = b"\r\nCode done running.\r\n"
HINT = b"\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n"
SOFT = b"\r\nsoft reboot\r\n"
BANNER = b"Tarvik 0.1.0 on 2026-12-20; DA14695 Development Kit USB with da14695"
BOOT_RECORD = BANNER + b"\r\nBoard ID:renesas_da14695_dk_usb\r\nUID:" + b"00" * 32 + b"\r\n"
WINDOW = [(0, 1), (125, 0), (250, 1), (375, 0), (500, 1), (625, 0), (750, 1), (875, 0)]


def title(status):
    return b"\x1b]0;\xf0\x9f\x90\x8d" + status + b" | 0.1.0\x1b\\"


def heading(name):
    return CLEAR + name + b" output:\r\n"


def run_of(name, output, status=b"Done"):
    """What the console shows for one run of a file and its ending."""
    return (b"\r\n" + STATUS + heading(name) + title(name) + output + title(status) + DONE)


class Board:
    """A board on a fresh drive, the clock held; files go on over USB."""

    def __init__(self, test, flash=None):
        self.board = TarvikBoard(TARVIK, flash=flash)
        test.addCleanup(self.board.quit)
        self.c = self.board.control

    def run(self, ms):
        self.c.advance(ms)
        return self.c.console_read()

    def type(self, data, ms=100):
        self.c.console_write(data)
        return self.run(ms)

    def now_ms(self):
        return self.c.time_ns()[0] // 1000000  # host time, as the LED trace has it

    def drive(self):
        self.c.usb_info()  # the computer takes the drive first
        return FatDrive(self.c.usb_read, self.c.usb_write)

    def put(self, files, sync=True):
        d = self.drive()
        for path, data in files.items():
            d.write_file(path, data.encode() if isinstance(data, str) else data)
        if sync:
            self.c.usb_sync()

    def read(self, path):
        return self.drive().read_file(path)

    def led_since(self, ms):
        return [(t, level) for t, level in settle(self.c.trace()) if t >= ms]


def booted(test):
    """A board that has run the default code.py and waits."""
    b = Board(test)
    b.first = b.run(3000)
    return b


class Boot(unittest.TestCase):
    def test_default_drive_boot_output_and_record(self):
        b = booted(self)
        self.assertEqual(b.first, run_of(b"code.py", b"Hello World!\r\n") + HINT)
        self.assertEqual(b.read("/boot_out.txt"), BOOT_RECORD)
        # The window, then the run's green blink at 2 s (boot_out.txt was new,
        # so it was written after a pause of a second): on 100 ms of 5.4 s.
        self.assertEqual(settle(b.c.trace()), WINDOW + [(2000, 1), (2100, 0)])
        b.run(5500)
        self.assertEqual(b.led_since(2101), [(7400, 1), (7500, 0)])

    def test_boot_py_output_is_the_boot_record_and_rewritten_only_when_it_differs(self):
        b = booted(self)
        b.put({"/boot.py": 'print("booting")\n'})
        b.c.command("reset")
        out = b.run(3000)
        record = BOOT_RECORD + b"boot.py output:\r\nbooting\r\n"  # no line clear in it
        self.assertEqual(b.read("/boot_out.txt"), record)
        self.assertNotIn(b"booting", out)  # boot.py runs before the console starts
        # The same output again: the record stays, with no pause and no write.
        b.c.command("reset")
        writes = b.c.flash()["writes"]
        start = b.now_ms()
        b.run(1500)
        self.assertEqual(b.c.flash()["writes"], writes)
        self.assertEqual(b.led_since(start)[8:10], [(start + 1000, 1), (start + 1100, 0)])
        # An old record that is longer (the same text and more) is rewritten.
        b.put({"/boot_out.txt": record + b"stale tail\r\n"}, sync=False)
        b.c.command("reset")
        b.run(3000)
        self.assertEqual(b.read("/boot_out.txt"), record)

    def test_long_boot_output_is_cut_with_a_notice(self):
        b = booted(self)
        b.put({"/boot.py": 'for i in range(100):\n    print("line", i)\n'})
        b.c.command("reset")
        b.run(3000)
        record = b.read("/boot_out.txt")
        self.assertEqual(len(record), 512)
        self.assertTrue(record.endswith(b"[truncated due to length]\n"), record[-40:])


class Wait(unittest.TestCase):
    def test_a_key_enters_the_prompt_and_ctrl_d_there_reruns(self):
        b = booted(self)
        out = b.type(b"x")
        self.assertEqual(out, title(b"REPL") + b"\r\n" + BANNER + b"\r\n>>> ")
        out = b.type(b"\x04", 3000)
        self.assertTrue(out.startswith(b"\r\n" + title(b"Done") + SOFT), out)
        self.assertIn(b"Hello World!\r\n", out)
        self.assertTrue(out.endswith(HINT), out)

    def test_ctrl_d_in_the_wait_phase_reruns_with_the_repl_reload_reason(self):
        b = booted(self)
        b.put({"/code.py": "import supervisor\nprint(supervisor.runtime.run_reason)\n"})
        out = b.run(2000)
        self.assertIn(b"supervisor.RunReason.AUTO_RELOAD\r\n", out)
        out = b.type(b"\x04", 1000)
        self.assertEqual(out, SOFT + run_of(b"code.py", b"supervisor.RunReason.REPL_RELOAD\r\n") + HINT)

    def test_ctrl_c_interrupts_a_loop(self):
        b = booted(self)
        b.put({"/code.py": "print('looping')\nwhile True:\n    pass\n"})
        b.run(1000)
        start = b.now_ms()
        out = b.type(b"\x03", 50)
        self.assertEqual(out, b"Traceback (most recent call last):\r\n"
                         b'  File "code.py", line 3, in <module>\r\n'
                         b"KeyboardInterrupt: \r\n" + title(b"3@code.py KeyboardInterrupt") + DONE
                         + HINT)
        # An ended-by-exception run blinks twice.
        b.run(6000)
        led = b.led_since(start)
        self.assertEqual([lv for _, lv in led[:5]], [1, 0, 1, 0, 1])
        self.assertEqual(led[2][0] - led[0][0], 400)
        self.assertEqual(led[4][0] - led[0][0], 5800)

    def test_sys_exit_goes_straight_to_the_prompt(self):
        b = booted(self)
        b.put({"/code.py": "import sys\nprint('bye')\nsys.exit()\n"})
        out = b.run(2000)
        self.assertTrue(out.endswith(run_of(b"code.py", b"bye\r\n") + title(b"REPL") + b"\r\n" + BANNER
                                     + b"\r\n>>> "), out)
        self.assertNotIn(HINT, out)

    def test_ticks_ms_starts_65536_ms_before_the_wrap(self):
        b = booted(self)
        b.put({"/code.py": "import supervisor\nprint(supervisor.ticks_ms() - 536805376)\n"})
        out = b.run(2000)
        uptime = int(out.split(heading(b"code.py") + title(b"code.py"))[1].split(b"\r\n")[0])
        self.assertTrue(3000 <= uptime < 4000, uptime)


class Reload(unittest.TestCase):
    def test_a_computer_write_restarts_750_ms_after_the_last_one(self):
        b = booted(self)
        b.put({"/code.py": "import time\nprint('v1')\nwhile True:\n    time.sleep(0.1)\n"})
        out = b.run(1000)
        self.assertIn(b"v1\r\n", out)
        # Three saves half a second apart: the running code stops at the
        # first, the restart waits for 750 ms after the last.
        for i in (2, 3, 4):
            b.put({"/code.py": f"print('v{i}')\n"})
            out = b.run(500)
            self.assertNotIn(b"output:", out)
            if i == 2:
                self.assertIn(b"\r\nCode stopped by auto-reload. Reloading soon.\r\n", out)
        self.assertEqual(b.run(200), b"")  # 700 ms after the last save
        out = b.run(100)
        self.assertEqual(out, SOFT + run_of(b"code.py", b"v4\r\n") + HINT)

    def test_writes_at_the_prompt_do_not_reload(self):
        b = booted(self)
        b.type(b"x")
        b.put({"/code.py": "print('changed')\n"})
        self.assertEqual(b.run(2000), b"")

    def test_supervisor_reload_restarts_without_waiting(self):
        b = booted(self)
        b.put({"/code.py": "import supervisor\nprint(supervisor.runtime.run_reason)\n"
                           "if supervisor.runtime.run_reason != supervisor.RunReason.SUPERVISOR_RELOAD:\n"
                           "    supervisor.reload()\n"})
        out = b.run(1000)
        self.assertTrue(out.endswith(
            run_of(b"code.py", b"supervisor.RunReason.AUTO_RELOAD\r\n") + SOFT
            + run_of(b"code.py", b"supervisor.RunReason.SUPERVISOR_RELOAD\r\n") + HINT), out)


class NextCode(unittest.TestCase):
    def test_sticky_on_success_keeps_the_file_until_it_fails(self):
        b = booted(self)
        b.put({"/other.py": "print('other')\n",
               "/code.py": "import supervisor\nsupervisor.set_next_code_file('other.py', "
                           "sticky_on_success=True)\nprint('code')\n"})
        self.assertIn(b"code\r\n", b.run(1000))
        for _ in range(2):
            out = b.type(b"\x04", 500)
            self.assertEqual(out, SOFT + run_of(b"other.py", b"other\r\n") + HINT)
        b.put({"/other.py": "raise ValueError('no')\n"})
        out = b.run(1000)
        self.assertIn(b"ValueError: no\r\n", out)
        out = b.type(b"\x04", 500)
        self.assertIn(heading(b"code.py"), out)

    def test_reload_on_success_reruns_at_once(self):
        b = booted(self)
        b.put({"/other.py": "print('other')\n",
               "/code.py": "import supervisor\nprint('code')\n"
                           "supervisor.set_next_code_file('other.py', reload_on_success=True)\n"})
        b.run(1000)
        out = b.type(b"\x04", 500)
        self.assertEqual(out, SOFT + run_of(b"other.py", b"other\r\n") + SOFT
                         + run_of(b"code.py", b"code\r\n") + HINT)

    def test_a_deleted_working_directory_runs_the_default_files(self):
        b = booted(self)
        b.put({"/sd/x.py": "print('in sd')\n",
               "/code.py": "import supervisor\nsupervisor.set_next_code_file('x.py', "
                           "working_directory='/sd', sticky_on_success=True)\n"})
        b.run(1000)
        self.assertIn(b"in sd\r\n", b.type(b"\x04", 500))
        d = b.drive()
        d.remove("/sd/x.py")
        d.remove("/sd/placeholder.txt")
        d.remove("/sd", folder=True)
        b.c.usb_sync()
        out = b.run(1000)
        self.assertIn(b"/sd not found; running the default files.\r\n" + heading(b"code.py"), out)

    def test_bad_arguments(self):
        b = booted(self)
        b.put({"/code.py": "import supervisor\n"
                           "for args in (('nope.py',), (3,), ('code.py', 'x')):\n"
                           "    try:\n"
                           "        supervisor.set_next_code_file(*args)\n"
                           "    except Exception as e:\n"
                           "        print(type(e).__name__, e)\n"
                           "try:\n"
                           "    supervisor.set_next_code_file('x.py', working_directory='/nowhere')\n"
                           "except ValueError as e:\n"
                           "    print(e)\n"
                           "supervisor.set_next_code_file('code.py', working_directory='/')\n"})
        out = b.run(1000)
        self.assertIn(b"ValueError Invalid filename\r\n"
                      b"TypeError filename must be of type str or NoneType, not int\r\n"
                      b"TypeError extra positional arguments given\r\n"
                      b"Invalid working_directory\r\n", out)


class PreviousTraceback(unittest.TestCase):
    CODE = ("import supervisor\n"
            "print(repr(supervisor.get_previous_traceback()))\n"
            "class E(Exception):\n"
            "    n = 0\n"
            "    def __str__(self):\n"
            "        E.n += 1\n"
            "        if E.n > 1 and RAISE:\n"
            "            raise ValueError\n"
            "        t = supervisor.get_previous_traceback()\n"
            "        return 'x' * (10 * E.n) + str(len(t or ''))\n"
            "raise E()\n")

    def test_the_kept_text_is_bounded_and_shared_safely(self):
        # Each print of E is 10 characters longer than the one before and
        # reads the kept text while it prints: the copy is cut at the
        # measured length, and the old text stays valid meanwhile.
        b = booted(self)
        b.put({"/code.py": "RAISE = False\n" + self.CODE})
        self.assertIn(b"None\r\n", b.run(1000))
        out = b.type(b"\x04", 1000)
        kept = (b"'Traceback (most recent call last):\\n  File \"code.py\", line 12, in <module>\\n"
                b"E: " + b"x" * 22 + b"'\r\n")
        self.assertIn(heading(b"code.py") + title(b"code.py") + kept, out)
        self.assertIn(b"E: xxxxxxxxxx%d\r\n" % (len(kept) - 6), out)  # it reads that text

    def test_a_str_that_raises_keeps_nothing(self):
        b = booted(self)
        b.put({"/code.py": "RAISE = True\n" + self.CODE})
        b.run(1000)
        out = b.type(b"\x04", 1000)
        self.assertIn(heading(b"code.py") + title(b"code.py") + b"None\r\n", out)


class SafeMode(unittest.TestCase):
    def test_an_unreadable_drive_is_safe_mode_with_three_yellow_blinks(self):
        b = Board(self)
        b.c.command("flash-fail read 0 100000000 5")
        out = b.run(2000)
        self.assertIn(b"Running in safe mode! Not running saved code.\r\n", out)
        self.assertIn(b"You are in safe mode because:\r\nTARVIK drive could not be found or created."
                      b"\r\nPress reset to exit safe mode.\r\n", out)
        self.assertNotIn(b"output:", out)
        b.run(6000)
        led = b.led_since(1000)
        self.assertEqual([t - led[0][0] for t, _ in led[:7]], [0, 100, 400, 500, 800, 900, 6200])


if __name__ == "__main__":
    unittest.main()
