// Fuzz target: json.loads on arbitrary bytes.
//
// Bad text raises ValueError; nesting deeper than the machine stack allows
// raises RuntimeError. The reader is lax by design (commas and colons are
// skipped, keys may be any JSON value), so the text of a value is not a
// fixed point; the value is, after one round: with v2 = loads(dumps(v)),
// loads(dumps(v2)) must equal v2. dumps writes infinities and NaN as repr
// does, which loads refuses: only text holding them may fail to load again.
#include <cstring>

#include "fuzz/harness.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"

extern const kel_obj_module_t kel_module_json;

static kel_obj_t dumps(kel_obj_t value) {
    return fuzz_call(&kel_module_json, KEL_QSTR_dumps, 1, &value);
}

// loads(text), or KEL_OBJ_NULL when it raises ValueError.
static kel_obj_t loads_or_null(kel_obj_t text) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t v = fuzz_call(&kel_module_json, KEL_QSTR_loads, 1, &text);
        nlr_pop();
        return v;
    }
    if (!kel_obj_exception_match(KEL_OBJ_FROM_PTR(nlr.ret_val), &kel_type_ValueError)) {
        nlr_jump(nlr.ret_val);
    }
    return KEL_OBJ_NULL;
}

static bool has_inf_or_nan(kel_obj_t text) {
    size_t len;
    const char *s = (const char *)kel_str_get_bytes(text, &len);
    return memmem(s, len, "inf", 3) != nullptr || memmem(s, len, "nan", 3) != nullptr;
}

static void body(const uint8_t *data, size_t size) {
    kel_obj_t text = kel_obj_new_bytes(data, size);
    kel_obj_t value = fuzz_call(&kel_module_json, KEL_QSTR_loads, 1, &text);
    kel_obj_t printed = dumps(value);
    kel_obj_t v2 = loads_or_null(printed);
    if (v2 == KEL_OBJ_NULL) {
        if (!has_inf_or_nan(printed)) {
            fuzz_fail("dumps wrote text that loads refuses");
        }
        return;
    }
    kel_obj_t printed2 = dumps(v2);
    kel_obj_t v3 = loads_or_null(printed2);
    if (has_inf_or_nan(printed2)) {
        return; // NaN is unequal to itself
    }
    if (v3 == KEL_OBJ_NULL || !kel_obj_equal(v2, v3)) {
        fuzz_fail("loads(dumps(v2)) differs from v2 = loads(dumps(loads(input)))");
    }
}

static const kel_obj_type_t *const allowed[] = {&kel_type_ValueError, &kel_type_RuntimeError, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_run(data, size, body, allowed);
    return 0;
}
