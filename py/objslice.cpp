// slice: construction, printing, attributes and resolution against a length
// (see objslice.h).
#include "py/objslice.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Builds slice objects and turns their three optional fields into concrete start, stop and step
// values for a given length. The fields are stored as given, None included, and their values are
// not checked until resolution. Resolving reads the step first, since its sign decides both the
// defaults for missing bounds and the range that given ones are kept within. The 64-bit routine
// does this work; the machine-integer form and the indices method build on it, while attribute
// reads hand back the raw fields.
kel_obj_t kel_obj_new_slice(kel_obj_t start, kel_obj_t stop, kel_obj_t step) {
    kel_obj_slice_t *o = (kel_obj_slice_t *)kel_obj_malloc_helper(sizeof(kel_obj_slice_t), &kel_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return KEL_OBJ_FROM_PTR(o);
}

// ---- Resolution -----------------------------------------------------------------

// A bound given for a negative step: counted from the end, then kept within
// -1 .. length - 1.
static int64_t clamp_for_negative_step(int64_t v, int64_t length) {
    // With length 5, -2 becomes 3, -9 becomes -4 and then -1, and 7 becomes 4. The -1 that comes
    // out is the position before the first item, not the last item, so it must not go through the
    // adjustment again.
    if (v < 0) {
        v += length;
        if (v < 0) {
            v = -1;
        }
    } else if (v >= length) {
        v = length - 1;
    }
    return v;
}

// A bound given for a positive step: counted from the end, then kept within
// 0 .. length.
static int64_t clamp_for_positive_step(int64_t v, int64_t length) {
    // With length 5, -2 becomes 3, -9 becomes 0 and 7 becomes 5. The upper limit is length itself,
    // because a stop is exclusive and a start there gives an empty range.
    if (v < 0) {
        v += length;
        if (v < 0) {
            v = 0;
        }
    } else if (v > length) {
        v = length;
    }
    return v;
}

void kel_obj_slice_indices_ll(kel_obj_t self_in, int64_t length, int64_t out[3]) {
    kel_obj_slice_t *self = KEL_OBJ_TO_PTR(self_in);
    int64_t step = 1;
    if (self->step != kel_const_none) {
        step = kel_obj_get_int(self->step);
        // Zero has no direction, and the branch below takes whatever is not positive as negative.
        if (step == 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("slice step cannot be zero"));
        }
    }
    int64_t start, stop;
    if (step > 0) {
        start = self->start == kel_const_none ? 0 : clamp_for_positive_step(kel_obj_get_int(self->start), length);
        stop = self->stop == kel_const_none ? length : clamp_for_positive_step(kel_obj_get_int(self->stop), length);
    } else {
        // The defaults cover the whole sequence backwards: length 5 gives start 4 and stop -1.
        // Length 0 gives -1 for both, an empty range.
        start = self->start == kel_const_none ? length - 1
                                              : clamp_for_negative_step(kel_obj_get_int(self->start), length);
        stop = self->stop == kel_const_none ? -1 : clamp_for_negative_step(kel_obj_get_int(self->stop), length);
    }
    out[0] = start;
    out[1] = stop;
    out[2] = step;
}

void kel_obj_slice_indices(kel_obj_t self_in, kel_int_t length, kel_bound_slice_t *result) {
    int64_t b[3];
    kel_obj_slice_indices_ll(self_in, length, b);
    // With a length that fits a machine integer, every bound does too.
    result->start = (kel_int_t)b[0];
    result->stop = (kel_int_t)b[1];
    result->step = (kel_int_t)b[2];
}

// ---- The type ---------------------------------------------------------------------

static kel_obj_t slice_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    if (type != &kel_type_slice) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("cannot derive from slice"));
    }
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 3, false));
    // A lone argument is the stop, so slice(4) leaves start and step as None.
    if (n_args == 1) {
        return kel_obj_new_slice(kel_const_none, args[0], kel_const_none);
    }
    return kel_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : kel_const_none);
}

static void slice_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_slice_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_print_str(print, "slice(");
    kel_obj_print_helper(print, self->start, PRINT_REPR);
    kel_print_str(print, ", ");
    kel_obj_print_helper(print, self->stop, PRINT_REPR);
    kel_print_str(print, ", ");
    kel_obj_print_helper(print, self->step, PRINT_REPR);
    kel_print_str(print, ")");
}

// Slices answer no unary operation: they are unhashable and always true.
static kel_obj_t slice_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    (void)op;
    (void)self_in;
    return KEL_OBJ_NULL;
}

// slice.indices(length) -> (start, stop, step)
static kel_obj_t slice_indices(kel_obj_t self_in, kel_obj_t length_in) {
    kel_int_t length = kel_obj_get_int(length_in);
    // The clamps rely on a length of zero or more; with -3, a missing stop would resolve to -3.
    if (length < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("length should not be negative"));
    }
    kel_bound_slice_t b;
    kel_obj_slice_indices(self_in, length, &b);
    kel_obj_t items[3] = {kel_obj_new_int(b.start), kel_obj_new_int(b.stop), kel_obj_new_int(b.step)};
    return kel_obj_new_tuple(3, items);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // read-only: the store or delete fails
    }
    kel_obj_slice_t *self = KEL_OBJ_TO_PTR(self_in);
    if (attr == KEL_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == KEL_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == KEL_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == KEL_QSTR_indices) {
        // A method is returned as a pair, the function and the object it is bound to; the plain
        // fields fill just the first slot, and an unknown name leaves both untouched.
        dest[0] = KEL_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_slice, KEL_QSTR_slice, KEL_TYPE_FLAG_NONE,
                          unary_op, slice_unary_op,
                          attr, slice_attr,
                          make_new, slice_make_new,
                          print, slice_print);
