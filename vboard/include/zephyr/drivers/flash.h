// The flash driver API over the board's external QSPI NOR flash (4 MiB,
// 4096-byte erase pages, erased value 0xFF; programming only clears bits).
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>

typedef long off_t; // the RTOS C library's file offset (32-bit on this board)

struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};

struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};

// 0 or a negative error: -EINVAL for ranges outside the device or an erase
// not aligned to pages, -EIO when the flash itself fails.
int flash_read(const struct device *dev, off_t offset, void *data, size_t len);
int flash_write(const struct device *dev, off_t offset, const void *data, size_t len);
int flash_erase(const struct device *dev, off_t offset, size_t size);
const struct flash_parameters *flash_get_parameters(const struct device *dev);
int flash_get_page_info_by_offs(const struct device *dev, off_t offset,
                                struct flash_pages_info *info);
size_t flash_get_page_count(const struct device *dev);
