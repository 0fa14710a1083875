"""The prompts end to end: the friendly prompt's line editor (checked on the
screen a terminal would show), history, auto-indent, tab completion, paste
mode, help() and getpass; the raw prompt's framing and raw paste with its
flow control, byte for byte as host tools rely on them."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from runcycle_test import BANNER, booted  # noqa: E402

RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n"
UP, DOWN, LEFT, RIGHT = b"\x1b[A", b"\x1b[B", b"\x1b[D", b"\x1b[C"
HOME, END, DELETE = b"\x1b[H", b"\x1b[F", b"\x1b[3~"


class Screen:
    """Just enough of a terminal: printable bytes, CR, LF, backspace,
    ESC [ n D / C, ESC [ K, ESC [ 2 K, ESC [ n G, clear screen; titles
    (OSC ... ESC \\) are dropped. UTF-8 characters take one column."""

    def __init__(self):
        self.lines = [[]]
        self.row = self.col = 0

    def feed(self, data):
        data = re.sub(rb"\x1b\][^\x1b]*\x1b\\", b"", data)
        text = data.decode("utf-8")
        i = 0
        while i < len(text):
            ch = text[i]
            m = re.match(r"\x1b\[(\d*);?(\d*)([A-Za-z])", text[i:])
            if m:
                self._escape(m.group(1), m.group(3))
                i += m.end()
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.row += 1
                if self.row == len(self.lines):
                    self.lines.append([])
            elif ch == "\b":
                self.col = max(0, self.col - 1)
            else:
                line = self.lines[self.row]
                while len(line) < self.col:
                    line.append(" ")
                if self.col < len(line):
                    line[self.col] = ch
                else:
                    line.append(ch)
                self.col += 1
            i += 1

    def _escape(self, arg, cmd):
        n = int(arg) if arg else 1
        line = self.lines[self.row]
        if cmd == "D":
            self.col = max(0, self.col - n)
        elif cmd == "C":
            self.col += n
        elif cmd == "K":
            if arg in ("", "0"):
                del line[self.col:]
            elif arg == "2":
                line.clear()
        elif cmd == "G":
            self.col = max(0, n - 1)
        elif cmd == "J":
            self.lines, self.row = [[]], 0
        elif cmd == "H":
            self.row = self.col = 0

    def line(self):
        return "".join(self.lines[self.row])


def at_prompt(test):
    b = booted(test)
    b.type(b"x")
    return b


class Friendly(unittest.TestCase):
    def test_a_session_byte_for_byte(self):
        b = at_prompt(self)
        self.assertEqual(b.type(b"1+2\r"), b"1+2\r\n3\r\n>>> ")
        self.assertEqual(b.type(b"\r"), b"\r\n>>> ")
        self.assertEqual(b.type(b"x\r"), b'x\r\nTraceback (most recent call last):\r\n'
                         b'  File "<stdin>", line 1, in <module>\r\nNameError: name \'x\' isn\'t defined\r\n>>> ')
        self.assertEqual(b.type(b"abc\x03"), b"abc\r\n>>> ")
        self.assertEqual(b.type(b"abc\x04\x02"), b"abc")  # ctrl-D, ctrl-B do nothing on text
        self.assertEqual(b.type(b"\x03\x02"), b"\r\n>>> \r\n\r\n" + BANNER + b"\r\n>>> ")

    def test_cursor_movement_on_screen(self):
        b = at_prompt(self)
        s = Screen()
        s.feed(b">>> ")
        cases = [
            (b"x = 'hllo'" + LEFT * 4 + b"e", ">>> x = 'hello'", 11),
            (HOME + b"y = 1; ", ">>> y = 1; x = 'hello'", 11),
            (b"\x05" + b"\x7f" + b"!'", ">>> y = 1; x = 'hello!'", 23),
            (b"\x01" + DELETE * 4, ">>> 1; x = 'hello!'", 4),
            (END + LEFT * 2 + b"\x08" * 2, ">>> 1; x = 'hel!'", 15),
            (b"\x01" + RIGHT * 3 + b"\xc3\xa9", ">>> 1; \u00e9x = 'hel!'", 8),
            (b"\x08", ">>> 1; x = 'hel!'", 7),
            (b"\x01" + b"\x1b[4~" + b"\x1bOH" + b"z" + b"\x1bOF" + b"\x1b[1~" + b"\x1b[8~",
             ">>> z1; x = 'hel!'", 18),
        ]
        for keys, shown, col in cases:
            s.feed(b.type(keys))
            self.assertEqual((s.line(), s.col), (shown, col), keys)
        s.feed(b.type(b"\x0c"))  # ctrl-L redraws on a cleared screen
        self.assertEqual((s.lines, s.col), ([list(">>> z1; x = 'hel!'")], 18))
        b.type(b"\x01" + DELETE * 4 + b"\r")
        self.assertEqual(b.type(b"x\r"), b"x\r\n'hel!'\r\n>>> ")

    def test_long_moves_use_one_escape(self):
        b = at_prompt(self)
        b.type(b"a" * 12)
        self.assertEqual(b.type(LEFT * 2 + b"\x01"), b"\b\b\x1b[10D")

    def test_history_of_eight(self):
        b = at_prompt(self)
        for i in range(1, 10):
            b.type(b"%d\r" % i)
        b.type(b"9\r")  # the same as the newest: not stored again
        s = Screen()
        s.feed(b">>> ")
        for _ in range(8):
            s.feed(b.type(UP))
        self.assertEqual(s.line(), ">>> 2")
        s.feed(b.type(UP))  # a ninth press does nothing
        self.assertEqual(s.line(), ">>> 2")
        for _ in range(7):
            s.feed(b.type(DOWN))
        self.assertEqual(s.line(), ">>> 9")
        s.feed(b.type(DOWN))
        self.assertEqual(s.line(), ">>> ")
        self.assertEqual(b.type(UP + b"\r"), b"9\x1b[K\r\n9\r\n>>> ")

    def test_auto_indent(self):
        b = at_prompt(self)
        self.assertEqual(b.type(b"if 1:\r"), b"if 1:\r\n...     ")
        self.assertEqual(b.type(b"\x08"), b"\b\b\b\b\x1b[K")  # backspace removes all four
        self.assertEqual(b.type(b"\x03"), b"\r\n>>> ")
        b.type(b"if 1:\r")
        s = Screen()
        s.feed(b"...     ")
        s.feed(b.type(b" "))  # a space right after counts as one space
        self.assertEqual(s.line(), "...  ")
        b.type(b"\x03")
        b.type(b"for i in range(2):\r")
        self.assertEqual(b.type(b"\t"), b"")  # tab keeps the indentation
        self.assertEqual(b.type(b"if i:\r"), b"if i:\r\n...         ")
        self.assertEqual(b.type(b"print(i)\r"), b"print(i)\r\n...         ")
        self.assertEqual(b.type(b"\r"), b"\r\n...         ")  # blank, pre-filled again
        self.assertEqual(b.type(b"\r"), b"\r\n... ")  # after two blank lines: empty
        self.assertEqual(b.type(b"\r"), b"\r\n1\r\n>>> ")

    def test_continuation_rules(self):
        b = at_prompt(self)
        cases = [
            (b"x = (1,\r", b"... "),
            (b"2)\r", b">>> "),
            (b"s = '(['\r", b">>> "),
            (b"t = '''a\r", b"... "),
            (b"b'''\r", b">>> "),
            (b"u = 1 + \\\r", b"... "),
            (b"2\r", b">>> "),
            (b"@dec\r", b"... "),
            (b"\x03", b">>> "),
            (b"iffy = 3\r", b">>> "),
        ]
        for keys, prompt in cases:
            self.assertTrue(b.type(keys).endswith(b"\r\n" + prompt), keys)
        self.assertEqual(b.type(b"(x, s, t, u, iffy)\r"),
                         b"(x, s, t, u, iffy)\r\n((1, 2), '([', 'a\\nb', 3, 3)\r\n>>> ")

    def test_tab_completion(self):
        b = at_prompt(self)
        self.assertEqual(b.type(b"imp\t"), b"import ")
        self.assertEqual(b.type(b"su\t"), b"supervisor")
        b.type(b"\r")
        self.assertEqual(b.type(b"supervisor.ru\t"), b"supervisor.runtime")
        self.assertEqual(b.type(b".autor\t"), b".autoreload")
        b.type(b"\x03")
        self.assertEqual(b.type(b"supervisor.r\t"),
                         b"supervisor.r\r\nreload          reset_terminal  runtime\r\n>>> supervisor.r")
        b.type(b"\x03")
        self.assertEqual(b.type(b"zzz\t"), b"zzz")
        b.type(b"\x03")
        self.assertEqual(b.type(b"x = \t"), b"x =     ")  # after white space: four spaces

    def test_completion_grid(self):
        b = at_prompt(self)
        b.type(b"abc_a = 1; abc_bb = 2; abc_ccccccccccccccccc = 3; abc_d = 4; abc_eeeeeeeeeeeeee = 5\r")
        out = b.type(b"abc_\t")
        self.assertEqual(out, b"abc_\r\n"
                         b"abc_a           abc_bb          abc_ccccccccccccccccc\r\n"
                         b"abc_d           abc_eeeeeeeeeeeeee\r\n>>> abc_")

    def test_paste_mode(self):
        b = at_prompt(self)
        out = b.type(b"\x05")
        self.assertEqual(out, b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
        out = b.type(b"def f():\r    return 7\r\rprint(f())\r\x04")
        self.assertEqual(out, b"def f():\r\n===     return 7\r\n=== \r\n=== print(f())\r\n=== \r\n7\r\n>>> ")
        b.type(b"\x05")
        self.assertEqual(b.type(b"print('no')\x03"), b"print('no')\r\n>>> ")

    def test_help(self):
        b = at_prompt(self)
        out = b.type(b"help()\r")
        self.assertTrue(out.startswith(b"help()\r\nWelcome to Tarvik 0.1.0!\r\n"), out)
        out = b.type(b"help('modules')\r").split(b"\r\n")
        rows = out[1:-2]
        cells = [row.split() for row in rows]
        names = sorted(n for row in cells for n in row)
        self.assertIn(b"supervisor", names)
        self.assertEqual(len(names), 53)
        self.assertEqual(len(rows), 14)
        column_major = [cells[r][c] for c in range(4) for r in range(14) if c < len(cells[r])]
        self.assertEqual(column_major, names)
        for row in rows:  # each name starts on an 18-column boundary
            for m in re.finditer(rb"\S+", row):
                self.assertEqual(m.start() % 18, 0, row)
        self.assertEqual(out[-2], b"Plus any modules on the filesystem")
        out = b.type(b"import supervisor; help(supervisor.status_bar)\r")
        self.assertIn(b" is of type StatusBar\r\n  console -- <property>\r\n  display -- <property>\r\n", out)

    def test_getpass(self):
        b = at_prompt(self)
        self.assertEqual(b.type(b"import getpass; p = getpass.getpass()\r"),
                         b"import getpass; p = getpass.getpass()\r\nPassword: ")
        self.assertEqual(b.type(b"\x08ab\nc\xc3\xa9\x7fd\r"), b"\r\n>>> ")  # nothing echoed
        self.assertEqual(b.type(b"p\r"), b"p\r\n'abcd'\r\n>>> ")
        b.type(b"getpass.getpass('Pin? ')\r")
        self.assertIn(b"EOFError", b.type(b"\x04"))
        self.assertIn(b"TypeError", b.type(b"getpass.getpass(3)\r"))


class Raw(unittest.TestCase):
    def raw(self):
        b = at_prompt(self)
        self.assertTrue(b.type(b"\x01").endswith(RAW_BANNER + b">"))
        return b

    def test_framing(self):
        b = self.raw()
        self.assertEqual(b.type(b"print(1)"), b"")  # no echo
        self.assertEqual(b.type(b"\x04"), b"OK1\r\n\x04\x04>")
        self.assertEqual(b.type(b"1/0\x04"), b"OK\x04Traceback (most recent call last):\r\n"
                         b'  File "<stdin>", line 1, in <module>\r\nZeroDivisionError: divide by zero\r\n\x04>')
        self.assertEqual(b.type(b"junk\x03print(2)\x04"), b"OK2\r\n\x04\x04>")
        self.assertEqual(b.type(b"x\x01"), RAW_BANNER + b">")
        self.assertTrue(b.type(b"\x02").startswith(b"\r\n"))
        self.assertTrue(b.type(b"\x01").endswith(RAW_BANNER + b">"))
        out = b.type(b"\x04", 1000)  # ctrl-D on an empty buffer: soft restart
        self.assertTrue(out.startswith(b"OK\r\n"), out)
        self.assertIn(b"soft reboot", out)

    def test_raw_paste_with_flow_control(self):
        b = self.raw()
        self.assertEqual(b.type(b"\x05B\x01"), b"R\x00>")  # refused for another byte
        self.assertEqual(b.type(b"\x05A\x01"), b"R\x01\x80\x00\x01")
        code = b"x = [\n" + b"".join(b"    %3d,\n" % i for i in range(30)) + b"]\nprint(len(x), sum(x))\n"
        self.assertEqual(len(code), 300)
        # A host sends a window at a time and waits for the next 0x01.
        window, sent, got = 256, 0, b""
        while sent < len(code):
            n = min(window, len(code) - sent)
            got += b.type(code[sent:sent + n], 10)
            sent += n
            window = 128 * got.count(b"\x01") + 256 - sent
            self.assertGreater(window, 0, "the board did not open the window")
        self.assertEqual(got, b"\x01\x01")  # after the 128th and the 256th byte
        self.assertEqual(b.type(b"\x04"), b"\x0430 435\r\n\x04\x04>")

    def test_raw_paste_sent_at_once(self):
        b = self.raw()
        b.type(b"\x05A\x01")
        # Two windows and the end mark in one go: the receive buffer holds it all.
        code = b"print('%s')\n" % (b"y" * 245)
        self.assertEqual(len(code + b"\x04"), 256)
        self.assertEqual(b.type(code + b"\x04"), b"\x01\x04" + b"y" * 245 + b"\r\n\x04\x04>")

    def test_raw_paste_errors(self):
        b = self.raw()
        b.type(b"\x05A\x01")
        # The end already marked: the error path must not wait for another.
        out = b.type(b"1 +\n\x04")
        self.assertTrue(out.startswith(b"\x04\x04Traceback"), out)
        self.assertIn(b"SyntaxError", out)
        self.assertTrue(out.endswith(b"\x04>"), out)
        # ctrl-C ends the paste with KeyboardInterrupt.
        b.type(b"\x05A\x01")
        out = b.type(b"print(1)\x03")
        self.assertEqual(out, b"\x04\x04KeyboardInterrupt: \r\n\x04>")
        # A syntax error before the end: the board says so and swallows the
        # rest up to the host's end mark.
        b.type(b"\x05A\x01")
        out = b.type(b"1 + + )\nprint('not run')\n")
        self.assertTrue(out.startswith(b"\x04"), out)
        out += b.type(b"more\x04")
        self.assertNotIn(b"not run", out)
        self.assertTrue(out.endswith(b"\x04>"), out)
        self.assertEqual(b.type(b"print(3)\x04"), b"OK3\r\n\x04\x04>")


if __name__ == "__main__":
    unittest.main()
