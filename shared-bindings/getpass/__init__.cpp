// The getpass module: getpass(prompt=None, stream=None) reads a password
// from the console without echoing it.
#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/getpass/__init__.h"

// Turns the script's arguments into a C string prompt and a print sink, then leaves the prompting
// and reading to shared_module_getpass_getpass, whose result is returned as it is. An argument
// given as None behaves like one left out.
static kel_obj_t getpass_getpass(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_prompt, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_stream, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed), allowed, args);
    const char *prompt = "Password: ";
    if (args[ARG_prompt].u_obj != kel_const_none) {
        prompt = kel_obj_str_get_str(kel_arg_validate_type_string(args[ARG_prompt].u_obj, KEL_QSTR_prompt));
    }
    // A copy, so choosing another stream below changes the sink for this call only and not the
    // platform's own.
    kel_print_t print = kel_plat_print;
    if (args[ARG_stream].u_obj != kel_const_none) {
        // Checked for write support up front, so an unsuitable object raises before any prompting
        // starts.
        kel_get_stream_raise(args[ARG_stream].u_obj, KEL_STREAM_OP_WRITE);
        print = {KEL_OBJ_TO_PTR(args[ARG_stream].u_obj), kel_stream_write_adaptor};
    }
    // The sink lives on this function's stack, so its address is good only until the call returns.
    return shared_module_getpass_getpass(prompt, &print);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const kel_map_elem_t getpass_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_getpass)},
    {KEL_ROM_QSTR(KEL_QSTR_getpass), KEL_ROM_PTR(&getpass_getpass_obj)},
};
static KEL_DEFINE_CONST_DICT(getpass_globals, getpass_globals_table);

// A const object has internal linkage in C++ by default; this declaration makes the module visible
// to other source files.
extern const kel_obj_module_t kel_module_getpass;
const kel_obj_module_t kel_module_getpass = {{&kel_type_module},
                                             const_cast<kel_obj_dict_t *>(&getpass_globals)};
