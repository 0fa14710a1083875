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
//
// Power cuts. Rewriting a page means erasing it, and a cut between the erase
// and the end of programming would lose every block of the page, flushed or
// not. So the page's new content first goes to the scratch page as a record
// (scratch_record.h) whose header, programmed last, names the page; then the
// page is erased and programmed; then the scratch page is erased. At start a
// record whose CRC holds is put back onto its page; a scratch page without
// one (a cut while the record was written, or while it was erased) is
// erased. The scratch page's state:
//   UNKNOWN  not yet looked at (start, or a read failed while looking);
//   BLANK    erased;
//   USED     may hold programmed bytes (no record, or the cache's blocks);
//   RECORD   holds a record that stands: it must be put onto its page and
//            cleared before any other change to flash.
// Cost of a write-back: the page's blocks that are not erased are programmed
// twice (scratch, page) plus one header program, and two page erases.
#include <cstring>

#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>

#include "supervisor/port_heap.h"
#include "supervisor/shared/flash.h"

#include "scratch_record.h"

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
enum scratch_state_t { SCRATCH_UNKNOWN, SCRATCH_BLANK, SCRATCH_USED, SCRATCH_RECORD };
static uint8_t _scratch_state = SCRATCH_UNKNOWN;
// The block position of the standing record's header.
static uint8_t _record_slot;
// A block's worth of room for checks and copies, and one for a record's
// header; used under the mutex only.
static uint8_t _block_buf[BLOCK];
static uint8_t _hdr_buf[BLOCK];
K_MUTEX_DEFINE(_mutex);

void supervisor_flash_lock(void) {
    k_mutex_lock(&_mutex, K_FOREVER);
}

void supervisor_flash_unlock(void) {
    k_mutex_unlock(&_mutex);
}

static bool settle_scratch(void);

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
                _scratch_state = SCRATCH_UNKNOWN;
                settle_scratch();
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

// ---- The scratch page -------------------------------------------------------------------

static void forget_current_page(void) {
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
}

static uint32_t scratch_block(uint32_t i) {
    return _scratch_page_address + i * BLOCK;
}

// Programs a block unless it is all erase value (that would change nothing).
static bool program_block(uint32_t off, const uint8_t *src) {
    return all_erased(src, BLOCK) || area_write(off, src, BLOCK);
}

// Copies a block between two places in flash, through _block_buf.
static bool copy_block(uint32_t from, uint32_t to) {
    return area_read(from, _block_buf, BLOCK) && program_block(to, _block_buf);
}

// The record CRC of the header in _hdr_buf over the blocks of the page at
// base other than the slot (read through _block_buf). False on a read failure.
static bool record_crc_over(uint32_t base, const scratch_header_t *h, uint32_t *crc) {
    uint32_t c = scratch_header_crc_start(_hdr_buf);
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (i == h->slot) {
            continue;
        }
        if (!area_read(base + i * BLOCK, _block_buf, BLOCK)) {
            return false;
        }
        c = scratch_crc32(c, _block_buf, BLOCK);
    }
    *crc = c;
    return true;
}

// Reads the header at slot into _hdr_buf and checks the whole record.
// 1 a record that stands, 0 none there, -1 a read failed.
static int read_record(uint8_t slot, scratch_header_t *h) {
    if (!area_read(scratch_block(slot), _hdr_buf, BLOCK)) {
        return -1;
    }
    if (!scratch_header_parse(_hdr_buf, _blocks_per_page, slot, _erase_value, h) || h->page % _page_size != 0 ||
        h->page >= _scratch_page_address) {
        return 0;
    }
    uint32_t crc;
    if (!record_crc_over(_scratch_page_address, h, &crc)) {
        return -1;
    }
    return crc == h->record_crc ? 1 : 0;
}

// Erases the scratch page. When that fails, a standing record is retired
// instead (its retired word programmed), so that it can never be put back
// over newer content. True when no record stands afterwards.
static bool scratch_clear(void) {
    if (area_erase(_scratch_page_address)) {
        _scratch_state = SCRATCH_BLANK;
        return true;
    }
    if (_scratch_state == SCRATCH_RECORD) {
        uint8_t retired[4];
        memset(retired, (uint8_t)~_erase_value, sizeof retired);
        if (!area_write(scratch_block(_record_slot) + SCRATCH_RETIRED_OFFSET, retired, sizeof retired)) {
            return false;
        }
    }
    _scratch_state = SCRATCH_USED;
    return true;
}

// Looks at the scratch page for a record left by a cut. False when it could
// not be read (the state stays UNKNOWN).
static bool find_record(void) {
    bool blank = true;
    for (uint32_t i = 0; i < _blocks_per_page && blank; i++) {
        if (!area_read(scratch_block(i), _block_buf, BLOCK)) {
            return false;
        }
        blank = all_erased(_block_buf, BLOCK);
    }
    if (blank) {
        _scratch_state = SCRATCH_BLANK;
        return true;
    }
    for (uint32_t slot = 0; slot < _blocks_per_page; slot++) {
        scratch_header_t h;
        int r = read_record((uint8_t)slot, &h);
        if (r < 0) {
            return false;
        }
        if (r > 0) {
            _scratch_state = SCRATCH_RECORD;
            _record_slot = (uint8_t)slot;
            return true;
        }
    }
    // Half a record, or a record half erased: its page was never touched,
    // or is complete already.
    _scratch_state = SCRATCH_USED;
    scratch_clear();
    return true;
}

// Puts the standing record onto its page (unless the page holds it already)
// and clears the scratch page. A cut on the way leaves the record standing,
// so this is simply done again at the next start.
static bool apply_record(void) {
    scratch_header_t h;
    int r = read_record(_record_slot, &h);
    if (r < 0) {
        return false;
    }
    if (r == 0) {
        _scratch_state = SCRATCH_USED;
        return scratch_clear();
    }
    uint32_t crc;
    if (!record_crc_over(h.page, &h, &crc) || !area_read(h.page + h.slot * BLOCK, _block_buf, BLOCK)) {
        return false;
    }
    bool slot_whole = scratch_crc32(0, _block_buf, BLOCK) == h.slot_crc;
    if (crc != h.record_crc || !slot_whole) {
        // The slot's block: from the header, or (not held there) the page's
        // own if it was programmed whole before the cut; else it stays erased.
        bool have_slot = h.encoding == SCRATCH_ABSENT ? slot_whole : scratch_header_decode(_hdr_buf, _block_buf);
        if (!area_erase(h.page) ||
            (have_slot && !program_block(h.page + h.slot * BLOCK, _block_buf))) {
            return false;
        }
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if (i != h.slot && !copy_block(scratch_block(i), h.page + i * BLOCK)) {
                return false;
            }
        }
    }
    if (!flash_cache_table && (int32_t)h.page == _current_page_address) {
        // Without a cache the record was that page's write-back, which is
        // now done: the scratch page no longer holds its blocks.
        forget_current_page();
    }
    return scratch_clear();
}

// No record stands (one left by a cut or a failed write-back is put back
// first). Needed before any change to flash outside the scratch page.
static bool settle_scratch(void) {
    if (_scratch_state == SCRATCH_UNKNOWN && !find_record()) {
        return false;
    }
    if (_scratch_state == SCRATCH_RECORD) {
        return apply_record();
    }
    return true;
}

// A settled and erased scratch page, ready for a record or the blocks of a
// page without a cache.
static bool prepare_scratch(void) {
    if (!settle_scratch()) {
        return false;
    }
    if (_scratch_state == SCRATCH_USED) {
        if (!area_erase(_scratch_page_address)) {
            return false;
        }
        _scratch_state = SCRATCH_BLANK;
    }
    return true;
}

// Builds the header for page with block as its slot's content in _hdr_buf,
// sealed with the CRC over the other blocks (from the cache, or from the
// scratch page when there is none), and programs it: the record then stands.
static bool commit_record(uint32_t page, uint8_t slot, const uint8_t *block, uint8_t encoding) {
    scratch_header_build(_hdr_buf, page, _blocks_per_page, slot, block, encoding, _erase_value);
    uint32_t crc = scratch_header_crc_start(_hdr_buf);
    if (flash_cache_table) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if (i != slot) {
                crc = scratch_crc32(crc, flash_cache_table[i], BLOCK);
            }
        }
    } else {
        scratch_header_t h;
        h.slot = slot;
        if (!record_crc_over(_scratch_page_address, &h, &crc)) {
            return false;
        }
    }
    scratch_header_seal(_hdr_buf, crc);
    // From the first byte of the header on, the scratch page may hold a
    // record that stands (a failed write can still have programmed it).
    _scratch_state = SCRATCH_RECORD;
    _record_slot = slot;
    return area_write(scratch_block(slot), _hdr_buf, BLOCK);
}

// ---- Writing a page back ----------------------------------------------------------------

static bool page_has_dirty(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// The cached block whose position in the scratch page holds the header: one
// with the shortest form; without any, a dirty block. Its new content is not
// in the record then, so a cut between the page's erase and that block's
// program (the first after the erase) can leave it erased, but never touches
// a block that the write left alone.
static uint8_t choose_cached_slot(uint8_t *encoding) {
    int sparse = -1, dirty = -1;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        uint8_t e = (_row_flags[i] & ROW_ERASED) ? (uint8_t)SCRATCH_FILL : scratch_block_encoding(flash_cache_table[i]);
        if (e == SCRATCH_FILL) {
            *encoding = SCRATCH_FILL;
            return (uint8_t)i;
        }
        if (e == SCRATCH_SPARSE && sparse < 0) {
            sparse = (int)i;
        }
        if ((_row_flags[i] & ROW_DIRTY) && dirty < 0) {
            dirty = (int)i;
        }
    }
    *encoding = sparse >= 0 ? SCRATCH_SPARSE : SCRATCH_ABSENT;
    return (uint8_t)(sparse >= 0 ? sparse : dirty);
}

// Reads the blocks of the page that are not in the cache yet.
static bool fill_cache(uint32_t page) {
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
    return true;
}

// Record in the scratch page, erase the page, program it (the slot first),
// clear the scratch page.
static bool flush_cached_page(uint32_t page) {
    if (!page_has_dirty()) {
        return true;
    }
    if (!fill_cache(page) || !prepare_scratch()) {
        return false;
    }
    uint8_t encoding;
    uint8_t slot = choose_cached_slot(&encoding);
    _scratch_state = SCRATCH_USED;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (i != slot && !(_row_flags[i] & ROW_ERASED) &&
            !area_write(scratch_block(i), flash_cache_table[i], BLOCK)) {
            return false;
        }
    }
    if (!commit_record(page, slot, flash_cache_table[slot], encoding) || !area_erase(page) ||
        !program_block(page + slot * BLOCK, flash_cache_table[slot])) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (i != slot && !(_row_flags[i] & ROW_ERASED) && !area_write(page + i * BLOCK, flash_cache_table[i], BLOCK)) {
            return false;
        }
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
    // The page holds its content now. Should the scratch page resist both
    // erase and retiring, the record stays standing and the next change to
    // flash tries again (settle_scratch) before going ahead.
    scratch_clear();
    return true;
}

// Without a cache, the slot is a block of the page that was not written (its
// place in the scratch page is blank): one with a short form if any, its
// content read into _block_buf. -1 when every block was written.
static int choose_scratch_slot(uint32_t page, uint8_t *encoding, bool *ok) {
    int absent = -1;
    *ok = true;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & (ROW_DIRTY | ROW_IN_SCRATCH)) {
            continue;
        }
        if (!area_read(page + i * BLOCK, _block_buf, BLOCK)) {
            *ok = false;
            return -1;
        }
        uint8_t e = scratch_block_encoding(_block_buf);
        if (e != SCRATCH_ABSENT) {
            *encoding = e;
            return (int)i;
        }
        if (absent < 0) {
            absent = (int)i;
        }
    }
    *encoding = SCRATCH_ABSENT;
    return absent;
}

// Without a cache: the written blocks are in the scratch page. Gathers the
// rest of the page there too, all but the slot, commits the record, erases
// the page and copies it all back. The page is then no longer current. (A
// write never leaves every block of the page in the scratch page, see
// write_block, so there is always a slot.)
static bool flush_scratch_page(uint32_t page) {
    uint8_t encoding = SCRATCH_ABSENT;
    bool commit = true;
    int slot;
    if (_scratch_state == SCRATCH_RECORD) {
        scratch_header_t h;
        int r = read_record(_record_slot, &h);
        if (r < 0 || (r > 0 && !apply_record())) {
            return false;
        }
        if (r > 0) {
            // An earlier try committed its record: putting it back finishes it.
            forget_current_page();
            return true;
        }
        // Its header did not program whole (a failed write), so the page was
        // not erased after it; that place is spent, so this try goes without
        // a record.
        _scratch_state = SCRATCH_USED;
        slot = _record_slot;
        commit = false;
    } else {
        bool ok;
        slot = choose_scratch_slot(page, &encoding, &ok);
        if (!ok) {
            return false;
        }
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if ((int)i != slot && !(_row_flags[i] & (ROW_DIRTY | ROW_IN_SCRATCH))) {
            if (!copy_block(page + i * BLOCK, scratch_block(i))) {
                return false;
            }
            _row_flags[i] |= ROW_IN_SCRATCH | ROW_VALID;
        }
    }
    if (slot >= 0) {
        // The slot's block stays in the page until the erase: it goes into
        // the header, and is read again afterwards (the CRC pass uses the
        // block buffer).
        uint32_t at = page + (uint32_t)slot * BLOCK;
        if (!area_read(at, _block_buf, BLOCK) ||
            (commit && (!commit_record(page, (uint8_t)slot, _block_buf, encoding) ||
                        !area_read(at, _block_buf, BLOCK))) ||
            !area_erase(page) || !program_block(at, _block_buf)) {
            return false;
        }
    } else if (!area_erase(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if ((int)i != slot && !copy_block(scratch_block(i), page + i * BLOCK)) {
            return false;
        }
    }
    forget_current_page();
    scratch_clear();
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
        if (!prepare_scratch()) {
            return false;
        }
        _scratch_state = SCRATCH_USED;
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

// Runs `op` on blocks [block, block + n) of `buf` under the mutex. A block
// beyond the drive, or one that fails, logs `failed` with its number and ends
// the transfer: 0 when every block went, 1 otherwise.
static uint32_t each_block(uint8_t *buf, uint32_t block, uint32_t n, bool (*op)(uint8_t *, uint32_t),
                           const char *failed) {
    if (!filesystem_area) {
        return 1;
    }
    supervisor_flash_lock();
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < n; i++) {
        uint64_t b = (uint64_t)block + i;
        if (b >= count || !op(buf + (size_t)i * BLOCK, (uint32_t)b)) {
            printk(failed, (int)b);
            supervisor_flash_unlock();
            return 1;
        }
    }
    supervisor_flash_unlock();
    return 0;
}

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    return each_block(dest, block, num_blocks, read_block, "error reading block %04d\n");
}

// Without a cache, whether writing block idx of the current page into the
// scratch page must wait for a write-back first: its place there is
// programmed already, or it would leave no blank place for the record's
// header.
static bool scratch_page_full_after(uint32_t idx) {
    if (_row_flags[idx] & ROW_DIRTY) {
        return true;
    }
    uint32_t dirty = 0;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        dirty += (_row_flags[i] & ROW_DIRTY) ? 1 : 0;
    }
    return _blocks_per_page > 1 && dirty + 1 == _blocks_per_page;
}

static bool write_block(const uint8_t *src, uint32_t b) {
    uint32_t off = b * BLOCK;
    uint32_t page = off & _page_mask;
    uint32_t idx = (off - page) / BLOCK;
    if ((int32_t)page != _current_page_address) {
        if (block_erased_in_flash(off)) {
            return settle_scratch() && area_write(off, src, BLOCK);
        }
        if (!start_page(page)) {
            return false;
        }
    } else if (!flash_cache_table && scratch_page_full_after(idx)) {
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

static bool write_block_from(uint8_t *src, uint32_t b) {
    return write_block(src, b);
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    // Written blocks are only read: the buffer is const to the caller.
    return each_block(const_cast<uint8_t *>(src), block, num_blocks, write_block_from,
                      "error writing block %04d\n");
}
