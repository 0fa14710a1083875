// The board's random source: xorshift64* from a fixed seed, restarted at
// every boot (static data), so a run repeats exactly.
#include <cstring>

#include <zephyr/random/random.h>

static uint64_t state = 0x9E3779B97F4A7C15ull;

uint32_t sys_rand32_get(void) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return (uint32_t)((state * 0x2545F4914F6CDD1Dull) >> 32);
}

void sys_rand_get(void *dst, size_t len) {
    uint8_t *p = (uint8_t *)dst;
    while (len > 0) {
        uint32_t r = sys_rand32_get();
        size_t n = len < 4 ? len : 4;
        memcpy(p, &r, n);
        p += n;
        len -= n;
    }
}

int sys_csrand_get(void *dst, size_t len) {
    sys_rand_get(dst, len);
    return 0;
}
