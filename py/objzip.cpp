// zip(*iterables): tuples of the items taken in step, until the shortest
// ends (items already taken from the earlier iterables in that last round
// are lost).
#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/objtuple.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Builds an iterator object that holds one iterator per argument in a trailing array, sized when
// the object is made. Construction turns the arguments into iterators in argument order, and each
// step then advances them in that same order to fill a new tuple. Progress lives in the held
// iterators, as the object keeps no position or finished flag of its own.
struct kel_obj_zip_t {
    kel_obj_base_t base;
    size_t n_iters;
    kel_obj_t iters[];
};

static kel_obj_t zip_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                              const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(0, KEL_OBJ_FUN_ARGS_MAX, false));
    kel_obj_zip_t *o = (kel_obj_zip_t *)kel_obj_malloc_helper(sizeof(kel_obj_zip_t) + n_args * sizeof(kel_obj_t), type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = kel_getiter(args[i], nullptr);
    }
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t zip_iternext(kel_obj_t self_in) {
    kel_obj_zip_t *self = KEL_OBJ_TO_PTR(self_in);
    // With no iterators the loop below could never meet an end, so zip() would yield empty tuples
    // forever.
    if (self->n_iters == 0) {
        return KEL_OBJ_STOP_ITERATION;
    }
    kel_obj_t tuple = kel_obj_new_tuple(self->n_iters, nullptr);
    kel_obj_tuple_t *t = KEL_OBJ_TO_PTR(tuple);
    for (size_t i = 0; i < self->n_iters; i++) {
        kel_obj_t next = kel_iternext(self->iters[i]);
        if (next == KEL_OBJ_STOP_ITERATION) {
            // For zip([1, 2], [3]) the second round stores 2 at index 0, then stops at i = 1 and
            // drops the half-filled tuple.
            kel_obj_tuple_del(tuple);
            return KEL_OBJ_STOP_ITERATION;
        }
        t->items[i] = next;
    }
    return tuple;
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_zip, KEL_QSTR_zip, KEL_TYPE_FLAG_ITER_NEXT,
                          make_new, zip_make_new, iter, zip_iternext);
