// The fast call of a bytecode function, shared by the call slot (a call
// from C) and the interpreter (a call it runs in the same loop): a call with
// positionals only, between the required and the full count, is laid out
// from the record made with the function (kel_fun_bc_call_desc_t) without
// decoding the prelude. The activation goes on the Python stack; the caller
// switches the globals and runs it.
#pragma once

#include "py/bc.h"
#include "py/objfun.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"

// True when the call (n_args positionals, n_kw keywords) takes the fast path.
static inline bool kel_fun_bc_call_is_fast(const kel_obj_fun_bc_t *self, size_t n_args, size_t n_kw) {
    return n_kw == 0 && (size_t)(n_args - self->call.lo) < self->call.span;
}

// Allocates and binds the activation of such a call (raises when the Python
// stack is full): locals from the arguments and defaults, the rest unbound,
// captured locals boxed, ip at the first opcode.
static inline __attribute__((always_inline)) kel_code_state_t *
kel_fun_bc_bind_fast(kel_obj_fun_bc_t *self, size_t n_args, const kel_obj_t *args) {
    const kel_fun_bc_call_desc_t *d = &self->call;
    size_t n_state = d->n_state;
    uint8_t *cur = KEL_STATE_THREAD(pystack_cur);
    kel_code_state_t *code_state;
    if (KEL_LIKELY(d->size <= (size_t)(KEL_STATE_THREAD(pystack_end) - cur))) {
        KEL_STATE_THREAD(pystack_cur) = cur + d->size;
        code_state = (kel_code_state_t *)cur;
    } else {
        code_state = (kel_code_state_t *)kel_pystack_alloc(d->size);
    }
    code_state->fun_bc = self;
    code_state->n_state = (uint16_t)n_state;
    kel_obj_t *state = code_state->state;
    code_state->sp = state - 1;
    code_state->exc_sp_idx = 0;
    kel_obj_t *fastn = &state[n_state - 1];
    // Calls pass a few arguments: the short counts unrolled.
    switch (n_args) {
        case 3:
            fastn[-2] = args[2];
            // fall through
        case 2:
            fastn[-1] = args[1];
            // fall through
        case 1:
            fastn[0] = args[0];
            // fall through
        case 0:
            break;
        default:
            for (size_t i = 0; i < n_args; i++) {
                fastn[-(intptr_t)i] = args[i];
            }
            break;
    }
    // Position i takes default i - lo.
    const size_t A = d->n_pos;
    for (size_t i = n_args; i < A; i++) {
        fastn[-(intptr_t)i] = self->extra_args[i - d->lo];
    }
    for (kel_obj_t *w = state, *end = fastn + 1 - A; w < end; w++) {
        // A handful of words: kept a plain loop (the empty asm stops the
        // compiler from making it a call to memset, dearer at this size).
        *w = KEL_OBJ_NULL;
        __asm__("" : "+r"(w));
    }
    const byte *ip = self->bytecode + d->body;
    for (const byte *c = ip - d->n_cell; c < ip; c++) {
        // A captured local, boxed with any argument value it has.
        fastn[-(intptr_t)*c] = kel_obj_new_cell(fastn[-(intptr_t)*c]);
    }
    code_state->ip = ip;
    return code_state;
}
