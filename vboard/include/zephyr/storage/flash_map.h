// The flash map: fixed areas of the external flash. Area 4 ("tarvik",
// offset 0x118000, 0x2E8000 bytes) holds the internal drive.
#pragma once

#include <zephyr/drivers/flash.h>

struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    uint16_t pad16;
    off_t fa_off;
    size_t fa_size;
    const struct device *fa_dev;
    const char *fa_label;
};

// 0 with *fa set, or -ENOENT for an unknown area.
int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
// Offsets are relative to the area; -EINVAL outside it.
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
const struct device *flash_area_get_device(const struct flash_area *fa);
uint8_t flash_area_erased_val(const struct flash_area *fa);
