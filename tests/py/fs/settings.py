# os.getenv and supervisor.get_setting read "/settings.toml" at every call:
# the value forms, escapes, comments, which line is found, a key after a
# table header, typed results and their errors. Expected output written by
# hand (the board's own settings reader).
import os
import supervisor

LINES = r'''# settings written by the test
INT = 5
QUOTED_INT = "5"
TRUE = true
CAPITAL_TRUE = True
HEX = 0x10
OCTAL = 010
FLOAT = 1.5e3
NEG_INF = -inf
INFINITY = infinity
LONG_INT = 1234567890123456
TOO_BIG = 2147483648
TAB = "a\tb"
E_ACUTE = "\u00e9"
BEYOND_UNICODE = "\U00110000"
SURROGATE = "\uD800"
UNKNOWN_ESCAPE = "\q"
COMMENTED = "abc" # note
TRAILING_TEXT = "abc" x
UNTERMINATED = "abc
UNQUOTED = abc   # note
EMPTY =
ONLY_COMMENT = # note
  INDENTED = 1
FIRST = 1
FIRST = 2
CRLF = "crlf"
KEY2 = 2
[section]
AFTER_TABLE = 1
'''
with open("/settings.toml", "w") as f:
    f.write(LINES.replace('CRLF = "crlf"\n', 'CRLF = "crlf"\r\n'))

KEYS = ["INT", "QUOTED_INT", "TRUE", "CAPITAL_TRUE", "HEX", "OCTAL", "FLOAT", "NEG_INF", "INFINITY", "LONG_INT",
        "TOO_BIG", "TAB", "E_ACUTE", "BEYOND_UNICODE", "SURROGATE", "UNKNOWN_ESCAPE", "COMMENTED",
        "TRAILING_TEXT", "UNTERMINATED", "UNQUOTED", "EMPTY", "ONLY_COMMENT", "INDENTED", "FIRST", "CRLF", "KEY",
        "AFTER_TABLE", "MISSING"]
for key in KEYS:
    env = os.getenv(key, "<default>")
    try:
        typed = supervisor.get_setting(key, "<default>")
    except ValueError:
        typed = "ValueError"
    print(key, repr(env), repr(typed), type(typed).__name__)

for name, call in (("getenv", os.getenv), ("get_setting", supervisor.get_setting)):
    for bad in ((5,), (b"INT",), ()):
        try:
            call(*bad)
        except TypeError:
            print(name, bad, "TypeError")
print(os.getenv(key="INT"), supervisor.get_setting("INT", default=7), os.getenv("MISSING", default=None))

# An edit takes effect at the next lookup; without the file every key is missing.
with open("/settings.toml", "w") as f:
    f.write("INT = 6\n")
print(os.getenv("INT"), supervisor.get_setting("INT"))
os.remove("/settings.toml")
print(os.getenv("INT"), supervisor.get_setting("INT", "gone"))
with open("/settings.toml", "w") as f:
    pass
