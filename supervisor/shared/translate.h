// Compressed message texts.
//
// Nearly every message the firmware prints is stored compressed: one length
// byte n (the decoded text has n bytes), then a bit stream read most
// significant bit first. Symbols are canonical Huffman codes of 2 to 13 bits
// shared by all messages; a symbol is a code point (0..127, 224..255), a
// dictionary word (128..223) or 1, which is followed by 11 bits naming a
// built-in qstr (id - 1). The four tables (values, lengths, wlencount, words)
// and every message are produced at build time by tools/makecompressed.py from
// the texts that the sources wrap in KEL_ERROR_TEXT("...").
//
// KEL_ERROR_TEXT("text") is resolved at compile time: the generated catalogue
// is a table of text hashes sorted for binary search, so a message costs its
// compressed bytes in flash and nothing at run time until it is printed.
#pragma once

#include <cstddef>
#include <cstdint>

// One byte of a compressed message. Messages are arrays of these so that a
// message pointer is typed (a plain char pointer cannot be passed by mistake)
// and needs no cast.
struct compressed_string_t {
    uint8_t b;
};
typedef const compressed_string_t *kel_rom_error_text_t;

// Decode msg into buffer, which must hold decompress_length(msg) bytes; the
// result is NUL-terminated. Returns buffer.
char *decompress(kel_rom_error_text_t msg, char *buffer);
// Bytes needed to hold the decoded message, including the terminating NUL.
static inline size_t decompress_length(kel_rom_error_text_t msg) { return (size_t)msg->b + 1; }

// ---- Compile-time lookup of a message by its text ---------------------------

namespace kel_msg {
// 64-bit FNV-1a over the text; the generator checks that no two catalogue
// texts share a hash.
constexpr uint64_t text_hash(const char *s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (; *s; ++s) {
        h = (h ^ (uint8_t)*s) * 0x100000001b3ull;
    }
    return h;
}
struct index_entry_t {
    uint64_t hash;
    uint32_t offset; // of the message within the blob
};
} // namespace kel_msg

#if __has_include("genhdr/compressed.h")
#include "genhdr/compressed.h"
#else
// Before the generator has run (a first configure) every message decodes to
// the empty text; the build always generates the real table.
namespace kel_msg {
inline constexpr index_entry_t index[] = {{0, 0}};
inline constexpr size_t index_len = 0;
inline constexpr size_t blob_len = 1;
} // namespace kel_msg
extern const compressed_string_t kel_msg_blob[kel_msg::blob_len];
#endif

// True when msg is one of the catalogue's messages: stored for the life of
// the firmware, so a pointer to it may be kept and decoded later (a message
// built elsewhere, in a buffer, may not outlive its caller).
static inline bool kel_msg_is_static(kel_rom_error_text_t msg) {
    uintptr_t p = (uintptr_t)msg, start = (uintptr_t)kel_msg_blob;
    return p >= start && p < start + kel_msg::blob_len;
}

namespace kel_msg {
// Position of the message in the blob, or -1 when the text is not in the
// catalogue (the generator has not seen this source yet).
constexpr int64_t find(uint64_t h) {
    size_t lo = 0, hi = index_len;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (index[mid].hash == h) {
            return index[mid].offset;
        }
        if (index[mid].hash < h) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return -1;
}
template <int64_t Off> struct checked {
    static_assert(Off >= 0, "message text missing from the catalogue (regenerate)");
    static constexpr size_t value = (size_t)Off;
};
} // namespace kel_msg

#if __has_include("genhdr/compressed.h")
#define KEL_ERROR_TEXT(s) (&kel_msg_blob[kel_msg::checked<kel_msg::find(kel_msg::text_hash(s))>::value])
#else
#define KEL_ERROR_TEXT(s) (&kel_msg_blob[0])
#endif
