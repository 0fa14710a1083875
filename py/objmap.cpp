// map(function, iterable, ...): function applied to the items taken in step
// from every iterable, until the shortest ends.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/runtime.h"

// The constructor turns each iterable into an iterator at once and stores them behind the record,
// in argument order. Each step then takes one item from every iterator, left to right, and passes
// them to the function as positional arguments, so the function runs only when a result is asked
// for.
struct kel_obj_map_t {
    kel_obj_base_t base;
    size_t n_iters;
    kel_obj_t fun;
    kel_obj_t iters[];
};

static kel_obj_t map_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                              const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(2, KEL_OBJ_FUN_ARGS_MAX, false));
    kel_obj_map_t *o = (kel_obj_map_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_map_t) + (n_args - 1) * sizeof(kel_obj_t), type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < o->n_iters; i++) {
        // No iterator buffer is offered, because these iterators must outlive this call.
        o->iters[i] = kel_getiter(args[i + 1], nullptr);
    }
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t map_iternext(kel_obj_t self_in) {
    kel_obj_map_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_t *values = m_new(kel_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        kel_obj_t next = kel_iternext(self->iters[i]);
        // Items already taken in this step are lost: with iterators of 3 and 2 items, the third
        // step uses up the first one's last item.
        if (next == KEL_OBJ_STOP_ITERATION) {
            m_del(kel_obj_t, values, self->n_iters);
            return KEL_OBJ_STOP_ITERATION;
        }
        values[i] = next;
    }
    return kel_call_function_n_kw(self->fun, self->n_iters, 0, values);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_map, KEL_QSTR_map, KEL_TYPE_FLAG_ITER_NEXT,
                          make_new, map_make_new, iter, map_iternext);
