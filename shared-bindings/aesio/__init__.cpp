// The aesio module: the AES class over the portable cipher of
// shared-module/aesio, with ECB (one block per call), CBC and CTR. Data is
// copied from the source buffer into the caller's destination buffer and
// worked on there in place. The chaining value (CBC's previous ciphertext
// block, CTR's counter block) lives in the object and carries over from one
// call to the next.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/aesio/__init__.h"

struct aesio_aes_obj_t {
    kel_obj_base_t base;
    aes_ctx_t ctx;
    uint8_t mode;      // AESIO_MODE_ECB, _CBC or _CTR
    kel_obj_t counter; // kept as given; the cipher does not read it
};

extern const kel_obj_type_t aesio_aes_type;

// The key's bytes, which must be 16, 24 or 32.
static void get_key(kel_obj_t key, kel_buffer_info_t *bufinfo) {
    kel_get_buffer_raise(key, bufinfo, KEL_BUFFER_READ);
    if (!aes_key_length_valid(bufinfo->len)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("Key length must be 16, 24, or 32 bytes"));
    }
}

// The IV's 16 bytes, or NULL when iv is None.
static const uint8_t *get_iv(kel_obj_t iv) {
    if (iv == kel_const_none) {
        return nullptr;
    }
    kel_buffer_info_t bufinfo;
    kel_get_buffer_raise(iv, &bufinfo, KEL_BUFFER_READ);
    kel_arg_validate_length(bufinfo.len, AES_BLOCKLEN, KEL_QSTR_IV);
    return (const uint8_t *)bufinfo.buf;
}

static int check_mode(kel_int_t mode) {
    if (!aesio_mode_supported((int)mode)) {
        kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return (int)mode;
}

// AES(key, mode=MODE_ECB, IV=None, counter=None, segment_size=8). The key
// length is checked before the mode; segment_size is accepted and unused.
static kel_obj_t aesio_aes_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const kel_obj_t *all_args) {
    (void)type;
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_mode, KEL_ARG_INT, {.u_int = AESIO_MODE_ECB}},
        {KEL_QSTR_IV, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_counter, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_segment_size, KEL_ARG_INT, {.u_int = 8}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all_kw_array(n_args, n_kw, all_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);

    kel_buffer_info_t key;
    get_key(args[ARG_key].u_obj, &key);
    int mode = check_mode(args[ARG_mode].u_int);
    const uint8_t *iv = get_iv(args[ARG_IV].u_obj);

    aesio_aes_obj_t *self = (aesio_aes_obj_t *)kel_obj_malloc_helper(sizeof(aesio_aes_obj_t), &aesio_aes_type);
    aes_init_ctx_iv(&self->ctx, (const uint8_t *)key.buf, key.len, iv);
    self->mode = (uint8_t)mode;
    self->counter = args[ARG_counter].u_obj;
    return KEL_OBJ_FROM_PTR(self);
}

// rekey(key, IV=None): a new key and chaining value; the mode stays.
static kel_obj_t aesio_aes_rekey(size_t n_args, const kel_obj_t *args) {
    aesio_aes_obj_t *self = KEL_OBJ_TO_PTR(args[0]);
    kel_buffer_info_t key;
    get_key(args[1], &key);
    const uint8_t *iv = get_iv(n_args > 2 ? args[2] : kel_const_none);
    aes_init_ctx_iv(&self->ctx, (const uint8_t *)key.buf, key.len, iv);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aesio_aes_rekey_obj, 2, 3, aesio_aes_rekey);

// src is copied into dest, which is then worked on in place.
static void crypt_into(kel_obj_t self_in, kel_obj_t src, kel_obj_t dest, bool encrypt) {
    aesio_aes_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_buffer_info_t src_buf;
    kel_buffer_info_t dest_buf;
    kel_get_buffer_raise(src, &src_buf, KEL_BUFFER_READ);
    kel_get_buffer_raise(dest, &dest_buf, KEL_BUFFER_WRITE);
    switch (aesio_check_lengths(self->mode, src_buf.len, dest_buf.len)) {
        case AESIO_LENGTH_MISMATCH:
            kel_raise_ValueError(KEL_ERROR_TEXT("Source and dest must be the same length"));
        case AESIO_LENGTH_NOT_ONE_BLOCK:
            kel_raise_ValueError(KEL_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
        case AESIO_LENGTH_NOT_MULTIPLE:
            kel_raise_ValueError(KEL_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
        case AESIO_LENGTH_OK:
            break;
    }
    aesio_crypt_into(&self->ctx, self->mode, encrypt, (const uint8_t *)src_buf.buf, (uint8_t *)dest_buf.buf,
                     src_buf.len);
}

static kel_obj_t aesio_aes_encrypt_into(kel_obj_t self_in, kel_obj_t src, kel_obj_t dest) {
    crypt_into(self_in, src, dest, true);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

static kel_obj_t aesio_aes_decrypt_into(kel_obj_t self_in, kel_obj_t src, kel_obj_t dest) {
    crypt_into(self_in, src, dest, false);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

// mode: the mode number; setting it accepts the supported modes only.
static kel_obj_t aesio_aes_get_mode(kel_obj_t self_in) {
    aesio_aes_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    return KEL_OBJ_NEW_SMALL_INT(self->mode);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(aesio_aes_get_mode_obj, aesio_aes_get_mode);

static kel_obj_t aesio_aes_set_mode(kel_obj_t self_in, kel_obj_t mode) {
    aesio_aes_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    self->mode = (uint8_t)check_mode(kel_obj_get_int(mode));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(aesio_aes_set_mode_obj, aesio_aes_set_mode);

static const kel_obj_property_t aesio_aes_mode_obj = {
    {&kel_type_property},
    {KEL_ROM_PTR(&aesio_aes_get_mode_obj), KEL_ROM_PTR(&aesio_aes_set_mode_obj), KEL_ROM_NONE}};

static const kel_map_elem_t aesio_aes_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_rekey), KEL_ROM_PTR(&aesio_aes_rekey_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_encrypt_into), KEL_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_decrypt_into), KEL_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mode), KEL_ROM_PTR(&aesio_aes_mode_obj)},
};
static KEL_DEFINE_CONST_DICT(aesio_aes_locals, aesio_aes_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, KEL_QSTR_AES, KEL_TYPE_FLAG_SPECIAL_ACCESSORS,
                          make_new, aesio_aes_make_new,
                          locals_dict, &aesio_aes_locals);

// ---- The module -----------------------------------------------------------------------------

// (16, 24, 32)
static const struct {
    kel_obj_base_t base;
    size_t len;
    kel_obj_t items[3];
} aesio_key_size_obj = {{&kel_type_tuple}, 3, {KEL_ROM_INT(16), KEL_ROM_INT(24), KEL_ROM_INT(32)}};

static const kel_map_elem_t aesio_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_aesio)},
    {KEL_ROM_QSTR(KEL_QSTR_AES), KEL_ROM_PTR(&aesio_aes_type)},
    {KEL_ROM_QSTR(KEL_QSTR_MODE_ECB), KEL_ROM_INT(AESIO_MODE_ECB)},
    {KEL_ROM_QSTR(KEL_QSTR_MODE_CBC), KEL_ROM_INT(AESIO_MODE_CBC)},
    {KEL_ROM_QSTR(KEL_QSTR_MODE_CTR), KEL_ROM_INT(AESIO_MODE_CTR)},
    {KEL_ROM_QSTR(KEL_QSTR_block_size), KEL_ROM_INT(AES_BLOCKLEN)},
    {KEL_ROM_QSTR(KEL_QSTR_key_size), KEL_ROM_PTR(&aesio_key_size_obj)},
};
static KEL_DEFINE_CONST_DICT(aesio_globals, aesio_globals_table);

extern const kel_obj_module_t kel_module_aesio;
const kel_obj_module_t kel_module_aesio = {{&kel_type_module}, const_cast<kel_obj_dict_t *>(&aesio_globals)};
