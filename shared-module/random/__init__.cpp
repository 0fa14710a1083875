// The generator (see __init__.h).
#include "shared-module/random/__init__.h"

#include <cstring>

#include "supervisor/shared/tick.h"

// The board's random source (the port's part of the os module).
bool common_hal_os_urandom(uint8_t *buffer, uint32_t length);

static uint32_t pad = RANDOM_UNSEEDED_PAD;
static uint32_t n = 69;
static uint32_t d = 233;
static uint8_t dat = 0;

void shared_module_random_seed(uint32_t seed) {
    pad = seed;
    n = 69;
    d = 233;
    dat = 0;
}

void shared_module_random_reseed_from_board(void) {
    shared_module_random_seed(RANDOM_UNSEEDED_PAD);
}

static uint32_t rotl(uint32_t x, unsigned k) {
    return (x << k) | (x >> (32 - k));
}

// First use without a seed: 4 bytes of the board's random source.
static void seed_from_board(void) {
    uint8_t bytes[4];
    if (common_hal_os_urandom(bytes, sizeof(bytes))) {
        memcpy(&pad, bytes, sizeof(pad));
    } else {
        pad = supervisor_ticks_ms32();
    }
}

uint32_t shared_module_random_getrandbits32(void) {
    if (pad == RANDOM_UNSEEDED_PAD) {
        seed_from_board();
    }
    uint32_t t = dat + d * n + pad;
    pad = rotl(t, 3);
    n = pad | 2;
    d ^= rotl(t, 2);
    dat = (uint8_t)(dat ^ (d >> 8) ^ pad ^ 1);
    return pad ^ (pad >> 18) ^ (d << 5) ^ ((uint32_t)dat << 1);
}

uint64_t shared_module_random_below(uint64_t m) {
    // The smallest all-ones mask not below m; 64-bit, so m = 2^32 ends at
    // 2^33 - 1 rather than wrapping to a mask that no draw could satisfy.
    uint64_t mask = 1;
    while (mask < m) {
        mask = (mask << 1) | 1;
    }
    for (;;) {
        uint64_t r = shared_module_random_getrandbits32() & mask;
        if (r < m) {
            return r;
        }
    }
}

float shared_module_random_float(void) {
    uint32_t bits = 0x3F800000u | (shared_module_random_getrandbits32() & 0x7FFFFFu);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}
