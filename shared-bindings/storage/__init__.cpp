// The storage module: mounting filesystems, the internal drive's write
// access, reformatting, and the VfsFat type.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "extmod/vfs.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Checks the Python arguments for mounting, unmounting, remounting and erasing, then hands the
// work to the common_hal_storage functions. Paths pass through this helper with the name of their
// parameter. No record of mounts is kept here, so getmount asks the lower layer each time. The two
// USB drive functions do no work and always raise.
static const char *path_arg(kel_obj_t o, qstr name) {
    return kel_vfs_path_arg(o, name);
}

static kel_obj_t storage_mount(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_filesystem, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_mount_path, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_readonly, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    // The array size, the count given to the parser and the indexes 0 to 2 all follow the order of
    // the table above. Adding an argument means changing them together.
    kel_arg_val_t vals[3];
    kel_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    // The filesystem is checked before the path is converted, so an object of the wrong type is
    // reported first and nothing is mounted.
    kel_obj_t vfs = kel_arg_validate_type(vals[0].u_obj, &kel_type_vfs_fat, KEL_QSTR_filesystem);
    common_hal_storage_mount(vfs, path_arg(vals[1].u_obj, KEL_QSTR_mount_path), vals[2].u_bool);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 2, storage_mount);

static kel_obj_t storage_umount(kel_obj_t mnt_in) {
    // A string is taken as a mount path and anything else as the mounted filesystem object. That
    // object is not checked here, unlike the one given to mount.
    if (kel_obj_is_str(mnt_in)) {
        common_hal_storage_umount_path(kel_vfs_path_arg(mnt_in, KEL_QSTR_mount));
    } else {
        common_hal_storage_umount_object(mnt_in);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static kel_obj_t storage_getmount(kel_obj_t path) {
    return common_hal_storage_getmount(path_arg(path, KEL_QSTR_mount_path));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static kel_obj_t storage_remount(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    // readonly may be given by position or keyword and defaults to false, so remount("/") asks for
    // a writable mount. The last flag is keyword-only and must be named at the call.
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_mount_path, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_readonly, KEL_ARG_BOOL, {.u_bool = false}},
        {KEL_QSTR_disable_concurrent_write_protection, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t vals[3];
    kel_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    common_hal_storage_remount(path_arg(vals[0].u_obj, KEL_QSTR_mount_path), vals[1].u_bool, vals[2].u_bool);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

static kel_obj_t storage_erase_filesystem(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_extended, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t vals[1];
    kel_arg_parse_all(n_args, args, kw_args, 1, allowed, vals);
    // None and false values pass, so extended=False behaves like leaving it out. A true value
    // raises before anything is erased.
    if (vals[0].u_obj != kel_const_none && kel_obj_is_true(vals[0].u_obj)) {
        kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("%q is not supported"), KEL_QSTR_extended);
    }
    // This call is declared noreturn, which is why the function ends without returning a value.
    common_hal_storage_erase_filesystem(false);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Raises whatever the state of the drive. With the name in the module table, a call gives this
// RuntimeError rather than an AttributeError.
static kel_obj_t storage_disable_usb_drive(void) {
    kel_raise_RuntimeError(KEL_ERROR_TEXT("Cannot change USB devices now"));
}
static KEL_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

static kel_obj_t storage_enable_usb_drive(void) {
    kel_raise_RuntimeError(KEL_ERROR_TEXT("Cannot change USB devices now"));
}
static KEL_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

// VfsFat is the same type object that mount checks its argument against.
static const kel_map_elem_t storage_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_storage)},
    {KEL_ROM_QSTR(KEL_QSTR_mount), KEL_ROM_PTR(&storage_mount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_umount), KEL_ROM_PTR(&storage_umount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getmount), KEL_ROM_PTR(&storage_getmount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remount), KEL_ROM_PTR(&storage_remount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_erase_filesystem), KEL_ROM_PTR(&storage_erase_filesystem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_disable_usb_drive), KEL_ROM_PTR(&storage_disable_usb_drive_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_enable_usb_drive), KEL_ROM_PTR(&storage_enable_usb_drive_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_VfsFat), KEL_ROM_PTR(&kel_type_vfs_fat)},
};
static KEL_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);
KEL_DEFINE_MODULE(kel_module_storage, storage_module_globals);
