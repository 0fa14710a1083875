// The scratch record's header (see scratch_record.h for the layout).
#include "scratch_record.h"

#include <cstring>

// Turns one 512-byte block into a record header and back. To write, the caller picks a form with
// scratch_block_encoding, fills a buffer with scratch_header_build, starts the record CRC with
// scratch_header_crc_start, continues it over the other blocks and stores it with
// scratch_header_seal. To read, scratch_header_parse has to pass first, because
// scratch_header_crc_start and scratch_header_decode take the payload length from the header
// without bounding it. Nothing is kept between calls and no flash is touched here.
#define MAGIC 0x52534B54u // "TKSR"
#define VERSION 1
#define HEADER_SIZE 28
#define MAP_SIZE (SCRATCH_BLOCK / 8)
// Payload room: up to the retired word.
#define PAYLOAD_MAX (SCRATCH_RETIRED_OFFSET - HEADER_SIZE)

// One entry per 4-bit value, so each byte costs two lookups, low nibble first, in exchange for a
// table of 64 bytes.
static const uint32_t crc_nibbles[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
    0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};

uint32_t scratch_crc32(uint32_t crc, const void *data, size_t len) {
    const uint8_t *p = (const uint8_t *)data;
    // Undoes the inversion of the previous call's return, so a CRC over several pieces equals one
    // over the joined bytes.
    crc = ~crc;
    for (size_t i = 0; i < len; i++) {
        crc ^= p[i];
        crc = (crc >> 4) ^ crc_nibbles[crc & 15];
        crc = (crc >> 4) ^ crc_nibbles[crc & 15];
    }
    return ~crc;
}

static void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The byte value the block holds most often, and how often.
static uint8_t most_common(const uint8_t *block, uint32_t *count) {
    // A uniform block brings a count to 512, which a byte-sized counter could not hold.
    uint16_t seen[256] = {};
    uint8_t best = block[0];
    for (size_t i = 0; i < SCRATCH_BLOCK; i++) {
        if (++seen[block[i]] > seen[best]) {
            best = block[i];
        }
    }
    *count = seen[best];
    return best;
}

uint8_t scratch_block_encoding(const uint8_t *block) {
    uint32_t count;
    most_common(block, &count);
    if (count == SCRATCH_BLOCK) {
        return SCRATCH_FILL;
    }
    // The payload has 480 bytes, 64 of them map, so up to 416 literals fit: 96 fill bytes give 64
    // + 416 = 480 and SPARSE, 95 give 481 and ABSENT.
    return MAP_SIZE + (SCRATCH_BLOCK - count) <= PAYLOAD_MAX ? SCRATCH_SPARSE : SCRATCH_ABSENT;
}

// The SPARSE payload: a map with a bit set for every byte that is not fill,
// then those bytes. Returns its length.
static uint32_t sparse_encode(const uint8_t *block, uint8_t fill, uint8_t *out) {
    memset(out, 0, MAP_SIZE);
    uint32_t n = MAP_SIZE;
    for (uint32_t i = 0; i < SCRATCH_BLOCK; i++) {
        if (block[i] != fill) {
            out[i / 8] |= (uint8_t)(1u << (i % 8));
            out[n++] = block[i];
        }
    }
    return n;
}

void scratch_header_build(uint8_t *hdr, uint32_t page, uint32_t blocks, uint8_t slot, const uint8_t *block,
                          uint8_t encoding, uint8_t erase_value) {
    // Must come before the fields: it also leaves the retired word at the erase value, which
    // scratch_header_parse requires.
    memset(hdr, erase_value, SCRATCH_BLOCK);
    uint32_t count;
    uint8_t fill = most_common(block, &count);
    // Stays 0 for FILL and ABSENT; the parser rejects these forms with any other length.
    uint32_t payload = 0;
    if (encoding == SCRATCH_SPARSE) {
        payload = sparse_encode(block, fill, hdr + HEADER_SIZE);
    }
    put32(hdr, MAGIC);
    hdr[4] = VERSION;
    hdr[5] = slot;
    hdr[6] = encoding;
    hdr[7] = fill;
    put32(hdr + 8, page);
    put32(hdr + 12, blocks);
    put32(hdr + 16, scratch_crc32(0, block, SCRATCH_BLOCK));
    hdr[20] = (uint8_t)payload;
    hdr[21] = (uint8_t)(payload >> 8);
    hdr[22] = 0;
    hdr[23] = 0;
}

static uint32_t payload_length(const uint8_t *hdr) {
    return (uint32_t)hdr[20] | ((uint32_t)hdr[21] << 8);
}

uint32_t scratch_header_crc_start(const uint8_t *hdr) {
    // Stops at byte 24, where the record CRC itself is stored, and resumes at the payload.
    uint32_t crc = scratch_crc32(0, hdr, 24);
    return scratch_crc32(crc, hdr + HEADER_SIZE, payload_length(hdr));
}

void scratch_header_seal(uint8_t *hdr, uint32_t record_crc) {
    put32(hdr + 24, record_crc);
}

bool scratch_header_parse(const uint8_t *hdr, uint32_t blocks, uint8_t slot, uint8_t erase_value,
                          scratch_header_t *out) {
    if (get32(hdr) != MAGIC || hdr[4] != VERSION || hdr[5] != slot || get32(hdr + 12) != blocks ||
        hdr[22] != 0 || hdr[23] != 0) {
        return false;
    }
    uint8_t encoding = hdr[6];
    uint32_t payload = payload_length(hdr);
    // Keeps the later payload reads inside the header block, short of the retired word.
    bool sized = (encoding == SCRATCH_SPARSE) ? (payload >= MAP_SIZE && payload <= PAYLOAD_MAX)
                                              : (payload == 0 && (encoding == SCRATCH_FILL || encoding == SCRATCH_ABSENT));
    if (!sized) {
        return false;
    }
    for (int i = 0; i < 4; i++) {
        if (hdr[SCRATCH_RETIRED_OFFSET + i] != erase_value) {
            return false;
        }
    }
    // Reached only when every check has passed, so out is untouched on failure. The page offset is
    // handed on as read, without a range check.
    out->page = get32(hdr + 8);
    out->blocks = blocks;
    out->slot = slot;
    out->encoding = encoding;
    out->slot_crc = get32(hdr + 16);
    out->record_crc = get32(hdr + 24);
    return true;
}

bool scratch_header_decode(const uint8_t *hdr, uint8_t *block) {
    uint8_t encoding = hdr[6];
    uint8_t fill = hdr[7];
    if (encoding == SCRATCH_FILL) {
        memset(block, fill, SCRATCH_BLOCK);
    } else if (encoding == SCRATCH_SPARSE) {
        const uint8_t *map = hdr + HEADER_SIZE;
        uint32_t payload = payload_length(hdr);
        uint32_t n = MAP_SIZE;
        for (uint32_t i = 0; i < SCRATCH_BLOCK; i++) {
            if (map[i / 8] & (1u << (i % 8))) {
                // The map marks more bytes than the payload holds; the check after the loop
                // catches the opposite case, literals left over.
                if (n >= payload) {
                    return false;
                }
                block[i] = hdr[HEADER_SIZE + n++];
            } else {
                block[i] = fill;
            }
        }
        if (n != payload) {
            return false;
        }
    } else {
        return false;
    }
    // block has been overwritten by now even if the CRC differs, so its content counts only when
    // this returns true.
    return scratch_crc32(0, block, SCRATCH_BLOCK) == get32(hdr + 16);
}
