// range: {start, stop, step} as machine integers, and its iterator.
//
// The length of a range can exceed what a machine integer holds
// (range(-2**30, 2**30) has 2**31 items), so lengths, indices and the values
// derived from them are computed in 64 bits; len() then returns a big int,
// and an index or slice bound that does not fit raises OverflowError instead
// of wrapping. The iterator stops instead of wrapping past the largest int.
#include <cstdint>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/runtime.h"

struct kel_obj_range_t {
    kel_obj_base_t base;
    kel_int_t start;
    kel_int_t stop;
    kel_int_t step;
};

// Built in the caller's 4-word iterator buffer.
struct kel_obj_range_it_t {
    kel_obj_base_t base;
    kel_int_t cur;
    kel_int_t stop;
    kel_int_t step;
};

// ---- Iterator ----------------------------------------------------------------------

static kel_obj_t range_it_iternext(kel_obj_t self_in) {
    kel_obj_range_it_t *self = KEL_OBJ_TO_PTR(self_in);
    if ((self->step > 0 && self->cur < self->stop) || (self->step < 0 && self->cur > self->stop)) {
        kel_obj_t value = kel_obj_new_int(self->cur);
        if (__builtin_add_overflow(self->cur, self->step, &self->cur)) {
            self->cur = self->stop; // the next value is past any int: done
        }
        return value;
    }
    return KEL_OBJ_STOP_ITERATION;
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_range_it, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_NEXT,
                          iter, range_it_iternext);

static kel_obj_t range_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(kel_obj_range_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    kel_obj_range_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_range_it_t *it = iter_buf != nullptr ? (kel_obj_range_it_t *)iter_buf
                                                 : (kel_obj_range_it_t *)m_malloc(sizeof(kel_obj_iter_buf_t));
    it->base.type = &kel_type_range_it;
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Construction and length -------------------------------------------------------------

static kel_obj_t new_range(kel_int_t start, kel_int_t stop, kel_int_t step) {
    kel_obj_range_t *o = (kel_obj_range_t *)kel_obj_malloc_helper(sizeof(kel_obj_range_t), &kel_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t range_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 3, false));
    kel_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = kel_obj_get_int(args[0]);
    } else {
        start = kel_obj_get_int(args[0]);
        stop = kel_obj_get_int(args[1]);
        if (n_args == 3) {
            step = kel_obj_get_int(args[2]);
            if (step == 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("range step cannot be zero"));
            }
        }
    }
    return new_range(start, stop, step);
}

// Number of items, 0 .. 2**32 - 1.
static int64_t range_len(kel_obj_range_t *self) {
    int64_t d = (int64_t)self->stop - self->start;
    int64_t step = self->step;
    int64_t len;
    if (step > 0) {
        len = (d + step - 1) / step;
    } else if (step == -1) {
        len = -d;
    } else {
        len = (d + step + 1) / step;
    }
    return len < 0 ? 0 : len;
}

static kel_obj_t new_int_ll(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("Python int too large to convert to C ssize_t"));
    }
    return kel_obj_new_int((kel_int_t)v);
}

// ---- Slots ----------------------------------------------------------------------------

static void range_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_range_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step == 1) {
        kel_print_str(print, ")");
    } else {
        kel_printf(print, ", %d)", (int)self->step);
    }
}

static kel_obj_t range_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_range_t *self = KEL_OBJ_TO_PTR(self_in);
    int64_t len = range_len(self);
    switch (op) {
        case KEL_UNARY_OP_BOOL: return KEL_OBJ_NEW_BOOL(len > 0);
        case KEL_UNARY_OP_LEN: return kel_obj_new_int_from_ll(len);
        default: return KEL_OBJ_NULL; // no HASH: ranges are unhashable
    }
}

// index normalised against len (negative counts from the end).
static int64_t range_index(kel_obj_t index, int64_t len) {
    kel_int_t i;
    if (!kel_obj_get_int_maybe(index, &i)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q indices must be integers, not %q"),
                                 (qstr)KEL_QSTR_range, kel_obj_get_type_qstr(index));
    }
    int64_t n = i < 0 ? (int64_t)i + len : (int64_t)i;
    if (n < 0 || n >= len) {
        kel_raise_IndexError_varg(KEL_ERROR_TEXT("%q index out of range"), (qstr)KEL_QSTR_range);
    }
    return n;
}

static kel_obj_t range_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // read-only
    }
    kel_obj_range_t *self = KEL_OBJ_TO_PTR(self_in);
    int64_t len = range_len(self);
    if (kel_obj_is_type(index, &kel_type_slice)) {
        int64_t b[3];
        kel_obj_slice_indices_ll(index, len, b);
        int64_t start = (int64_t)self->start + (int64_t)self->step * b[0];
        int64_t stop = (int64_t)self->start + (int64_t)self->step * b[1];
        int64_t step = (int64_t)self->step * b[2];
        if (start < INT32_MIN || start > INT32_MAX || stop < INT32_MIN || stop > INT32_MAX ||
            step < INT32_MIN || step > INT32_MAX) {
            kel_raise_OverflowError_varg(KEL_ERROR_TEXT("Python int too large to convert to C ssize_t"));
        }
        return new_range((kel_int_t)start, (kel_int_t)stop, (kel_int_t)step);
    }
    // An item lies between start and stop, so it always fits.
    return new_int_ll((int64_t)self->start + (int64_t)self->step * range_index(index, len));
}

// `in` for an integer is arithmetic, so `n in range(2**31 - 1)` does not
// walk two billion items; anything else gets NULL and the generic forms
// (iteration for `in`, identity for ==).
static kel_obj_t range_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    long long v;
    if (op != KEL_BINARY_OP_CONTAINS || !(kel_obj_is_small_int(rhs) || kel_obj_is_type(rhs, &kel_type_int))) {
        return KEL_OBJ_NULL;
    }
    if (!kel_obj_int_get_ll_maybe(rhs, &v)) {
        return kel_const_false; // beyond 64 bits: outside any range
    }
    kel_obj_range_t *self = KEL_OBJ_TO_PTR(lhs);
    int64_t d = (int64_t)v - self->start;
    bool inside = self->step > 0 ? (v >= self->start && v < self->stop) : (v <= self->start && v > self->stop);
    return KEL_OBJ_NEW_BOOL(inside && d % self->step == 0);
}

static void range_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // read-only
    }
    kel_obj_range_t *self = KEL_OBJ_TO_PTR(self_in);
    if (attr == KEL_QSTR_start) {
        dest[0] = kel_obj_new_int(self->start);
    } else if (attr == KEL_QSTR_stop) {
        dest[0] = kel_obj_new_int(self->stop);
    } else if (attr == KEL_QSTR_step) {
        dest[0] = kel_obj_new_int(self->step);
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_range, KEL_QSTR_range, KEL_TYPE_FLAG_NONE,
                          make_new, range_make_new,
                          attr, range_attr,
                          print, range_print,
                          unary_op, range_unary_op,
                          binary_op, range_binary_op,
                          subscr, range_subscr,
                          iter, range_getiter);
