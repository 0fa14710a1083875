// The os module: argument checks and the member table. The work is done by
// the common_hal_os_* functions (shared-module/os over the virtual
// filesystem, the port for the random source).
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "supervisor/shared/version.h"

#ifndef TARVIK_BUILD_DATE
// This must expand to a string literal, since it is joined to others in the version text. The
// fallback changes with the day of compilation; a build that needs repeatable output defines its
// own value.
#define TARVIK_BUILD_DATE __DATE__
#endif

// Turns Python calls on os into calls on the common_hal_os functions. Path arguments become C
// strings through this helper, which also receives the parameter's name. Queries hand back the
// object the lower layer returns, while operations that change something return None. Two members
// differ: uname answers from constants built here, and urandom allocates the result buffer itself
// before asking for it to be filled. No mutable state is kept here; even the current directory is
// asked for when it is needed.
static const char *path_arg(kel_obj_t o, qstr name) {
    return kel_vfs_path_arg(o, name);
}

// Names pair with the values of the tuple below by position, so both lists must change together,
// along with the count of 5.
static const qstr os_uname_info_fields[] = {KEL_QSTR_sysname, KEL_QSTR_nodename, KEL_QSTR_release,
                                            KEL_QSTR_version, KEL_QSTR_machine};
// The length is written by hand: "da14695" has 7 characters, not counting the terminating NUL. A
// different text needs a different number.
static const kel_obj_str_t os_uname_info_sysname_obj = {{&kel_type_str}, 0, 7, (const byte *)"da14695"};
// sizeof counts the terminating NUL of the literal, hence the minus one. This works only while the
// version text is a string literal; for a pointer, sizeof would give the pointer's size.
static const kel_obj_str_t os_uname_info_release_obj = {
    {&kel_type_str}, 0, sizeof(TARVIK_VERSION_TEXT) - 1, (const byte *)TARVIK_VERSION_TEXT};
// Adjacent literals are joined at compile time, so the whole text is constant. Being an array, it
// lets sizeof give the length for the object below.
static const char os_uname_version[] = "Tarvik " TARVIK_VERSION_TEXT " on " TARVIK_BUILD_DATE;
static const kel_obj_str_t os_uname_info_version_obj = {
    {&kel_type_str}, 0, sizeof(os_uname_version) - 1, (const byte *)os_uname_version};
static const char os_uname_machine[] = "DA14695 Development Kit USB with da14695";
static const kel_obj_str_t os_uname_info_machine_obj = {
    {&kel_type_str}, 0, sizeof(os_uname_machine) - 1, (const byte *)os_uname_machine};
// The sysname object appears twice because it also serves as nodename, so both fields read
// "da14695".
static KEL_DEFINE_ATTRTUPLE(os_uname_info_obj, os_uname_info_fields, 5, KEL_ROM_PTR(&os_uname_info_sysname_obj),
                            KEL_ROM_PTR(&os_uname_info_sysname_obj), KEL_ROM_PTR(&os_uname_info_release_obj),
                            KEL_ROM_PTR(&os_uname_info_version_obj), KEL_ROM_PTR(&os_uname_info_machine_obj));

static kel_obj_t os_uname(void) {
    // Each call returns the same constant tuple, so nothing is allocated.
    return KEL_OBJ_FROM_PTR(&os_uname_info_obj);
}
static KEL_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

static kel_obj_t os_chdir(kel_obj_t path) {
    common_hal_os_chdir(path_arg(path, KEL_QSTR_path));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static kel_obj_t os_getcwd(void) {
    return common_hal_os_getcwd();
}
static KEL_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static kel_obj_t os_getenv(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_default, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
    };
    // The size, the count passed to the parser and the indexes below all follow the two-entry
    // table.
    kel_arg_val_t vals[2];
    kel_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    // The key is converted by the same helper as paths, so an unsuitable key is refused in the
    // same way as an unsuitable path.
    const char *key = path_arg(vals[0].u_obj, KEL_QSTR_key);
    return common_hal_os_getenv(key, vals[1].u_obj);
}
// With a minimum of 0, a missing key is left for the argument parser, where it is marked as
// required.
static KEL_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 0, os_getenv);

static kel_obj_t os_listdir(size_t n_args, const kel_obj_t *args) {
    // Without an argument the current directory is listed. Its name comes from getcwd as a Python
    // string, so its characters are taken directly and path_arg is not needed.
    if (n_args == 0) {
        return common_hal_os_listdir(kel_obj_str_get_str(common_hal_os_getcwd()));
    }
    return common_hal_os_listdir(path_arg(args[0], KEL_QSTR_path));
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static kel_obj_t os_mkdir(kel_obj_t path) {
    common_hal_os_mkdir(path_arg(path, KEL_QSTR_path));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static kel_obj_t os_remove(kel_obj_t path) {
    common_hal_os_remove(path_arg(path, KEL_QSTR_path));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static kel_obj_t os_rename(kel_obj_t old_path, kel_obj_t new_path) {
    // Both paths are converted before the call, so a bad new_path raises while the old file is
    // still untouched.
    common_hal_os_rename(path_arg(old_path, KEL_QSTR_old_path), path_arg(new_path, KEL_QSTR_new_path));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static kel_obj_t os_rmdir(kel_obj_t path) {
    common_hal_os_rmdir(path_arg(path, KEL_QSTR_path));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static kel_obj_t os_stat(kel_obj_t path) {
    return common_hal_os_stat(path_arg(path, KEL_QSTR_path));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static kel_obj_t os_statvfs(kel_obj_t path) {
    return common_hal_os_statvfs(path_arg(path, KEL_QSTR_path));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static kel_obj_t os_utime(kel_obj_t path, kel_obj_t times) {
    // Only the path is converted here; times goes on as the object the caller gave.
    common_hal_os_utime(path_arg(path, KEL_QSTR_path), times);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

static kel_obj_t os_sync(void) {
    common_hal_os_sync();
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

static kel_obj_t os_urandom(kel_obj_t size_in) {
    // Negative sizes must be refused before the casts below, where -1 would become a huge unsigned
    // length. Zero is allowed and gives empty bytes.
    kel_int_t size = kel_arg_validate_int_min(kel_obj_get_int(size_in), 0, KEL_QSTR_size);
    vstr_t vstr;
    // The buffer gets its full length at once, so the random source can write straight into it.
    vstr_init_len(&vstr, (size_t)size);
    // On failure the exception leaves before a bytes object is made, so Python never sees a partly
    // filled buffer.
    if (!common_hal_os_urandom((uint8_t *)vstr.buf, (uint32_t)size)) {
        kel_raise_NotImplementedError(nullptr);
    }
    return kel_obj_new_bytes_from_vstr(&vstr);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// unlink and remove share one function object, so a change to os_remove affects both names. sep is
// a plain string, not a function.
static const kel_map_elem_t os_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_os)},
    {KEL_ROM_QSTR(KEL_QSTR_uname), KEL_ROM_PTR(&os_uname_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_chdir), KEL_ROM_PTR(&os_chdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getcwd), KEL_ROM_PTR(&os_getcwd_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getenv), KEL_ROM_PTR(&os_getenv_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_listdir), KEL_ROM_PTR(&os_listdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mkdir), KEL_ROM_PTR(&os_mkdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&os_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rename), KEL_ROM_PTR(&os_rename_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rmdir), KEL_ROM_PTR(&os_rmdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stat), KEL_ROM_PTR(&os_stat_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_statvfs), KEL_ROM_PTR(&os_statvfs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unlink), KEL_ROM_PTR(&os_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_utime), KEL_ROM_PTR(&os_utime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sync), KEL_ROM_PTR(&os_sync_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_urandom), KEL_ROM_PTR(&os_urandom_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sep), KEL_ROM_QSTR(KEL_QSTR__slash_)},
};
static KEL_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);
KEL_DEFINE_MODULE(kel_module_os, os_module_globals);
