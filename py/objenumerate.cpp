// enumerate(iterable, start=0): (count, item) pairs.
#include "py/argcheck.h"
#include "py/objiter.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Pairs each item of an iterable with a running count: construction obtains the iterator and the
// starting count, and each step draws one item and returns a new tuple.
struct kel_obj_enumerate_t {
    kel_obj_base_t base;
    kel_obj_t iter;
    kel_int_t cur; // the next count
};

static kel_obj_t enumerate_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const kel_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_iterable, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_start, KEL_ARG_INT, {.u_int = 0}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all_kw_array(n_args, n_kw, args, KEL_ARRAY_SIZE(allowed), allowed, vals);
    kel_obj_enumerate_t *o = (kel_obj_enumerate_t *)kel_obj_malloc_helper(sizeof(kel_obj_enumerate_t), type);
    // No buffer is passed because the iterator is kept in the object and must outlive this call.
    o->iter = kel_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t enumerate_iternext(kel_obj_t self_in) {
    kel_obj_enumerate_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_t next = kel_iternext(self->iter);
    // The end is tested before the count is used, so an exhausted iterator does not advance it.
    if (next == KEL_OBJ_STOP_ITERATION) {
        return KEL_OBJ_STOP_ITERATION;
    }
    // The current count is used and then raised: with start 5, the items come out numbered 5, 6,
    // 7.
    kel_obj_t items[2] = {kel_obj_new_int(self->cur++), next};
    return kel_obj_new_tuple(2, items);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_enumerate, KEL_QSTR_enumerate, KEL_TYPE_FLAG_ITER_NEXT,
                          make_new, enumerate_make_new, iter, enumerate_iternext);
