// The zlib module: decompress(data, wbits=0) of raw DEFLATE, zlib and gzip
// streams (shared-module/zlib). The result is a bytearray.
#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/zlib/__init__.h"

// Turns a Python call into one call of the shared decompressor: the arguments are parsed, the data
// object is opened as a readable buffer, and its address and length go on together with wbits. No
// decoding or check of wbits happens here.
static kel_obj_t zlib_decompress(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    enum { ARG_data, ARG_wbits };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_data, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_wbits, KEL_ARG_INT, {.u_int = 0}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);
    kel_buffer_info_t bufinfo;
    // Raises for an object without a readable buffer. The data is borrowed, not copied, at this
    // step.
    kel_get_buffer_raise(args[ARG_data].u_obj, &bufinfo, KEL_BUFFER_READ);
    return common_hal_zlib_decompress((const uint8_t *)bufinfo.buf, bufinfo.len, args[ARG_wbits].u_int);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(zlib_decompress_obj, 1, zlib_decompress);

static const kel_map_elem_t zlib_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_zlib)},
    {KEL_ROM_QSTR(KEL_QSTR_decompress), KEL_ROM_PTR(&zlib_decompress_obj)},
};
static KEL_DEFINE_CONST_DICT(zlib_globals, zlib_globals_table);

// Gives the const module object external linkage, which C++ would otherwise deny it.
extern const kel_obj_module_t kel_module_zlib;
const kel_obj_module_t kel_module_zlib = {{&kel_type_module}, const_cast<kel_obj_dict_t *>(&zlib_globals)};
