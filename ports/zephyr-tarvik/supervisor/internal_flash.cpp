// The port flash layer: flash area 4 as 512-byte blocks (see
// supervisor/shared/flash.h for the design).
//
// Cache rules, one page ("current") at a time:
//   - row flags per block of the current page: VALID (its content is in the
//     cache, or in the scratch page without a cache), DIRTY (written since the
//     page last went back to flash), ERASED (its content is all erase value,
//     so writing it back is not needed), IN_SCRATCH (without a cache: its
//     content has been copied to the scratch page by a flush in progress).
//   - A flush leaves the dirty bits set until the page is entirely back in
//     flash, so a failed flush keeps the data and can be retried.
//   - Without a cache, written blocks go to the same position in the scratch
//     page. NOR flash cannot be programmed twice between erases, so a second
//     write to a block of the page writes the page back first, and the
//     scratch page is erased again before it is reused.
#include <cstring>

#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>

#include "supervisor/port_heap.h"
#include "supervisor/shared/flash.h"

#define TARVIK_FLASH_AREA_ID 4
#define BLOCK FILESYSTEM_BLOCK_SIZE

#define ROW_VALID 0x01
#define ROW_DIRTY 0x02
#define ROW_ERASED 0x04
#define ROW_IN_SCRATCH 0x08

static const struct flash_area *filesystem_area;
static bool _init_tried;
static uint8_t _erase_value;
static uint32_t _page_size;
static uint32_t _blocks_per_page;
static uint32_t _page_mask;
static uint32_t _scratch_page_address;
static int32_t _current_page_address = -1;
static uint8_t *_row_flags;
static uint8_t **flash_cache_table;
// The scratch page may hold programmed bytes (unknown at start).
static bool _scratch_needs_erase = true;
// A block's worth of room for checks and copies; used under the mutex only.
static uint8_t _block_buf[BLOCK];
K_MUTEX_DEFINE(_mutex);

void supervisor_flash_lock(void) {
    k_mutex_lock(&_mutex, K_FOREVER);
}

void supervisor_flash_unlock(void) {
    k_mutex_unlock(&_mutex);
}

static bool copy_block(uint32_t from, uint32_t to);
static bool all_erased(const uint8_t *p, size_t len);
static bool area_read(uint32_t off, void *dst, size_t len);
static bool area_erase(uint32_t off);

// ---- Recovery after a power cut ---------------------------------------------------------

static uint8_t _other_buf[BLOCK];

// A page whose every block is erased or equal to the scratch page's block at
// the same place. *matched counts the equal blocks that are not erased.
static bool matches_scratch(uint32_t page, uint32_t *matched) {
    *matched = 0;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!area_read(page + i * BLOCK, _block_buf, BLOCK)) {
            return false;
        }
        if (all_erased(_block_buf, BLOCK)) {
            continue;
        }
        if (!area_read(_scratch_page_address + i * BLOCK, _other_buf, BLOCK) ||
            memcmp(_block_buf, _other_buf, BLOCK) != 0) {
            return false;
        }
        (*matched)++;
    }
    return true;
}

// True when block `off` holds a FAT boot sector (the volume's first sector).
static bool is_boot_sector(uint32_t off) {
    return area_read(off, _block_buf, BLOCK) && _block_buf[510] == 0x55 && _block_buf[511] == 0xAA &&
           (_block_buf[0] == 0xEB || _block_buf[0] == 0xE9);
}

// A scratch page that is not erased at start means the power went during a
// write-back: the scratch page holds the page's new content. The page it was
// going to is the one partly written back from it; or, when the cut came
// right after the erase, the volume's first page if that lost its boot
// sector. That page is written back again. A cut before the erase of the
// page leaves its old content, which is kept.
static void recover_page(void) {
    uint32_t count = supervisor_flash_get_block_count();
    bool blank = true;
    for (uint32_t i = 0; i < _blocks_per_page && blank; i++) {
        blank = area_read(_scratch_page_address + i * BLOCK, _block_buf, BLOCK) && all_erased(_block_buf, BLOCK);
    }
    if (blank) {
        _scratch_needs_erase = false;
        return;
    }
    int64_t target = -1;
    for (uint32_t page = 0; page < count * BLOCK && target < 0; page += _page_size) {
        uint32_t matched;
        if (matches_scratch(page, &matched) && matched > 0) {
            target = page;
        }
    }
    if (target < 0 && !is_boot_sector(0) && is_boot_sector(_scratch_page_address)) {
        target = 0;
    }
    if (target >= 0 && area_erase((uint32_t)target)) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            copy_block(_scratch_page_address + i * BLOCK, (uint32_t)target + i * BLOCK);
        }
    }
    _scratch_needs_erase = !area_erase(_scratch_page_address);
}

bool supervisor_flash_init(void) {
    supervisor_flash_lock();
    if (!_init_tried) {
        _init_tried = true;
        const struct flash_area *fa = nullptr;
        int err = flash_area_open(TARVIK_FLASH_AREA_ID, &fa);
        if (err != 0) {
            printk("Unable to open TARVIK flash area: %d\n", err);
        } else if (!fa || fa->fa_size < 2 * BLOCK) {
            printk("no flash found for filesystem\n");
        } else {
            const struct device *dev = flash_area_get_device(fa);
            _erase_value = flash_get_parameters(dev)->erase_value;
            struct flash_pages_info info = {};
            flash_get_page_info_by_offs(dev, fa->fa_off, &info);
            _page_size = info.size < BLOCK ? BLOCK : (uint32_t)info.size;
            _blocks_per_page = _page_size / BLOCK;
            _page_mask = (uint32_t)-(int32_t)_page_size;
            printk("  erase page size %d\n", (int)_page_size);
            printk("  blocks per page %d\n", (int)_blocks_per_page);
            _row_flags = (uint8_t *)port_malloc(_blocks_per_page, false);
            if (!_row_flags) {
                printk("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
            } else {
                memset(_row_flags, 0, _blocks_per_page);
                _scratch_page_address = (uint32_t)(fa->fa_size - BLOCK) & _page_mask;
                _current_page_address = -1;
                filesystem_area = fa;
                recover_page();
            }
        }
    }
    bool ok = filesystem_area != nullptr;
    supervisor_flash_unlock();
    return ok;
}

uint32_t supervisor_flash_get_block_size(void) {
    return BLOCK;
}

uint32_t supervisor_flash_get_block_count(void) {
    return filesystem_area ? _scratch_page_address / BLOCK : 0;
}

// ---- Flash access with the log lines ---------------------------------------------------

static bool area_read(uint32_t off, void *dst, size_t len) {
    int err = flash_area_read(filesystem_area, (off_t)off, dst, len);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", (unsigned)off, (int)len);
        return false;
    }
    return true;
}

static bool area_write(uint32_t off, const void *src, size_t len) {
    int err = flash_area_write(filesystem_area, (off_t)off, src, len);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", (unsigned)off, (int)len);
        return false;
    }
    return true;
}

static bool area_erase(uint32_t off) {
    int err = flash_area_erase(filesystem_area, (off_t)off, _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", (int)off, err);
        return false;
    }
    return true;
}

static bool all_erased(const uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (p[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// True when the block at off is entirely erase value in flash (its first
// word is checked first: most written blocks fail there).
static bool block_erased_in_flash(uint32_t off) {
    if (!area_read(off, _block_buf, 4) || !all_erased(_block_buf, 4)) {
        return false;
    }
    return area_read(off, _block_buf, BLOCK) && all_erased(_block_buf, BLOCK);
}

// ---- The cache ------------------------------------------------------------------------

static void free_cache(void) {
    if (flash_cache_table) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            port_free(flash_cache_table[i]);
        }
        port_free(flash_cache_table);
        flash_cache_table = nullptr;
    }
}

// Makes the RAM cache exist if memory allows; without it the scratch page serves.
static void ensure_cache(void) {
    if (flash_cache_table) {
        return;
    }
    uint8_t **table = (uint8_t **)port_malloc(_blocks_per_page * sizeof(uint8_t *), false);
    if (!table) {
        printk("Unable to allocate ram cache table\n");
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        table[i] = (uint8_t *)port_malloc(BLOCK, false);
        if (!table[i]) {
            printk("Unable to allocate ram cache pages\n");
            for (uint32_t j = 0; j < i; j++) {
                port_free(table[j]);
            }
            port_free(table);
            memset(_row_flags, 0, _blocks_per_page);
            return;
        }
    }
    flash_cache_table = table;
}

static bool page_has_dirty(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

static bool flush_cached_page(uint32_t page) {
    if (!page_has_dirty()) {
        return true;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_VALID)) {
            if (!area_read(page + i * BLOCK, flash_cache_table[i], BLOCK)) {
                return false;
            }
            _row_flags[i] |= ROW_VALID;
            if (all_erased(flash_cache_table[i], BLOCK)) {
                _row_flags[i] |= ROW_ERASED;
            }
        } else if (_row_flags[i] & ROW_DIRTY) {
            _row_flags[i] &= (uint8_t)~ROW_ERASED;
        }
    }
    // The new page goes to the scratch page first: a power cut between the
    // erase and the end of the write-back then loses nothing (recover_page).
    if (_scratch_needs_erase && !area_erase(_scratch_page_address)) {
        return false;
    }
    _scratch_needs_erase = true;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED) &&
            !area_write(_scratch_page_address + i * BLOCK, flash_cache_table[i], BLOCK)) {
            return false;
        }
    }
    if (!area_erase(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED) && !area_write(page + i * BLOCK, flash_cache_table[i], BLOCK)) {
            return false;
        }
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
    // An erased scratch page says that no write-back is under way.
    if (area_erase(_scratch_page_address)) {
        _scratch_needs_erase = false;
    }
    return true;
}

// Copies a block between two places in flash, skipping erased blocks
// (programming all-erase bytes would change nothing).
static bool copy_block(uint32_t from, uint32_t to) {
    if (!area_read(from, _block_buf, BLOCK)) {
        return false;
    }
    return all_erased(_block_buf, BLOCK) || area_write(to, _block_buf, BLOCK);
}

// Without a cache: the written blocks are in the scratch page. Gathers the
// rest of the page there too, erases the page and copies it all back. The
// page is then no longer current, and the scratch page must be erased
// before it takes writes again.
static bool flush_scratch_page(uint32_t page) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & (ROW_DIRTY | ROW_IN_SCRATCH))) {
            if (!copy_block(page + i * BLOCK, _scratch_page_address + i * BLOCK)) {
                return false;
            }
            _row_flags[i] |= ROW_IN_SCRATCH | ROW_VALID;
        }
    }
    if (!area_erase(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!copy_block(_scratch_page_address + i * BLOCK, page + i * BLOCK)) {
            return false;
        }
    }
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
    _scratch_needs_erase = true;
    if (area_erase(_scratch_page_address)) {
        _scratch_needs_erase = false;
    }
    return true;
}

// Writes the current page back if it holds dirty blocks. Caller holds the mutex.
static bool flush_keep_cache(void) {
    if (!filesystem_area || _current_page_address < 0) {
        return true;
    }
    uint32_t page = (uint32_t)_current_page_address;
    return flash_cache_table ? flush_cached_page(page) : flush_scratch_page(page);
}

// Makes page the current one (the previous one written back first).
static bool start_page(uint32_t page) {
    if (!flush_keep_cache()) {
        return false;
    }
    ensure_cache();
    if (!flash_cache_table) {
        if (_scratch_needs_erase) {
            if (!area_erase(_scratch_page_address)) {
                return false;
            }
            _scratch_needs_erase = false;
        }
    }
    _current_page_address = (int32_t)page;
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

bool port_internal_flash_flush(void) {
    supervisor_flash_lock();
    bool ok = flush_keep_cache();
    supervisor_flash_unlock();
    return ok;
}

bool supervisor_flash_release_cache(void) {
    supervisor_flash_lock();
    bool ok = flush_keep_cache();
    if (ok && flash_cache_table) {
        free_cache();
        _current_page_address = -1;
        memset(_row_flags, 0, _blocks_per_page);
    }
    supervisor_flash_unlock();
    return ok;
}

// ---- Blocks ---------------------------------------------------------------------------

static bool read_block(uint8_t *dest, uint32_t b) {
    uint32_t off = b * BLOCK;
    uint32_t page = off & _page_mask;
    uint32_t idx = (off - page) / BLOCK;
    if ((int32_t)page == _current_page_address && (_row_flags[idx] & ROW_VALID)) {
        if (flash_cache_table) {
            memcpy(dest, flash_cache_table[idx], BLOCK);
            return true;
        }
        return area_read(_scratch_page_address + (off - page), dest, BLOCK);
    }
    return area_read(off, dest, BLOCK);
}

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (!filesystem_area) {
        return 1;
    }
    supervisor_flash_lock();
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < num_blocks; i++) {
        uint64_t b = (uint64_t)block + i;
        if (b >= count || !read_block(dest + (size_t)i * BLOCK, (uint32_t)b)) {
            printk("error reading block %04d\n", (int)b);
            supervisor_flash_unlock();
            return 1;
        }
    }
    supervisor_flash_unlock();
    return 0;
}

static bool write_block(const uint8_t *src, uint32_t b) {
    uint32_t off = b * BLOCK;
    uint32_t page = off & _page_mask;
    uint32_t idx = (off - page) / BLOCK;
    if ((int32_t)page != _current_page_address) {
        if (block_erased_in_flash(off)) {
            return area_write(off, src, BLOCK);
        }
        if (!start_page(page)) {
            return false;
        }
    } else if (!flash_cache_table && (_row_flags[idx] & ROW_DIRTY)) {
        // Its place in the scratch page is programmed already.
        if (!flush_keep_cache() || !start_page(page)) {
            return false;
        }
    }
    _row_flags[idx] = ROW_VALID | ROW_DIRTY;
    if (flash_cache_table) {
        memcpy(flash_cache_table[idx], src, BLOCK);
        return true;
    }
    return area_write(_scratch_page_address + (off - page), src, BLOCK);
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (!filesystem_area) {
        return 1;
    }
    supervisor_flash_lock();
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < num_blocks; i++) {
        uint64_t b = (uint64_t)block + i;
        if (b >= count || !write_block(src + (size_t)i * BLOCK, (uint32_t)b)) {
            printk("error writing block %04d\n", (int)b);
            supervisor_flash_unlock();
            return 1;
        }
    }
    supervisor_flash_unlock();
    return 0;
}
