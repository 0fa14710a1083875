// The signature check of native calls, the argument-table parser and the
// validators of built-in modules.
#include "py/argcheck.h"

#include "py/objfun.h"
#include "py/runtime.h"

// Checks the arguments of native calls and converts them to C values, raising an exception at the
// first problem. kel_arg_check_num_sig looks at counts alone, against limits packed into one word.
// The table parser goes further: kel_arg_parse_all_kw_array wraps a flat argument array as a map
// and hands it to kel_arg_parse_all, which fills one output per table entry and then uses its
// tallies to detect arguments that no entry took. The validators work on single values and return
// what they accepted, so a call can be used directly inside an expression or assignment. No state
// is shared between calls.
void kel_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Bit 0 says whether keywords are accepted, bits 1 to 16 hold the maximum and the bits from 17
    // up the minimum. For example, 131077 is (1 << 17) + (2 << 1) + 1: one to two positionals,
    // keywords accepted.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    if (n_kw > 0 && !(sig & 1)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets its own message, which covers both too few and too many; the branches
    // below serve signatures with a real range.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                     (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        // Reports the shortfall, not the minimum: with a minimum of 3 and 1 given, the message
        // says 2 are missing.
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function missing %d required positional arguments"),
                                 (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                 (int)n_args_max, (int)n_args);
    }
}

// Raises TypeError naming a keyword that no entry from first on accepts, or a
// general one when every key names such an entry (given twice).
KEL_NORETURN static void unexpected_keyword(kel_map_t *kws, size_t first, size_t n_allowed,
                                            const kel_arg_t *allowed) {
    // Goes over alloc, not used, because the filled slots of an unordered map can have gaps
    // between them.
    for (size_t k = 0; k < kws->alloc; k++) {
        if (!kws->is_ordered && !kel_map_slot_is_filled(kws, k)) {
            continue;
        }
        kel_obj_t key = kws->table[k].key;
        bool known = false;
        // Starting at first leaves out the entries filled by position. If baudrate was given by
        // position and again by name, its key matches nothing here and is the one reported.
        for (size_t i = first; i < n_allowed && !known; i++) {
            known = key == KEL_OBJ_NEW_QSTR(allowed[i].qst);
        }
        if (!known) {
            if (kel_obj_is_str(key)) {
                kel_raise_TypeError_varg(KEL_ERROR_TEXT("unexpected keyword argument '%q'"),
                                         kel_obj_str_get_qstr(key));
            }
            // A key that is not a string has no name to print, so the general message is used.
            break;
        }
    }
    kel_raise_TypeError(KEL_ERROR_TEXT("extra keyword arguments given"));
}

void kel_arg_parse_all(size_t n_pos, const kel_obj_t *pos, kel_map_t *kws, size_t n_allowed,
                       const kel_arg_t *allowed, kel_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    // Each entry is served by position or by keyword, not both. While i < n_pos the map is not
    // consulted, so a keyword repeating a positional stays uncounted and shows up in the final
    // check.
    for (size_t i = 0; i < n_allowed; i++) {
        kel_obj_t given;
        if (i < n_pos) {
            // Positionals are matched by index, so keyword-only entries have to come after those
            // that may be given by position.
            if (allowed[i].flags & KEL_ARG_KW_ONLY) {
                kel_raise_TypeError(KEL_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            kel_map_elem_t *kw = nullptr;
            if (kws != nullptr) {
                kw = kel_map_lookup(kws, KEL_OBJ_NEW_QSTR(allowed[i].qst), KEL_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & KEL_ARG_REQUIRED) {
                    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                out_vals[i] = allowed[i].defval;
                continue;
            }
            // Counts entries matched, not keys present. If an ordered map holds timeout twice,
            // this adds 1 while used is 2, and the check at the end raises.
            kws_found++;
            given = kw->value;
        }
        // The mask drops REQUIRED and KW_ONLY, leaving the kind to switch on.
        switch (allowed[i].flags & KEL_ARG_KIND_MASK) {
            case KEL_ARG_BOOL:
                out_vals[i].u_bool = kel_obj_is_true(given);
                break;
            case KEL_ARG_INT:
                out_vals[i].u_int = kel_obj_get_int(given);
                break;
            // KEL_ARG_OBJ lands here: the object is stored as given, and checking its type is left
            // to the caller, for instance with a validator.
            default:
                out_vals[i].u_obj = given;
                break;
        }
    }
    // True when there are more positionals than entries: 3 given to a table of 2 leaves pos_found
    // at 2. By then out_vals has been filled, so its content means nothing once an exception is
    // raised.
    if (pos_found < n_pos) {
        kel_raise_TypeError(KEL_ERROR_TEXT("extra positional arguments given"));
    }
    if (kws != nullptr && kws_found < kws->used) {
        unexpected_keyword(kws, n_pos, n_allowed, allowed);
    }
}

void kel_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kel_obj_t *args, size_t n_allowed,
                                const kel_arg_t *allowed, kel_arg_val_t *out_vals) {
    kel_map_t kw_args;
    // The pairs are used in place: the memory after the positionals is read as map elements, which
    // relies on an element being a key followed by its value.
    kel_map_init_fixed_table(&kw_args, n_kw, (const kel_map_elem_t *)(args + n_pos));
    kel_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void kel_arg_error_invalid(qstr arg_name) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("invalid %q"), arg_name);
}

void kel_arg_error_unimpl_kw(void) {
    kel_raise_NotImplementedError(KEL_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

// ---- Validators -------------------------------------------------------------------

kel_int_t kel_arg_validate_int(kel_int_t i, kel_int_t required, qstr arg_name) {
    if (i != required) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be %d"), arg_name, (int)required);
    }
    return i;
}

kel_int_t kel_arg_validate_int_min(kel_int_t i, kel_int_t min, qstr arg_name) {
    if (i < min) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

kel_int_t kel_arg_validate_int_max(kel_int_t i, kel_int_t max, qstr arg_name) {
    if (i > max) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be <= %d"), arg_name, (int)max);
    }
    return i;
}

kel_int_t kel_arg_validate_int_range(kel_int_t i, kel_int_t min, kel_int_t max, qstr arg_name) {
    // Both ends are allowed: with 0 and 255, 255 passes and 256 raises with "0-255" in the
    // message.
    if (i < min || i > max) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

kel_float_t kel_arg_validate_float_range(kel_float_t f, kel_int_t min, kel_int_t max, qstr arg_name) {
    // Written so that NaN fails.
    if (!(f >= (kel_float_t)min && f <= (kel_float_t)max)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return f;
}

kel_float_t kel_arg_validate_type_float(kel_obj_t obj, qstr arg_name) {
    kel_float_t f;
    // This lookup reports failure by its result, which lets the error raised here name the
    // argument.
    if (!kel_obj_get_float_maybe(obj, &f)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)KEL_QSTR_float,
                                 kel_obj_get_type_qstr(obj));
    }
    return f;
}

kel_float_t kel_arg_validate_obj_float_non_negative(kel_obj_t float_in, kel_float_t default_for_null,
                                                   qstr arg_name) {
    // Only KEL_OBJ_NULL selects the default; None is an object and goes through the type check.
    // The default is then tested like a given value, so a negative one raises too.
    kel_float_t f = float_in == KEL_OBJ_NULL ? default_for_null : kel_arg_validate_type_float(float_in, arg_name);
    // Written as a negated >= so that NaN is refused; negative zero passes.
    if (!(f >= (kel_float_t)0)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

size_t kel_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t kel_arg_validate_length_max(size_t length, size_t max, qstr arg_name) {
    if (length > max) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be <= %d"), arg_name, (int)max);
    }
    return length;
}

size_t kel_arg_validate_length(size_t length, size_t required, qstr arg_name) {
    if (length != required) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be %d"), arg_name, (int)required);
    }
    return length;
}

size_t kel_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    // Lengths are unsigned, so a min of 0 leaves only the upper limit in force.
    if (length < min || length > max) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

kel_int_t kel_arg_validate_index_range(kel_int_t index, kel_int_t min, kel_int_t max, qstr arg_name) {
    // max is the last valid index, not the length: for 4 items pass 0 and 3. A negative index is
    // not counted from the end, so -1 raises when min is 0.
    if (index < min || index > max) {
        kel_raise_IndexError_varg(KEL_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

kel_obj_t kel_arg_validate_type(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name) {
    if (!kel_obj_is_type(obj, type)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                 kel_obj_get_type_qstr(obj));
    }
    return obj;
}

kel_obj_t kel_arg_validate_type_or_none(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name) {
    // None is tested first, by identity, because its own type would fail the exact match against
    // type.
    if (obj != kel_const_none && !kel_obj_is_type(obj, type)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                 (qstr)type->name, (qstr)KEL_QSTR_None, kel_obj_get_type_qstr(obj));
    }
    return obj;
}

kel_obj_t kel_arg_validate_type_string(kel_obj_t obj, qstr arg_name) {
    // Uses the string test instead of kel_arg_validate_type, since a str may be a qstr and not
    // only a str object.
    if (!kel_obj_is_str(obj)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)KEL_QSTR_str,
                                 kel_obj_get_type_qstr(obj));
    }
    return obj;
}

kel_int_t kel_arg_validate_type_int(kel_obj_t obj, qstr arg_name) {
    kel_int_t i;
    // The converted number is what gets returned, so callers need no second conversion of obj.
    if (!kel_obj_get_int_maybe(obj, &i)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)KEL_QSTR_int,
                                 kel_obj_get_type_qstr(obj));
    }
    return i;
}

kel_obj_t kel_arg_validate_not_none(kel_obj_t obj, qstr arg_name) {
    // Compares with the None object alone; a KEL_OBJ_NULL passes through and is returned.
    if (obj == kel_const_none) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q cannot be None"), arg_name);
    }
    return obj;
}
