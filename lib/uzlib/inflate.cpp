// The DEFLATE block decoder: bit reader, canonical Huffman codes, and the resumable loop over
// stored, fixed and dynamic blocks (see uzlib.h for the design).
#include "lib/uzlib/uzlib.h"

#include <string.h>

// Where uzlib_uncompress resumes.
enum {
    ST_BLOCK_HEADER = 0,  // next: a block header, or the end when the last block is done
    ST_STORED,            // copying copy_len bytes of a stored block
    ST_HUFF,              // decoding symbols of a fixed or dynamic block
    ST_MATCH,             // copying copy_len bytes from copy_dist back
    ST_TRAILER,           // deflate data complete, trailer not yet read
    ST_DONE,              // everything complete
};

// Length codes 257..285 and distance codes 0..29: base values and extra bits (RFC 1951 3.2.5).
static const uint16_t length_base[29] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t length_extra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Order in which the code-length code's lengths are stored.
static const uint8_t clen_order[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads n (0..16) bits, least significant first. Past the end of the input it sets `overrun`
// and yields zero bits; callers test `overrun` before acting on what they read.
static uint32_t get_bits(uzlib_uncomp_t *d, unsigned n) {
    while (d->bit_count < n) {
        if (d->source >= d->source_limit) {
            d->overrun = 1;
            return 0;
        }
        d->bit_buf |= (uint32_t)*d->source++ << d->bit_count;
        d->bit_count += 8;
    }
    uint32_t v = d->bit_buf & ((1u << n) - 1);
    d->bit_buf >>= n;
    d->bit_count -= n;
    return v;
}

// Drops the bits left in the current byte, so reading continues at a byte boundary.
static void align_to_byte(uzlib_uncomp_t *d) {
    d->bit_buf = 0;
    d->bit_count = 0;
}

// Builds a canonical code from `num` code lengths (0 = unused). Over-subscribed lengths are
// invalid. An incomplete code is accepted only with `allow_incomplete` and only when it is empty
// or a single one-bit code: the format allows those for the literal/length and distance codes,
// and an unused bit pattern then fails cleanly in decode_symbol.
static int build_tree(uzlib_tree_t *t, const uint8_t *lengths, unsigned num, bool allow_incomplete) {
    uint16_t offsets[16];
    memset(t->counts, 0, sizeof(t->counts));
    for (unsigned i = 0; i < num; i++) {
        t->counts[lengths[i]]++;
    }
    t->counts[0] = 0;
    int left = 1;
    unsigned total = 0;
    for (unsigned len = 1; len < 16; len++) {
        left = (left << 1) - t->counts[len];
        if (left < 0) {
            return UZLIB_DATA_ERROR;
        }
        total += t->counts[len];
    }
    if (left > 0 && !(allow_incomplete && (total == 0 || (total == 1 && t->counts[1] == 1)))) {
        return UZLIB_DATA_ERROR;
    }
    offsets[1] = 0;
    for (unsigned len = 1; len < 15; len++) {
        offsets[len + 1] = offsets[len] + t->counts[len];
    }
    for (unsigned i = 0; i < num; i++) {
        if (lengths[i]) {
            t->symbols[offsets[lengths[i]]++] = (uint16_t)i;
        }
    }
    return UZLIB_OK;
}

// Decodes one symbol, one bit at a time down the canonical code. Returns -1 for a bit pattern
// that no code has (possible only with an incomplete code).
static int decode_symbol(uzlib_uncomp_t *d, const uzlib_tree_t *t) {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; len++) {
        code |= (int)get_bits(d, 1);
        int count = t->counts[len];
        if (code - first < count) {
            return t->symbols[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// The fixed codes of block type 1. The distance code keeps all 32 five-bit codes so that the
// two that mean nothing (30, 31) are seen and rejected rather than misread.
static void build_fixed_trees(uzlib_uncomp_t *d) {
    uint8_t lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    build_tree(&d->ltree, lengths, 288, false);
    memset(lengths, 5, 32);
    build_tree(&d->dtree, lengths, 32, false);
}

// Reads the code lengths of a dynamic block (RFC 1951 3.2.7) and builds its two codes.
static int read_dynamic_trees(uzlib_uncomp_t *d) {
    uint8_t lengths[286 + 30];
    unsigned hlit = get_bits(d, 5) + 257;
    unsigned hdist = get_bits(d, 5) + 1;
    unsigned hclen = get_bits(d, 4) + 4;
    if (d->overrun || hlit > 286 || hdist > 30) {
        return UZLIB_DATA_ERROR;
    }
    memset(lengths, 0, 19);
    for (unsigned i = 0; i < hclen; i++) {
        lengths[clen_order[i]] = (uint8_t)get_bits(d, 3);
    }
    // The code-length code must be complete: an incomplete one has no legitimate use.
    if (d->overrun || build_tree(&d->ltree, lengths, 19, false) < 0) {
        return UZLIB_DATA_ERROR;
    }
    unsigned n = 0, total = hlit + hdist;
    while (n < total) {
        int sym = decode_symbol(d, &d->ltree);
        if (sym < 0 || d->overrun) {
            return UZLIB_DATA_ERROR;
        }
        if (sym < 16) {
            lengths[n++] = (uint8_t)sym;
            continue;
        }
        uint8_t value = 0;
        unsigned repeat;
        if (sym == 16) {
            if (n == 0) {
                return UZLIB_DATA_ERROR;
            }
            value = lengths[n - 1];
            repeat = 3 + get_bits(d, 2);
        } else if (sym == 17) {
            repeat = 3 + get_bits(d, 3);
        } else {
            repeat = 11 + get_bits(d, 7);
        }
        if (d->overrun || repeat > total - n) {
            return UZLIB_DATA_ERROR;
        }
        memset(lengths + n, value, repeat);
        n += repeat;
    }
    // Without an end-of-block code the block could never end.
    if (lengths[256] == 0) {
        return UZLIB_DATA_ERROR;
    }
    if (build_tree(&d->ltree, lengths, hlit, true) < 0 || build_tree(&d->dtree, lengths + hlit, hdist, true) < 0) {
        return UZLIB_DATA_ERROR;
    }
    return UZLIB_OK;
}

// Starts the next block, or moves to the trailer after the last one.
static int start_block(uzlib_uncomp_t *d) {
    if (d->final_block) {
        d->state = ST_TRAILER;
        return UZLIB_DONE;
    }
    d->final_block = (uint8_t)get_bits(d, 1);
    unsigned type = get_bits(d, 2);
    if (d->overrun) {
        return UZLIB_DATA_ERROR;
    }
    if (type == 0) {
        align_to_byte(d);
        if (d->source_limit - d->source < 4) {
            return UZLIB_DATA_ERROR;
        }
        const uint8_t *p = d->source;
        unsigned len = p[0] | (p[1] << 8);
        unsigned nlen = p[2] | (p[3] << 8);
        if (len != (~nlen & 0xFFFF)) {
            return UZLIB_DATA_ERROR;
        }
        d->source += 4;
        d->copy_len = len;
        d->state = ST_STORED;
    } else if (type == 1) {
        build_fixed_trees(d);
        d->state = ST_HUFF;
    } else if (type == 2) {
        int st = read_dynamic_trees(d);
        if (st < 0) {
            return st;
        }
        d->state = ST_HUFF;
    } else {
        return UZLIB_DATA_ERROR;
    }
    return UZLIB_OK;
}

// Appends one byte to the output (and to the ring, when there is one). The caller has checked
// that there is room.
static inline void put_byte(uzlib_uncomp_t *d, uint8_t b) {
    *d->dest++ = b;
    if (d->dict_ring) {
        d->dict_ring[d->dict_index] = b;
        if (++d->dict_index == d->dict_size) {
            d->dict_index = 0;
        }
        if (d->dict_fill < d->dict_size) {
            d->dict_fill++;
        }
    }
}

// Copies as much of the stored block as fits.
static int copy_stored(uzlib_uncomp_t *d) {
    while (d->copy_len) {
        if (d->dest == d->dest_limit) {
            return UZLIB_OK;  // the caller stops for room: state stays ST_STORED
        }
        size_t n = d->copy_len;
        size_t room = (size_t)(d->dest_limit - d->dest);
        size_t avail = (size_t)(d->source_limit - d->source);
        if (avail == 0) {
            return UZLIB_DATA_ERROR;
        }
        n = n < room ? n : room;
        n = n < avail ? n : avail;
        if (d->dict_ring) {
            for (size_t i = 0; i < n; i++) {
                put_byte(d, d->source[i]);
            }
        } else {
            memcpy(d->dest, d->source, n);
            d->dest += n;
        }
        d->source += n;
        d->copy_len -= (uint32_t)n;
    }
    d->state = ST_BLOCK_HEADER;
    return UZLIB_OK;
}

// Copies as much of the current back-reference as fits. Byte by byte, because a reference may
// overlap the bytes it produces (distance below length repeats a pattern).
static void copy_match(uzlib_uncomp_t *d) {
    uint32_t dist = d->copy_dist;
    while (d->copy_len && d->dest < d->dest_limit) {
        uint8_t b;
        if (d->dict_ring) {
            uint32_t i = d->dict_index >= dist ? d->dict_index - dist : d->dict_index + d->dict_size - dist;
            b = d->dict_ring[i];
        } else {
            b = d->dest[-(ptrdiff_t)dist];
        }
        put_byte(d, b);
        d->copy_len--;
    }
    if (d->copy_len == 0) {
        d->state = ST_HUFF;
    }
}

// Reads the length and distance that follow length symbol `sym` and sets up the copy.
static int start_match(uzlib_uncomp_t *d, int sym) {
    sym -= 257;
    if (sym >= 29) {
        return UZLIB_DATA_ERROR;  // 286 and 287 exist only in the fixed code and mean nothing
    }
    uint32_t len = length_base[sym] + get_bits(d, length_extra[sym]);
    int dsym = decode_symbol(d, &d->dtree);
    if (dsym < 0 || dsym >= 30) {
        return UZLIB_DATA_ERROR;
    }
    uint32_t dist = dist_base[dsym] + get_bits(d, dist_extra[dsym]);
    if (d->overrun) {
        return UZLIB_DATA_ERROR;
    }
    uint32_t history = d->dict_ring ? d->dict_fill : (uint32_t)(d->dest - d->dest_start);
    if (dist > history) {
        return UZLIB_DICT_ERROR;
    }
    d->copy_len = len;
    d->copy_dist = dist;
    d->state = ST_MATCH;
    return UZLIB_OK;
}

// Decodes symbols of a Huffman block until the output is full, the block ends or a
// back-reference begins. With the output full it still looks at the next symbol: an end of
// block needs no room, so a buffer of exactly the right size completes the stream.
static int decode_symbols(uzlib_uncomp_t *d) {
    for (;;) {
        const uint8_t *saved_source = d->source;
        uint32_t saved_buf = d->bit_buf;
        uint8_t saved_count = d->bit_count;
        int sym = decode_symbol(d, &d->ltree);
        if (sym < 0 || d->overrun) {
            return UZLIB_DATA_ERROR;
        }
        if (sym == 256) {
            d->state = ST_BLOCK_HEADER;
            return UZLIB_OK;
        }
        if (d->dest == d->dest_limit) {
            // Not the end: give the symbol back and ask for room.
            d->source = saved_source;
            d->bit_buf = saved_buf;
            d->bit_count = saved_count;
            return UZLIB_OK;
        }
        if (sym > 256) {
            return start_match(d, sym);
        }
        put_byte(d, (uint8_t)sym);
    }
}

void uzlib_uncompress_init(uzlib_uncomp_t *d, void *dict, unsigned int dict_size) {
    d->checksum_type = UZLIB_CHKSUM_NONE;
    d->checksum = 0;
    d->status = 0;
    d->state = ST_BLOCK_HEADER;
    d->final_block = 0;
    d->bit_count = 0;
    d->overrun = 0;
    d->bit_buf = 0;
    d->copy_len = 0;
    d->copy_dist = 0;
    d->dict_ring = dict_size ? (uint8_t *)dict : NULL;
    d->dict_size = d->dict_ring ? dict_size : 0;
    d->dict_index = 0;
    d->dict_fill = 0;
}

// Runs the state machine until it must stop: UZLIB_OK when it needs room to write a byte,
// UZLIB_DONE after the last block, or an error.
static int run_blocks(uzlib_uncomp_t *d) {
    for (;;) {
        int st = UZLIB_OK;
        switch (d->state) {
            case ST_BLOCK_HEADER:
                st = start_block(d);
                break;
            case ST_STORED:
                if (d->copy_len && d->dest == d->dest_limit) {
                    return UZLIB_OK;
                }
                st = copy_stored(d);
                break;
            case ST_HUFF:
                st = decode_symbols(d);
                if (st == UZLIB_OK && d->state == ST_HUFF) {
                    return UZLIB_OK;  // stopped for room
                }
                break;
            case ST_MATCH:
                if (d->dest == d->dest_limit) {
                    return UZLIB_OK;
                }
                copy_match(d);
                break;
            default:
                return UZLIB_DONE;
        }
        if (st != UZLIB_OK) {
            return st;
        }
    }
}

int uzlib_uncompress(uzlib_uncomp_t *d) {
    if (d->status < 0) {
        return d->status;
    }
    int st = run_blocks(d);
    if (st < 0) {
        d->status = (int8_t)st;
    }
    return st;
}

// Reads four trailer bytes as a word in the given byte order.
static uint32_t trailer_word(const uint8_t *p, bool big_endian) {
    if (big_endian) {
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    }
    return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

// Checks the trailer after the last block: zlib's big-endian Adler-32, or gzip's little-endian
// CRC-32 followed by the size word (which must be present but is not compared).
static int check_trailer(uzlib_uncomp_t *d) {
    align_to_byte(d);
    size_t need = d->checksum_type == UZLIB_CHKSUM_CRC ? 8 : 4;
    if ((size_t)(d->source_limit - d->source) < need) {
        return UZLIB_DATA_ERROR;
    }
    uint32_t expected = trailer_word(d->source, d->checksum_type == UZLIB_CHKSUM_ADLER);
    d->source += need;
    return expected == d->checksum ? UZLIB_DONE : UZLIB_CHKSUM_ERROR;
}

int uzlib_uncompress_chksum(uzlib_uncomp_t *d) {
    if (d->status < 0) {
        return d->status;
    }
    const uint8_t *start = d->dest;
    int st = run_blocks(d);
    if (d->dest != start) {
        if (d->checksum_type == UZLIB_CHKSUM_ADLER) {
            d->checksum = uzlib_adler32(start, (size_t)(d->dest - start), d->checksum);
        } else if (d->checksum_type == UZLIB_CHKSUM_CRC) {
            d->checksum = uzlib_crc32(start, (size_t)(d->dest - start), d->checksum);
        }
    }
    if (st == UZLIB_DONE && d->state == ST_TRAILER) {
        if (d->checksum_type != UZLIB_CHKSUM_NONE) {
            st = check_trailer(d);
        }
        if (st == UZLIB_DONE) {
            d->state = ST_DONE;
        }
    }
    if (st < 0) {
        d->status = (int8_t)st;
    }
    return st;
}
