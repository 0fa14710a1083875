// The os module's filesystem operations: paths made absolute and routed
// through the mount table (extmod/vfs.cpp does the routing).
#include "shared-bindings/os/__init__.h"

#include "extmod/vfs.h"

// Forwards the os module's path and filesystem calls to the VFS layer, passing the arguments on as
// they came and handing back whatever result there is. No state is kept and no error is handled
// here, so path resolution, the current directory and failures are all matters for the kel_vfs
// functions.
const char *common_hal_os_path_abspath(const char *path) {
    return kel_vfs_abspath(path);
}

void common_hal_os_chdir(const char *path) {
    kel_vfs_chdir(path);
}

kel_obj_t common_hal_os_getcwd(void) {
    return kel_vfs_getcwd();
}

kel_obj_t common_hal_os_listdir(const char *path) {
    return kel_vfs_listdir(path, false);
}

void common_hal_os_mkdir(const char *path) {
    kel_vfs_mkdir(path);
}

void common_hal_os_remove(const char *path) {
    kel_vfs_remove(path);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    kel_vfs_rename(old_path, new_path);
}

void common_hal_os_rmdir(const char *path) {
    kel_vfs_rmdir(path);
}

kel_obj_t common_hal_os_stat(const char *path) {
    return kel_vfs_stat(path);
}

kel_obj_t common_hal_os_statvfs(const char *path) {
    return kel_vfs_statvfs(path);
}

void common_hal_os_utime(const char *path, kel_obj_t times) {
    kel_vfs_utime(path, times);
}

void common_hal_os_sync(void) {
    kel_vfs_sync();
}
