#!/usr/bin/env python3
"""Python's own TOML parser (tomllib) as the oracle for the settings reader.

Reads every valid file of the toml-test corpus, and a set of documents
written the way users write settings files, with tomllib, and writes what it
found at the top level for the reader's test (supervisor_settings_corpus_test)
to compare against, one line each:

    F <name> <file bytes in hex>          a document; the keys below are its own
    K <key in hex> <kind> <value>         str (value: UTF-8 in hex), bool, int or float (repr)

Documents tomllib rejects are left out: the reader's subset is only compared
where the TOML is valid. Usage: toml_oracle.py CORPUS_DIR OUT_FILE
"""
import os
import sys
import tomllib

# Settings files as users write them: the firmware's keys, comments, blanks,
# Windows line ends, escapes, numbers in each form TOML and the reader share.
DOCUMENTS = {
    "firmware-keys": 'TARVIK_PYSTACK_SIZE = 4000\nTARVIK_HEAP_START_SIZE = 65536\n'
                     'TARVIK_TERMINAL_FONT = "/fonts/ter-u12n.lvfontbin"\nTARVIK_TERMINAL_SCALE = 2\n',
    "comments-and-blanks": '# Wi-Fi\n\n  SSID = "home net"   # the name\nPASSWORD="p\\"w\\\\d"\n\t\nCOUNT\t=\t3\n',
    "crlf": 'A = 1\r\nB = "two"\r\nC = true\r\nD = 4.5\r\n',
    "numbers": 'I = 42\nN = -17\nP = +8\nZ = 0\nH = 0xff\nHU = 0xDEAD\nMAX = 2147483647\nMIN = -2147483648\n'
               'BIG = 2147483648\nF1 = 1.5e3\nF2 = -0.25\nF3 = 6.02e23\nF4 = 1e-7\nINF = inf\nNINF = -inf\n'
               'PINF = +inf\nNAN = nan\nNEGZERO = -0.0\nE = 5e+2\n',
    "strings": 'EMPTY = ""\nTAB = "a\\tb"\nESC = "\\b\\f\\n\\r\\t\\"\\\\"\nU = "\\u00e9t\\u00E9"\n'
               'BIG_U = "\\U0001F600"\nRAW = "café €"\nHASH = "a # not a comment"\n'
               'SPACES = "  padded  "\nTRAILING = "x"# comment\n',
    "booleans": 'T = true\nF = false\n',
    "table-after": 'BEFORE = 1\n[server]\nAFTER = 2\n',
    "dotted-and-inline": 'PLAIN = "p"\nsite.name = "dotted"\nINLINE = { a = 1 }\nLIST = [1, 2]\nLAST = 3\n',
    "first-of-similar": 'KEY2 = 2\nKEY = 1\nKEY_3 = 3\n',
}


def emit(out, name, data):
    try:
        doc = tomllib.loads(data.decode("utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError):
        return 0
    out.write("F %s %s\n" % (name, data.hex()))
    n = 0
    for key, value in doc.items():
        if isinstance(value, bool):
            kind, text = "bool", "true" if value else "false"
        elif isinstance(value, int):
            kind, text = "int", str(value)
        elif isinstance(value, float):
            kind, text = "float", repr(value)
        elif isinstance(value, str):
            kind, text = "str", value.encode("utf-8").hex() or "-"
        else:
            continue
        out.write("K %s %s %s\n" % (key.encode("utf-8").hex(), kind, text))
        n += 1
    return n


def main():
    corpus, out_path = sys.argv[1], sys.argv[2]
    valid = os.path.join(corpus, "tests", "valid")
    with open(out_path + ".tmp", "w") as out:
        for root, _, files in sorted(os.walk(valid)):
            for f in sorted(files):
                if f.endswith(".toml"):
                    path = os.path.join(root, f)
                    with open(path, "rb") as fh:
                        emit(out, os.path.relpath(path, valid), fh.read())
        for name, text in DOCUMENTS.items():
            emit(out, "settings/" + name, text.encode("utf-8") if isinstance(text, str) else text)
    os.replace(out_path + ".tmp", out_path)


if __name__ == "__main__":
    main()
