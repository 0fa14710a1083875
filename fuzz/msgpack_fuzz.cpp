// Fuzz target: msgpack.unpack on arbitrary bytes (from an io.BytesIO).
//
// Bad data raises ValueError, data that ends early EOFError, a map whose key
// is a list or a dict TypeError (unhashable), nesting too deep RuntimeError.
// A value that unpacks must pack again, and unpack to an equal value (the
// bytes may differ: a map with repeated keys packs fewer entries, and a
// dict's order depends on its insertion history). A value holding NaN is
// unequal to itself and is not compared.
#include <cmath>

#include "fuzz/harness.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objstringio.h"
#include "py/objtuple.h"
#include "py/runtime.h"

extern const kel_obj_module_t kel_module_msgpack;

static kel_obj_t bytes_io(kel_obj_t initial) {
    return kel_call_function_n_kw(KEL_OBJ_FROM_PTR(&kel_type_bytesio), initial == KEL_OBJ_NULL ? 0 : 1, 0,
                                  &initial);
}

// The bytes msgpack.pack writes for value.
static kel_obj_t pack(kel_obj_t value) {
    kel_obj_t args[2] = {value, bytes_io(KEL_OBJ_NULL)};
    fuzz_call(&kel_module_msgpack, KEL_QSTR_pack, 2, args);
    return kel_call_function_0(kel_load_attr(args[1], KEL_QSTR_getvalue));
}

static kel_obj_t unpack(kel_obj_t bytes) {
    kel_obj_t stream = bytes_io(bytes);
    return fuzz_call(&kel_module_msgpack, KEL_QSTR_unpack, 1, &stream);
}

// True when a NaN is anywhere in the lists, tuples and dicts of o.
static bool has_nan(kel_obj_t o) {
    if (kel_obj_is_float(o)) {
        return std::isnan(kel_obj_float_get(o));
    }
    if (kel_obj_is_type(o, &kel_type_list) || kel_obj_is_type(o, &kel_type_tuple)) {
        size_t len;
        kel_obj_t *items;
        kel_obj_get_array(o, &len, &items);
        for (size_t i = 0; i < len; i++) {
            if (has_nan(items[i])) {
                return true;
            }
        }
        return false;
    }
    if (kel_obj_is_type(o, &kel_type_dict)) {
        kel_map_t *map = kel_obj_dict_get_map(o);
        for (size_t i = 0; i < map->alloc; i++) {
            if (kel_map_slot_is_filled(map, i) && (has_nan(map->table[i].key) || has_nan(map->table[i].value))) {
                return true;
            }
        }
    }
    return false;
}

static void body(const uint8_t *data, size_t size) {
    kel_obj_t value = unpack(kel_obj_new_bytes(data, size));
    kel_obj_t again = unpack(pack(value));
    if (!has_nan(value) && !kel_obj_equal(value, again)) {
        fuzz_fail("unpack(pack(v)) differs from v");
    }
}

static const kel_obj_type_t *const allowed[] = {&kel_type_ValueError, &kel_type_EOFError, &kel_type_TypeError,
                                                &kel_type_RuntimeError, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_run(data, size, body, allowed);
    return 0;
}
