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

void vb_flash_attach(uint8_t *img, size_t size) {
    image = img;
    image_size = size;
    free(programmed);
    programmed = (uint8_t *)calloc(size / 8 + 1, 1);
    for (size_t i = 0; i < size; i++) {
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
    for (size_t i = 0; i < len; i++) {
        size_t at = offset + i;
        if (data[i] != VB_FLASH_ERASE_VALUE) {
            over |= is_programmed(at);
            set_programmed(at, true);
        }
        setting |= (data[i] & ~image[at]) != 0;
        image[at] &= data[i];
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
    for (size_t i = offset; i < offset + len; i++) {
        set_programmed(i, false);
    }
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
