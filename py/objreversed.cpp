// reversed(sequence): the sequence's own __reversed__ when it has one,
// else its items by index from the last to the first.
#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Walks a sequence backwards by index. Construction hands over to the argument's own __reversed__
// when the lookup finds one; otherwise it records the sequence and its length, read once. Each
// step then lowers the count and subscripts with it, so a length of 3 yields indexes 2, 1, 0.
struct kel_obj_reversed_t {
    kel_obj_base_t base;
    kel_obj_t seq;
    kel_uint_t cur_index; // items still to produce
};

static kel_obj_t reversed_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 1, false));
    kel_obj_t dest[2];
    kel_load_method_maybe(args[0], KEL_QSTR___reversed__, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        return kel_call_method_n_kw(0, 0, dest);
    }
    kel_obj_reversed_t *o = (kel_obj_reversed_t *)kel_obj_malloc_helper(sizeof(kel_obj_reversed_t), type);
    o->seq = args[0];
    o->cur_index = (kel_uint_t)kel_obj_get_int(kel_obj_len(args[0]));
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t reversed_iternext(kel_obj_t self_in) {
    kel_obj_reversed_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->cur_index == 0) {
        return KEL_OBJ_STOP_ITERATION;
    }
    // Lowering first turns the count of remaining items into a valid index; the zero test above
    // keeps the unsigned count from wrapping.
    self->cur_index--;
    return kel_obj_subscr(self->seq, kel_obj_new_int((kel_int_t)self->cur_index), KEL_OBJ_SENTINEL);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_reversed, KEL_QSTR_reversed, KEL_TYPE_FLAG_ITER_NEXT,
                          make_new, reversed_make_new, iter, reversed_iternext);
