// The FAT library's disk callbacks, routed by `drv` (a VfsFat object) to its
// block device; the write-access rules; FAT results as OSError numbers.
//
// The callbacks never raise: a Python block device that raises has its
// exception parked on the volume (see vfs_blockdev.cpp) and the library
// sees a disk error. kel_vfs_fat_check raises it afterwards.
#include <cerrno>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "py/gc.h"
#include "py/kelerrno.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"

static fs_user_mount_t *vol(void *drv) { return static_cast<fs_user_mount_t *>(drv); }

// ---- Access rules ---------------------------------------------------------------------

bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & BDEV_BYPASS_GUARD) || (f & (BDEV_HOST_MAY_WRITE | BDEV_GUARD_CONCURRENT)) !=
                                          (BDEV_HOST_MAY_WRITE | BDEV_GUARD_CONCURRENT);
}

bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & BDEV_BYPASS_GUARD) || !(f & BDEV_GUARD_CONCURRENT) || (f & BDEV_HOST_MAY_WRITE);
}

// ---- Device answers ---------------------------------------------------------------------

// Asks the device; true with *value when it answered an integer, false for
// None (or anything that is not a non-negative integer, or a raise).
static bool ioctl_value(fs_user_mount_t *vfs, uint32_t op, uint32_t arg, uint32_t *value, bool *answered) {
    kel_vfs_blockdev_t *bdev = &vfs->blockdev;
    *answered = false;
    if (bdev->flags & BDEV_NATIVE_CALLS) {
        kel_vfs_native_ioctl_t f = (kel_vfs_native_ioctl_t)bdev->u.ioctl[2];
        if (!f(bdev->u.ioctl[1], op, arg, value)) {
            return false;
        }
        *answered = true;
        return true;
    }
    kel_obj_t ret = kel_vfs_blockdev_ioctl(bdev, op, arg, &vfs->pending_exc);
    if (ret == KEL_OBJ_NULL || ret == kel_const_none) {
        return false;
    }
    *answered = true;
    kel_int_t v;
    if (kel_obj_is_small_int(ret)) {
        v = kel_obj_small_int_value(ret);
    } else if (ret == kel_const_false || ret == kel_const_true) {
        v = ret == kel_const_true;
    } else {
        return false;
    }
    if (v < 0) {
        return false;
    }
    *value = (uint32_t)v;
    return true;
}

bool kel_vfs_fat_python_may_write(const fs_user_mount_t *vfs) {
    const kel_vfs_blockdev_t *bdev = &vfs->blockdev;
    bool has_write = (bdev->flags & BDEV_NATIVE_CALLS) ? bdev->writeblocks[2] != KEL_OBJ_NULL
                                                       : bdev->writeblocks[0] != KEL_OBJ_NULL;
    return has_write && filesystem_is_writable_by_python(vfs);
}

// A volume Python may not write (or whose device cannot) is write-protected
// for the library, which then refuses every change up front.
static DSTATUS protect_status(fs_user_mount_t *vfs) {
    return kel_vfs_fat_python_may_write(vfs) ? 0 : STA_PROTECT;
}

DSTATUS disk_initialize(void *drv) {
    fs_user_mount_t *vfs = vol(drv);
    if (!vfs) {
        return STA_NOINIT;
    }
    if (vfs->blockdev.flags & BDEV_HAS_IOCTL) {
        uint32_t v = 0;
        bool answered;
        bool ok = ioctl_value(vfs, KEL_BLOCKDEV_IOCTL_INIT, 0, &v, &answered);
        // Native devices report success through their result; a Python
        // device answers None or 0 when it is ready.
        if (vfs->blockdev.flags & BDEV_NATIVE_CALLS) {
            if (!ok) {
                return STA_NOINIT;
            }
        } else if (vfs->pending_exc != KEL_OBJ_NULL || (answered && !(ok && v == 0))) {
            return STA_NOINIT;
        }
    }
    return protect_status(vfs);
}

DSTATUS disk_status(void *drv) {
    fs_user_mount_t *vfs = vol(drv);
    if (!vfs) {
        return STA_NOINIT;
    }
    return protect_status(vfs);
}

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = vol(drv);
    if (!vfs) {
        return RES_PARERR;
    }
    int ret = kel_vfs_blockdev_read(&vfs->blockdev, sector, count, buff, &vfs->pending_exc);
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = vol(drv);
    if (!vfs) {
        return RES_PARERR;
    }
    int ret = kel_vfs_blockdev_write(&vfs->blockdev, sector, count, buff, &vfs->pending_exc);
    if (ret == -EROFS) {
        return RES_WRPRT;
    }
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    fs_user_mount_t *vfs = vol(drv);
    if (!vfs) {
        return RES_PARERR;
    }
    uint32_t v = 0;
    bool answered;
    switch (cmd) {
    case CTRL_SYNC:
        ioctl_value(vfs, KEL_BLOCKDEV_IOCTL_SYNC, 0, &v, &answered);
        // A native device reports a failed flush; a Python one by raising.
        if (((vfs->blockdev.flags & BDEV_NATIVE_CALLS) && !answered) || vfs->pending_exc != KEL_OBJ_NULL) {
            return RES_ERROR;
        }
        return RES_OK;
    case GET_SECTOR_COUNT:
        // No count (None, a raise, a negative number) is an error: the
        // library must not guess the size of the volume.
        if (!ioctl_value(vfs, KEL_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &v, &answered) || v == 0) {
            return RES_ERROR;
        }
        *(LBA_t *)buff = v;
        return RES_OK;
    case GET_SECTOR_SIZE:
        // None means 512. Any other answer (another size, or not a size at
        // all) is passed on as a size the library refuses: it would not fit
        // the window. An error result would read as "no answer", that is 512.
        if (!ioctl_value(vfs, KEL_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &v, &answered)) {
            if (vfs->pending_exc != KEL_OBJ_NULL) {
                return RES_ERROR; // the exception is raised once the library returns
            }
            v = answered ? 0 : FF_SECTOR_SIZE;
        }
        *(WORD *)buff = (WORD)(v <= 0xFFFF ? v : 0);
        if (v == FF_SECTOR_SIZE) {
            vfs->blockdev.block_size = v;
        }
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD *)buff = 1;
        return RES_OK;
    case IOCTL_INIT:
        *(DSTATUS *)buff = disk_initialize(drv);
        return RES_OK;
    case IOCTL_STATUS:
        *(DSTATUS *)buff = disk_status(drv);
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

// Every file gets the same time stamp (2016-09-01 16:43:34): the board has
// no clock that survives a reset.
DWORD get_fattime(void) {
    return 0x49218571u;
}

DWORD make_volid(void) {
    DWORD id = 0;
    if (!common_hal_os_urandom((uint8_t *)&id, sizeof id)) {
        id = 0x54564B31u; // no random source: a fixed serial
    }
    return id;
}

// ---- Results and errors -------------------------------------------------------------------

int fresult_to_errno(FRESULT res) {
    static const uint8_t table[] = {
        0,          // FR_OK
        KEL_EIO,    // FR_DISK_ERR
        KEL_EIO,    // FR_INT_ERR
        16,         // FR_NOT_READY: EBUSY
        KEL_ENOENT, // FR_NO_FILE
        KEL_ENOENT, // FR_NO_PATH
        KEL_EINVAL, // FR_INVALID_NAME
        KEL_EACCES, // FR_DENIED
        KEL_EEXIST, // FR_EXIST
        KEL_EINVAL, // FR_INVALID_OBJECT
        KEL_EROFS,  // FR_WRITE_PROTECTED
        KEL_ENODEV, // FR_INVALID_DRIVE
        KEL_ENODEV, // FR_NOT_ENABLED
        KEL_ENODEV, // FR_NO_FILESYSTEM
        KEL_EIO,    // FR_MKFS_ABORTED
        KEL_EIO,    // FR_TIMEOUT
        KEL_EIO,    // FR_LOCKED
        KEL_ENOMEM, // FR_NOT_ENOUGH_CORE
        24,         // FR_TOO_MANY_OPEN_FILES: EMFILE
        KEL_EINVAL, // FR_INVALID_PARAMETER
    };
    return (unsigned)res < sizeof table ? table[res] : KEL_EIO;
}

void kel_vfs_fat_check(fs_user_mount_t *vfs, FRESULT res) {
    if (vfs->pending_exc != KEL_OBJ_NULL) {
        kel_obj_t exc = vfs->pending_exc;
        vfs->pending_exc = KEL_OBJ_NULL;
        nlr_jump((void *)exc);
    }
    if (res != FR_OK) {
        kel_raise_OSError(fresult_to_errno(res));
    }
}

void kel_vfs_fat_lock(fs_user_mount_t *vfs) {
    // The library is not re-entrant: Python code that runs inside a FAT call
    // (a block device's own methods) may not use the same volume.
    if (vfs->lock_count != 0) {
        kel_raise_OSError(16); // EBUSY
    }
    vfs->pending_exc = KEL_OBJ_NULL;
    if (vfs->lock) {
        vfs->lock(vfs, true);
    }
    vfs->lock_count++;
}

void kel_vfs_fat_unlock(fs_user_mount_t *vfs) {
    vfs->lock_count--;
    if (vfs->lock) {
        vfs->lock(vfs, false);
    }
}

bool kel_vfs_fat_collect_if_locked(fs_user_mount_t *vfs, FRESULT res) {
    if ((res != FR_LOCKED && res != FR_TOO_MANY_OPEN_FILES) || vfs->pending_exc != KEL_OBJ_NULL
        || vfs->lock_count != 0 || !gc_alloc_possible()) {
        return false;
    }
    gc_collect();
    return true;
}

FRESULT kel_vfs_fat_mkfs(fs_user_mount_t *vfs) {
    uint8_t work[FF_SECTOR_SIZE];
    MKFS_PARM opt = {};
    opt.fmt = (BYTE)(FM_FAT | (vfs->fatfs.part ? 0 : FM_SFD));
    FRESULT res = f_mkfs(&vfs->fatfs, &opt, work, sizeof work);
    if (res == FR_MKFS_ABORTED) {
        opt.fmt = (BYTE)(FM_FAT32 | (vfs->fatfs.part ? 0 : FM_SFD));
        res = f_mkfs(&vfs->fatfs, &opt, work, sizeof work);
    }
    return res;
}
