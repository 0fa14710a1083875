// Decoder of compressed messages (format in translate.h). Runs without the
// heap: callers decode into a stack buffer of decompress_length(msg) bytes.
// The tables and messages are generated, so the data is trusted, but every
// write is still bounded by the length byte and every table read by the table
// size: a damaged message yields a short text, never an overrun.
#include "supervisor/shared/translate.h"

#include <cstring>

#include "py/kelconfig.h"
#include "py/qstr.h"

#if __has_include("genhdr/compressed_data.h")
#include "genhdr/compressed_data.h"
#else
const compressed_string_t kel_msg_blob[kel_msg::blob_len] = {{0}};
static const uint8_t kel_msg_values[1] = {0};
static const uint8_t kel_msg_lengths[KEL_MSG_MAX_CODE_BITS] = {0};
static const uint8_t kel_msg_wlencount[KEL_MSG_WORD_LENGTHS] = {0};
static const uint8_t kel_msg_words[1] = {0};
#define KEL_MSG_N_VALUES (0)
#define KEL_MSG_N_WORD_BYTES (0)
#endif

namespace {

struct bit_reader_t {
    const uint8_t *p;
    uint8_t mask;
};

struct out_t {
    char *buf;
    size_t len;
    size_t cap; // bytes of text allowed (the NUL goes after)
};

int next_bit(bit_reader_t *r) {
    int bit = (*r->p & r->mask) != 0;
    r->mask >>= 1;
    if (r->mask == 0) {
        r->mask = 0x80;
        r->p++;
    }
    return bit;
}

void put_byte(out_t *o, uint8_t b) {
    if (o->len < o->cap) {
        o->buf[o->len++] = (char)b;
    }
}

// A code point 0..127 or 224..255, as UTF-8.
void put_code_point(out_t *o, uint8_t c) {
    if (c < 0x80) {
        put_byte(o, c);
    } else {
        put_byte(o, (uint8_t)(0xC0 | (c >> 6)));
        put_byte(o, (uint8_t)(0x80 | (c & 0x3F)));
    }
}

// Canonical Huffman decode of one symbol; -1 for a code longer than any
// the tables define.
int decode_symbol(bit_reader_t *r) {
    unsigned code = 0, limit = 0, base = 0;
    for (unsigned k = 1; k <= KEL_MSG_MAX_CODE_BITS; k++) {
        code = 2 * code + next_bit(r);
        if (code < limit) {
            unsigned i = base - limit + code;
            return i < KEL_MSG_N_VALUES ? kel_msg_values[i] : -1;
        }
        if (k < KEL_MSG_MAX_CODE_BITS) {
            limit = 2 * limit + kel_msg_lengths[k];
            base += kel_msg_lengths[k];
        }
    }
    return -1;
}

void put_word(out_t *o, unsigned w, int depth);

// Emits a symbol that is a code point or a dictionary word.
void put_symbol(out_t *o, uint8_t sym, int depth) {
    if (sym >= 128 && sym < 224) {
        put_word(o, sym - 128u, depth + 1);
    } else {
        put_code_point(o, sym);
    }
}

void put_word(out_t *o, unsigned w, int depth) {
    if (depth > 4) {
        return; // words nest only through damaged tables
    }
    size_t offset = 0;
    for (unsigned i = 0; i < KEL_MSG_WORD_LENGTHS; i++) {
        unsigned len = i + 2, count = kel_msg_wlencount[i];
        if (w < count) {
            offset += (size_t)w * len;
            for (unsigned j = 0; j < len && offset + j < KEL_MSG_N_WORD_BYTES; j++) {
                put_symbol(o, kel_msg_words[offset + j], depth);
            }
            return;
        }
        w -= count;
        offset += (size_t)count * len;
    }
}

void put_qstr(out_t *o, unsigned q) {
    if (q >= KEL_QSTRnumber_of) {
        return;
    }
    size_t len;
    const byte *data = qstr_data(q, &len);
    for (size_t i = 0; i < len; i++) {
        put_byte(o, data[i]);
    }
}

} // namespace

char *decompress(kel_rom_error_text_t msg, char *buffer) {
    out_t o = {buffer, 0, msg->b};
    bit_reader_t r = {&msg->b + 1, 0x80};
    while (o.len < o.cap) {
        size_t before = o.len;
        int sym = decode_symbol(&r);
        if (sym < 0) {
            break;
        }
        if (sym == 1) {
            unsigned q = 0;
            for (unsigned i = 0; i < KEL_MSG_QSTR_BITS; i++) {
                q = 2 * q + next_bit(&r);
            }
            put_qstr(&o, q + 1);
        } else {
            put_symbol(&o, (uint8_t)sym, 0);
        }
        if (o.len == before) {
            break; // a symbol that yields nothing can only come from damage
        }
    }
    buffer[o.len] = '\0';
    return buffer;
}
