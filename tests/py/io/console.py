# The console streams: stdout and stderr write (newlines reach the console
# as the terminal needs them); print goes to any writable stream.
import io
import sys

print(sys.stdout.write("written\n"), sys.stderr.write("to stderr\n"))
sys.stdout.write("no newline ")
sys.stdout.write("then one\n")
print("to a stream", 1, file=sys.stderr)
s = io.StringIO()
print("into", "memory", sep="+", end="!", file=s)
print(repr(s.getvalue()))
print(sys.stdout.flush(), sys.stdin is not sys.stdout)
try:
    sys.stdin.write("x")
except OSError:
    print("writing stdin: OSError")
try:
    sys.stdout.read(1)
except OSError:
    print("reading stdout: OSError")
