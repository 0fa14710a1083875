// filter(function, iterable): the items for which function (or, for None,
// the item itself) is true.
#include "py/argcheck.h"
#include "py/objiter.h"
#include "py/objfun.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Construction turns the iterable into an iterator once; each later step pulls items from it until
// one passes the test, so filtering is lazy and no items are buffered.
struct kel_obj_filter_t {
    kel_obj_base_t base;
    kel_obj_t fun; // None: the item's own truth
    kel_obj_t iter;
};

static kel_obj_t filter_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                 const kel_obj_t *args) {
    // Exactly two positionals and no keywords; checked first because args[0] and args[1] are read
    // directly below.
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(2, 2, false));
    kel_obj_filter_t *o = (kel_obj_filter_t *)kel_obj_malloc_helper(sizeof(kel_obj_filter_t), type);
    o->fun = args[0];
    o->iter = kel_getiter(args[1], nullptr);
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t filter_iternext(kel_obj_t self_in) {
    kel_obj_filter_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_t next;
    while ((next = kel_iternext(self->iter)) != KEL_OBJ_STOP_ITERATION) {
        // Only the test uses the function's result; the item itself is returned, so filter(None,
        // [0, 3]) skips 0 and yields 3.
        kel_obj_t test = self->fun == kel_const_none ? next : kel_call_function_1(self->fun, next);
        if (kel_obj_is_true(test)) {
            return next;
        }
    }
    return KEL_OBJ_STOP_ITERATION;
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_filter, KEL_QSTR_filter, KEL_TYPE_FLAG_ITER_NEXT,
                          make_new, filter_make_new, iter, filter_iternext);
