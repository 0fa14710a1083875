// The storage module's work: mounts go through the virtual filesystem;
// remount and erase act on the FAT volume that owns the path.
#include "shared-bindings/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/kelerrno.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/usb/usb.h"

void common_hal_storage_mount(kel_obj_t vfs_obj, const char *path, bool readonly) {
    kel_vfs_mount(vfs_obj, path, readonly);
}

void common_hal_storage_umount_path(const char *path) {
    kel_vfs_umount(kel_obj_new_str(path, strlen(path)));
}

void common_hal_storage_umount_object(kel_obj_t vfs_obj) {
    kel_vfs_umount(vfs_obj);
}

kel_obj_t common_hal_storage_getmount(const char *path) {
    return kel_vfs_getmount(path);
}

void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection) {
    const char *abs = kel_vfs_abspath(path);
    const char *rest;
    fs_user_mount_t *vfs = filesystem_for_path(abs, &rest);
    // Only a mount point (or the root) can be remounted, not a folder in one.
    if (!vfs || (strcmp(abs, "/") != 0 && strcmp(rest, "/") != 0)) {
        kel_raise_OSError(KEL_EINVAL);
    }
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
    blockdev_unlock(vfs);
}

void common_hal_storage_erase_filesystem(bool extended) {
    (void)extended;
    // The host must let go of the drive before it changes under it.
    usb_disconnect();
    kel_hal_delay_ms(1000);
    filesystem_init(false, true);
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    reset_cpu();
}
