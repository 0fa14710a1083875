// The supervisor module: Python's view of the run cycle. reload() and
// set_next_code_file() steer what runs next, runtime and status_bar show
// and change the board's state, and the previous traceback, the settings
// and the wrapped tick count are read here.
#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-module/os/settings_obj.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/reload.h"

// ---- Hooks of areas still to come ---------------------------------------------------------

// The display terminal (stopped and started at a new size). Without a
// display there is nothing to restart.
__attribute__((weak)) void common_hal_supervisor_reset_terminal(kel_int_t x_pixels,
                                                                kel_int_t y_pixels) {
    (void)x_pixels;
    (void)y_pixels;
}

// ---- Members ----------------------------------------------------------------------------------

static kel_obj_t supervisor_reload(void) {
    // The reason passed along sets a reload asked for by Python code apart from the other run
    // reasons.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

static kel_obj_t supervisor_ticks_ms(void) {
    // Boxing as a small int allocates nothing, but it relies on the wrapped count staying within
    // the small-int range. Because the count wraps, a later reading can be smaller than an earlier
    // one.
    return KEL_OBJ_NEW_SMALL_INT(supervisor_ticks_ms_wrapped());
}
static KEL_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static kel_obj_t supervisor_get_previous_traceback(void) {
    return supervisor_previous_traceback_obj();
}
static KEL_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj,
                                  supervisor_get_previous_traceback);

// Both sizes are converted before the hook is called, so a non-integer raises with the terminal
// untouched. No range is checked here: zero and negative sizes reach the hook as given.
static kel_obj_t supervisor_reset_terminal(kel_obj_t x_pixels, kel_obj_t y_pixels) {
    common_hal_supervisor_reset_terminal(kel_obj_get_int(x_pixels), kel_obj_get_int(y_pixels));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// The arguments are never parsed, so whatever is passed ends in the same NotImplementedError.
static kel_obj_t supervisor_set_usb_identification(size_t n_args, const kel_obj_t *args,
                                                   kel_map_t *kw_args) {
    (void)n_args;
    (void)args;
    (void)kw_args;
    kel_raise_NotImplementedError(KEL_ERROR_TEXT("USB identification cannot be changed on this board"));
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0,
                                   supervisor_set_usb_identification);

// ---- set_next_code_file ----------------------------------------------------------------------

// A str or None argument: its text, or null for None.
static const char *str_or_none(kel_obj_t obj, qstr arg_name) {
    // Null stands for None only; an empty string comes back as a real pointer to "", so callers
    // can tell the two apart.
    if (obj == kel_const_none) {
        return nullptr;
    }
    // Checked here so that the error can name the argument and the type found, as in "filename
    // must be of type str or NoneType, not int".
    if (!kel_obj_is_str(obj)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                 (qstr)KEL_QSTR_str, (qstr)KEL_QSTR_NoneType,
                                 (qstr)kel_obj_get_type(obj)->name);
    }
    // The text belongs to the string object and must not be freed by the caller.
    return kel_obj_str_get_str(obj);
}

// True when path (relative ones taken from dir, else from "/", where the
// next run starts) names something on the drive.
static bool exists_from(const char *dir, const char *path) {
    // strspn counts the leading slashes, so it equals the length only when the path is nothing but
    // slashes: "//" gives 2 and 2. An empty path gives 0 and 0, hence the second test, which keeps
    // it from passing as the root.
    if (strspn(path, "/") == strlen(path) && path[0] != 0) {
        return true; // the root
    }
    // An absolute path stands on its own; dir plays no part.
    if (path[0] == '/') {
        return kel_vfs_import_stat(path) != KEL_IMPORT_STAT_NO_EXIST;
    }
    vstr_t full;
    vstr_init(&full, 32);
    // Makes the base absolute: "/lib" is used as it is, "lib" becomes "/lib", and a null dir
    // leaves just "/".
    if (dir != nullptr && dir[0] == '/') {
        vstr_add_str(&full, dir);
    } else {
        vstr_add_byte(&full, '/');
        if (dir != nullptr) {
            vstr_add_str(&full, dir);
        }
    }
    // Adds a separator only where one is lacking. The base "/lib" with "a.py" becomes "/lib/a.py",
    // while "/" and "/lib/" already end in a slash and do not get a second one.
    if (full.len > 1 && full.buf[full.len - 1] != '/') {
        vstr_add_byte(&full, '/');
    }
    vstr_add_str(&full, path);
    // The answer is stored before the buffer is released, since the path being looked up lives in
    // it. Files and directories both count as found.
    bool found = kel_vfs_import_stat(vstr_null_terminated_str(&full)) != KEL_IMPORT_STAT_NO_EXIST;
    vstr_clear(&full);
    return found;
}

static kel_obj_t supervisor_set_next_code_file(size_t n_args, const kel_obj_t *pos_args,
                                               kel_map_t *kw_args) {
    // These values index args, so their order must match the rows of the allowed table below;
    // adding an option means changing both in the same place.
    enum { ARG_filename, ARG_working_directory, ARG_reload_on_success, ARG_reload_on_error,
           ARG_sticky_on_success, ARG_sticky_on_error, ARG_sticky_on_reload };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_filename, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_working_directory, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_reload_on_success, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
        {KEL_QSTR_reload_on_error, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
        {KEL_QSTR_sticky_on_success, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
        {KEL_QSTR_sticky_on_error, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
        {KEL_QSTR_sticky_on_reload, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed), allowed, args);

    const char *filename = str_or_none(args[ARG_filename].u_obj, KEL_QSTR_filename);
    const char *dir = str_or_none(args[ARG_working_directory].u_obj, KEL_QSTR_working_directory);
    // None and an empty string mean the same from here on: no file is named, so the existence
    // check is skipped and "" is passed on.
    if (filename == nullptr) {
        filename = "";
    }
    // The directory is checked first, against the root, because the filename check then builds on
    // it. A null dir, from None, is left as it is.
    if (dir != nullptr && !exists_from(nullptr, dir)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("Invalid %q"), (qstr)KEL_QSTR_working_directory);
    }
    // A relative filename is looked up under the working directory: "main.py" with "/app" is
    // sought as "/app/main.py".
    if (filename[0] != 0 && !exists_from(dir, filename)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("Invalid %q"), (qstr)KEL_QSTR_filename);
    }
    // Packs the five booleans into one byte, one option bit each. Leaving them all at their
    // defaults gives 0.
    uint8_t options = 0;
    options |= args[ARG_reload_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS : 0;
    options |= args[ARG_reload_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR : 0;
    options |= args[ARG_sticky_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS : 0;
    options |= args[ARG_sticky_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR : 0;
    options |= args[ARG_sticky_on_reload].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD : 0;
    size_t size = 0;
    // Comes after every check, so a rejected argument leaves the earlier setting alone. On failure
    // the size filled in by the call goes into the MemoryError text.
    if (!supervisor_next_code_set(filename, dir, options, &size)) {
        kel_raise_msg_varg(&kel_type_MemoryError,
                           KEL_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                           (unsigned)size);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

// ---- The module ------------------------------------------------------------------------------

static const kel_map_elem_t supervisor_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_supervisor)},
    {KEL_ROM_QSTR(KEL_QSTR_runtime), KEL_ROM_PTR(&supervisor_runtime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reload), KEL_ROM_PTR(&supervisor_reload_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_RunReason), KEL_ROM_PTR(&supervisor_run_reason_type)},
    {KEL_ROM_QSTR(KEL_QSTR_SafeModeReason), KEL_ROM_NONE},
    {KEL_ROM_QSTR(KEL_QSTR_set_next_code_file), KEL_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ticks_ms), KEL_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get_previous_traceback), KEL_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get_setting), KEL_ROM_PTR(&supervisor_get_setting_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reset_terminal), KEL_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_set_usb_identification), KEL_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_status_bar), KEL_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
static KEL_DEFINE_CONST_DICT(supervisor_globals, supervisor_globals_table);

// In C++ a const object at namespace scope is local to its file unless declared extern first;
// without this line other files could not link to the module.
extern const kel_obj_module_t kel_module_supervisor;
// The cast only satisfies the field's non-const pointer type. The dictionary is still a const
// object and must not be written through it.
const kel_obj_module_t kel_module_supervisor = {{&kel_type_module},
                                                const_cast<kel_obj_dict_t *>(&supervisor_globals)};
