// The traceback module: print_exception and format_exception print an
// exception with its traceback and chain exactly as the console shows an
// uncaught one, to the console, a stream, or into a string.
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "py/stream.h"

// Prints exc (its chain first) with the traceback limit of kel_obj_print_exception_with_limit.
void shared_module_traceback_print_exception(kel_obj_t exc, const kel_print_t *print, int limit) {
    kel_obj_print_exception_with_limit(print, exc, limit);
}

// What printing changes for a while, put back afterwards (also when an
// exception passes: printing runs __str__ and stream writes).
struct saved_chain_t {
    nlr_jump_callback_node_t node; // first: the callback gets its address
    kel_obj_exception_t *exc;
    kel_obj_traceback_t *traceback;
    kel_obj_exception_t *cause;
    kel_obj_exception_t *context;
};

static void restore_chain(void *ctx) {
    saved_chain_t *s = (saved_chain_t *)ctx;
    s->exc->traceback = s->traceback;
    s->exc->cause = s->cause;
    s->exc->context = s->context;
}

enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

// The shared routine; print is the sink (a stream's, the console's or a buffer's).
static void traceback_print(kel_arg_val_t *args, const kel_print_t *print, bool chain_arg_at_file) {
    kel_obj_t value = args[ARG_value].u_obj != KEL_OBJ_NULL ? args[ARG_value].u_obj : args[ARG_exc].u_obj;
    if (!kel_obj_is_exception_instance(value)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("invalid exception"));
    }
    bool chain = chain_arg_at_file ? args[ARG_file].u_bool : args[ARG_chain].u_bool;
    kel_obj_t limit_obj = args[ARG_limit].u_obj;
    int limit = limit_obj == kel_const_none ? 0 : (int)kel_obj_get_int(limit_obj);
    bool limit_zero = limit_obj != kel_const_none && limit == 0;

    kel_obj_exception_t *exc = kel_obj_exception_get_native(value);
    saved_chain_t saved;
    saved.exc = exc;
    saved.traceback = exc->traceback;
    saved.cause = exc->cause;
    saved.context = exc->context;
    nlr_push_jump_callback(&saved.node, restore_chain);
    if (!chain) {
        exc->cause = nullptr;
        exc->context = nullptr;
    }
    kel_obj_t tb = args[ARG_tb].u_obj;
    if (limit_zero || tb == kel_const_none) {
        exc->traceback = (kel_obj_traceback_t *)&kel_const_empty_traceback_obj;
    } else if (tb != KEL_OBJ_NULL) {
        kel_arg_validate_type(tb, &kel_type_traceback, KEL_QSTR_tb);
        exc->traceback = KEL_OBJ_TO_PTR(tb);
    }
    shared_module_traceback_print_exception(value, print, limit);
    nlr_pop_jump_callback(true);
}

// print_exception(exc, /, value, tb, limit=None, file=None, chain=True)
static kel_obj_t traceback_print_exception(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_value, KEL_ARG_OBJ, {.u_rom_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_tb, KEL_ARG_OBJ, {.u_rom_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_limit, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_file, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_chain, KEL_ARG_BOOL, {.u_bool = true}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed), allowed, args);
    kel_obj_t file = args[ARG_file].u_obj;
    if (file == kel_const_none) {
        traceback_print(args, &kel_plat_print, false);
    } else {
        kel_get_stream_raise(file, KEL_STREAM_OP_WRITE);
        kel_print_t print = {(void *)file, kel_stream_write_adaptor};
        traceback_print(args, &print, false);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

// format_exception(exc, /, value, tb, limit=None, chain=True): a one-string list.
static kel_obj_t traceback_format_exception(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_value, KEL_ARG_OBJ, {.u_rom_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_tb, KEL_ARG_OBJ, {.u_rom_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_limit, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_chain, KEL_ARG_BOOL, {.u_bool = true}},
    };
    // Parsed into the print_exception layout, chain in file's place.
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed), allowed, args);
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 64, &print);
    traceback_print(args, &print, true);
    kel_obj_t text = kel_obj_new_str_from_utf8_vstr(&vstr);
    return kel_obj_new_list(1, &text);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const kel_map_elem_t kel_module_traceback_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_traceback)},
    {KEL_ROM_QSTR(KEL_QSTR_format_exception), KEL_ROM_PTR(&traceback_format_exception_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_print_exception), KEL_ROM_PTR(&traceback_print_exception_obj)},
};
static KEL_DEFINE_CONST_DICT(kel_module_traceback_globals, kel_module_traceback_globals_table);
KEL_DEFINE_MODULE(kel_module_traceback, kel_module_traceback_globals);
