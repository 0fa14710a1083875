#!/usr/bin/env python3
"""Build the firmware's built-in qstr pools.

Collects every KEL_QSTR_<name> the sources use, turns each name back into its
text (punctuation is spelled out: KEL_QSTR__lt_module_gt_ is "<module>"), and
writes:

  qstrdefs.generated.h  the enum of KEL_QSTR_ constants (every source file)
  qstrdata.generated.h  the two read-only pools and an index of their ids by
                        hash byte (included by py/qstr.cpp only)
  qstrs.txt             one text per line, in id order (for the message
                        compressor, which refers to qstrs by id)

Ids 0..216 are the fixed table of qstrdefs_static.txt (id 0 is the null
qstr); every other text follows in ascending byte order so that lookups can
bisect. Files are rewritten only when their content changes, so an edit that
adds no name rebuilds nothing.
"""

import argparse
import ast
import os
import re
import sys

NUM_STATIC = 217
MAX_LEN = 255
SEED_ALLOC = 10

# Punctuation spelled out in constant names. Longest first for decoding.
ESCAPES = {
    "<": "lt", ">": "gt", ".": "dot", "/": "slash", "*": "star", " ": "space",
    "-": "dash", ":": "colon", ",": "comma", "%": "percent", "=": "equals",
    "+": "plus", "!": "bang", "?": "question", "@": "at", "#": "hash",
    "$": "dollar", "&": "amp", "(": "paren_open", ")": "paren_close",
    "[": "bracket_open", "]": "bracket_close", "{": "brace_open",
    "}": "brace_close", "|": "pipe", "^": "caret", "~": "tilde",
    ";": "semicolon", "'": "squot", '"': "dquot", "\\": "backslash",
    "`": "backquote",
}
UNESCAPES = sorted(((f"_{v}_", k) for k, v in ESCAPES.items()), key=lambda p: -len(p[0]))
HEX_ESCAPE = re.compile(r"_0x([0-9a-fA-F]{2})_")
NAME_RE = re.compile(rb"\bKEL_QSTR_(\w*)")


def compute_hash(data: bytes) -> int:
    h = 5381
    for c in data:
        h = ((h * 33) ^ c) & 0xFFFFFFFF
    h &= 0xFF
    return h or 1


def text_to_name(text: bytes) -> str:
    out = []
    for c in text:
        ch = chr(c)
        if c < 128 and (ch.isalnum() or ch == "_"):
            out.append(ch)
        elif ch in ESCAPES and c < 128:
            out.append(f"_{ESCAPES[ch]}_")
        else:
            out.append(f"_0x{c:02x}_")
    return "".join(out)


def name_to_text(name: str) -> bytes:
    out = bytearray()
    i = 0
    while i < len(name):
        if name[i] == "_":
            m = HEX_ESCAPE.match(name, i)
            if m:
                out.append(int(m.group(1), 16))
                i = m.end()
                continue
            for tok, ch in UNESCAPES:
                if name.startswith(tok, i):
                    out += ch.encode()
                    i += len(tok)
                    break
            else:
                out.append(ord("_"))
                i += 1
            continue
        out += name[i].encode()
        i += 1
    return bytes(out)


def read_literal_lines(path):
    texts = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                value = ast.literal_eval(line)
            except (ValueError, SyntaxError):
                sys.exit(f"{path}:{lineno}: not a string literal: {line}")
            if not isinstance(value, str):
                sys.exit(f"{path}:{lineno}: not a string literal: {line}")
            texts.append(value.encode("utf-8"))
    return texts


def scan_sources(paths):
    names = set()
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        for m in NAME_RE.finditer(data):
            names.add(m.group(1).decode())
    return names


def c_string(text: bytes) -> str:
    out = []
    for c in text:
        if 32 <= c < 127 and chr(c) not in '"\\?':
            out.append(chr(c))
        else:
            out.append(f"\\{c:03o}")
    return '"' + "".join(out) + '"'


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def pool_source(sym, prev, texts, total_prev, is_sorted):
    # Entry 0 of the static pool is the null qstr: hash 0, not that of "".
    hashes = ", ".join("0" if (i == 0 and total_prev == 0) else str(compute_hash(t))
                       for i, t in enumerate(texts))
    lengths = ", ".join(str(len(t)) for t in texts)
    lines = [
        f"static const qstr_hash_t {sym}_hashes[] = {{{hashes}}};",
        f"static const qstr_len_t {sym}_lengths[] = {{{lengths}}};",
        f"const qstr_pool_t {sym} = {{",
        f"    {prev}, {total_prev}, {1 if is_sorted else 0}, {SEED_ALLOC}, {len(texts)},",
        f"    {sym}_hashes, {sym}_lengths,",
        "    {",
    ]
    lines += [f"        {c_string(t)}," for t in texts]
    lines += ["    }};", ""]
    return "\n".join(lines)


def build(static_texts, extra_texts, used_names):
    if len(static_texts) != NUM_STATIC - 1:
        sys.exit(f"static table must hold {NUM_STATIC - 1} texts, has {len(static_texts)}")
    static_all = [b""] + static_texts  # id 0: the null qstr
    if len(set(static_texts)) != len(static_texts):
        sys.exit("static table holds a duplicate")
    static_set = set(static_all)
    sorted_texts = set(extra_texts)
    # A name that spells a listed text means that text: "__lt__" is the
    # operator name, not "_" "<" "_".
    known = {text_to_name(t): t for t in static_all + list(extra_texts)}
    for name in used_names:
        sorted_texts.add(known.get(name, None) or name_to_text(name))
    sorted_texts = sorted(t for t in sorted_texts if t not in static_set)
    for t in static_all + sorted_texts:
        if len(t) > MAX_LEN:
            sys.exit(f"qstr longer than {MAX_LEN} bytes: {t[:40]!r}...")
    return static_all, sorted_texts


def enum_header(static_all, sorted_texts):
    lines = [
        "// Generated by tools/makeqstrdata.py; do not edit.",
        "#pragma once",
        "",
        "enum : qstr {",
        "    KEL_QSTRnull = 0,",
    ]
    seen = {"null"}
    for i, t in enumerate(static_all[1:] + sorted_texts, 1):
        name = text_to_name(t)
        if i == NUM_STATIC:
            lines.append(f"    KEL_QSTRnumber_of_static = {NUM_STATIC},")
        if name in seen:
            sys.exit(f"two texts give the constant name KEL_QSTR_{name}")
        seen.add(name)
        lines.append(f"    KEL_QSTR_{name} = {i},")
    if not sorted_texts:
        lines.append(f"    KEL_QSTRnumber_of_static = {NUM_STATIC},")
    lines.append(f"    KEL_QSTRnumber_of = {len(static_all) + len(sorted_texts)},")
    lines.append("};")
    lines.append("")
    return "\n".join(lines)


def hash_index_source(static_all, sorted_texts):
    # The ids of every built-in text (the empty text and the null qstr
    # excepted) grouped by hash byte: bucket h is ids[start[h]:start[h+1]].
    buckets = [[] for _ in range(256)]
    for q, t in enumerate(static_all + sorted_texts):
        if q >= 2:
            buckets[compute_hash(t)].append(q)
    if len(static_all) + len(sorted_texts) > 0xFFFF:
        sys.exit("too many built-in qstrs for a 16-bit hash index")
    texts = static_all + sorted_texts
    start, ids = [0], []
    for b in buckets:
        ids += b
        start.append(len(ids))
    lens = [len(texts[q]) for q in ids]
    return "\n".join([
        "// Built-in ids grouped by hash byte: bucket h is",
        "// kel_qstr_builtin_by_hash[kel_qstr_builtin_hash_start[h] .. [h + 1]), with",
        "// each text's length beside it.",
        f"static const uint16_t kel_qstr_builtin_hash_start[257] = {{{', '.join(map(str, start))}}};",
        f"static const uint16_t kel_qstr_builtin_by_hash[{max(len(ids), 1)}] = "
        f"{{{', '.join(map(str, ids)) or '0'}}};",
        f"static const qstr_len_t kel_qstr_builtin_by_hash_len[{max(len(ids), 1)}] = "
        f"{{{', '.join(map(str, lens)) or '0'}}};",
        "",
    ])


def data_header(static_all, sorted_texts):
    parts = [
        "// Generated by tools/makeqstrdata.py; do not edit.",
        "// The built-in qstr pools; included by py/qstr.cpp only.",
        "",
        pool_source("kel_qstr_const_pool_static", "nullptr", static_all, 0, False),
        pool_source("kel_qstr_const_pool", "&kel_qstr_const_pool_static", sorted_texts,
                    NUM_STATIC, True),
        hash_index_source(static_all, sorted_texts),
    ]
    return "\n".join(parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--static", required=True, help="fixed table (qstrdefs_static.txt)")
    ap.add_argument("--extra", action="append", default=[], help="more texts, one literal a line")
    ap.add_argument("--sources", required=True, help="file listing the sources to scan")
    ap.add_argument("--outdir", required=True, help="directory for the generated files")
    ap.add_argument("--stamp", help="file to touch on every run")
    args = ap.parse_args()

    static_texts = read_literal_lines(args.static)
    extra = []
    for path in args.extra:
        extra += read_literal_lines(path)
    with open(args.sources, encoding="utf-8") as f:
        sources = [line.strip() for line in f.read().replace(";", "\n").splitlines() if line.strip()]
    used = scan_sources(sources)
    static_all, sorted_texts = build(static_texts, extra, used)

    write_if_changed(os.path.join(args.outdir, "qstrdefs.generated.h"),
                     enum_header(static_all, sorted_texts))
    write_if_changed(os.path.join(args.outdir, "qstrdata.generated.h"),
                     data_header(static_all, sorted_texts))
    listing = "".join(repr(t.decode("utf-8", "surrogateescape")) + "\n"
                      for t in static_all + sorted_texts)
    write_if_changed(os.path.join(args.outdir, "qstrs.txt"), listing)
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("")


if __name__ == "__main__":
    main()
