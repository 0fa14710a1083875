// The scratch record: a page's new content kept in the scratch page while
// the page itself is erased and programmed again, so that a power cut in
// that window loses nothing (ports/zephyr-tarvik/supervisor/internal_flash.cpp).
//
// The scratch page is one erase page, the size of the page it stands for,
// so the record has no spare room of its own: one block position of the
// scratch page (the "slot") holds the record's header instead of that
// block, and the header carries the slot's block in a short form:
//   - FILL: every byte of the block is one value (erased blocks, zeroed
//     sectors);
//   - SPARSE: one value fills most of the block; a 64-byte map marks the
//     other bytes, which follow in order (FAT and directory sectors, the
//     zero-padded end of a file);
//   - ABSENT: no block of the page has a short form; the slot (a block
//     the write changed) is not in the record: it is programmed first once
//     the page is erased, and a cut before that leaves it erased.
// The other blocks sit at their own positions of the scratch page. (The
// slot is one byte: pages of up to 255 blocks; this board's have 8.)
//
// Header, little-endian, at the start of the slot (512 bytes):
//     0  u32  magic "TKSR"
//     4  u8   version (1)
//     5  u8   slot (its own block position)
//     6  u8   encoding (1 FILL, 2 SPARSE, 3 ABSENT)
//     7  u8   fill byte
//     8  u32  page offset in the area
//    12  u32  blocks per page
//    16  u32  CRC-32 of the slot's block
//    20  u16  payload length
//    22  u16  0
//    24  u32  record CRC-32: bytes 0..23, the payload, then every other
//             block of the page in order
//    28  ...  payload (SPARSE: the map, then the literal bytes)
//   508  u32  retired: erase value while the record stands; programmed to
//             0 when the scratch page cannot be erased after use
// The header is programmed after every other block of the record: a
// record whose CRC holds is complete, and any cut before that leaves none.
#pragma once

#include <cstddef>
#include <cstdint>

#define SCRATCH_BLOCK 512
#define SCRATCH_RETIRED_OFFSET 508

enum scratch_encoding_t {
    SCRATCH_FILL = 1,
    SCRATCH_SPARSE = 2,
    SCRATCH_ABSENT = 3,
};

typedef struct {
    uint32_t page;
    uint32_t blocks;
    uint8_t slot;
    uint8_t encoding;
    uint32_t slot_crc;
    uint32_t record_crc;
} scratch_header_t;

// CRC-32 (the zlib one) of len bytes, continuing from crc (0 to start).
uint32_t scratch_crc32(uint32_t crc, const void *data, size_t len);

// The short form the block can take: SCRATCH_FILL, SCRATCH_SPARSE, or
// SCRATCH_ABSENT when it has none.
uint8_t scratch_block_encoding(const uint8_t *block);

// Fills hdr (SCRATCH_BLOCK bytes) with the header of a record for page
// whose slot holds block, in the given encoding (one that
// scratch_block_encoding allows, or ABSENT), the record CRC still open.
// erase_value fills the bytes the header does not use, so that they stay
// unprogrammed.
void scratch_header_build(uint8_t *hdr, uint32_t page, uint32_t blocks, uint8_t slot, const uint8_t *block,
                          uint8_t encoding, uint8_t erase_value);
// The record CRC so far: the header's own bytes. Continue it over the other
// blocks in order, then seal.
uint32_t scratch_header_crc_start(const uint8_t *hdr);
void scratch_header_seal(uint8_t *hdr, uint32_t record_crc);

// Reads a header found at block position slot. False when it is not a whole
// header of this geometry (wrong magic, version, slot or sizes; retired).
// The record CRC still has to be checked over the other blocks.
bool scratch_header_parse(const uint8_t *hdr, uint32_t blocks, uint8_t slot, uint8_t erase_value,
                          scratch_header_t *out);
// Rebuilds the slot's block from a FILL or SPARSE header; false for ABSENT
// or when the result does not match the slot CRC.
bool scratch_header_decode(const uint8_t *hdr, uint8_t *block);
