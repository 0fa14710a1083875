// The QSPI flash driver: bounds and alignment checks, then the flash model.
#include <zephyr/drivers/flash.h>
#include <zephyr/kernel.h>

#include "vboard/host/hal.h"

// Each call first checks that the device is the one QSPI flash and that the range fits, then
// passes the offset to the flash model. Reads and writes may start at any byte, but erases must
// cover whole pages. The ready flag in flash_state is set by the device start-up, not here.
static struct device_state flash_state;
const struct device z_vboard_qspi_flash = {"qspi_flash", nullptr, nullptr, &flash_state, nullptr};

static const struct flash_parameters params = {1, VB_FLASH_ERASE_VALUE};

static bool in_range(off_t offset, size_t len) {
    size_t size = vb_flash_size();
    // Subtracting instead of adding offset and len avoids overflow. With a size of 0x400000,
    // offset 0x3FFFFF leaves 1 byte, so len 2 is refused; offset 0x400000 passes only with len 0.
    return offset >= 0 && (size_t)offset <= size && len <= size - (size_t)offset;
}

static bool usable(const struct device *dev) { return dev == &z_vboard_qspi_flash; }

int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    if (!usable(dev) || !in_range(offset, len)) {
        return -EINVAL;
    }
    return vb_flash_read((uint32_t)offset, data, len);
}

int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    if (!usable(dev) || !in_range(offset, len)) {
        return -EINVAL;
    }
    return vb_flash_write((uint32_t)offset, data, len);
}

int flash_erase(const struct device *dev, off_t offset, size_t size) {
    if (!usable(dev) || !in_range(offset, size) || offset % VB_FLASH_PAGE_SIZE != 0 ||
        size % VB_FLASH_PAGE_SIZE != 0) {
        return -EINVAL;
    }
    return vb_flash_erase((uint32_t)offset, size);
}

const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    return usable(dev) ? &params : nullptr;
}

int flash_get_page_info_by_offs(const struct device *dev, off_t offset,
                                struct flash_pages_info *info) {
    // Unlike in_range, an offset equal to the size is refused, since no page starts there.
    if (!usable(dev) || offset < 0 || (size_t)offset >= vb_flash_size()) {
        return -EINVAL;
    }
    info->index = (uint32_t)offset / VB_FLASH_PAGE_SIZE;
    // The division dropped the remainder, so multiplying back gives the start of the page holding
    // the offset.
    info->start_offset = (off_t)(info->index * VB_FLASH_PAGE_SIZE);
    info->size = VB_FLASH_PAGE_SIZE;
    return 0;
}

size_t flash_get_page_count(const struct device *dev) {
    return usable(dev) ? vb_flash_size() / VB_FLASH_PAGE_SIZE : 0;
}
