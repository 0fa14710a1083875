// Argument binding for bytecode functions: how a call's positional,
// keyword, default, star and double-star arguments reach the locals of a new
// activation.
//
// The common call (positionals only, nothing to match by name) takes a fast
// path that copies words and fills trailing defaults; keywords are matched
// against the argument names in the prelude only when there are any.
#include <cstring>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/objfun.h"
#include "py/runtime.h"

void kel_bytecode_decode_state_size(const uint8_t *code, size_t *n_state, size_t *n_exc_stack) {
    // First byte xSSSSEAA, then xFSSKAED: only S and E are wanted here.
    uint8_t z = *code++;
    size_t S = (z >> 3) & 0xF;
    size_t E = (z >> 2) & 1;
    for (unsigned n = 0; z & 0x80; n++) {
        z = *code++;
        S |= (size_t)(z & 0x30) << (2 * n);
        E |= (size_t)(z & 0x02) << n;
    }
    *n_state = S + 1;
    *n_exc_stack = E;
}

// TypeError for a positional count that does not fit.
KEL_NORETURN static void pos_args_mismatch(size_t expected, size_t given, bool at_least) {
    if (at_least) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function takes at least %d positional arguments but %d were given"),
                                 (int)expected, (int)given);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                             (int)expected, (int)given);
}

// Name of argument position i, from the prelude's argument-name list.
static qstr arg_name(const byte *arg_names, const qstr_short_t *qstr_table, size_t i) {
    const byte *p = arg_names;
    for (size_t j = 0; j < i; j++) {
        p = kel_decode_uint_skip(p);
    }
    return qstr_table[kel_decode_uint(&p)];
}

// Stores the keyword arguments: by name into the argument locals, extras into
// dict (NULL when the function has no double-star parameter).
static void bind_keywords(kel_obj_t *fastn, const byte *arg_names, const qstr_short_t *qstr_table,
                          size_t n_named, size_t n_kw, const kel_obj_t *kwargs, kel_obj_t dict) {
    for (size_t k = 0; k < n_kw; k++) {
        kel_obj_t wanted = kwargs[2 * k];
        kel_obj_t value = kwargs[2 * k + 1];
        const byte *p = arg_names;
        size_t i = 0;
        for (; i < n_named; i++) {
            if (wanted == KEL_OBJ_NEW_QSTR(qstr_table[kel_decode_uint(&p)])) {
                break;
            }
        }
        if (i < n_named) {
            if (fastn[-(intptr_t)i] != KEL_OBJ_NULL) {
                kel_raise_TypeError_varg(KEL_ERROR_TEXT("function got multiple values for argument '%q'"),
                                         kel_obj_str_get_qstr(wanted));
            }
            fastn[-(intptr_t)i] = value;
            continue;
        }
        if (dict == KEL_OBJ_NULL) {
            if (kel_obj_is_str(wanted)) {
                kel_raise_TypeError_varg(KEL_ERROR_TEXT("unexpected keyword argument '%q'"),
                                         kel_obj_str_get_qstr(wanted));
            }
            kel_raise_TypeError(KEL_ERROR_TEXT("keywords must be strings"));
        }
        kel_obj_dict_t *d = KEL_OBJ_TO_PTR(dict);
        kel_map_elem_t *e = kel_map_lookup(&d->map, wanted, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        if (e->value != KEL_OBJ_NULL) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("function got multiple values for argument '%q'"),
                                     kel_obj_str_get_qstr(wanted));
        }
        e->value = value;
    }
}

void kel_setup_code_state(kel_code_state_t *code_state, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_fun_bc_t *self = code_state->fun_bc;
    const byte *ip = self->bytecode;
    kel_bytecode_sig_t sig;
    kel_bytecode_decode_sig(&ip, &sig);
    size_t n_info, n_cell;
    kel_bytecode_decode_size(&ip, &n_info, &n_cell);
    const byte *info = ip; // simple name, argument names, line table

    size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    memset(code_state->state, 0, n_state * sizeof(kel_obj_t));
    // Local i is fastn[-i].
    kel_obj_t *fastn = &code_state->state[n_state - 1];

    const size_t A = sig.n_pos_args;
    const size_t K = sig.n_kwonly_args;
    const size_t D = sig.n_def_pos_args;
    const unsigned flags = sig.scope_flags;
    const kel_obj_t *kwargs = args + n_args;
    size_t star_local = A + K;
    size_t dstar_local = A + K + ((flags & KEL_SCOPE_FLAG_VARARGS) ? 1 : 0);

    if (n_args > A) {
        if (!(flags & KEL_SCOPE_FLAG_VARARGS)) {
            pos_args_mismatch(A, n_args, false);
        }
        fastn[-(intptr_t)star_local] = kel_obj_new_tuple(n_args - A, args + A);
        n_args = A;
    } else if (flags & KEL_SCOPE_FLAG_VARARGS) {
        fastn[-(intptr_t)star_local] = kel_const_empty_tuple;
    }

    if (n_kw == 0 && !(flags & KEL_SCOPE_FLAG_DEFKWARGS)) {
        // Fast path: positionals and trailing defaults only.
        if (n_args + D < A) {
            pos_args_mismatch(A - D, n_args, D > 0);
        }
        for (size_t i = n_args; i < A; i++) {
            fastn[-(intptr_t)i] = self->extra_args[i - (A - D)];
        }
    }
    for (size_t i = 0; i < n_args; i++) {
        fastn[-(intptr_t)i] = args[i];
    }

    if (n_kw > 0 || (flags & KEL_SCOPE_FLAG_DEFKWARGS)) {
        kel_obj_t dict = KEL_OBJ_NULL;
        if (flags & KEL_SCOPE_FLAG_VARKEYWORDS) {
            dict = kel_obj_new_dict(n_kw);
            fastn[-(intptr_t)dstar_local] = dict;
        }
        const byte *arg_names = kel_decode_uint_skip(info);
        const qstr_short_t *qstr_table = self->context->constants.qstr_table;
        bind_keywords(fastn, arg_names, qstr_table, A + K, n_kw, kwargs, dict);

        // Unset trailing positionals take their defaults; any other unset
        // positional is missing.
        for (size_t i = A - D; i < A; i++) {
            if (fastn[-(intptr_t)i] == KEL_OBJ_NULL) {
                fastn[-(intptr_t)i] = self->extra_args[i - (A - D)];
            }
        }
        for (size_t i = 0; i < A; i++) {
            if (fastn[-(intptr_t)i] == KEL_OBJ_NULL) {
                kel_raise_TypeError_varg(
                    KEL_ERROR_TEXT("function missing required positional argument '%q' (index %d)"),
                    arg_name(arg_names, qstr_table, i), (int)i);
            }
        }
        // Keyword-only arguments not given come from the defaults dict.
        for (size_t i = A; i < A + K; i++) {
            if (fastn[-(intptr_t)i] != KEL_OBJ_NULL) {
                continue;
            }
            qstr name = arg_name(arg_names, qstr_table, i);
            kel_map_elem_t *e = nullptr;
            if (flags & KEL_SCOPE_FLAG_DEFKWARGS) {
                kel_obj_dict_t *defaults = KEL_OBJ_TO_PTR(self->extra_args[D]);
                e = kel_map_lookup(&defaults->map, KEL_OBJ_NEW_QSTR(name), KEL_MAP_LOOKUP);
            }
            if (e == nullptr) {
                kel_raise_TypeError_varg(KEL_ERROR_TEXT("function missing required keyword argument '%q'"), name);
            }
            fastn[-(intptr_t)i] = e->value;
        }
    } else {
        if (K > 0) {
            const byte *arg_names = kel_decode_uint_skip(info);
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("function missing required keyword argument '%q'"),
                                     arg_name(arg_names, self->context->constants.qstr_table, A));
        }
        if (flags & KEL_SCOPE_FLAG_VARKEYWORDS) {
            fastn[-(intptr_t)dstar_local] = kel_obj_new_dict(0);
        }
    }

    // Captured locals are boxed in cells, keeping any argument value.
    ip = info + n_info;
    for (size_t c = 0; c < n_cell; c++) {
        size_t local = *ip++;
        fastn[-(intptr_t)local] = kel_obj_new_cell(fastn[-(intptr_t)local]);
    }
    code_state->ip = ip;
}
