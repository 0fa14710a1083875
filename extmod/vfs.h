// The virtual filesystem: one directory tree over mounted filesystems.
//
// Design:
//   - The mount table is a singly linked list of kel_vfs_mount_t records
//     hanging off the interpreter state (vfs_mount_table). New mounts go at
//     the head, so the internal drive's static "/" record, installed first
//     at start-up, stays last; lookups walk from the head, and the first
//     mount whose path prefixes the looked-up path wins.
//   - The current directory is a path string (cwd_path, on the heap; null
//     means "/") plus the mount that holds it (vfs_cur). A relative path is
//     handed to the current mount whole: each FAT volume keeps its own
//     current directory, which chdir keeps in step.
//   - Lookups answer a mount, the *root result* (the path is "/" or empty:
//     the tree's root itself, above every mount) or the *no-mount result*
//     (nothing covers the path). Operations on the root result fail with
//     EPERM, on the no-mount result with ENODEV.
//   - Mount records made from Python live on the garbage-collected heap and
//     die with the interpreter; the supervisor unmounts them at teardown
//     (kel_vfs_umount). The internal drive's record is static.
//   - Filesystem objects are reached through their Python methods
//     (kel_vfs_proxy_call), so any object with the VfsFat method names could
//     be mounted; VfsFat itself is also answered directly where speed
//     matters (import stat, open).
#pragma once

#include <cstddef>

#include "py/obj.h"

struct kel_vfs_mount_t {
    const char *str; // absolute mount path, NUL-terminated ("/" for the root filesystem)
    size_t len;      // strlen(str); 0 while the record is not installed
    kel_obj_t obj;   // the filesystem object
    kel_vfs_mount_t *next;
};

// Lookup results that are not mounts.
#define KEL_VFS_ROOT ((kel_vfs_mount_t *)0)
#define KEL_VFS_NONE ((kel_vfs_mount_t *)1)

// The mount that owns path, KEL_VFS_ROOT or KEL_VFS_NONE. *path_out gets the
// rest of the path below the mount (always starting with "/" for absolute
// paths; the whole relative path when the current mount takes it), and the
// path itself for the two other results.
kel_vfs_mount_t *kel_vfs_lookup_path(const char *path, const char **path_out);

// kel_vfs_import_stat (declared with the importer, py/builtin.h) and the
// source reader kel_reader_new_file (py/reader.h) are in vfs_reader.cpp.

// Calls method meth_name of the mount's filesystem object with n_args
// arguments (args[0..n_args-1]); the path argument, when there is one, is
// args[0] already made relative to the mount.
kel_obj_t kel_vfs_proxy_call(kel_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const kel_obj_t *args);

// open(file, mode='r', buffering=-1, encoding=None): the built-in open and io.open.
// The function object is kel_builtin_open_obj (py/builtin.h).
kel_obj_t kel_vfs_open(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args);

// Unmounts by mount-path string (exact match of the absolute path) or by
// filesystem object. Raises OSError(EINVAL) when nothing matches.
void kel_vfs_umount(kel_obj_t mnt_in);
// Unmounts every mount whose record lies on the garbage-collected heap, puts
// back the record outside the heap (the internal drive's) if Python unmounted
// it, then points vfs_cur at the last record (the supervisor's teardown).
void kel_vfs_umount_heap_mounts(void);

// The text of a path argument named `name`: a str (TypeError otherwise)
// without NUL bytes (ValueError: a NUL would cut the path short and name
// another file).
const char *kel_vfs_path_arg(kel_obj_t path, qstr name);
// The same for a path that may also be bytes (VfsFat.ilistdir).
const char *kel_vfs_path_arg_or_bytes(kel_obj_t path, qstr name);

// The absolute form of path (see os.path rules in vfs.cpp), a new
// NUL-terminated string on the heap, allocated without triggering a
// collection.
const char *kel_vfs_abspath(const char *path);

// ---- The path-level operations behind os and storage -------------------------------

void kel_vfs_chdir(const char *path);
kel_obj_t kel_vfs_getcwd(void);
kel_obj_t kel_vfs_listdir(const char *path, bool as_bytes);
// An iterator of (name, type, inode, size) tuples for the path.
kel_obj_t kel_vfs_ilistdir(const char *path, bool as_bytes);
void kel_vfs_mkdir(const char *path);
void kel_vfs_remove(const char *path);
void kel_vfs_rmdir(const char *path);
void kel_vfs_rename(const char *old_path, const char *new_path);
kel_obj_t kel_vfs_stat(const char *path);
kel_obj_t kel_vfs_statvfs(const char *path);
void kel_vfs_utime(const char *path, kel_obj_t times);
// Flushes every mounted filesystem's block device.
void kel_vfs_sync(void);

// storage.mount / umount / getmount.
void kel_vfs_mount(kel_obj_t vfs_obj, const char *path, bool readonly);
kel_obj_t kel_vfs_getmount(const char *path);
