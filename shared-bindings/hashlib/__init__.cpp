// The hashlib module: new(name, data=None) makes a Hash object for "sha1"
// or "sha256" (exact names, lower case) over the mbedTLS contexts of
// shared-module/hashlib. digest() leaves the hash running, so update() may
// follow it and digest() may be called again.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/hashlib/__init__.h"

// Wraps a running hash state in a script object and exposes it through update(), digest() and
// digest_size. Objects come from new(), which picks the algorithm, starts the state and feeds any
// initial data; the type itself defines no constructor. The state must be started before anything
// else touches it, and new() does that before the object is handed out. The digest length is read
// from the state, not stored beside it.
struct hashlib_hash_obj_t {
    kel_obj_base_t base;
    hashlib_hash_state_t state;
};

// Declared ahead because hashlib_new needs the type's address, while the type's definition needs
// the method table further down.
extern const kel_obj_type_t hashlib_hash_type;

// Shared by new() and update(), so both accept the same data: an object that offers a readable
// buffer. Others raise before the state is changed.
static void hash_update(hashlib_hash_obj_t *self, kel_obj_t data) {
    kel_buffer_info_t bufinfo;
    kel_get_buffer_raise(data, &bufinfo, KEL_BUFFER_READ);
    hashlib_hash_update(&self->state, (const uint8_t *)bufinfo.buf, bufinfo.len);
}

// new(name, data=None)
static kel_obj_t hashlib_new(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_name, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_data, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);

    size_t len;
    const char *name = kel_obj_str_get_data(kel_arg_validate_type_string(args[ARG_name].u_obj, KEL_QSTR_name), &len);
    // 0 stands for an unknown name and is rejected before an object is allocated.
    int algorithm = hashlib_algorithm_from_name(name, len);
    if (algorithm == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("Unsupported hash algorithm"));
    }
    hashlib_hash_obj_t *self =
        (hashlib_hash_obj_t *)kel_obj_malloc_helper(sizeof(hashlib_hash_obj_t), &hashlib_hash_type);
    // Has to come before the initial data is hashed, since hash_update works on a started state.
    hashlib_hash_start(&self->state, algorithm);
    // None means no initial data, so new(name) followed by update(data) gives the same digest as
    // new(name, data).
    if (args[ARG_data].u_obj != kel_const_none) {
        hash_update(self, args[ARG_data].u_obj);
    }
    return KEL_OBJ_FROM_PTR(self);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static kel_obj_t hashlib_hash_update_fn(kel_obj_t self_in, kel_obj_t data) {
    hash_update((hashlib_hash_obj_t *)KEL_OBJ_TO_PTR(self_in), data);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update_fn);

// The local buffer is sized for the longest digest, 32 bytes for SHA-256. SHA-1 yields only 20, so
// the result takes its length from the state and not from the buffer.
static kel_obj_t hashlib_hash_digest_fn(kel_obj_t self_in) {
    hashlib_hash_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    uint8_t out[HASHLIB_SHA256_DIGEST_SIZE];
    hashlib_hash_digest(&self->state, out);
    return kel_obj_new_bytes(out, hashlib_hash_digest_size(&self->state));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest_fn);

static kel_obj_t hashlib_hash_get_digest_size(kel_obj_t self_in) {
    hashlib_hash_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    return KEL_OBJ_NEW_SMALL_INT(hashlib_hash_digest_size(&self->state));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_get_digest_size_obj, hashlib_hash_get_digest_size);

// Only the getter slot is filled; with None for the others the property is read-only.
static const kel_obj_property_t hashlib_hash_digest_size_obj = {
    {&kel_type_property},
    {KEL_ROM_PTR(&hashlib_hash_get_digest_size_obj), KEL_ROM_NONE, KEL_ROM_NONE}};

static const kel_map_elem_t hashlib_hash_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_digest_size), KEL_ROM_PTR(&hashlib_hash_digest_size_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_update), KEL_ROM_PTR(&hashlib_hash_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_digest), KEL_ROM_PTR(&hashlib_hash_digest_obj)},
};
static KEL_DEFINE_CONST_DICT(hashlib_hash_locals, hashlib_hash_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, KEL_QSTR_Hash, KEL_TYPE_FLAG_SPECIAL_ACCESSORS,
                          locals_dict, &hashlib_hash_locals);

// The Hash type is not listed here, so scripts reach it only through objects made by new().
static const kel_map_elem_t hashlib_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_hashlib)},
    {KEL_ROM_QSTR(KEL_QSTR_new), KEL_ROM_PTR(&hashlib_new_obj)},
};
static KEL_DEFINE_CONST_DICT(hashlib_globals, hashlib_globals_table);

extern const kel_obj_module_t kel_module_hashlib;
// The module record takes a non-const dict pointer, hence the cast on a table that is itself
// constant.
const kel_obj_module_t kel_module_hashlib = {{&kel_type_module},
                                             const_cast<kel_obj_dict_t *>(&hashlib_globals)};
