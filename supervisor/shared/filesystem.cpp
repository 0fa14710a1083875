// The internal drive: start-up (format and default files), the static mount
// record, the write-access flags and the background flush.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/print.h"
#include "py/state.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/settings/settings.h"

// Mounts the internal FAT volume, publishes it as the root of the VFS, and spaces out the writes
// to flash. These two static records carry the state: filesystem_init sets the mount record's
// length to 1 once the volume is usable, and the lookups, the settings hook and
// filesystem_write_file go by that length. A tick counts down and raises a request, which
// filesystem_background later turns into a flush on the main thread. Write permission is kept as
// bits in the volume's flags, which filesystem_init clears, so they have to be set after it.
static fs_user_mount_t _tarvik_usermount;
static kel_vfs_mount_t _tarvik_vfs;

// Touched by the tick (interrupt context) and the main thread.
static volatile uint32_t filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL_MS;
static volatile bool filesystem_flush_requested;

static const char placeholder_text[] = "SD cards mounted at /sd will hide this file from Python.\n";
static const char code_py_text[] = "print(\"Hello World!\")\n";

// ---- Default content ---------------------------------------------------------------------

static bool make_file(FATFS *fs, const char *path, const char *text) {
    FIL f;
    if (f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT n = (UINT)strlen(text), written = 0;
    FRESULT res = f_write(&f, text, n, &written);
    FRESULT cres = f_close(&f);
    // A full volume makes f_write return FR_OK with a short count, so the count is compared too.
    // Empty text passes with 0 == 0 and leaves an empty file.
    return res == FR_OK && cres == FR_OK && written == n;
}

// The files a fresh drive holds. Markers that keep desktop systems from
// indexing the drive or keeping a trash folder on it come first; missing
// ones are not fatal, the library folder is.
static bool make_default_content(FATFS *fs) {
    make_file(fs, "/.fseventsd/no_log", "");
    make_file(fs, "/.metadata_never_index", "");
    make_file(fs, "/.Trashes", "");
    make_file(fs, "/.Trash-1000", "");
    // The placeholder is written only when this call created the folder.
    if (f_mkdir(fs, "/sd") == FR_OK) {
        make_file(fs, "/sd/placeholder.txt", placeholder_text);
    }
    make_file(fs, "/settings.toml", "");
    make_file(fs, "/code.py", code_py_text);
    return f_mkdir(fs, "/lib") == FR_OK;
}

static bool format_drive(fs_user_mount_t *vfs) {
    uint8_t work[FF_SECTOR_SIZE];
    MKFS_PARM opt = {};
    opt.fmt = FM_ANY;
    FATFS *fs = &vfs->fatfs;
    if (f_mkfs(fs, &opt, work, sizeof work) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    // /.fseventsd has to exist before make_default_content puts no_log in it, since make_file
    // creates no folders.
    if (f_setlabel(fs, FILESYSTEM_LABEL) != FR_OK || f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    if (!make_default_content(fs)) {
        return false;
    }
    return supervisor_flash_flush();
}

// ---- Settings hooks -----------------------------------------------------------------------

static FATFS *settings_volume(void) {
    return filesystem_present() ? &_tarvik_usermount.fatfs : nullptr;
}

static void settings_print(const char *text, size_t len) {
    kel_plat_print.print_strn(kel_plat_print.data, text, len);
}

// ---- Start-up ------------------------------------------------------------------------------

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_tarvik_usermount;
    supervisor_flash_lock();
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    // A zero length marks the drive absent during the mount, so a failed start leaves
    // filesystem_present false.
    _tarvik_vfs.len = 0;
    FRESULT res = f_mount(&vfs->fatfs);
    bool ok = true;
    // A missing file system may be formatted with either permission, while any other mount error
    // needs force_create. A volume that mounted well is reformatted only when forced.
    if (res == FR_NO_FILESYSTEM) {
        ok = create_allowed || force_create;
    } else if (res != FR_OK) {
        ok = force_create;
    }
    if (ok && (res != FR_OK || force_create)) {
        ok = format_drive(vfs);
    }
    // Released before the result is tested, so the failure return does not keep the flash lock.
    supervisor_flash_unlock();
    if (!ok) {
        return false;
    }
    _tarvik_vfs.str = "/";
    _tarvik_vfs.len = 1;
    _tarvik_vfs.obj = KEL_OBJ_FROM_PTR(vfs);
    _tarvik_vfs.next = nullptr;
    KEL_STATE_VM(vfs_mount_table) = &_tarvik_vfs;
    KEL_STATE_VM(vfs_cur) = &_tarvik_vfs;
    static const settings_hooks_t hooks = {settings_volume, settings_print};
    settings_set_hooks(&hooks);
    return true;
}

bool filesystem_write_file(const char *path, const void *data, size_t len) {
    fs_user_mount_t *vfs = filesystem_tarvik();
    if (!vfs || !path || !*path) {
        return false;
    }
    char full[FF_LFN_BUF + 2];
    size_t n = strlen(path);
    // The two extra bytes are a leading slash and the terminator: "code.py" has 7 characters and
    // needs 9 bytes.
    if (n + 2 > sizeof full) {
        return false;
    }
    full[0] = '/';
    // A relative path is copied in after the slash; an absolute one starts at offset 0 and
    // overwrites it. Copying n + 1 bytes brings the terminator along.
    memcpy(full + (path[0] != '/'), path, n + 1);
    supervisor_flash_lock();
    // The old flags are put back whole at the end, so a bypass bit that was already set stays set.
    uint16_t saved = vfs->blockdev.flags;
    vfs->blockdev.flags |= BDEV_BYPASS_GUARD;
    FATFS *fs = &vfs->fatfs;
    // Cuts the path at each slash after the root one: "/a/b/c.txt" makes "/a", then "/a/b".
    for (char *slash = strchr(full + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = 0;
        f_mkdir(fs, full); // FR_EXIST for folders already there
        *slash = '/';
    }
    FIL f;
    UINT written = 0;
    bool ok = f_open(fs, &f, full, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK;
    if (ok) {
        ok = f_write(&f, data, (UINT)len, &written) == FR_OK && written == len;
        // f_close stands left of && so that the file is closed even after a failed write.
        ok = f_close(&f) == FR_OK && ok;
    }
    vfs->blockdev.flags = saved;
    supervisor_flash_unlock();
    return ok;
}

bool filesystem_present(void) {
    return _tarvik_vfs.len > 0;
}

fs_user_mount_t *filesystem_tarvik(void) {
    return filesystem_present() ? &_tarvik_usermount : nullptr;
}

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    kel_vfs_mount_t *m = kel_vfs_lookup_path(path, path_under_mount);
    if (m == KEL_VFS_NONE) {
        return nullptr;
    }
    if (m == KEL_VFS_ROOT) {
        *path_under_mount = "/";
        return filesystem_tarvik();
    }
    // Other kinds of file system can be mounted too, so the type is checked before the cast.
    if (!kel_obj_is_type(m->obj, &kel_type_vfs_fat)) {
        return nullptr;
    }
    return (fs_user_mount_t *)KEL_OBJ_TO_PTR(m->obj);
}

// ---- Flushing ------------------------------------------------------------------------------

void filesystem_tick(void) {
    uint32_t left = filesystem_flush_interval_ms;
    // Going on from zero would wrap left - 1 to 4294967295.
    if (left == 0) {
        return;
    }
    // From 1000, 999 ticks bring the count down to 1 and the 1000th raises the request and reloads
    // it.
    if (left == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL_MS;
    } else {
        filesystem_flush_interval_ms = left - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL_MS;
        supervisor_flash_flush();
        filesystem_flush_requested = false;
    }
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL_MS;
    // Flushing comes before the release because pending writes are held in that cache.
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

// ---- Write access ---------------------------------------------------------------------------

static void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    // Lets callers pass on the null that filesystem_for_path returns when no FAT volume matches.
    if (!vfs) {
        return;
    }
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        // ~ works on a promoted int; the cast brings the mask back to 16 bits, so 0x0004 gives
        // 0xFFFB.
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, BDEV_HOST_MAY_WRITE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BDEV_GUARD_CONCURRENT, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_protection) {
    set_flag(vfs, BDEV_BYPASS_GUARD, ignore_protection);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_tarvik_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_tarvik_usermount, concurrent_write_protection);
}

bool blockdev_lock(fs_user_mount_t *vfs) {
    // The lock is one bit, not a count: a second lock fails, and a single unlock frees the volume.
    if (vfs->blockdev.flags & BDEV_HOST_LOCKED) {
        return false;
    }
    vfs->blockdev.flags |= BDEV_HOST_LOCKED;
    return true;
}

void blockdev_unlock(fs_user_mount_t *vfs) {
    vfs->blockdev.flags &= (uint16_t)~BDEV_HOST_LOCKED;
}
