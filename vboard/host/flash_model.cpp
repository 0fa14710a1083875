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
// How much of the change that meets the cut is carried out, in 1/1000.
static uint32_t cut_permille;

static bool is_programmed(size_t i) { return (programmed[i >> 3] >> (i & 7)) & 1; }
static void set_programmed(size_t i, bool on) {
    if (on) {
        programmed[i >> 3] |= (uint8_t)(1u << (i & 7));
    } else {
        programmed[i >> 3] &= (uint8_t)~(1u << (i & 7));
    }
}

// The bitmap and the image go eight bytes (one bitmap byte) at a time where
// they can: the writes of a file system must not cost a loop step per byte.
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

// Every byte of [from, to) that is not erase value counts as programmed.
// Tests call this for whole images, so blank pages go at once and the rest
// eight bytes a time.
static void derive_programmed(size_t from, size_t to) {
    static uint8_t blank[VB_FLASH_PAGE_SIZE];
    if (blank[0] != VB_FLASH_ERASE_VALUE) {
        memset(blank, VB_FLASH_ERASE_VALUE, sizeof blank);
    }
    size_t i = from;
    for (; i < to && (i & 7); i++) {
        set_programmed(i, image[i] != VB_FLASH_ERASE_VALUE);
    }
    while (i + 8 <= to) {
        if (i % sizeof blank == 0 && i + sizeof blank <= to && memcmp(image + i, blank, sizeof blank) == 0) {
            memset(programmed + (i >> 3), 0, sizeof blank / 8);
            i += sizeof blank;
            continue;
        }
        programmed[i >> 3] = programmed_mask(image + i);
        i += 8;
    }
    for (; i < to; i++) {
        set_programmed(i, image[i] != VB_FLASH_ERASE_VALUE);
    }
}

void vb_flash_attach(uint8_t *img, size_t size) {
    image = img;
    image_size = size;
    free(programmed);
    programmed = (uint8_t *)calloc(size / 8 + 1, 1);
    derive_programmed(0, size);
    memset(&counters, 0, sizeof counters);
    memset(rules, 0, sizeof rules);
    changes_left = -1;
    cut_permille = 0;
}

// True when this change is the one the power cut stops (and every one after).
static bool cut_now(void) {
    if (changes_left < 0) {
        return false;
    }
    if (changes_left == 0) {
        counters.failures_injected++;
        return true;
    }
    changes_left--;
    return false;
}

// Bytes of a change of len bytes that the cut lets through: only the first
// change to meet the cut is carried out part-way.
static size_t cut_part(size_t len) {
    size_t part = (size_t)((uint64_t)len * cut_permille / 1000);
    cut_permille = 0;
    return part;
}

// 0, or the injected error for this call.
static int injected(vboard_flash_op_t op) {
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

// Programs len bytes; the counters note bytes programmed twice and bits NOR cannot set.
static void program(uint32_t offset, const uint8_t *data, size_t len) {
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
    counters.writes_over_programmed += over;
    counters.writes_setting_bits += setting;
}

// offset starts a page; len is whole pages, or less when a power cut stops
// the erase part-way.
static void erase(uint32_t offset, size_t len) {
    memset(image + offset, VB_FLASH_ERASE_VALUE, len);
    memset(programmed + offset / 8, 0, len / 8);
    for (size_t i = offset + (len & ~(size_t)7); i < offset + len; i++) {
        set_programmed(i, false);
    }
}

int vb_flash_write(uint32_t offset, const void *src, size_t len) {
    if (!usable(offset, len)) {
        return -EINVAL;
    }
    if (cut_now()) {
        program(offset, (const uint8_t *)src, cut_part(len));
        return -EIO;
    }
    if (int err = injected(VBOARD_FLASH_WRITE)) {
        return err;
    }
    program(offset, (const uint8_t *)src, len);
    counters.writes++;
    counters.bytes_written += len;
    return 0;
}

int vb_flash_erase(uint32_t offset, size_t len) {
    if (!usable(offset, len) || offset % VB_FLASH_PAGE_SIZE || len % VB_FLASH_PAGE_SIZE) {
        return -EINVAL;
    }
    if (cut_now()) {
        erase(offset, cut_part(len));
        return -EIO;
    }
    if (int err = injected(VBOARD_FLASH_ERASE)) {
        return err;
    }
    erase(offset, len);
    counters.erases++;
    counters.pages_erased += (uint32_t)(len / VB_FLASH_PAGE_SIZE);
    return 0;
}

void vboard_flash_image_changed(uint32_t offset, size_t len) {
    if (!usable(offset, len)) {
        return;
    }
    derive_programmed(offset, offset + len);
}

void vboard_flash_counters(vboard_flash_counters_t *out) { *out = counters; }

void vboard_flash_reset_counters(void) { memset(&counters, 0, sizeof counters); }

void vboard_flash_power_cut(int64_t after_changes) {
    vboard_flash_power_cut_partway(after_changes, 0);
}

void vboard_flash_power_cut_partway(int64_t after_changes, uint32_t permille) {
    changes_left = after_changes < 0 ? -1 : after_changes;
    cut_permille = permille > 1000 ? 1000 : permille;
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
