// The storage module's seam: mounting filesystems, and the internal drive's
// write access and reformatting (shared-module/storage).
#pragma once

#include "py/obj.h"

void common_hal_storage_mount(kel_obj_t vfs_obj, const char *path, bool readonly);
void common_hal_storage_umount_path(const char *path);
void common_hal_storage_umount_object(kel_obj_t vfs_obj);
kel_obj_t common_hal_storage_getmount(const char *path);
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
