// FAT volumes (the Python VfsFat type) over block devices, and their files.
//
// Design:
//   - A VfsFat object (fs_user_mount_t) holds the FAT library's volume record
//     and a block-device record. The library calls back through
//     disk_read/disk_write/disk_ioctl (vfs_fat_diskio.cpp) with the object as
//     its `drv`; the block device then either calls native functions (the
//     internal flash drive, the SD-card driver) or the Python methods
//     readblocks/writeblocks/ioctl of the object it was made from.
//   - Python methods may raise. An exception must never unwind through the
//     FAT library's frames (it would leave the volume half-updated), so each
//     Python call is made under its own handler; the exception is parked in
//     the object (`pending_exc`), the library sees a disk error, and the
//     VfsFat method re-raises the parked exception once the library returned.
//   - The flag bits decide who may write: Python code or the USB host
//     (filesystem_is_writable_by_python / _by_usb in vfs_fat_diskio.cpp).
//   - Volumes shared with another thread (the internal drive, which the USB
//     host reaches from the USB stack's thread) carry a lock hook; every FAT
//     call made on behalf of Python holds it, so the other thread's writes
//     and window updates never land in the middle of one.
//   - File objects hold a reference to their volume object, so an open file
//     keeps its volume alive against the collector (the FAT library's FIL
//     only points into the volume's interior).
//   - The library allows one writer per file (readers are free) and refuses
//     to remove or rename a file open for writing. A writer nobody refers to
//     any more still holds its file until the collector finalises it, so an
//     open, remove or rename that meets such a file runs a collection and
//     tries once more (kel_vfs_fat_collect_if_locked).
//   - A finaliser may run in the middle of a FAT call on the same volume (a
//     Python block device allocates, the allocation collects). The library
//     is not re-entrant, so such a file is let go without writing
//     (f_forget); lock_count tells that a call is under way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/fatfs/ff.h"
#include "py/obj.h"

// Block-device flag bits.
#define BDEV_NATIVE_CALLS 0x01     // read/write/ioctl are native functions
#define BDEV_PY_OBJECT 0x02        // made from Python (VfsFat(...))
#define BDEV_HAS_IOCTL 0x04        // the device has ioctl (or is native)
#define BDEV_UNFORMATTED 0x08      // no FAT filesystem when the object was made
#define BDEV_HOST_MAY_WRITE 0x10   // the USB host may write the volume
#define BDEV_GUARD_CONCURRENT 0x20 // Python and the host may not both write
#define BDEV_HOST_LOCKED 0x40      // the USB host holds the volume
#define BDEV_BYPASS_GUARD 0x80     // ignore the protection (the supervisor's own writes)

// Block-device operations.
#define KEL_BLOCKDEV_IOCTL_INIT 1
#define KEL_BLOCKDEV_IOCTL_DEINIT 2
#define KEL_BLOCKDEV_IOCTL_SYNC 3
#define KEL_BLOCKDEV_IOCTL_BLOCK_COUNT 4
#define KEL_BLOCKDEV_IOCTL_BLOCK_SIZE 5

// Native block-device functions (for BDEV_NATIVE_CALLS): 0 on success, a
// non-zero (negative errno or 1) on failure. ioctl returns true on success
// with the value in *out.
typedef int (*kel_vfs_native_read_t)(kel_obj_t self, uint8_t *dest, uint32_t block, uint32_t n);
typedef int (*kel_vfs_native_write_t)(kel_obj_t self, const uint8_t *src, uint32_t block, uint32_t n);
typedef bool (*kel_vfs_native_ioctl_t)(kel_obj_t self, uint32_t op, uint32_t arg, uint32_t *out);

// Each call frame is (method, self, room for the arguments); for a native
// device (unused, self, function pointer).
typedef struct kel_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    kel_obj_t readblocks[5];
    kel_obj_t writeblocks[5];
    union {
        kel_obj_t ioctl[4];
        struct {
            kel_obj_t sync[2];
            kel_obj_t count[2];
        } old;
    } u;
} kel_vfs_blockdev_t;

struct fs_user_mount_t;
// Takes (true) or releases (false) the volume's lock; recursive.
typedef void (*kel_vfs_lock_fun_t)(fs_user_mount_t *vfs, bool take);

typedef struct fs_user_mount_t {
    kel_obj_base_t base;
    kel_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count;        // FAT calls under way (kel_vfs_fat_lock depth)
    kel_vfs_lock_fun_t lock;  // null: the volume is used by one thread only
    kel_obj_t pending_exc;    // an exception a Python block-device call raised, or null
} fs_user_mount_t;

extern const kel_obj_type_t kel_type_vfs_fat;
extern const kel_obj_type_t kel_type_vfs_fat_fileio;
extern const kel_obj_type_t kel_type_vfs_fat_textio;

// ---- Block devices (vfs_blockdev.cpp) -------------------------------------------------

// Sets up bdev for the Python object bdev->readblocks[1]: looks up its
// methods (readblocks required: AttributeError without it).
void kel_vfs_blockdev_init(kel_vfs_blockdev_t *bdev, kel_obj_t bdev_obj);
// 0 on success or a negative errno. A Python exception is parked in
// *pending (and -EIO returned) instead of propagating.
int kel_vfs_blockdev_read(kel_vfs_blockdev_t *bdev, uint32_t block, uint32_t n, uint8_t *buf,
                          kel_obj_t *pending);
int kel_vfs_blockdev_write(kel_vfs_blockdev_t *bdev, uint32_t block, uint32_t n, const uint8_t *buf,
                           kel_obj_t *pending);
// The device's answer (None when it has none), or NULL when it raised (the
// exception parked in *pending).
kel_obj_t kel_vfs_blockdev_ioctl(kel_vfs_blockdev_t *bdev, uint32_t op, uint32_t arg, kel_obj_t *pending);

// ---- Access rules (vfs_fat_diskio.cpp) ------------------------------------------------

bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);
// Python may write the volume, and its device has a write operation (a
// Python device without writeblocks is read-only).
bool kel_vfs_fat_python_may_write(const fs_user_mount_t *vfs);

// ---- Used by the VfsFat methods and the drive -----------------------------------------

// OSError errno for a FAT result.
int fresult_to_errno(FRESULT res);
// Re-raises an exception parked by a Python block-device call, else raises
// OSError for res when it is not FR_OK.
void kel_vfs_fat_check(fs_user_mount_t *vfs, FRESULT res);
// Raises OSError(EBUSY) when a FAT call on the volume is already under way
// (Python code of its block device using the volume itself).
void kel_vfs_fat_lock(fs_user_mount_t *vfs);
void kel_vfs_fat_unlock(fs_user_mount_t *vfs);
// A file or directory left open stands in the way (res is FR_LOCKED or
// FR_TOO_MANY_OPEN_FILES from an open, remove or rename): runs a collection,
// whose finalisers close the unreferenced ones, and returns true so that the
// caller tries once more. False (nothing done) for any other result, or when
// no collection can run now.
bool kel_vfs_fat_collect_if_locked(fs_user_mount_t *vfs, FRESULT res);

// Formats the volume as FAT (FM_FAT, or FM_FAT32 when FAT cannot hold it),
// single partition unless the volume names one.
FRESULT kel_vfs_fat_mkfs(fs_user_mount_t *vfs);

// ---- Files (vfs_fat_file.cpp) -----------------------------------------------------------

typedef struct pyb_file_obj_t {
    kel_obj_base_t base;
    kel_obj_t vfs;  // the volume object: keeps it alive while the file is
    bool append;    // opened with "a": every write goes to the end
    FIL fp;
} pyb_file_obj_t;

// VfsFat.open(path, mode): path relative to the volume.
kel_obj_t kel_vfs_fat_file_open(fs_user_mount_t *vfs, kel_obj_t path, kel_obj_t mode);
