// Closures: a function paired with the cells it captured. Calling one passes
// the cells as the first positional arguments, which is where the compiler
// placed the captured names among the function's parameters.
#include "py/objfun.h"

#include <cstring>

#include "py/malloc.h"
#include "py/pystack.h"
#include "py/runtime.h"

// Argument arrays up to this many words are built in the caller's frame;
// longer ones go on the Python stack. Neither touches the heap.
#define CLOSURE_LOCAL_ARGS (5)

static kel_obj_t closure_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_closure_t *self = KEL_OBJ_TO_PTR(self_in);
    size_t n_given = n_args + 2 * n_kw;
    size_t n_total = self->n_closed + n_given;
    if (n_total <= CLOSURE_LOCAL_ARGS) {
        kel_obj_t args2[CLOSURE_LOCAL_ARGS];
        memcpy(args2, self->closed, self->n_closed * sizeof(kel_obj_t));
        if (n_given > 0) { // args may be NULL without arguments
            memcpy(args2 + self->n_closed, args, n_given * sizeof(kel_obj_t));
        }
        return kel_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    }
    kel_obj_t *args2 = (kel_obj_t *)kel_pystack_alloc(n_total * sizeof(kel_obj_t));
    memcpy(args2, self->closed, self->n_closed * sizeof(kel_obj_t));
    if (n_given > 0) {
        memcpy(args2 + self->n_closed, args, n_given * sizeof(kel_obj_t));
    }
    kel_obj_t res = kel_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    kel_pystack_free(args2);
    return res;
}

// A closure prints as the function it wraps: to the user it is that
// function.
static void closure_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    const kel_obj_closure_t *self = KEL_OBJ_TO_PTR(o);
    kel_obj_print_helper(print, self->fun, kind);
}

// Attributes are the function's.
static void closure_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    const kel_obj_closure_t *self = KEL_OBJ_TO_PTR(self_in);
    if (dest[0] == KEL_OBJ_NULL) {
        kel_load_method_maybe(self->fun, attr, dest);
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_closure, KEL_QSTR_closure, KEL_TYPE_FLAG_BINDS_SELF,
                          call, closure_call, print, closure_print, attr, closure_attr);

kel_obj_t kel_obj_new_closure(kel_obj_t fun, size_t n_closed, const kel_obj_t *closed) {
    kel_obj_closure_t *o = (kel_obj_closure_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_closure_t) + n_closed * sizeof(kel_obj_t), &kel_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    memcpy(o->closed, closed, n_closed * sizeof(kel_obj_t));
    return KEL_OBJ_FROM_PTR(o);
}
