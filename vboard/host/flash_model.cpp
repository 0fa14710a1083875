// The external QSPI NOR flash: erase sets whole 4096-byte pages to 0xFF,
// programming only clears bits. Counts every operation, notices writes that
// program bytes twice between erases, and fails operations on request.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vboard/host/host.h"
#include <vboard/control.h>

static uint8_t *image;
static size_t image_size;
static uint8_t *programmed; // one bit per byte: programmed since its erase
static vboard_flash_counters_t counters;

struct failure_rule {
    uint32_t after, count;
    int err;
};
static failure_rule rules[3];
// The power cut: writes and erases left before the flash stops changing
// (-1: no cut).
static int64_t changes_left = -1;

static bool is_programmed(size_t i) { return (programmed[i >> 3] >> (i & 7)) & 1; }
static void set_programmed(size_t i, bool on) {
    if (on) {
        programmed[i >> 3] |= (uint8_t)(1u << (i & 7));
    } else {
        programmed[i >> 3] &= (uint8_t)~(1u << (i & 7));
    }
}

// The bitmap and the image go eight bytes (one bitmap byte) at a time where
// they can: attaching a whole image, and the writes of a file system, must
// not cost a loop step per byte at every start.
static const uint64_t ALL_ERASED = ~(uint64_t)0;
static_assert((uint8_t)VB_FLASH_ERASE_VALUE == 0xFF, "erased words are all ones");

static uint64_t load64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Bit i set for each byte i of the 4 at p that is not erased.
static unsigned programmed_mask4(const uint8_t *p) {
    uint32_t t;
    memcpy(&t, p, sizeof t);
    t = ~t; // erased bytes become 0
    // The top bit of each byte: set when any bit of that byte is.
    uint32_t high = (((t & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | t) & 0x80808080u;
    // Gather the four top bits (little-endian: byte i is bits 8i..8i+7).
    return ((high >> 7) * 0x00204081u) >> 21 & 0xF;
}

// Bit i set for each byte i of the 8 at p that is not erased.
static uint8_t programmed_mask(const uint8_t *p) {
    return (uint8_t)(programmed_mask4(p) | programmed_mask4(p + 4) << 4);
}

void vb_flash_attach(uint8_t *img, size_t size) {
    image = img;
    image_size = size;
    free(programmed);
    programmed = (uint8_t *)calloc(size / 8 + 1, 1);
    size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        // Mostly erased: skip 64 bytes at a time.
        uint64_t all = ALL_ERASED;
        for (unsigned k = 0; k < 64; k += 8) {
            all &= load64(img + i + k);
        }
        if (all != ALL_ERASED) {
            for (unsigned k = 0; k < 64; k += 8) {
                programmed[(i + k) >> 3] = programmed_mask(img + i + k);
            }
        }
    }
    for (; i + 8 <= size; i += 8) {
        programmed[i >> 3] = programmed_mask(img + i);
    }
    for (; i < size; i++) {
        if (img[i] != VB_FLASH_ERASE_VALUE) {
            set_programmed(i, true);
        }
    }
    memset(&counters, 0, sizeof counters);
    memset(rules, 0, sizeof rules);
    changes_left = -1;
}

// 0, or the injected error for this call.
static int injected(vboard_flash_op_t op) {
    if (op != VBOARD_FLASH_READ && changes_left >= 0) {
        if (changes_left == 0) {
            counters.failures_injected++;
            return -EIO;
        }
        changes_left--;
    }
    failure_rule &r = rules[op];
    if (r.count == 0) {
        return 0;
    }
    if (r.after > 0) {
        r.after--;
        return 0;
    }
    r.count--;
    counters.failures_injected++;
    return r.err;
}

static bool usable(uint32_t offset, size_t len) {
    return image && offset <= image_size && len <= image_size - offset;
}

size_t vb_flash_size(void) { return image_size; }

int vb_flash_read(uint32_t offset, void *dst, size_t len) {
    if (!usable(offset, len)) {
        return -EINVAL;
    }
    if (int err = injected(VBOARD_FLASH_READ)) {
        return err;
    }
    memcpy(dst, image + offset, len);
    counters.reads++;
    counters.bytes_read += len;
    return 0;
}

int vb_flash_write(uint32_t offset, const void *src, size_t len) {
    if (!usable(offset, len)) {
        return -EINVAL;
    }
    if (int err = injected(VBOARD_FLASH_WRITE)) {
        return err;
    }
    const uint8_t *data = (const uint8_t *)src;
    bool over = false, setting = false;
    size_t i = 0;
    for (;;) {
        size_t at = offset + i;
        if (i + 8 <= len && (at & 7) == 0) {
            // A whole bitmap byte.
            uint64_t d = load64(data + i), old = load64(image + at);
            if (d != ALL_ERASED) {
                uint8_t mask = programmed_mask(data + i);
                over |= (programmed[at >> 3] & mask) != 0;
                programmed[at >> 3] |= mask;
            }
            setting |= (d & ~old) != 0;
            old &= d;
            memcpy(image + at, &old, sizeof old);
            i += 8;
            continue;
        }
        if (i >= len) {
            break;
        }
        if (data[i] != VB_FLASH_ERASE_VALUE) {
            over |= is_programmed(at);
            set_programmed(at, true);
        }
        setting |= (data[i] & ~image[at]) != 0;
        image[at] &= data[i];
        i++;
    }
    counters.writes++;
    counters.bytes_written += len;
    counters.writes_over_programmed += over;
    counters.writes_setting_bits += setting;
    return 0;
}

int vb_flash_erase(uint32_t offset, size_t len) {
    if (!usable(offset, len) || offset % VB_FLASH_PAGE_SIZE || len % VB_FLASH_PAGE_SIZE) {
        return -EINVAL;
    }
    if (int err = injected(VBOARD_FLASH_ERASE)) {
        return err;
    }
    memset(image + offset, VB_FLASH_ERASE_VALUE, len);
    // Whole pages: whole bitmap bytes.
    memset(programmed + offset / 8, 0, len / 8);
    counters.erases++;
    counters.pages_erased += (uint32_t)(len / VB_FLASH_PAGE_SIZE);
    return 0;
}

void vboard_flash_counters(vboard_flash_counters_t *out) { *out = counters; }

void vboard_flash_reset_counters(void) { memset(&counters, 0, sizeof counters); }

void vboard_flash_power_cut(int64_t after_changes) {
    changes_left = after_changes < 0 ? -1 : after_changes;
}

void vboard_flash_inject_failure(vboard_flash_op_t op, uint32_t after, uint32_t count, int err) {
    if ((unsigned)op < 3) {
        rules[op] = failure_rule{after, count, err};
    }
}

uint8_t *vboard_flash_image(size_t *size) {
    if (size) {
        *size = image_size;
    }
    return image;
}
