// Settings as Python objects (see settings_obj.h). The value buffers grow on
// the Python heap through the non-raising allocator: the reader holds an
// open file while it fills them and must not be unwound.
#include "shared-module/os/settings_obj.h"

#include <cstring>

#include "py/malloc.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/settings/settings.h"

// Looks up settings by key and returns them as Python objects, either typed or as plain str. Each
// lookup starts a heap buffer, lets the settings reader fill it and enlarge it through the growth
// callback, builds the object from the result and then frees the buffer. Growth reports failure by
// returning false, so the exception is raised only after the reader has returned.
static bool heap_grow(settings_buf_t *buf, size_t need) {
    // A capacity of 0 starts at 16, since doubling zero would loop forever. From 32 with a need of
    // 100, the size goes 64, then 128.
    size_t alloc = buf->alloc ? buf->alloc : 16;
    while (alloc < need) {
        // Stops before the doubling could wrap around to a smaller size.
        if (alloc > SIZE_MAX / 2) {
            return false;
        }
        alloc *= 2;
    }
    char *p = (char *)m_realloc_maybe(buf->data, alloc, true);
    if (!p) {
        return false;
    }
    // The fields change only after success, so on failure the buffer still describes its old
    // block.
    buf->data = p;
    buf->alloc = alloc;
    return true;
}

static void heap_buf_init(settings_buf_t *buf, size_t initial) {
    char *data = (char *)m_malloc_maybe(initial);
    // If the first allocation fails, the capacity is recorded as 0 and growth can try again later.
    settings_buf_init_growable(buf, data, data ? initial : 0, heap_grow, nullptr);
}

// The interpreter's own float literals: what a settings value may be.
static bool parse_float_literal(const char *text, size_t len, float *value) {
    kel_float_t f;
    const char *end = kel_parse_float_internal(text, len, &f);
    // The number must take up the whole text: "1.5x" ends early and is refused.
    if (!end || end != text + len) {
        return false;
    }
    *value = f;
    return true;
}

// Writes to value only on SETTINGS_OK; other errors are returned, except the length error, which
// becomes MemoryError.
settings_err_t settings_get_obj(const char *key, kel_obj_t *value) {
    settings_buf_t buf;
    heap_buf_init(&buf, 32);
    settings_value_t v;
    settings_err_t err = settings_get_typed(key, &buf, parse_float_literal, &v);
    if (err == SETTINGS_ERR_LENGTH) {
        // Freed before raising, because the raise does not come back to the m_free at the end.
        m_free(buf.data);
        kel_raise_msg(&kel_type_MemoryError, nullptr);
    }
    if (err == SETTINGS_OK) {
        switch (v.kind) {
        case SETTINGS_KIND_STR:
            *value = kel_obj_new_str(buf.data ? buf.data : "", buf.len);
            break;
        case SETTINGS_KIND_BOOL:
            *value = KEL_OBJ_NEW_BOOL(v.b);
            break;
        case SETTINGS_KIND_INT:
            *value = kel_obj_new_int(v.i);
            break;
        case SETTINGS_KIND_FLOAT:
            *value = kel_obj_new_float(v.f);
            break;
        }
    }
    m_free(buf.data);
    return err;
}

// Gives a str on success, whether or not the value was quoted; any error yields the default
// without raising.
kel_obj_t common_hal_os_getenv(const char *key, kel_obj_t default_) {
    settings_buf_t buf;
    heap_buf_init(&buf, 64);
    bool quoted;
    settings_err_t err = settings_get_buf(key, &buf, &quoted);
    kel_obj_t result = default_;
    if (err == SETTINGS_OK) {
        result = kel_obj_new_str(buf.data ? buf.data : "", buf.len);
    }
    m_free(buf.data);
    return result;
}

// supervisor.get_setting(key, default=None): the typed value; a value that
// is there but cannot be read is a ValueError, a missing one the default.
static kel_obj_t supervisor_get_setting(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_default, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t vals[2];
    kel_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    const char *key = kel_obj_str_get_str(kel_arg_validate_type_string(vals[0].u_obj, KEL_QSTR_key));
    kel_obj_t default_ = vals[1].u_obj;
    kel_obj_t value = KEL_OBJ_NULL;
    settings_err_t err = settings_get_obj(key, &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    // A settings source that cannot be opened counts as a missing key.
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return default_;
    }
    kel_arg_error_invalid(KEL_QSTR_value);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 0, supervisor_get_setting);
