// DEFLATE decompression (RFC 1951) for raw streams and for the zlib (RFC 1950) and gzip
// (RFC 1952) wrappers.
//
// Design. The whole compressed input is in memory, from `source` to `source_limit`; the output
// goes to a caller buffer from `dest_start` (or the current `dest`) up to `dest_limit`. The
// decoder is a resumable state machine: when the output buffer is full it returns UZLIB_OK and
// keeps every partial step (half a back-reference, the rest of a stored block) in the record, so
// the caller may grow or move the buffer - rebasing `dest_start`, `dest` and `dest_limit` - and
// call again. Nothing in the record points into the output buffer between calls.
//
// History window. Without a dictionary the output buffer itself is the window: a back-reference
// may reach any byte from `dest_start` on, and one that reaches further is UZLIB_DICT_ERROR.
// With a dictionary (a caller ring buffer of dict_size bytes) every output byte is also kept in
// the ring, back-references are served from it, and the caller may hand out a fresh output buffer
// on each call.
//
// Untrusted input. Every read is bounds-checked (running out of input is UZLIB_DATA_ERROR, never
// partial success), every Huffman table is validated before use, and every step of the decoder
// either consumes input or produces output, so a corrupt stream ends with a negative status,
// never a crash or a hang. An error is sticky: later calls return it again.
//
// Use:
//   uzlib_uncomp_t d;                       // zero-filled or not: init sets the decoder state
//   uzlib_uncompress_init(&d, NULL, 0);
//   d.source = in; d.source_limit = in + in_len;
//   d.dest_start = d.dest = out; d.dest_limit = out + out_len;
//   st = uzlib_zlib_parse_header(&d);       // or uzlib_gzip_parse_header, or nothing for raw
//   while (st >= 0 && (st = uzlib_uncompress_chksum(&d)) == UZLIB_OK) { grow the buffer }
#pragma once

#include <stddef.h>
#include <stdint.h>

// Statuses. Negative values are errors; their numbers are what the zlib module reports.
enum {
    UZLIB_OK = 0,             // output buffer full, call again with more room
    UZLIB_DONE = 1,           // stream (and its checksum trailer, if any) complete
    UZLIB_DATA_ERROR = -3,    // malformed data or header, or input ends too early
    UZLIB_CHKSUM_ERROR = -4,  // the trailer's Adler-32 or CRC-32 does not match
    UZLIB_DICT_ERROR = -5,    // a back-reference before the start of the history
};

// Checksum kinds, chosen by the header parsers.
enum {
    UZLIB_CHKSUM_NONE = 0,
    UZLIB_CHKSUM_ADLER = 1,
    UZLIB_CHKSUM_CRC = 2,
};

// A canonical Huffman code: how many codes there are of each length, and the symbols in code
// order. Decoding walks the lengths, so no larger lookup table is needed.
typedef struct uzlib_tree {
    uint16_t counts[16];
    uint16_t symbols[288];
} uzlib_tree_t;

typedef struct uzlib_uncomp {
    // Set by the caller.
    const uint8_t *source;        // next input byte
    const uint8_t *source_limit;  // end of the input
    uint8_t *dest_start;          // start of the output (the window when there is no dictionary)
    uint8_t *dest;                // next output byte
    uint8_t *dest_limit;          // end of the output buffer

    // Set by the header parsers; the running checksum covers every byte written so far.
    uint8_t checksum_type;
    uint32_t checksum;

    // Decoder state (private).
    int8_t status;          // sticky error, else 0
    uint8_t state;          // where decoding resumes
    uint8_t final_block;    // the current block is the last one
    uint8_t bit_count;      // bits left in bit_buf (always below 8 between steps)
    uint8_t overrun;        // a read went past source_limit
    uint32_t bit_buf;
    uint32_t copy_len;      // bytes left in a stored block or a back-reference
    uint32_t copy_dist;     // distance of the back-reference being copied
    uint8_t *dict_ring;     // optional history ring
    uint32_t dict_size;
    uint32_t dict_index;    // next ring position to write
    uint32_t dict_fill;     // valid bytes in the ring (at most dict_size)
    uzlib_tree_t ltree;     // literal/length code of the current block
    uzlib_tree_t dtree;     // distance code of the current block
} uzlib_uncomp_t;

// Resets the decoder state; dict (dict_size bytes) is an optional history ring, NULL to use the
// output buffer as the window. Leaves the source and dest pointers to the caller.
void uzlib_uncompress_init(uzlib_uncomp_t *d, void *dict, unsigned int dict_size);

// Reads a zlib header at `source` and selects the Adler-32 trailer. Returns the window exponent
// (8..15) or UZLIB_DATA_ERROR: bad check value, method other than 8, window above 2^15, preset
// dictionary, or fewer than two bytes.
int uzlib_zlib_parse_header(uzlib_uncomp_t *d);

// Reads a gzip header at `source`, skipping the optional extra field, name, comment and header
// CRC, and selects the CRC-32 trailer. Returns UZLIB_OK or UZLIB_DATA_ERROR.
int uzlib_gzip_parse_header(uzlib_uncomp_t *d);

// Decompresses until the output buffer is full (UZLIB_OK), the last block ends (UZLIB_DONE) or
// an error. Does not read or check a trailer.
int uzlib_uncompress(uzlib_uncomp_t *d);

// As uzlib_uncompress, keeping the running checksum, and at the end reading the trailer chosen
// by the header parser: UZLIB_DONE when it matches, UZLIB_CHKSUM_ERROR when it does not.
int uzlib_uncompress_chksum(uzlib_uncomp_t *d);

// Running checksums: pass the previous value (1 for a new Adler-32, 0 for a new CRC-32).
uint32_t uzlib_adler32(const void *data, size_t len, uint32_t prev);
uint32_t uzlib_crc32(const void *data, size_t len, uint32_t prev);
