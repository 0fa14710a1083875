// The flash map of the DA14695 kit's 4 MiB QSPI flash. Only the drive's area
// is used by the firmware; the others are the boot loader and image slots.
#include <cerrno>

#include <zephyr/storage/flash_map.h>

// A fixed table splits the flash into adjoining areas, the last ending at 0x118000 + 0x2E8000 =
// 0x400000. Callers open an area by id, then use offsets relative to its start; each access is
// checked against the area before the flash driver checks it against the whole chip.
static const struct flash_area areas[] = {
    {0, 0, 0, 0x000000, 0x008000, &z_vboard_qspi_flash, "boot"},
    {1, 0, 0, 0x008000, 0x088000, &z_vboard_qspi_flash, "image-0"},
    {2, 0, 0, 0x090000, 0x088000, &z_vboard_qspi_flash, "image-1"},
    {4, 0, 0, 0x118000, 0x2E8000, &z_vboard_qspi_flash, "tarvik"},
};

int flash_area_open(uint8_t id, const struct flash_area **fa) {
    // The ids skip 3, so the id can't serve as an index into the table. On failure *fa is left
    // untouched.
    for (const struct flash_area &a : areas) {
        if (a.fa_id == id) {
            *fa = &a;
            return 0;
        }
    }
    return -ENOENT;
}

// Open hands out a pointer into the static table, so there is nothing to release.
void flash_area_close(const struct flash_area *) {}

static bool in_area(const struct flash_area *fa, off_t off, size_t len) {
    return off >= 0 && (size_t)off <= fa->fa_size && len <= fa->fa_size - (size_t)off;
}

int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    if (!in_area(fa, off, len)) {
        return -EINVAL;
    }
    // Offset 0x1000 in the "tarvik" area becomes 0x119000 on the chip.
    return flash_read(fa->fa_dev, fa->fa_off + off, dst, len);
}

int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    if (!in_area(fa, off, len)) {
        return -EINVAL;
    }
    return flash_write(fa->fa_dev, fa->fa_off + off, src, len);
}

int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    if (!in_area(fa, off, len)) {
        return -EINVAL;
    }
    // Page alignment is left to flash_erase, which tests the absolute offset.
    return flash_erase(fa->fa_dev, fa->fa_off + off, len);
}

const struct device *flash_area_get_device(const struct flash_area *fa) { return fa->fa_dev; }

uint8_t flash_area_erased_val(const struct flash_area *fa) {
    // The result needs no null check for areas from this table, as they all name the flash device
    // that flash_get_parameters accepts.
    return flash_get_parameters(fa->fa_dev)->erase_value;
}
