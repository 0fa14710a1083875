// Sequence helpers (see sequence.h).
#include "py/sequence.h"

#include <cstring>

#include "py/objlist.h"
#include "py/runtime.h"

// Item equality as the generic comparison gives it, with two small ints (the
// common items of counts and searches) compared here by their words.
static inline bool item_equal(kel_obj_t a, kel_obj_t b) {
    if (kel_obj_is_small_int(a) && kel_obj_is_small_int(b)) {
        // Equal words mean equal values here: 3 is the word 7 on both sides.
        return a == b;
    }
    // This can run a user's __eq__, which may change the sequence being walked, so the loops below
    // refresh their view after each call.
    return kel_obj_equal(a, b);
}

// ---- Plain indices ------------------------------------------------------------------

kel_obj_t kel_seq_plain_index(const kel_obj_type_t *type, kel_obj_t index) {
    if (kel_obj_is_small_int(index)) {
        return index;
    }
    kel_int_t v;
    // An object that cannot be converted makes this return false, and the error then names both
    // the sequence type and the type of the index.
    if (!kel_obj_get_int_maybe(index, &v)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q indices must be integers, not %q"), (qstr)type->name,
                                 kel_obj_get_type_qstr(index));
    }
    // v may lie outside the small range, so the result can be a heap integer.
    return kel_obj_new_int(v);
}

// None, or the bound as an int (TypeError from the conversion otherwise).
static kel_obj_t plain_bound(kel_obj_t o) {
    return o == kel_const_none || kel_obj_is_small_int(o) ? o : kel_obj_new_int(kel_obj_get_int(o));
}

kel_obj_t kel_seq_plain_slice(kel_obj_t slice) {
    kel_obj_slice_t *s = KEL_OBJ_TO_PTR(slice);
    kel_obj_t start = plain_bound(s->start), stop = plain_bound(s->stop), step = plain_bound(s->step);
    // plain_bound gives back None and small ints unchanged, so comparing words is enough to see
    // that nothing was converted, and the common slice costs no allocation.
    if (start == s->start && stop == s->stop && step == s->step) {
        return slice;
    }
    return kel_obj_new_slice(start, stop, step);
}

// ---- Repetition -------------------------------------------------------------------

size_t kel_seq_multiply_len(size_t len, size_t times) {
    size_t n;
    // The product is checked before anyone allocates by it; a wrapped length would give a buffer
    // too small for the copies.
    if (__builtin_mul_overflow(len, times, &n)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("repeated sequence is too long"));
    }
    return n;
}

// dest must have room for item_size * len * times bytes and must not overlap items, since memcpy
// is used. Two 4-byte items repeated 3 times are written as 8-byte blocks at offsets 0, 8 and 16;
// times == 0 writes nothing.
void kel_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t block = item_size * len;
    byte *d = (byte *)dest;
    for (size_t i = 0; i < times; i++) {
        memcpy(d, items, block);
        d += block;
    }
}

// ---- Slices -------------------------------------------------------------------------

bool kel_seq_get_fast_slice_indexes(size_t len, kel_obj_t slice, kel_bound_slice_t *bound) {
    kel_obj_slice_indices(slice, (kel_int_t)len, bound);
    if (bound->step > 0) {
        // An empty forward slice gets stop == start, so stop - start is never negative: start 5,
        // stop 2 becomes 5, 5.
        if (bound->stop < bound->start) {
            bound->stop = bound->start;
        }
    } else {
        // With a negative step, stop becomes the lowest index that may be included. For start 4,
        // stop 1, step -1 the items are 4, 3, 2 and stop turns into 2. An empty slice is marked by
        // stop == start + 1.
        bound->stop += 1;
        if (bound->stop > bound->start + 1) {
            bound->stop = bound->start + 1;
        }
    }
    // True means the bounds describe one contiguous run of items.
    return bound->step == 1;
}

// Expects bounds as kel_seq_get_fast_slice_indexes leaves them, with the inclusive stop for
// negative steps.
kel_obj_t kel_seq_extract_slice(const kel_obj_t *items, const kel_bound_slice_t *bound) {
    kel_int_t start = bound->start, stop = bound->stop, step = bound->step;
    size_t n = 0;
    if (step > 0 && stop > start) {
        // Rounds up so that a partial last step still counts: 0 to 5 by 2 gives (5 + 1) / 2 = 3
        // items, at 0, 2 and 4.
        n = (size_t)((stop - start + step - 1) / step);
    } else if (step < 0 && start >= stop) {
        // Stop is inclusive here, hence the + 1: from 4 down to 2 by -2 gives 2 / 2 + 1 = 2 items.
        // The empty mark, start + 1, fails the test above and leaves n at 0.
        n = (size_t)((start - stop) / -step + 1);
    }
    kel_obj_t list = kel_obj_new_list(n, nullptr);
    kel_obj_list_t *l = KEL_OBJ_TO_PTR(list);
    for (size_t i = 0; i < n; i++) {
        l->items[i] = items[start + (kel_int_t)i * step];
    }
    return list;
}

// ---- Comparison ------------------------------------------------------------------------

// The verdict once one sequence is a prefix of the other.
static bool cmp_lengths(kel_binary_op_t op, size_t len1, size_t len2) {
    // The shorter sequence orders first: [1, 2] < [1, 2, 3] because 2 < 3. NOT_EQUAL has no case
    // and must not be passed in.
    switch (op) {
        case KEL_BINARY_OP_EQUAL: return len1 == len2;
        case KEL_BINARY_OP_LESS: return len1 < len2;
        case KEL_BINARY_OP_LESS_EQUAL: return len1 <= len2;
        case KEL_BINARY_OP_MORE: return len1 > len2;
        default: return len1 >= len2; // MORE_EQUAL
    }
}

bool kel_seq_cmp_bytes(kel_binary_op_t op, const byte *data1, size_t len1, const byte *data2,
                       size_t len2) {
    if (op == KEL_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    size_t n = KEL_MIN(len1, len2);
    for (size_t i = 0; i < n; i++) {
        if (data1[i] != data2[i]) {
            // The first differing byte settles the order. Since the bytes differ, LESS and
            // LESS_EQUAL give the same answer, as do MORE and MORE_EQUAL.
            switch (op) {
                case KEL_BINARY_OP_EQUAL: return false;
                case KEL_BINARY_OP_LESS:
                case KEL_BINARY_OP_LESS_EQUAL: return data1[i] < data2[i];
                default: return data1[i] > data2[i];
            }
        }
    }
    return cmp_lengths(op, len1, len2);
}

// A sequence being compared: either a raw array or an object whose items are
// fetched afresh for every step.
struct seq_view_t {
    kel_obj_t obj; // NULL: use items/len as given
    const kel_obj_t *items;
    size_t len;
};

// Must follow every call that may run user code, because a list that grew or shrank may have moved
// its items. For a raw array it does nothing, so there the caller has to keep the array in place.
static void seq_view_refresh(seq_view_t *v) {
    if (v->obj != KEL_OBJ_NULL) {
        kel_obj_t *items;
        kel_obj_get_array(v->obj, &v->len, &items);
        v->items = items;
    }
}

// Looks for the first unequal pair and lets op decide on that pair alone; without one the lengths
// decide.
static bool cmp_views(kel_binary_op_t op, seq_view_t *a, seq_view_t *b) {
    seq_view_refresh(a);
    seq_view_refresh(b);
    if (op == KEL_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    // Both lengths are tested again on each pass, and the step is left to the body because the
    // refresh belongs with it.
    for (size_t i = 0; i < a->len && i < b->len;) {
        // Held in locals: the call below may drop them from a list.
        kel_obj_t x = a->items[i];
        kel_obj_t y = b->items[i];
        if (!item_equal(x, y)) {
            if (op == KEL_BINARY_OP_EQUAL) {
                return false;
            }
            // __eq__ may have shortened a list past i: then the lengths decide.
            seq_view_refresh(a);
            seq_view_refresh(b);
            if (i >= a->len || i >= b->len) {
                break;
            }
            // Compares the pair found unequal, from the locals, even if other items now stand at
            // position i.
            return kel_binary_op(op, x, y) == kel_const_true;
        }
        i++;
        seq_view_refresh(a);
        seq_view_refresh(b);
    }
    return cmp_lengths(op, a->len, b->len);
}

bool kel_seq_cmp_objs(kel_binary_op_t op, const kel_obj_t *items1, size_t len1,
                      const kel_obj_t *items2, size_t len2) {
    seq_view_t a = {KEL_OBJ_NULL, items1, len1};
    seq_view_t b = {KEL_OBJ_NULL, items2, len2};
    return cmp_views(op, &a, &b);
}

// The views start empty and are filled by the first refresh in cmp_views.
bool kel_seq_cmp_seqs(kel_binary_op_t op, kel_obj_t seq1, kel_obj_t seq2) {
    seq_view_t a = {seq1, nullptr, 0};
    seq_view_t b = {seq2, nullptr, 0};
    return cmp_views(op, &a, &b);
}

// ---- Search -------------------------------------------------------------------------------

static kel_obj_t index_in_view(seq_view_t *v, const kel_obj_type_t *type, size_t n_args,
                               const kel_obj_t *args) {
    seq_view_refresh(v);
    // Without bounds the whole sequence is searched. args[1] is the value, args[2] the optional
    // start and args[3] the optional stop.
    size_t start = 0, stop = v->len;
    if (n_args >= 3) {
        start = kel_get_index(type, v->len, args[2], true);
        if (n_args >= 4) {
            stop = kel_get_index(type, v->len, args[3], true);
        }
        seq_view_refresh(v); // converting the bounds may have run user code
    }
    // stop was computed from the earlier length, so i is also checked against the current one in
    // case the sequence shrank.
    for (size_t i = start; i < stop && i < v->len;) {
        if (item_equal(v->items[i], args[1])) {
            return kel_obj_new_small_int((kel_int_t)i);
        }
        i++;
        seq_view_refresh(v);
    }
    // Also reached for an empty sequence or when start is not below stop.
    kel_raise_ValueError(KEL_ERROR_TEXT("object not in sequence"));
}

// The contents come from items and len; args[0] supplies just the type used in converting the
// bounds.
kel_obj_t kel_seq_index_obj(const kel_obj_t *items, size_t len, size_t n_args, const kel_obj_t *args) {
    seq_view_t v = {KEL_OBJ_NULL, items, len};
    return index_in_view(&v, kel_obj_get_type(args[0]), n_args, args);
}

kel_obj_t kel_seq_index_seq(size_t n_args, const kel_obj_t *args) {
    seq_view_t v = {args[0], nullptr, 0};
    return index_in_view(&v, kel_obj_get_type(args[0]), n_args, args);
}

static kel_obj_t count_in_view(seq_view_t *v, kel_obj_t value) {
    seq_view_refresh(v);
    size_t count = 0;
    // The length is read again after each comparison, so items appended meanwhile are counted too.
    for (size_t i = 0; i < v->len;) {
        if (item_equal(v->items[i], value)) {
            count++;
        }
        i++;
        seq_view_refresh(v);
    }
    return kel_obj_new_small_int((kel_int_t)count);
}

kel_obj_t kel_seq_count_obj(const kel_obj_t *items, size_t len, kel_obj_t value) {
    seq_view_t v = {KEL_OBJ_NULL, items, len};
    return count_in_view(&v, value);
}

kel_obj_t kel_seq_count_seq(kel_obj_t seq, kel_obj_t value) {
    seq_view_t v = {seq, nullptr, 0};
    return count_in_view(&v, value);
}
