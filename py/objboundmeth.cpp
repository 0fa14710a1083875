// Bound methods: a function and the object it binds to, made when a method
// is read as an attribute (obj.f without calling it). A call passes the
// object as the first argument.
#include "py/objfun.h"

#include <cstring>

#include "py/malloc.h"
#include "py/pystack.h"
#include "py/runtime.h"

// Argument words (self included) a method call builds in a local buffer;
// longer blocks go on the Python stack.
#define METHOD_LOCAL_ARGS (6)

kel_obj_t kel_call_method_self_n_kw(kel_obj_t meth, kel_obj_t self, size_t n_args, size_t n_kw,
                                    const kel_obj_t *args) {
    size_t n_given = n_args + 2 * n_kw;
    if (n_given < METHOD_LOCAL_ARGS) {
        kel_obj_t local[METHOD_LOCAL_ARGS];
        local[0] = self;
        for (size_t i = 0; i < n_given; i++) {
            local[1 + i] = args[i];
        }
        return kel_call_function_n_kw(meth, n_args + 1, n_kw, local);
    }
    kel_obj_t *args2 = (kel_obj_t *)kel_pystack_alloc((1 + n_given) * sizeof(kel_obj_t));
    args2[0] = self;
    if (n_given > 0) { // args may be NULL without arguments
        memcpy(args2 + 1, args, n_given * sizeof(kel_obj_t));
    }
    kel_obj_t res = kel_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    kel_pystack_free(args2);
    return res;
}

static kel_obj_t bound_meth_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_bound_meth_t *self = KEL_OBJ_TO_PTR(self_in);
    return kel_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static void bound_meth_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    (void)kind;
    const kel_obj_bound_meth_t *self = KEL_OBJ_TO_PTR(o);
    kel_printf(print, "<bound_method %p ", (void *)o);
    kel_obj_print_helper(print, self->self, PRINT_REPR);
    kel_printf(print, ".");
    kel_obj_print_helper(print, self->meth, PRINT_REPR);
    kel_printf(print, ">");
}

// Attributes are the function's.
static void bound_meth_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return;
    }
    const kel_obj_bound_meth_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_load_method_maybe(self->meth, attr, dest);
}

// Two bound methods are equal when they bind the same function to the same
// object; the hash follows.
static kel_obj_t bound_meth_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    const kel_obj_bound_meth_t *self = KEL_OBJ_TO_PTR(self_in);
    if (op == KEL_UNARY_OP_HASH) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(self->meth ^ self->self));
    }
    return KEL_OBJ_NULL;
}

static kel_obj_t bound_meth_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (op != KEL_BINARY_OP_EQUAL || !kel_obj_is_type(rhs_in, &kel_type_bound_meth)) {
        return KEL_OBJ_NULL;
    }
    const kel_obj_bound_meth_t *lhs = KEL_OBJ_TO_PTR(lhs_in);
    const kel_obj_bound_meth_t *rhs = KEL_OBJ_TO_PTR(rhs_in);
    return KEL_OBJ_NEW_BOOL(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bound_meth, KEL_QSTR_bound_method, KEL_TYPE_FLAG_NONE,
                          call, bound_meth_call, print, bound_meth_print, unary_op, bound_meth_unary_op,
                          binary_op, bound_meth_binary_op, attr, bound_meth_attr);

kel_obj_t kel_obj_new_bound_meth(kel_obj_t meth, kel_obj_t self) {
    kel_obj_bound_meth_t *o =
        (kel_obj_bound_meth_t *)kel_obj_malloc_helper(sizeof(kel_obj_bound_meth_t), &kel_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KEL_OBJ_FROM_PTR(o);
}
