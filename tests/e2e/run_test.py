"""build/tarvik run: the one-shot runner's command line, what it writes to
stdout (the program's console output only, CR LF as LF), the exit status
(0, 1 for an uncaught exception, the SystemExit status modulo 256), where
the extra files land on the drive, and its argument errors. Each run is a
fresh board in virtual time."""
import os
import subprocess
import sys
import tempfile
import unittest

TARVIK = os.environ.get("TARVIK_BIN", "build/tarvik")


def run(*args, cwd=None):
    return subprocess.run([TARVIK, "run", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, cwd=cwd)


class Runner(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, rel, text):
        path = os.path.join(self.tmp.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_stdout_is_the_console_output_only(self):
        main = self.write("main.py", 'print("one")\nprint("a\\rb")\nprint("é", end="")\n')
        r = run(main)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "one\na\rb\né".encode())

    def test_exit_statuses(self):
        cases = [
            ("pass\n", 0, b""),
            ("1/0\n", 1, None),
            ("raise KeyboardInterrupt\n", 1, None),
            ("import sys\nsys.exit(3)\n", 3, b""),
            ("import sys\nsys.exit(-1)\n", 255, b""),
            ("import sys\nsys.exit(256 + 7)\n", 7, b""),
            ("import sys\nsys.exit('why')\n", 1, b"why\n"),
            ("x = (\n", 1, None),
        ]
        for code, status, out in cases:
            with self.subTest(code=code):
                r = run(self.write("s.py", code))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                if out is not None:
                    self.assertEqual(r.stdout, out)
                else:
                    self.assertTrue(r.stdout.startswith(b"Traceback (most recent call last):\n"), r.stdout)

    def test_where_extra_files_land(self):
        main = self.write("prog/main.py",
                          "import os\nimport lib.helper, pkg.mod, other\n"
                          "print(lib.helper.x, pkg.mod.y, other.z)\n"
                          "print(sorted(os.listdir('/lib')), 'code.py' in os.listdir('/'))\n")
        helper = self.write("prog/lib/helper.py", "x = 1\n")
        mod = self.write("prog/tests/_files/pkg/mod.py", "y = 2\n")
        other = self.write("elsewhere/other.py", "z = 3\n")
        r = run(main, helper, mod, other)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, b"1 2 3\n['helper.py'] True\n")

    def test_every_run_is_a_fresh_board(self):
        main = self.write("main.py", "import sys\nprint(sorted(sys.modules), len(sys.path))\n")
        for _ in range(2):
            r = run(main)
            self.assertEqual(r.stdout, b"[] 3\n")

    def test_heap_size(self):
        main = self.write("main.py", "print(bytearray(200000)[-1])\n")
        r = run("--heap", "300000", main)
        self.assertEqual((r.returncode, r.stdout), (0, b"0\n"), r.stderr)
        r = run("--heap=20000", main)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_command_line_errors(self):
        main = self.write("main.py", "pass\n")
        cases = [
            ([], "usage: tarvik run"),
            (["--heap", "lots", main], "--heap needs a byte count"),
            (["--heap", "0", main], "--heap needs a byte count"),
            ([main, "--heap"], "--heap needs a byte count"),
            (["--bogus", main], "unknown option --bogus"),
            ([os.path.join(self.tmp.name, "missing.py")], "cannot read"),
            ([main, os.path.join(self.tmp.name, "missing.py")], "cannot read"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(text, r.stderr.decode())
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"usage: tarvik run", r.stdout)


if __name__ == "__main__":
    unittest.main()
