// The os module's seam: the filesystem operations (shared-module/os, over
// the virtual filesystem) and the board's own answers (the port's
// common-hal/os: the random source and the system names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Paths are NUL-terminated UTF-8; every operation makes them absolute.
const char *common_hal_os_path_abspath(const char *path);
void common_hal_os_chdir(const char *path);
kel_obj_t common_hal_os_getcwd(void);
kel_obj_t common_hal_os_getenv(const char *key, kel_obj_t default_);
kel_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
kel_obj_t common_hal_os_stat(const char *path);
kel_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, kel_obj_t times);
void common_hal_os_sync(void);

// Fills buffer from the board's cryptographic random source; false when it fails.
bool common_hal_os_urandom(uint8_t *buffer, uint32_t length);
