#!/usr/bin/env python3
"""Compress the firmware's message catalogue.

The catalogue is every text that the sources wrap in KEL_ERROR_TEXT("...")
(adjacent literals are joined, as the compiler does), plus the empty message.
Each message becomes one length byte n (its decoded size in bytes) and a bit
stream, most significant bit first, of canonical Huffman codes (2 to 13 bits)
over these symbols:

  0..127, 224..255  a code point (224..255 decode to two UTF-8 bytes)
  128..223          dictionary word number (symbol - 128)
  1                 a built-in qstr follows as 11 bits holding id - 1

Four tables are shared by all messages: values (the symbol of each code in
code order), lengths (entry k >= 1: number of codes k + 1 bits long),
wlencount (entry i: number of words i + 2 symbols long) and words (the word
symbols back to back, shortest first). supervisor/shared/translate.cpp reads
them back bit for bit.

Outputs (in --outdir): compressed.h (the lookup index every source includes,
text hash -> blob offset), compressed_data.h (blob and tables, included by the
decoder only) and messages.txt (the catalogue, one literal a line).
"""

import argparse
import ast
import heapq
import os
import re
import sys

MAX_CODE_BITS = 13
MIN_CODE_BITS = 2
MAX_WORDS = 96
WORD_MIN, WORD_MAX = 2, 11
QSTR_BITS = 11
QSTR_MARK = 1
QSTR_MIN_LEN = 4

LITERAL_RE = re.compile(rb'"((?:[^"\\\n]|\\.)*)"')
CALL_RE = re.compile(rb"\bKEL_ERROR_TEXT\s*\(")


# ---- Reading the sources --------------------------------------------------

def unescape_c(body: bytes) -> bytes:
    out = bytearray()
    i = 0
    simple = {ord("n"): 10, ord("t"): 9, ord("r"): 13, ord("\\"): 92, ord('"'): 34,
              ord("'"): 39, ord("?"): 63, ord("a"): 7, ord("b"): 8, ord("f"): 12,
              ord("v"): 11}
    while i < len(body):
        c = body[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        i += 1
        e = body[i]
        if e in simple:
            out.append(simple[e])
            i += 1
        elif e == ord("x"):
            j = i + 1
            while j < len(body) and chr(body[j]) in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 1:j], 16) & 0xFF)
            i = j
        elif ord("0") <= e <= ord("7"):
            j = i
            while j < len(body) and j < i + 3 and ord("0") <= body[j] <= ord("7"):
                j += 1
            out.append(int(body[i:j], 8) & 0xFF)
            i = j
        else:
            raise ValueError(f"unsupported escape \\{chr(e)}")
    return bytes(out)


def skip_space(data, i):
    while i < len(data):
        if data[i:i + 1].isspace():
            i += 1
        elif data.startswith(b"//", i):
            j = data.find(b"\n", i)
            i = len(data) if j < 0 else j
        elif data.startswith(b"/*", i):
            j = data.find(b"*/", i)
            i = len(data) if j < 0 else j + 2
        else:
            break
    return i


def scan_file(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    found = []
    for m in CALL_RE.finditer(data):
        i = skip_space(data, m.end())
        parts = []
        while True:
            lm = LITERAL_RE.match(data, i)
            if not lm:
                break
            parts.append(lm.group(1))
            i = skip_space(data, lm.end())
        if not parts or data[i:i + 1] != b")":
            continue  # the macro's own definition, or not a plain literal
        try:
            found.append(b"".join(unescape_c(p) for p in parts))
        except (ValueError, IndexError) as e:
            sys.exit(f"{path}: bad message literal: {e}")
    return found


# ---- Symbols ----------------------------------------------------------------

def fnv1a64(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for c in data:
        h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def to_symbols(text: bytes, qstr_ids):
    """Code points and ('Q', id) pairs for a message."""
    try:
        s = text.decode("utf-8")
    except UnicodeDecodeError:
        sys.exit(f"message is not UTF-8: {text!r}")
    syms = []
    i = 0
    while i < len(s):
        m = re.match(r"[A-Za-z_][A-Za-z0-9_]*", s[i:])
        if m and len(m.group(0)) >= QSTR_MIN_LEN and (i == 0 or s[i - 1] != "%"):
            q = qstr_ids.get(m.group(0))
            if q is not None and 1 <= q <= (1 << QSTR_BITS):
                syms.append(("Q", q))
                i += len(m.group(0))
                continue
        if m:
            for ch in m.group(0):
                syms.append(ord(ch))
            i += len(m.group(0))
            continue
        cp = ord(s[i])
        if cp == 0 or cp == QSTR_MARK or (128 <= cp < 224) or cp > 255:
            sys.exit(f"message {text!r}: character U+{cp:04X} cannot be stored")
        syms.append(cp)
        i += 1
    return syms


def is_letter(sym):
    return isinstance(sym, int) and (65 <= sym <= 90 or 97 <= sym <= 122)


def tokens(syms):
    """Split a symbol list into letter runs (with one trailing space) and the rest."""
    out = []
    i = 0
    while i < len(syms):
        if is_letter(syms[i]):
            j = i
            while j < len(syms) and is_letter(syms[j]):
                j += 1
            if j < len(syms) and syms[j] == 32:
                j += 1
            out.append(tuple(syms[i:j]))
            i = j
        else:
            out.append((syms[i],))
            i += 1
    return out


def choose_words(messages):
    counts = {}
    for syms in messages:
        for t in tokens(syms):
            if WORD_MIN <= len(t) <= WORD_MAX and all(isinstance(x, int) for x in t):
                counts[t] = counts.get(t, 0) + 1
    # Bits saved, with about 5 bits per plain symbol, 7 per word symbol and
    # 8 bits of flash per stored word symbol.
    scored = [(c * (len(t) * 5 - 7) - len(t) * 8, t) for t, c in counts.items()]
    scored = [p for p in scored if p[0] > 0]
    scored.sort(key=lambda p: (-p[0], p[1]))
    chosen = [t for _, t in scored[:MAX_WORDS]]
    chosen.sort(key=lambda t: (len(t), t))
    return chosen


def apply_words(syms, word_index):
    out = []
    for t in tokens(syms):
        if t in word_index:
            out.append(128 + word_index[t])
        else:
            out.extend(t)
    return out


# ---- Huffman ----------------------------------------------------------------

def huffman_lengths(freqs):
    """Code length per symbol, limited to MIN..MAX_CODE_BITS."""
    if not freqs:
        return {}
    work = dict(freqs)
    while True:
        heap = [(f, n, (s,)) for n, (s, f) in enumerate(sorted(work.items()))]
        heapq.heapify(heap)
        depth = {s: 0 for s in work}
        n = len(heap)
        while len(heap) > 1:
            f1, _, a = heapq.heappop(heap)
            f2, _, b = heapq.heappop(heap)
            for s in a + b:
                depth[s] += 1
            heapq.heappush(heap, (f1 + f2, n, a + b))
            n += 1
        depth = {s: max(d, MIN_CODE_BITS) for s, d in depth.items()}
        if max(depth.values()) <= MAX_CODE_BITS:
            return depth
        work = {s: max(1, f // 2) for s, f in work.items()}


def canonical_codes(lengths):
    """values table, per-length counts and code of each symbol."""
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    counts = [0] * (MAX_CODE_BITS)  # index k: codes k + 1 bits long
    for s in order:
        counts[lengths[s] - 1] += 1
    codes = {}
    code = 0
    prev_len = MIN_CODE_BITS
    for s in order:
        L = lengths[s]
        code <<= (L - prev_len)
        prev_len = L
        codes[s] = (code, L)
        code += 1
    return order, counts, codes


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def finish(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
        return bytes(self.out)


# ---- Output -----------------------------------------------------------------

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


def byte_rows(data, indent="    "):
    rows = []
    for i in range(0, len(data), 16):
        rows.append(indent + ", ".join(str(b) for b in data[i:i + 16]) + ",")
    return "\n".join(rows)


def compress_all(texts, qstr_ids):
    sym_msgs = [to_symbols(t, qstr_ids) for t in texts]
    words = choose_words(sym_msgs)
    word_index = {w: i for i, w in enumerate(words)}
    sym_msgs = [apply_words(s, word_index) for s in sym_msgs]

    freqs = {}
    for syms in sym_msgs:
        for s in syms:
            key = QSTR_MARK if isinstance(s, tuple) else s
            freqs[key] = freqs.get(key, 0) + 1
    lengths = huffman_lengths(freqs)
    values, counts, codes = canonical_codes(lengths)

    blob = bytearray()
    offsets = []
    for text, syms in zip(texts, sym_msgs):
        if len(text) > 255:
            sys.exit(f"message longer than 255 bytes: {text[:40]!r}...")
        offsets.append(len(blob))
        blob.append(len(text))
        w = BitWriter()
        for s in syms:
            if isinstance(s, tuple):
                w.put(*codes[QSTR_MARK])
                w.put(s[1] - 1, QSTR_BITS)
            else:
                w.put(*codes[s])
        blob += w.finish()

    wlencount = [0] * (WORD_MAX - WORD_MIN + 1)
    word_bytes = bytearray()
    for wd in words:
        wlencount[len(wd) - WORD_MIN] += 1
        word_bytes += bytes(wd)
    return {
        "blob": bytes(blob), "offsets": offsets, "values": values, "lengths": counts,
        "wlencount": wlencount, "words": bytes(word_bytes),
    }


def index_header(texts, result):
    entries = sorted((fnv1a64(t), off) for t, off in zip(texts, result["offsets"]))
    for a, b in zip(entries, entries[1:]):
        if a[0] == b[0]:
            sys.exit("two messages share a hash; reword one of them")
    lines = [
        "// Generated by tools/makecompressed.py; do not edit.",
        "#pragma once",
        "",
        "namespace kel_msg {",
        "inline constexpr index_entry_t index[] = {",
    ]
    lines += [f"    {{0x{h:016x}ull, {off}}}," for h, off in entries]
    lines += [
        "};",
        f"inline constexpr size_t index_len = {len(entries)};",
        f"inline constexpr size_t blob_len = {len(result['blob'])};",
        "} // namespace kel_msg",
        "extern const compressed_string_t kel_msg_blob[kel_msg::blob_len];",
        "",
    ]
    return "\n".join(lines)


def data_header(result):
    values = result["values"] or [0]
    words = result["words"] or b"\0"
    return "\n".join([
        "// Generated by tools/makecompressed.py; do not edit.",
        "// Included by supervisor/shared/translate.cpp only.",
        "",
        "const compressed_string_t kel_msg_blob[kel_msg::blob_len] = {",
        byte_rows(result["blob"]),
        "};",
        f"static const uint8_t kel_msg_values[{len(values)}] = {{",
        byte_rows(bytes(values)),
        "};",
        f"static const uint8_t kel_msg_lengths[{len(result['lengths'])}] = {{"
        + ", ".join(str(c) for c in result["lengths"]) + "};",
        f"static const uint8_t kel_msg_wlencount[{len(result['wlencount'])}] = {{"
        + ", ".join(str(c) for c in result["wlencount"]) + "};",
        f"static const uint8_t kel_msg_words[{len(words)}] = {{",
        byte_rows(words),
        "};",
        f"#define KEL_MSG_N_VALUES ({len(result['values'])})",
        f"#define KEL_MSG_N_WORD_BYTES ({len(result['words'])})",
        "",
    ])


def list_header(texts, result):
    """Every catalogue text with its blob offset, for the round-trip test."""
    def c_string(t):
        return '"' + "".join(chr(c) if 32 <= c < 127 and chr(c) not in '"\\?' else f"\\{c:03o}"
                             for c in t) + '"'
    lines = [
        "// Generated by tools/makecompressed.py; do not edit. For tests only.",
        "#pragma once",
        "",
        "struct kel_msg_listed_t {",
        "    const char *text;",
        "    unsigned offset;",
        "};",
        "static const kel_msg_listed_t kel_msg_listed[] = {",
    ]
    lines += [f"    {{{c_string(t)}, {off}}}," for t, off in zip(texts, result["offsets"])]
    lines += ["};", ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sources", required=True, help="file listing the sources to scan")
    ap.add_argument("--qstrs", required=True, help="qstrs.txt from makeqstrdata.py")
    ap.add_argument("--outdir", required=True)
    ap.add_argument("--stamp")
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        sources = [p.strip() for p in f.read().replace(";", "\n").splitlines() if p.strip()]
    texts = {b""}
    for path in sources:
        texts.update(scan_file(path))
    texts = sorted(texts)
    qstr_ids = {}
    with open(args.qstrs, encoding="utf-8") as f:
        for i, line in enumerate(f):
            text = ast.literal_eval(line)
            if i > 0 and text not in qstr_ids:
                qstr_ids[text] = i
    result = compress_all(texts, qstr_ids)
    write_if_changed(os.path.join(args.outdir, "compressed.h"), index_header(texts, result))
    write_if_changed(os.path.join(args.outdir, "compressed_data.h"), data_header(result))
    write_if_changed(os.path.join(args.outdir, "messages_list.h"), list_header(texts, result))
    write_if_changed(os.path.join(args.outdir, "messages.txt"),
                     "".join(repr(t.decode("utf-8")) + "\n" for t in texts))
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("")


if __name__ == "__main__":
    main()
