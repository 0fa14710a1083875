// Adler-32 (RFC 1950) and CRC-32 (the gzip and PNG polynomial, reflected 0xEDB88320).
// The CRC uses a 16-entry table, a nibble at a time: 64 bytes of flash instead of 1 KB, and
// fast enough for decompression, where Huffman decoding dominates.
#include "lib/uzlib/uzlib.h"

// The largest n such that 255 n (n + 1) / 2 + (n + 1) (65520) stays below 2^32, so the sums may
// be reduced once per chunk.
static const size_t ADLER_CHUNK = 5552;
static const uint32_t ADLER_MOD = 65521;

uint32_t uzlib_adler32(const void *data, size_t len, uint32_t prev) {
    const uint8_t *p = (const uint8_t *)data;
    uint32_t a = prev & 0xFFFF, b = prev >> 16;
    while (len) {
        size_t n = len < ADLER_CHUNK ? len : ADLER_CHUNK;
        len -= n;
        while (n--) {
            a += *p++;
            b += a;
        }
        a %= ADLER_MOD;
        b %= ADLER_MOD;
    }
    return (b << 16) | a;
}

static const uint32_t crc_nibble[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

uint32_t uzlib_crc32(const void *data, size_t len, uint32_t prev) {
    const uint8_t *p = (const uint8_t *)data;
    uint32_t crc = ~prev;
    while (len--) {
        crc ^= *p++;
        crc = (crc >> 4) ^ crc_nibble[crc & 0x0F];
        crc = (crc >> 4) ^ crc_nibble[crc & 0x0F];
    }
    return ~crc;
}
