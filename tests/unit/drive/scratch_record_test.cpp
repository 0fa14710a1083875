// The scratch record's header on its own: the short forms a block can take,
// their round trip, and headers that must not be trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ports/zephyr-tarvik/supervisor/scratch_record.h"

namespace {

std::vector<uint8_t> noise(uint32_t seed) {
    std::vector<uint8_t> b(SCRATCH_BLOCK);
    for (uint8_t &x : b) {
        seed = seed * 1103515245u + 12345u;
        x = (uint8_t)(seed >> 16);
    }
    return b;
}

// A FAT-like sector: a few entries, zero after them.
std::vector<uint8_t> sparse_sector() {
    std::vector<uint8_t> b(SCRATCH_BLOCK, 0);
    std::vector<uint8_t> n = noise(7);
    memcpy(b.data(), n.data(), 300);
    return b;
}

struct EncodingCase {
    const char *name;
    std::vector<uint8_t> block;
    uint8_t encoding;
};

TEST(ScratchRecord, ShortFormsRoundTrip) {
    std::vector<uint8_t> too_dense = sparse_sector();
    too_dense[300] = 1; // 301 literal bytes... still fits
    std::vector<uint8_t> over(SCRATCH_BLOCK, 0);
    std::vector<uint8_t> n = noise(9);
    memcpy(over.data(), n.data(), 420); // 420 literals + the map: beyond the room
    for (size_t i = 0; i < 420; i++) {
        over[i] |= 1; // no zero among them
    }
    EncodingCase cases[] = {
        {"erased", std::vector<uint8_t>(SCRATCH_BLOCK, 0xFF), SCRATCH_FILL},
        {"zeroed", std::vector<uint8_t>(SCRATCH_BLOCK, 0x00), SCRATCH_FILL},
        {"fat sector", sparse_sector(), SCRATCH_SPARSE},
        {"301 literals", too_dense, SCRATCH_SPARSE},
        {"420 literals", over, SCRATCH_ABSENT},
        {"noise", noise(1), SCRATCH_ABSENT},
    };
    for (const EncodingCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scratch_block_encoding(c.block.data()), c.encoding);
        uint8_t hdr[SCRATCH_BLOCK];
        scratch_header_build(hdr, 0x3000, 8, 5, c.block.data(), c.encoding, 0xFF);
        scratch_header_seal(hdr, 0x12345678u);
        // The retired word is left unprogrammed.
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(hdr[SCRATCH_RETIRED_OFFSET + i], 0xFF);
        }
        scratch_header_t h;
        ASSERT_TRUE(scratch_header_parse(hdr, 8, 5, 0xFF, &h));
        EXPECT_EQ(h.page, 0x3000u);
        EXPECT_EQ(h.slot, 5);
        EXPECT_EQ(h.encoding, c.encoding);
        EXPECT_EQ(h.record_crc, 0x12345678u);
        EXPECT_EQ(h.slot_crc, scratch_crc32(0, c.block.data(), SCRATCH_BLOCK));
        uint8_t back[SCRATCH_BLOCK];
        if (c.encoding == SCRATCH_ABSENT) {
            EXPECT_FALSE(scratch_header_decode(hdr, back));
        } else {
            ASSERT_TRUE(scratch_header_decode(hdr, back));
            EXPECT_EQ(memcmp(back, c.block.data(), SCRATCH_BLOCK), 0);
        }
    }
}

TEST(ScratchRecord, HeadersThatMustNotBeTrusted) {
    std::vector<uint8_t> block = sparse_sector();
    uint8_t good[SCRATCH_BLOCK];
    scratch_header_build(good, 0x3000, 8, 2, block.data(), SCRATCH_SPARSE, 0xFF);
    scratch_header_seal(good, 1);
    scratch_header_t h;
    ASSERT_TRUE(scratch_header_parse(good, 8, 2, 0xFF, &h));
    EXPECT_FALSE(scratch_header_parse(good, 8, 3, 0xFF, &h)) << "found at another slot";
    EXPECT_FALSE(scratch_header_parse(good, 16, 2, 0xFF, &h)) << "another page geometry";
    struct Damage {
        const char *name;
        size_t at;
        uint8_t value;
    } damages[] = {
        {"magic", 0, 0x00},          {"version", 4, 2},
        {"encoding", 6, 9},          {"payload length", 21, 0x40},
        {"retired", SCRATCH_RETIRED_OFFSET, 0x00},
    };
    for (const Damage &d : damages) {
        uint8_t hdr[SCRATCH_BLOCK];
        memcpy(hdr, good, sizeof hdr);
        hdr[d.at] = d.value;
        EXPECT_FALSE(scratch_header_parse(hdr, 8, 2, 0xFF, &h)) << d.name;
    }
    // A payload byte changed: the CRC of the header changes, and the block
    // it decodes to no longer matches its own CRC.
    uint8_t hdr[SCRATCH_BLOCK];
    memcpy(hdr, good, sizeof hdr);
    hdr[100] ^= 0x01;
    EXPECT_NE(scratch_header_crc_start(hdr), scratch_header_crc_start(good));
    uint8_t back[SCRATCH_BLOCK];
    EXPECT_FALSE(scratch_header_decode(hdr, back));
}

TEST(ScratchRecord, Crc32IsTheZlibOne) {
    EXPECT_EQ(scratch_crc32(0, "123456789", 9), 0xCBF43926u);
    // Continued over pieces, the same as at once.
    EXPECT_EQ(scratch_crc32(scratch_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

} // namespace
