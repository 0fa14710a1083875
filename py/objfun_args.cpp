// Calls of bytecode functions and argument binding: how a call's
// positional, keyword, default, star and double-star arguments reach the
// locals of a new activation, on the Python stack for a plain function or
// inside the instance for a generator.
//
// The common call (positionals only, nothing to match by name) takes a fast
// path that copies words and fills trailing defaults; keywords are matched
// against the argument names in the prelude only when there are any.
#include <cstring>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objfun_call.h"
#include "py/objgenerator.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vm.h"

// The signature of compiled code, which the loader has checked: decoded in
// line and without bounds.
static inline const byte *decode_sig(const byte *p, kel_bytecode_sig_t *sig) {
    return kel_bytecode_decode_sig_at(p, nullptr, sig);
}

// The size header (xIIIIIIC bytes: six bits of n_info, one of n_cell).
static inline const byte *decode_size(const byte *p, size_t *n_info, size_t *n_cell) {
    uint8_t z = *p++;
    size_t I = (z >> 1) & 0x3F;
    size_t C = z & 1;
    for (unsigned n = 1; z & 0x80; n++) {
        z = *p++;
        if (6 * n < 32) {
            I |= (size_t)((z >> 1) & 0x3F) << (6 * n);
        }
        if (n < 32) {
            C |= (size_t)(z & 1) << n;
        }
    }
    *n_info = I;
    *n_cell = C;
    return p;
}

void kel_bytecode_decode_state_size(const uint8_t *code, size_t *n_state, size_t *n_exc_stack) {
    // Only S and E are wanted here.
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

// A var-uint (qstr indices are almost always one byte), in line.
static inline size_t decode_uint(const byte **p) {
    size_t v = 0;
    byte b;
    do {
        b = *(*p)++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    return v;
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
    return qstr_table[decode_uint(&p)];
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
            if (wanted == KEL_OBJ_NEW_QSTR(qstr_table[decode_uint(&p)])) {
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

// Binds the arguments into code_state (fun_bc and n_state set), whose
// function's signature is sig, with ip just past the signature.
static __attribute__((noinline)) void setup_code_state(kel_code_state_t *code_state, const kel_bytecode_sig_t &sig, const byte *ip,
                                    size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_fun_bc_t *self = code_state->fun_bc;
    size_t n_info, n_cell;
    ip = decode_size(ip, &n_info, &n_cell);
    const byte *info = ip; // simple name, argument names, line table

    size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // A handful of words: cheaper in line than a call to memset.
    for (kel_obj_t *w = code_state->state, *end = w + n_state; w < end; w++) {
        *w = KEL_OBJ_NULL;
    }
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
        const byte *arg_names = info;
            decode_uint(&arg_names); // the simple name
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
            const byte *arg_names = info;
            decode_uint(&arg_names); // the simple name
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

// True for the calls most calls are: positionals only, as many as the
// function takes or fewer with the rest from the defaults, and nothing to
// collect or match by name.
static inline bool is_positional_call(const kel_bytecode_sig_t &sig, size_t n_args, size_t n_kw) {
    return n_kw == 0 && n_args <= sig.n_pos_args && n_args + sig.n_def_pos_args >= sig.n_pos_args &&
           sig.n_kwonly_args == 0 &&
           (sig.scope_flags & (KEL_SCOPE_FLAG_VARARGS | KEL_SCOPE_FLAG_VARKEYWORDS | KEL_SCOPE_FLAG_DEFKWARGS)) == 0;
}

// setup_code_state for such a call: the arguments go straight into the top
// slots, missing trailing ones from the defaults, and only the slots below
// the arguments are cleared.
static inline __attribute__((always_inline)) void setup_positional(kel_code_state_t *code_state,
                                                                   const kel_bytecode_sig_t &sig, const byte *ip,
                                                                   size_t n_args, const kel_obj_t *args) {
    size_t n_info, n_cell;
    if (KEL_LIKELY(!(*ip & 0x80))) {
        // One-byte size header: the usual case.
        n_info = (*ip >> 1) & 0x3F;
        n_cell = *ip & 1;
        ip += 1;
    } else {
        ip = decode_size(ip, &n_info, &n_cell);
    }
    kel_obj_t *state = code_state->state;
    code_state->sp = state - 1;
    code_state->exc_sp_idx = 0;
    kel_obj_t *fastn = &state[code_state->n_state - 1];
    const size_t A = sig.n_pos_args;
    for (size_t i = 0; i < n_args; i++) {
        fastn[-(intptr_t)i] = args[i];
    }
    // Position i takes default i - (A - D); n_args >= A - D.
    const size_t first_default = A - sig.n_def_pos_args;
    for (size_t i = n_args; i < A; i++) {
        fastn[-(intptr_t)i] = code_state->fun_bc->extra_args[i - first_default];
    }
    for (kel_obj_t *w = state, *end = fastn + 1 - A; w < end; w++) {
        *w = KEL_OBJ_NULL;
    }
    ip += n_info;
    for (size_t c = 0; c < n_cell; c++) {
        size_t local = *ip++;
        fastn[-(intptr_t)local] = kel_obj_new_cell(fastn[-(intptr_t)local]);
    }
    code_state->ip = ip;
}

// Binds the arguments, by the fast path when the call allows it.
static inline __attribute__((always_inline)) void bind_args(kel_code_state_t *code_state,
                                                            const kel_bytecode_sig_t &sig, const byte *ip,
                                                            size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (KEL_LIKELY(is_positional_call(sig, n_args, n_kw))) {
        setup_positional(code_state, sig, ip, n_args, args);
    } else {
        setup_code_state(code_state, sig, ip, n_args, n_kw, args);
    }
}

void kel_setup_code_state(kel_code_state_t *code_state, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_bytecode_sig_t sig;
    const byte *ip = decode_sig(code_state->fun_bc->bytecode, &sig);
    bind_args(code_state, sig, ip, n_args, n_kw, args);
}

// ---- Calls ------------------------------------------------------------------------

// The machine-stack check of every call, in line.
static inline void check_machine_stack(void) {
    char *top = KEL_STATE_THREAD(stack_top);
    if (KEL_UNLIKELY(top != nullptr &&
                     (size_t)(top - (char *)__builtin_frame_address(0)) >= KEL_STATE_THREAD(stack_limit))) {
        kel_raise_recursion_depth();
    }
}

// The activation goes on the Python stack (the bump allocator in line;
// kel_pystack_alloc raises when it doesn't fit). A non-local exit puts the
// stack pointer back, so only the normal path releases it.
static inline kel_code_state_t *alloc_activation(kel_obj_fun_bc_t *self, size_t n_state, size_t n_exc_stack) {
    size_t size = KEL_ALIGN_UP(kel_code_state_size(n_state, n_exc_stack), KEL_PYSTACK_ALIGN);
    uint8_t *cur = KEL_STATE_THREAD(pystack_cur);
    kel_code_state_t *code_state;
    if (KEL_LIKELY(size <= (size_t)(KEL_STATE_THREAD(pystack_end) - cur))) {
        KEL_STATE_THREAD(pystack_cur) = cur + size;
        code_state = (kel_code_state_t *)cur;
    } else {
        code_state = (kel_code_state_t *)kel_pystack_alloc(size);
    }
    code_state->fun_bc = self;
    code_state->n_state = (uint16_t)n_state;
    return code_state;
}

// Runs a bound activation in the function's globals and releases it; returns
// the result or raises what the function raised.
static inline kel_obj_t run_activation(kel_obj_fun_bc_t *self, kel_code_state_t *code_state) {
    code_state->old_globals = KEL_STATE_THREAD(dict_globals);
    KEL_STATE_THREAD(dict_globals) = self->context->module.globals;
    kel_vm_return_kind_t kind = kel_execute_bytecode(code_state, KEL_OBJ_NULL);
    KEL_STATE_THREAD(dict_globals) = code_state->old_globals;

    kel_obj_t result;
    if (KEL_LIKELY(kind == KEL_VM_RETURN_NORMAL)) {
        result = *code_state->sp;
    } else {
        // A plain function cannot yield: the code block says it is not a
        // generator, so only an exception is left.
        kel_assert(kind == KEL_VM_RETURN_EXCEPTION);
        result = code_state->state[0];
    }
    KEL_STATE_THREAD(pystack_cur) = (uint8_t *)code_state;
    if (KEL_UNLIKELY(kind != KEL_VM_RETURN_NORMAL)) {
        nlr_jump((void *)result);
    }
    return result;
}

// Any call: the whole signature decoded, then the binder the call needs.
static __attribute__((noinline)) kel_obj_t fun_bc_call_general(kel_obj_fun_bc_t *self, size_t n_args, size_t n_kw,
                                                               const kel_obj_t *args) {
    kel_bytecode_sig_t sig;
    const byte *ip = decode_sig(self->bytecode, &sig);
    kel_code_state_t *code_state = alloc_activation(self, sig.n_state, sig.n_exc_stack);
    bind_args(code_state, sig, ip, n_args, n_kw, args);
    return run_activation(self, code_state);
}

void kel_fun_bc_init_call_desc(kel_obj_fun_bc_t *f) {
    kel_fun_bc_call_desc_t *d = &f->call;
    *d = kel_fun_bc_call_desc_t{};
    kel_bytecode_sig_t sig;
    const byte *ip = decode_sig(f->bytecode, &sig);
    size_t n_info, n_cell;
    ip = decode_size(ip, &n_info, &n_cell);
    const unsigned not_plain = KEL_SCOPE_FLAG_GENERATOR | KEL_SCOPE_FLAG_VARARGS | KEL_SCOPE_FLAG_VARKEYWORDS |
                               KEL_SCOPE_FLAG_DEFKWARGS | KEL_SCOPE_FLAG_ASYNC;
    size_t size = KEL_ALIGN_UP(kel_code_state_size(sig.n_state, sig.n_exc_stack), KEL_PYSTACK_ALIGN);
    size_t body = (size_t)(ip - f->bytecode) + n_info + n_cell;
    if ((sig.scope_flags & not_plain) != 0 || sig.n_kwonly_args != 0 || sig.n_def_pos_args > sig.n_pos_args ||
        sig.n_pos_args > 0xFFFE || n_cell > 0xFFFF || sig.n_state > 0xFFFF || size > 0xFFFFFFFFu ||
        body > 0xFFFFFFFFu) {
        return;
    }
    d->size = (uint32_t)size;
    d->body = (uint32_t)body;
    d->n_state = (uint16_t)sig.n_state;
    d->n_pos = (uint16_t)sig.n_pos_args;
    d->lo = (uint16_t)(sig.n_pos_args - sig.n_def_pos_args);
    d->span = (uint16_t)(sig.n_def_pos_args + 1);
    d->n_cell = (uint16_t)n_cell;
}

kel_obj_t kel_fun_bc_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    check_machine_stack();
    kel_obj_fun_bc_t *self = KEL_OBJ_TO_PTR(self_in);
    // Positionals only, between the required count and the full count: the
    // activation is laid out from the record made with the function,
    // without decoding the prelude.
    if (KEL_LIKELY(kel_fun_bc_call_is_fast(self, n_args, n_kw))) {
        return run_activation(self, kel_fun_bc_bind_fast(self, n_args, args));
    }
    return fun_bc_call_general(self, n_args, n_kw, args);
}

kel_obj_t kel_gen_wrap_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_obj_fun_bc_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_bytecode_sig_t sig;
    const byte *ip = decode_sig(self->bytecode, &sig);
    size_t size = sizeof(kel_obj_gen_instance_t) - sizeof(kel_code_state_t) +
                  kel_code_state_size(sig.n_state, sig.n_exc_stack);
    const kel_obj_type_t *type =
        self->base.type == &kel_type_gen_wrap ? &kel_type_gen_instance : &kel_type_coro_instance;
    kel_obj_gen_instance_t *o = (kel_obj_gen_instance_t *)kel_obj_malloc_helper(size, type);
    o->pend_exc = kel_const_none;
    o->code_state.fun_bc = self;
    o->code_state.n_state = (uint16_t)sig.n_state;
    bind_args(&o->code_state, sig, ip, n_args, n_kw, args);
    return KEL_OBJ_FROM_PTR(o);
}
