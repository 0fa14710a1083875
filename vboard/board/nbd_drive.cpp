// The NBD export over the board's mass-storage unit (see nbd.h): byte
// ranges become whole-sector USB requests. A range that starts or ends
// inside a sector is served by reading that sector first (read-modify-write)
// so that any offset and length work, as they do on a disk image. Transfers
// are cut into requests of at most 64 KiB, the size of a USB host's
// transfers, so the board's USB thread never holds the flash for long.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zephyr/storage/disk_access.h>

#include "vboard/board/nbd.h"

#define SECTOR 512u
#define CHUNK_SECTORS 128u
#define OPEN_WAIT_MS 5000
#define OPEN_POLL_MS 10

namespace {

int run(vb_usb_op_t op, uint32_t lba, uint32_t count, uint8_t *data, vb_usb_request_t *out) {
    vb_usb_request_t req = {};
    req.op = op;
    req.lba = lba;
    req.count = count;
    req.data = data;
    int r = nbd_usb_run(&req);
    if (out) {
        *out = req;
    }
    return r;
}

// A refused write is EPERM when the unit says it is write-protected.
int write_error(int r) {
    if (r == -ENODEV) {
        return NBD_ESHUTDOWN;
    }
    vb_usb_request_t info;
    if (run(VB_USB_INFO, 0, 0, nullptr, &info) == 0 && (info.status & DISK_STATUS_WR_PROTECT)) {
        return NBD_EPERM;
    }
    return NBD_EIO;
}

int read_error(int r) { return r == -ENODEV ? NBD_ESHUTDOWN : NBD_EIO; }

// Whole sectors, in chunks; 0 or an NBD error number.
int transfer(vb_usb_op_t op, uint32_t lba, uint32_t count, uint8_t *data) {
    while (count > 0) {
        uint32_t n = count < CHUNK_SECTORS ? count : CHUNK_SECTORS;
        int r = run(op, lba, n, data, nullptr);
        if (r != 0) {
            return op == VB_USB_WRITE ? write_error(r) : read_error(r);
        }
        lba += n;
        count -= n;
        data += (size_t)n * SECTOR;
    }
    return 0;
}

// The sectors [*first, *first + *count) that cover the byte range.
void cover(uint64_t offset, uint32_t len, uint32_t *first, uint32_t *count) {
    uint64_t end = offset + len;
    *first = (uint32_t)(offset / SECTOR);
    *count = (uint32_t)((end + SECTOR - 1) / SECTOR - offset / SECTOR);
}

bool aligned(uint64_t offset, uint32_t len) { return offset % SECTOR == 0 && len % SECTOR == 0; }

} // namespace

int nbd_drive_open(nbd_drive_info_t *out, const char **why) {
    vb_usb_request_t info;
    int r = run(VB_USB_INFO, 0, 0, nullptr, &info);
    for (int waited = 0; r == -ENODEV && waited < OPEN_WAIT_MS; waited += OPEN_POLL_MS) {
        nbd_nap_ms(OPEN_POLL_MS);
        r = run(VB_USB_INFO, 0, 0, nullptr, &info);
    }
    if (r == -ENODEV) {
        *why = "the board's USB device is not attached (no cable, or USB not started)";
        return NBD_ESHUTDOWN;
    }
    if (r != 0 || (info.status & DISK_STATUS_NOMEDIA) || info.sector_size != SECTOR) {
        *why = "the board's drive has no medium";
        return NBD_EIO;
    }
    out->size = (uint64_t)info.sectors * SECTOR;
    out->read_only = (info.status & DISK_STATUS_WR_PROTECT) != 0;
    return 0;
}

int nbd_drive_read(uint64_t offset, uint32_t len, uint8_t *dst) {
    uint32_t first, count;
    cover(offset, len, &first, &count);
    if (aligned(offset, len)) {
        return transfer(VB_USB_READ, first, count, dst);
    }
    uint8_t *buf = (uint8_t *)malloc((size_t)count * SECTOR);
    if (!buf) {
        return NBD_ENOMEM;
    }
    int r = transfer(VB_USB_READ, first, count, buf);
    if (r == 0) {
        memcpy(dst, buf + offset % SECTOR, len);
    }
    free(buf);
    return r;
}

int nbd_drive_write(uint64_t offset, uint32_t len, const uint8_t *src) {
    uint32_t first, count;
    cover(offset, len, &first, &count);
    if (aligned(offset, len)) {
        return transfer(VB_USB_WRITE, first, count, const_cast<uint8_t *>(src));
    }
    uint8_t *buf = (uint8_t *)malloc((size_t)count * SECTOR);
    if (!buf) {
        return NBD_ENOMEM;
    }
    int r = 0;
    if (offset % SECTOR != 0) {
        r = transfer(VB_USB_READ, first, 1, buf);
    }
    uint8_t *last = buf + (size_t)(count - 1) * SECTOR;
    if (r == 0 && (offset + len) % SECTOR != 0 && (count > 1 || offset % SECTOR == 0)) {
        r = transfer(VB_USB_READ, first + count - 1, 1, last);
    }
    if (r == 0) {
        memcpy(buf + offset % SECTOR, src, len);
        r = transfer(VB_USB_WRITE, first, count, buf);
    }
    free(buf);
    return r;
}

// Plain writes of zeroes: the first piece ends on a sector boundary, so
// every later one is whole sectors.
int nbd_drive_zero(uint64_t offset, uint32_t len) {
    static const uint8_t zeroes[CHUNK_SECTORS * SECTOR] = {};
    while (len > 0) {
        uint32_t room = (uint32_t)sizeof zeroes - (uint32_t)(offset % SECTOR);
        uint32_t n = len < room ? len : room;
        int r = nbd_drive_write(offset, n, zeroes);
        if (r != 0) {
            return r;
        }
        offset += n;
        len -= n;
    }
    return 0;
}

int nbd_drive_flush(void) {
    int r = run(VB_USB_SYNC, 0, 0, nullptr, nullptr);
    return r == 0 ? 0 : read_error(r);
}
