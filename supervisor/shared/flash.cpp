// The volume view of the internal drive: a made-up partition table in
// block 0, the flash blocks after it, the dirty flag and the flush tick.
//
// The dirty flag and the tick enable that goes with it are shared by the
// main thread and the USB thread, so both change only under the flash mutex,
// together with the write or flush they describe.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

#define BLOCK FILESYSTEM_BLOCK_SIZE

static bool filesystem_dirty;

bool supervisor_flash_dirty(void) {
    return filesystem_dirty;
}

uint32_t flash_volume_sector_count(void) {
    return supervisor_flash_get_block_count() + 1;
}

// The partition table: one FAT16 (type 6) partition over every flash block.
static void build_partition_table(uint8_t *dest) {
    memset(dest, 0, BLOCK);
    uint32_t count = supervisor_flash_get_block_count();
    uint8_t *pte = dest + 446;
    uint8_t chs = count ? 0xFF : 0;
    pte[0] = 0;
    pte[1] = pte[2] = pte[3] = chs;
    pte[4] = 6;
    pte[5] = pte[6] = pte[7] = chs;
    uint32_t first = 1;
    memcpy(pte + 8, &first, 4);
    memcpy(pte + 12, &count, 4);
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

int flash_read_blocks(kel_obj_t self, uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    (void)self;
    if (num_blocks == 0) {
        return 0;
    }
    if (block == 0) {
        build_partition_table(dest);
        if (num_blocks == 1) {
            return 0;
        }
        return (int)supervisor_flash_read_blocks(dest + BLOCK, 0, num_blocks - 1);
    }
    return (int)supervisor_flash_read_blocks(dest, block - 1, num_blocks);
}

int flash_write_blocks(kel_obj_t self, const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    (void)self;
    if (block == 0) {
        // The partition table is not stored: a write of it changes nothing,
        // and the blocks after it are written as usual.
        if (num_blocks <= 1) {
            return 0;
        }
        src += BLOCK;
        block = 1;
        num_blocks--;
    }
    supervisor_flash_lock();
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    int ret = (int)supervisor_flash_write_blocks(src, block - 1, num_blocks);
    supervisor_flash_unlock();
    return ret;
}

bool supervisor_flash_flush(void) {
    supervisor_flash_lock();
    bool ok = port_internal_flash_flush();
    if (ok && filesystem_dirty) {
        supervisor_disable_tick();
        filesystem_dirty = false;
    }
    supervisor_flash_unlock();
    return ok;
}

bool flash_ioctl(kel_obj_t self, uint32_t op, uint32_t arg, uint32_t *out) {
    (void)self;
    (void)arg;
    *out = 0;
    switch (op) {
    case KEL_BLOCKDEV_IOCTL_INIT:
        return supervisor_flash_init();
    case KEL_BLOCKDEV_IOCTL_DEINIT:
    case KEL_BLOCKDEV_IOCTL_SYNC:
        return supervisor_flash_flush();
    case KEL_BLOCKDEV_IOCTL_BLOCK_COUNT:
        *out = flash_volume_sector_count();
        return true;
    case KEL_BLOCKDEV_IOCTL_BLOCK_SIZE:
        *out = supervisor_flash_get_block_size();
        return true;
    default:
        return false;
    }
}

static void flash_lock(fs_user_mount_t *vfs, bool take) {
    (void)vfs;
    if (take) {
        supervisor_flash_lock();
    } else {
        supervisor_flash_unlock();
    }
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &kel_type_vfs_fat;
    vfs->blockdev.flags |= BDEV_NATIVE_CALLS | BDEV_HAS_IOCTL;
    vfs->blockdev.block_size = BLOCK;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;
    vfs->blockdev.readblocks[0] = KEL_OBJ_NULL;
    vfs->blockdev.readblocks[1] = KEL_OBJ_FROM_PTR(&vfs->blockdev);
    vfs->blockdev.readblocks[2] = (kel_obj_t)flash_read_blocks;
    vfs->blockdev.writeblocks[0] = KEL_OBJ_NULL;
    vfs->blockdev.writeblocks[1] = KEL_OBJ_FROM_PTR(&vfs->blockdev);
    vfs->blockdev.writeblocks[2] = (kel_obj_t)flash_write_blocks;
    vfs->blockdev.u.ioctl[0] = KEL_OBJ_NULL;
    vfs->blockdev.u.ioctl[1] = KEL_OBJ_FROM_PTR(&vfs->blockdev);
    vfs->blockdev.u.ioctl[2] = (kel_obj_t)flash_ioctl;
    vfs->lock = flash_lock;
    vfs->pending_exc = KEL_OBJ_NULL;
}
