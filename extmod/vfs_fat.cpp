// The VfsFat type: a FAT volume over a block device, and its methods.
//
// Every FAT call runs between kel_vfs_fat_lock and kel_vfs_fat_unlock (the
// internal drive shares its volume with the USB thread), and is followed by
// kel_vfs_fat_check, which re-raises what a Python block device raised or
// turns the result into OSError. Nothing raises while the lock is held.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "py/gc.h"
#include "py/kelerrno.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"

// Same number as Linux's ENOTDIR. It is raised here when a directory was wanted and a file was
// found.
#define KEL_ENOTDIR 20

// Casts without a type check, so the object must already be known to be a VfsFat: a method's self,
// a fresh vfs_fat_make_new result or an iterator's vfs field.
static fs_user_mount_t *self_vfs(kel_obj_t self_in) {
    return (fs_user_mount_t *)KEL_OBJ_TO_PTR(self_in);
}

// Raises, so it has to run before kel_vfs_fat_lock is taken. The writing methods call it ahead of
// their first FAT call.
static void require_writable(fs_user_mount_t *vfs) {
    if (!kel_vfs_fat_python_may_write(vfs)) {
        kel_raise_OSError(KEL_EROFS);
    }
}

// ---- Construction and formatting ------------------------------------------------------

static kel_obj_t vfs_fat_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const kel_obj_t *args) {
    // Exactly one positional argument, the block device, and no keywords.
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 1, false));
    fs_user_mount_t *vfs = (fs_user_mount_t *)kel_obj_malloc_helper(sizeof(fs_user_mount_t), type);
    // Assigned outright before kel_vfs_blockdev_init, which ORs BDEV_HAS_IOCTL into the same
    // field. In the other order the assignment would wipe that bit.
    vfs->blockdev.flags = BDEV_PY_OBJECT;
    vfs->blockdev.block_size = FF_SECTOR_SIZE;
    // The back pointer by which the library's disk layer finds this object again. disk_ioctl below
    // is handed the same pointer directly.
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 0;
    vfs->blockdev.readblocks[1] = args[0];
    // Looks up the device's methods and may raise, for example when readblocks is missing, or when
    // ioctl and count both are. It therefore runs before the lock is taken.
    kel_vfs_blockdev_init(&vfs->blockdev, args[0]);
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_mount(&vfs->fatfs);
    // The library would trust a boot sector on a device of unknown size; a
    // device that cannot say how many blocks it has is refused instead.
    LBA_t count = 0;
    // Asked for an unformatted device too, since that one is kept as well. Other mount results
    // skip the question, so the first error is the one reported.
    if ((res == FR_OK || res == FR_NO_FILESYSTEM) && disk_ioctl(vfs, GET_SECTOR_COUNT, &count) != RES_OK) {
        res = FR_DISK_ERR;
    }
    kel_vfs_fat_unlock(vfs);
    // A device without a filesystem still gives a usable object, flagged so that mount() can
    // format it later. If a Python device raised during the attempt, the other branch re-raises
    // that exception instead of taking the device for a blank one.
    if (res == FR_NO_FILESYSTEM && vfs->pending_exc == KEL_OBJ_NULL) {
        vfs->blockdev.flags |= BDEV_UNFORMATTED;
    } else {
        kel_vfs_fat_check(vfs, res);
    }
    return KEL_OBJ_FROM_PTR(vfs);
}

// Formats whatever the volume holds, without asking. It raises on failure, so code after a call to
// it runs only when formatting worked.
static void vfs_mkfs_now(fs_user_mount_t *vfs) {
    kel_vfs_fat_lock(vfs);
    FRESULT res = kel_vfs_fat_mkfs(vfs);
    kel_vfs_fat_unlock(vfs);
    kel_vfs_fat_check(vfs, res);
}

// Builds a VfsFat only for the length of the call and formats through it, whether or not the
// device already held a filesystem. A device the constructor refuses raises before anything is
// formatted.
static kel_obj_t vfs_fat_mkfs(kel_obj_t bdev_in) {
    kel_obj_t vfs_obj = vfs_fat_make_new(&kel_type_vfs_fat, 1, 0, &bdev_in);
    vfs_mkfs_now(self_vfs(vfs_obj));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_fun_obj, vfs_fat_mkfs);
// Wrapped as a static method so that VfsFat.mkfs(bdev) receives the device as its only argument,
// with no self in front.
static const kel_obj_static_class_method_t vfs_fat_mkfs_obj = {{&kel_type_staticmethod},
                                                               KEL_OBJ_FROM_PTR(&vfs_fat_mkfs_fun_obj)};

// The readonly argument decides which side may write: true lets the host write, false takes that
// permission back. Formatting happens only for a volume the constructor found blank, so mkfs=True
// leaves an existing filesystem alone.
static kel_obj_t vfs_fat_mount(kel_obj_t self_in, kel_obj_t readonly, kel_obj_t mkfs) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    if (kel_obj_is_true(readonly)) {
        vfs->blockdev.flags |= BDEV_HOST_MAY_WRITE;
    } else {
        vfs->blockdev.flags &= (uint16_t)~BDEV_HOST_MAY_WRITE;
    }
    if (vfs->blockdev.flags & BDEV_UNFORMATTED) {
        // Without leave to format there is nothing to mount, hence ENODEV.
        if (!kel_obj_is_true(mkfs)) {
            kel_raise_OSError(KEL_ENODEV);
        }
        vfs_mkfs_now(vfs);
        // Reached only after a successful format. A failed one raises above and leaves the flag
        // set, so a later mount(mkfs=True) tries again.
        vfs->blockdev.flags &= (uint16_t)~BDEV_UNFORMATTED;
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

// Present so that the method name can be called on this type. It neither flushes nor closes
// anything on the volume.
static kel_obj_t vfs_fat_umount(kel_obj_t self_in) {
    (void)self_in;
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

// ---- Files and directories --------------------------------------------------------------

static kel_obj_t vfs_fat_open(kel_obj_t self_in, kel_obj_t path, kel_obj_t mode) {
    return kel_vfs_fat_file_open(self_vfs(self_in), path, mode);
}
static KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_open_obj, vfs_fat_open);

// The directory iterator: yields (name, type, 0, size) until the end; the
// directory is closed at the end or by the finaliser.
typedef struct {
    kel_obj_base_t base;
    // Holding the VfsFat object here keeps the volume reachable for as long as the iterator is.
    kel_obj_t vfs;
    // Whether names come out as str or as bytes, following the type of the path argument.
    bool is_str;
    // True only while dir holds an open directory. It ends the iteration and keeps the directory
    // from being closed twice.
    bool open;
    FF_DIR dir;
} vfs_fat_ilistdir_it_t;

// Can be called any number of times. Both the end of the iteration and the finaliser come here,
// and whichever is second finds open already false.
static void ilistdir_close(vfs_fat_ilistdir_it_t *it) {
    if (it->open) {
        it->open = false;
        fs_user_mount_t *vfs = self_vfs(it->vfs);
        // A nonzero count means a FAT call on this volume is in progress further up the stack.
        // Taking the normal path below would clear pending_exc, which that call still has to
        // report.
        if (vfs->lock_count != 0) {
            // A finaliser inside a FAT call on this volume: closing touches
            // no sector, and the call's lock and parked exception stay its own.
            f_closedir(&it->dir);
            return;
        }
        kel_vfs_fat_lock(vfs);
        f_closedir(&it->dir);
        kel_vfs_fat_unlock(vfs);
        vfs->pending_exc = KEL_OBJ_NULL;
    }
}

// Each call reads entries until one is worth returning. Once the directory is closed, every
// further call goes straight to the stop marker.
static kel_obj_t ilistdir_iternext(kel_obj_t self_in) {
    vfs_fat_ilistdir_it_t *it = (vfs_fat_ilistdir_it_t *)KEL_OBJ_TO_PTR(self_in);
    fs_user_mount_t *vfs = self_vfs(it->vfs);
    while (it->open) {
        FILINFO fno;
        kel_vfs_fat_lock(vfs);
        FRESULT res = f_readdir(&it->dir, &fno);
        kel_vfs_fat_unlock(vfs);
        // The library marks the end of a directory by FR_OK with an empty name. In that case the
        // check below has no error to raise and the loop ends normally.
        if (res != FR_OK || fno.fname[0] == 0) {
            ilistdir_close(it);
            kel_vfs_fat_check(vfs, res);
            break;
        }
        const char *name = fno.fname;
        // Skips the "." and ".." entries that FAT subdirectories store. A name such as ".a"
        // passes, because its second character is neither NUL nor a dot.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        // The Python objects are built only now, after the unlock, because allocation can raise or
        // start a collection.
        size_t len = strlen(name);
        kel_obj_t t[4];
        t[0] = it->is_str ? kel_obj_new_str(name, len) : kel_obj_new_bytes((const byte *)name, len);
        // The directory and regular-file type bits of a Unix st_mode; nothing else is encoded.
        t[1] = kel_obj_new_small_int((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000);
        // FAT has no inode numbers, so this slot is a constant 0.
        t[2] = kel_obj_new_small_int(0);
        t[3] = kel_obj_new_int_from_ull(fno.fsize);
        return kel_obj_new_tuple(4, t);
    }
    return KEL_OBJ_STOP_ITERATION;
}

// Runs when the collector frees an iterator that was not read to its end, so the directory does
// not stay open in the library.
static kel_obj_t ilistdir_del(kel_obj_t self_in) {
    ilistdir_close((vfs_fat_ilistdir_it_t *)KEL_OBJ_TO_PTR(self_in));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(ilistdir_del_obj, ilistdir_del);

static const kel_map_elem_t ilistdir_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___del__), KEL_ROM_PTR(&ilistdir_del_obj)},
};
static KEL_DEFINE_CONST_DICT(ilistdir_locals_dict, ilistdir_locals_table);

static KEL_DEFINE_CONST_OBJ_TYPE(vfs_fat_ilistdir_type, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_NEXT, iter,
                                 ilistdir_iternext, locals_dict, &ilistdir_locals_dict);

// f_stat under the lock; the result (the parked exception is left for the caller).
static FRESULT stat_locked(fs_user_mount_t *vfs, const char *path, FILINFO *fno) {
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_stat(&vfs->fatfs, path, fno);
    kel_vfs_fat_unlock(vfs);
    return res;
}

// Raises for a failed call that wanted a directory at path: a file there is
// ENOTDIR (the library says "no path", which would read as ENOENT).
static void check_dir_call(fs_user_mount_t *vfs, const char *path, FRESULT res) {
    // The extra stat is done only when no device exception is parked, since that exception would
    // explain the failure better than the path does. Example: chdir("/a.txt") gives FR_NO_PATH,
    // the stat finds a plain file, and ENOTDIR is raised.
    if (res == FR_NO_PATH && vfs->pending_exc == KEL_OBJ_NULL) {
        FILINFO fno;
        if (stat_locked(vfs, path, &fno) == FR_OK && !(fno.fattrib & AM_DIR)) {
            kel_raise_OSError(KEL_ENOTDIR);
        }
        // Drops whatever the extra stat may have parked, so that the check below reports the
        // original result.
        vfs->pending_exc = KEL_OBJ_NULL;
    }
    kel_vfs_fat_check(vfs, res);
}

static FRESULT opendir_locked(fs_user_mount_t *vfs, FF_DIR *dir, const char *path) {
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_opendir(&vfs->fatfs, dir, path);
    kel_vfs_fat_unlock(vfs);
    return res;
}

// The path is optional. A bytes path gives bytes names, and a str path or none gives str names.
static kel_obj_t vfs_fat_ilistdir(size_t n_args, const kel_obj_t *args) {
    fs_user_mount_t *vfs = self_vfs(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        if (kel_obj_is_type(args[1], &kel_type_bytes)) {
            is_str = false;
            path = kel_vfs_path_arg_or_bytes(args[1], KEL_QSTR_path);
        } else {
            path = kel_vfs_path_arg(args[1], KEL_QSTR_path);
        }
    }
    // Allocated before the directory is opened, so running out of memory here leaves no open
    // directory behind.
    vfs_fat_ilistdir_it_t *it = (vfs_fat_ilistdir_it_t *)kel_obj_malloc_with_finaliser_helper(
        sizeof(vfs_fat_ilistdir_it_t), &vfs_fat_ilistdir_type);
    it->vfs = args[0];
    it->is_str = is_str;
    FRESULT res = opendir_locked(vfs, &it->dir, path);
    // The first result may come from objects that are dead but not yet collected. If a collection
    // was made, the open is tried once more, and the second result stands.
    if (kel_vfs_fat_collect_if_locked(vfs, res)) {
        res = opendir_locked(vfs, &it->dir, path);
    }
    check_dir_call(vfs, path, res);
    // Set last, after check_dir_call has let a successful open through. From here on the iterator
    // is responsible for closing the directory.
    it->open = true;
    return KEL_OBJ_FROM_PTR(it);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

// Raises for a failed stat; else whether the entry is a directory.
static bool is_dir(fs_user_mount_t *vfs, const char *path) {
    FILINFO fno;
    // Raises on failure, so fno is read below only when the library has filled it in.
    kel_vfs_fat_check(vfs, stat_locked(vfs, path, &fno));
    return (fno.fattrib & AM_DIR) != 0;
}

// The signature f_mkdir, f_unlink and f_chdir share, which lets one locked wrapper serve all
// three.
typedef FRESULT (*path_op_t)(FATFS *fs, const char *path);

// Returns the raw result without raising, so callers can retry or, like chdir, interpret it in
// their own way.
static FRESULT path_op_locked(fs_user_mount_t *vfs, path_op_t op, const char *path) {
    kel_vfs_fat_lock(vfs);
    FRESULT res = op(&vfs->fatfs, path);
    kel_vfs_fat_unlock(vfs);
    return res;
}

// Runs op on path and raises what it gave. A file left open by a forgotten
// file object stands in the way of a remove until the collector closes it.
static void path_op(fs_user_mount_t *vfs, path_op_t op, const char *path) {
    FRESULT res = path_op_locked(vfs, op, path);
    if (kel_vfs_fat_collect_if_locked(vfs, res)) {
        res = path_op_locked(vfs, op, path);
    }
    kel_vfs_fat_check(vfs, res);
}

static kel_obj_t vfs_fat_mkdir(kel_obj_t self_in, kel_obj_t path_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    require_writable(vfs);
    // The path is converted while the arguments are evaluated, before path_op locks, so a
    // TypeError or ValueError cannot escape with the lock held.
    path_op(vfs, f_mkdir, kel_vfs_path_arg(path_in, KEL_QSTR_path));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

// remove (want_dir false) and rmdir (true): the entry must be of that kind.
static kel_obj_t remove_kind(kel_obj_t self_in, kel_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    // Comes before the path is looked at, so a read-only volume answers EROFS even for a name that
    // does not exist.
    require_writable(vfs);
    const char *path = kel_vfs_path_arg(path_in, KEL_QSTR_path);
    // f_unlink deletes files and empty directories alike, so the kind has to be established first.
    // A missing entry raises here.
    bool dir = is_dir(vfs, path);
    if (dir != want_dir) {
        // remove() on a directory gives EISDIR, rmdir() on a file ENOTDIR.
        kel_raise_OSError(want_dir ? KEL_ENOTDIR : KEL_EISDIR);
    }
    path_op(vfs, f_unlink, path);
    return kel_const_none;
}

static kel_obj_t vfs_fat_remove(kel_obj_t self_in, kel_obj_t path_in) {
    return remove_kind(self_in, path_in, false);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

static kel_obj_t vfs_fat_rmdir(kel_obj_t self_in, kel_obj_t path_in) {
    return remove_kind(self_in, path_in, true);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

static FRESULT rename_locked(fs_user_mount_t *vfs, const char *a, const char *b) {
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_rename(&vfs->fatfs, a, b);
    kel_vfs_fat_unlock(vfs);
    return res;
}

// Renaming onto an existing name replaces it, but only a regular file by a
// regular file. A file onto a directory raises EISDIR, a directory onto a
// file ENOTDIR (as on Linux), and a directory onto a directory EEXIST (FAT
// cannot swap one in atomically). A name that is the entry itself (the same
// name, or one that differs only in case) is renamed in place by the library
// and never reaches here.
static kel_obj_t vfs_fat_rename(kel_obj_t self_in, kel_obj_t old_in, kel_obj_t new_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    require_writable(vfs);
    const char *a = kel_vfs_path_arg(old_in, KEL_QSTR_old_path);
    const char *b = kel_vfs_path_arg(new_in, KEL_QSTR_new_path);
    FRESULT res = rename_locked(vfs, a, b);
    if (kel_vfs_fat_collect_if_locked(vfs, res)) {
        res = rename_locked(vfs, a, b);
    }
    // The library refuses an existing target with FR_EXIST. Only that answer starts the
    // replacement; other failures go to the check at the end.
    if (res == FR_EXIST && vfs->pending_exc == KEL_OBJ_NULL) {
        bool from_dir = is_dir(vfs, a), onto_dir = is_dir(vfs, b);
        if (from_dir || onto_dir) {
            // Both directories: EEXIST. Only the target: EISDIR. Only the source: ENOTDIR. Two
            // files do not enter this branch.
            kel_raise_OSError(from_dir && onto_dir ? KEL_EEXIST : onto_dir ? KEL_EISDIR : KEL_ENOTDIR);
        }
        // The target has to go before the second rename can succeed. path_op raises if the unlink
        // fails, and then neither entry has been changed.
        path_op(vfs, f_unlink, b);
        res = rename_locked(vfs, a, b);
    }
    kel_vfs_fat_check(vfs, res);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

static kel_obj_t vfs_fat_chdir(kel_obj_t self_in, kel_obj_t path_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    const char *path = kel_vfs_path_arg(path_in, KEL_QSTR_path);
    // Uses path_op_locked, not path_op, because check_dir_call needs the raw FR_NO_PATH to tell a
    // file from a missing path. No write permission is needed: the current directory is kept in
    // the FATFS record, not on the device.
    check_dir_call(vfs, path, path_op_locked(vfs, f_chdir, path));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

static kel_obj_t vfs_fat_getcwd(kel_obj_t self_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    char buf[97];
    kel_vfs_fat_lock(vfs);
    // A path too long for buf makes the library fail rather than cut it short, and the check then
    // raises.
    FRESULT res = f_getcwd(&vfs->fatfs, buf, sizeof buf);
    kel_vfs_fat_unlock(vfs);
    kel_vfs_fat_check(vfs, res);
    return kel_obj_new_str(buf, strlen(buf));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

// ---- Stat and times ----------------------------------------------------------------------

// Seconds since 1970 of a FAT date and time (invalid fields are clamped).
static int64_t fat_to_seconds(WORD fdate, WORD ftime) {
    int64_t s = 0;
    // Date bits are year since 1980 (7), month (4), day (5); time bits are hour (5), minute (6),
    // seconds halved (5). Example: 0x5A21 gives 45, 1, 1, that is 2025-01-01, and 0x63C5 gives 12,
    // 30, 5, that is 12:30:10.
    timeutils_mktime(1980 + (fdate >> 9), (fdate >> 5) & 15, fdate & 31, ftime >> 11, (ftime >> 5) & 63,
                     2 * (ftime & 31), &s);
    return s;
}

// Lays the values out in os.stat order. The five slots after the mode (inode, device, links, user,
// group) are 0, as FAT has nothing to put there, and the single time fills the access,
// modification and change slots.
static kel_obj_t stat_tuple(int mode, FSIZE_t size, int64_t t) {
    kel_obj_t items[10];
    items[0] = kel_obj_new_small_int(mode);
    for (int i = 1; i < 6; i++) {
        items[i] = kel_obj_new_small_int(0);
    }
    items[6] = kel_obj_new_int_from_ull(size);
    items[7] = items[8] = items[9] = kel_obj_new_int_from_ll(t);
    return kel_obj_new_tuple(10, items);
}

static kel_obj_t vfs_fat_stat(kel_obj_t self_in, kel_obj_t path_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    const char *path = kel_vfs_path_arg(path_in, KEL_QSTR_path);
    // The root has no directory entry for f_stat to find, so it gets a fixed answer without
    // touching the device. strspn skips the leading slashes: "//" ends at the NUL, while "/a"
    // stops at the "a" and goes on below.
    if (path[strspn(path, "/")] == 0) { // "", "/" and "//": the volume's root
        return stat_tuple(0x4000, 0, TIMEUTILS_SECONDS_1970_TO_2000);
    }
    FILINFO fno;
    FRESULT res = stat_locked(vfs, path, &fno);
    // Raising needs an exception object, so a failed stat answers None when the heap cannot
    // allocate. Callers running in that state must be ready for None. A parked exception already
    // exists and is still raised below.
    if (res != FR_OK && vfs->pending_exc == KEL_OBJ_NULL && !gc_alloc_possible()) {
        return kel_const_none;
    }
    kel_vfs_fat_check(vfs, res);
    return stat_tuple((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000, fno.fsize, fat_to_seconds(fno.fdate, fno.ftime));
}
static KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

// The path is ignored because the figures describe the whole volume.
static kel_obj_t vfs_fat_statvfs(kel_obj_t self_in, kel_obj_t path_in) {
    (void)path_in;
    fs_user_mount_t *vfs = self_vfs(self_in);
    DWORD nfree = 0;
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_getfree(&vfs->fatfs, &nfree);
    kel_vfs_fat_unlock(vfs);
    kel_vfs_fat_check(vfs, res);
    FATFS *fs = &vfs->fatfs;
    kel_obj_t t[10];
    // Block size and fragment size are both one cluster. With 8 sectors of 512 bytes per cluster
    // that is 4096, and the counts below are in clusters as well.
    t[0] = t[1] = kel_obj_new_int_from_uint((kel_uint_t)fs->csize * FF_SECTOR_SIZE);
    // The first two FAT entries are reserved and stand for no cluster, so 1002 entries mean 1000
    // clusters.
    t[2] = kel_obj_new_int_from_uint(fs->n_fatent - 2);
    t[3] = t[4] = kel_obj_new_int_from_uint(nfree);
    t[5] = t[6] = t[7] = t[8] = kel_obj_new_small_int(0);
    // The longest file name, in the last slot of the statvfs tuple.
    t[9] = kel_obj_new_small_int(255);
    return kel_obj_new_tuple(10, t);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

// utime(path, (atime, mtime)): the FAT entry gets the first time.
static kel_obj_t vfs_fat_utime(kel_obj_t self_in, kel_obj_t path_in, kel_obj_t times_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    const char *path = kel_vfs_path_arg(path_in, KEL_QSTR_path);
    if (!kel_obj_is_type(times_in, &kel_type_tuple)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    kel_obj_t *items;
    // Raises unless there are exactly two items. Both are converted to integers, so a second value
    // of the wrong type is refused even though it is not stored.
    kel_obj_get_array_fixed_n(times_in, 2, &items);
    kel_int_t atime = kel_obj_get_int(items[0]);
    (void)kel_obj_get_int(items[1]);
    require_writable(vfs);
    timeutils_struct_time_t tm;
    // 315532800 is 1980-01-01 00:00:00, or 3652 days after 1970. The upper limit comes from the
    // 7-bit year field: 1980 + 127 = 2107. The order matters, as tm_year may be read only after
    // the conversion has succeeded.
    if (atime < 315532800 || timeutils_seconds_to_struct_time(atime, &tm) != TIMEUTILS_OK || tm.tm_year > 2107) {
        kel_raise_OSError(KEL_EINVAL); // FAT dates run from 1980 to 2107
    }
    FILINFO fno = {};
    // The reverse of fat_to_seconds. Example: 2024-03-15 packs as 44 << 9 | 3 << 5 | 15 = 0x586F.
    fno.fdate = (WORD)((tm.tm_year - 1980) << 9 | tm.tm_mon << 5 | tm.tm_mday);
    // FAT counts in steps of two seconds, so an odd second is rounded down: 59 is stored as 29 and
    // reads back as 58.
    fno.ftime = (WORD)(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_utime(&vfs->fatfs, path, &fno);
    kel_vfs_fat_unlock(vfs);
    kel_vfs_fat_check(vfs, res);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

// ---- Properties ---------------------------------------------------------------------------

static kel_obj_t vfs_fat_get_readonly(kel_obj_t self_in) {
    // Worked out at each read with the same test require_writable uses, so it follows changes made
    // by mount().
    return KEL_OBJ_NEW_BOOL(!kel_vfs_fat_python_may_write(self_vfs(self_in)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_readonly_obj, vfs_fat_get_readonly);
// The slots are getter, setter and deleter. Only the getter is present, so the attribute cannot be
// assigned.
static const kel_obj_property_t vfs_fat_readonly_obj = {
    {&kel_type_property},
    {KEL_OBJ_FROM_PTR(&vfs_fat_get_readonly_obj), kel_const_none, kel_const_none}};

static kel_obj_t vfs_fat_get_label(kel_obj_t self_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    char label[FF_LABEL_BUF];
    kel_vfs_fat_lock(vfs);
    // The null argument tells the library that the volume's serial number is not wanted.
    FRESULT res = f_getlabel(&vfs->fatfs, label, nullptr);
    kel_vfs_fat_unlock(vfs);
    kel_vfs_fat_check(vfs, res);
    return kel_obj_new_str(label, strlen(label));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_label_obj, vfs_fat_get_label);

static kel_obj_t vfs_fat_set_label(kel_obj_t self_in, kel_obj_t label_in) {
    fs_user_mount_t *vfs = self_vfs(self_in);
    // Borrowed from the path functions for its checks: the label must be a str without NUL bytes,
    // which would otherwise cut it short.
    const char *label = kel_vfs_path_arg(label_in, KEL_QSTR_label);
    // Tested here instead of through require_writable so that the OSError carries a message text.
    if (!kel_vfs_fat_python_may_write(vfs)) {
        kel_raise_OSError_msg(KEL_ERROR_TEXT("Read-only filesystem"));
    }
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_setlabel(&vfs->fatfs, label);
    kel_vfs_fat_unlock(vfs);
    // The library can find the device write-protected even when Python is allowed to write. Both
    // cases give the same message.
    if (res == FR_WRITE_PROTECTED) {
        kel_raise_OSError_msg(KEL_ERROR_TEXT("Read-only filesystem"));
    }
    kel_vfs_fat_check(vfs, res);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_set_label_obj, vfs_fat_set_label);
static const kel_obj_property_t vfs_fat_label_obj = {
    {&kel_type_property},
    {KEL_OBJ_FROM_PTR(&vfs_fat_get_label_obj), KEL_OBJ_FROM_PTR(&vfs_fat_set_label_obj), kel_const_none}};

// The names Python code and kel_vfs_proxy_call use to reach the volume, so renaming one changes
// what the mount layer can call.
static const kel_map_elem_t vfs_fat_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_mkfs), KEL_ROM_PTR(&vfs_fat_mkfs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_open), KEL_ROM_PTR(&vfs_fat_open_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ilistdir), KEL_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mkdir), KEL_ROM_PTR(&vfs_fat_mkdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rmdir), KEL_ROM_PTR(&vfs_fat_rmdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_chdir), KEL_ROM_PTR(&vfs_fat_chdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getcwd), KEL_ROM_PTR(&vfs_fat_getcwd_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&vfs_fat_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rename), KEL_ROM_PTR(&vfs_fat_rename_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stat), KEL_ROM_PTR(&vfs_fat_stat_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_statvfs), KEL_ROM_PTR(&vfs_fat_statvfs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mount), KEL_ROM_PTR(&vfs_fat_mount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_umount), KEL_ROM_PTR(&vfs_fat_umount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_utime), KEL_ROM_PTR(&vfs_fat_utime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readonly), KEL_ROM_PTR(&vfs_fat_readonly_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_label), KEL_ROM_PTR(&vfs_fat_label_obj)},
};
static KEL_DEFINE_CONST_DICT(vfs_fat_locals_dict, vfs_fat_locals_table);

// The accessor flag goes with readonly and label, which sit in the locals table as property
// objects and not as plain methods.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_vfs_fat, KEL_QSTR_VfsFat, KEL_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                          vfs_fat_make_new,
                          locals_dict, &vfs_fat_locals_dict);
