// list (see objlist.h): storage, methods, subscription with slice
// assignment, operators, sorting, printing and iteration.
#include "py/objlist.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// The smallest array a list keeps, so the first appends need no growth.
#define LIST_MIN_ALLOC (4)

// ---- Storage ----------------------------------------------------------------------

void kel_obj_list_init(kel_obj_list_t *o, size_t n) {
    o->base.type = &kel_type_list;
    // A short list still gets four slots: n = 0 or 2 allocates 4, n = 7 allocates 7. len counts
    // the items in use, alloc the slots owned.
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->items = m_new(kel_obj_t, alloc);
    o->alloc = alloc;
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = kel_const_none;
    }
}

// Builds a heap list of n items copied from items, or n None values when items is null. Callers in
// this file use the null form to get a list of known length and then overwrite its slots directly.
kel_obj_t kel_obj_new_list(size_t n, kel_obj_t *items) {
    kel_obj_list_t *o = (kel_obj_list_t *)kel_obj_malloc_helper(sizeof(kel_obj_list_t), &kel_type_list);
    kel_obj_list_init(o, n);
    if (items != nullptr && n > 0) {
        memcpy(o->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(o);
}

// Makes room for at least `need` items, reallocating to exactly that many
// when the array is too small. The list is unchanged when this raises.
static void list_reserve_exact(kel_obj_list_t *self, size_t need) {
    if (need <= self->alloc) {
        return;
    }
    // The fields are assigned after the reallocation returns, so a raise leaves the old pointer
    // and size in place. Growing from 4 to 8 clears slots 4 to 7.
    kel_obj_t *items = m_renew(kel_obj_t, self->items, self->alloc, need);
    memset(items + self->alloc, 0, (need - self->alloc) * sizeof(kel_obj_t));
    self->items = items;
    self->alloc = need;
}

// Appends in amortised constant time by doubling a full array: the fifth append to a 4-slot list
// makes it 8 slots. An array of fewer than 4 slots is counted as 4 before doubling.
void kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->len >= self->alloc) {
        size_t alloc = self->alloc < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : self->alloc;
        size_t doubled;
        // A doubled size that wraps would ask for a tiny array, so an overflow is reported as a
        // failed allocation of the largest size.
        if (__builtin_mul_overflow(alloc, (size_t)2, &doubled)) {
            m_malloc_fail(SIZE_MAX);
        }
        list_reserve_exact(self, doubled);
    }
    self->items[self->len++] = arg;
}

// Hands out the list's own array, not a copy. The pointer goes stale as soon as the list
// reallocates, for example on an append, pop, clear or slice assignment.
void kel_obj_list_get(kel_obj_t self_in, size_t *len, kel_obj_t **items) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

// Shortening clears the dropped slots so that no stale references stay behind. Lengthening neither
// allocates nor fills: the caller must already have the capacity and valid items in the added
// slots.
void kel_obj_list_set_len(kel_obj_t self_in, size_t len) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    if (len < self->len) {
        memset(self->items + len, 0, (self->len - len) * sizeof(kel_obj_t));
    }
    self->len = len;
}

// n must not exceed the current length, because the subtraction is unsigned and would wrap.
void kel_obj_list_shrink_by(kel_obj_t self_in, size_t n) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_list_set_len(self_in, self->len - n);
}

void kel_obj_list_store(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    index = kel_seq_plain_index(self->base.type, index); // may run user code
    // The length is read after the index conversion, since user code run there may have resized
    // the list. With three items, index -1 becomes slot 2.
    size_t i = kel_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

// Removes and returns the item at normalised index i, halving the array when
// less than half of it stays in use.
static kel_obj_t list_pop_at(kel_obj_list_t *self, size_t i) {
    kel_obj_t item = self->items[i];
    self->len--;
    // len is already reduced here, so it equals the old last index. Removing i = 1 from five items
    // moves 4 - 1 = 3 items down one slot.
    memmove(self->items + i, self->items + i + 1, (self->len - i) * sizeof(kel_obj_t));
    // The old last slot still holds a duplicate of the item just moved down, or the removed item
    // itself, and is cleared.
    self->items[self->len] = KEL_OBJ_NULL;
    // Capacity follows use down, but not below four slots. With 16 slots, a pop that leaves 8
    // items keeps the array, and the next one, leaving 7, shrinks it to 8.
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        size_t alloc = self->alloc / 2 < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : self->alloc / 2;
        kel_obj_t *items = m_renew_maybe(kel_obj_t, self->items, self->alloc, alloc, true);
        if (items != nullptr) { // keeping the larger array is fine too
            self->items = items;
            self->alloc = alloc;
        }
    }
    return item;
}

// Appends the items of any iterable; a list is copied in one step.
static void list_extend(kel_obj_list_t *self, kel_obj_t arg) {
    if (kel_obj_is_type(arg, &kel_type_list)) {
        kel_obj_list_t *other = KEL_OBJ_TO_PTR(arg);
        size_t n = other->len; // read first: other may be self
        if (self->len + n > self->alloc) {
            // Four spare slots let the next few appends go without another reallocation. A list of
            // 3 items in 4 slots extended by 3 gets 3 + 3 + 4 = 10 slots.
            list_reserve_exact(self, self->len + n + LIST_MIN_ALLOC);
        }
        // other->items is read after the reservation, so when a list extends itself this uses the
        // array's new address. Source and target do not overlap: the first n slots are copied to
        // those starting at len.
        memcpy(self->items + self->len, other->items, n * sizeof(kel_obj_t));
        self->len += n;
        return;
    }
    kel_obj_t self_in = KEL_OBJ_FROM_PTR(self);
    // The iterator may live in this stack buffer, so it must not be used after the function
    // returns. If the iterable raises midway, the items appended so far stay in the list.
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(arg, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_list_append(self_in, item);
    }
}

// ---- Construction ------------------------------------------------------------------

kel_obj_t kel_obj_list_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(0, 1, false));
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    if (n_args == 1) {
        // The new list is filled by the same routine as extend(), so list(x) accepts what extend()
        // accepts, and list(some_list) gives a separate list holding the same items.
        list_extend((kel_obj_list_t *)KEL_OBJ_TO_PTR(list), args[0]);
    }
    return list;
}

// ---- Printing ------------------------------------------------------------------------

static void list_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    // Items are printed in repr form even when the list itself is printed as str, so strings
    // inside it keep their quotes. JSON output stays JSON at every depth.
    kel_print_kind_t item_kind = kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR;
    kel_print_str(print, "[");
    // An item's __repr__ may change the list: len and items are re-read.
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            kel_print_str(print, kel_print_item_separator(print, kind));
        }
        kel_obj_print_helper(print, self->items[i], item_kind);
    }
    kel_print_str(print, "]");
}

// ---- Operators ------------------------------------------------------------------------

static kel_obj_t list_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL: return KEL_OBJ_NEW_BOOL(self->len != 0);
        case KEL_UNARY_OP_LEN: return kel_obj_new_small_int((kel_int_t)self->len);
        default: return KEL_OBJ_NULL; // no HASH: lists are unhashable
    }
}

// A new list holding self's items times times (none for times < 1).
static kel_obj_t list_repeat(kel_obj_list_t *self, kel_int_t times) {
    if (times < 1 || self->len == 0) {
        // An empty result is still a fresh list, so the caller may change it, or take over its
        // array, without touching self.
        return kel_obj_new_list(0, nullptr);
    }
    size_t n = kel_seq_multiply_len(self->len, (size_t)times);
    kel_obj_t result = kel_obj_new_list(n, nullptr);
    kel_seq_multiply(self->items, sizeof(kel_obj_t), self->len, (size_t)times,
                     ((kel_obj_list_t *)KEL_OBJ_TO_PTR(result))->items);
    return result;
}

// Operators that may not change their operands build a new list; the in-place ones change self and
// return lhs. KEL_OBJ_NULL means that the operation is not handled for these operands.
static kel_obj_t list_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(lhs);
    switch (op) {
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE_EQUAL:
            if (!kel_obj_is_type(rhs, &kel_type_list)) {
                // A list compared with another type is simply unequal, while an ordering between
                // them is not supported.
                return op == KEL_BINARY_OP_EQUAL ? kel_const_false : KEL_OBJ_NULL;
            }
            return KEL_OBJ_NEW_BOOL(kel_seq_cmp_seqs(op, lhs, rhs));
        case KEL_BINARY_OP_ADD: {
            if (!kel_obj_is_type(rhs, &kel_type_list)) {
                return KEL_OBJ_NULL;
            }
            kel_obj_list_t *other = KEL_OBJ_TO_PTR(rhs);
            kel_obj_t result = kel_obj_new_list(self->len + other->len, nullptr);
            kel_obj_list_t *r = KEL_OBJ_TO_PTR(result);
            memcpy(r->items, self->items, self->len * sizeof(kel_obj_t));
            memcpy(r->items + self->len, other->items, other->len * sizeof(kel_obj_t));
            return result;
        }
        case KEL_BINARY_OP_INPLACE_ADD:
            // Unlike +, which takes a list on the right, += goes through extend and so accepts any
            // iterable.
            list_extend(self, rhs);
            return lhs;
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_REVERSE_MULTIPLY: {
            kel_int_t times;
            if (!kel_obj_get_int_maybe(rhs, &times)) {
                return KEL_OBJ_NULL;
            }
            return list_repeat(self, times);
        }
        case KEL_BINARY_OP_INPLACE_MULTIPLY: {
            // In place, so every name bound to the list sees the result.
            kel_int_t times;
            if (!kel_obj_get_int_maybe(rhs, &times)) {
                return KEL_OBJ_NULL;
            }
            // The product is built completely before self is touched, so a failed allocation
            // leaves the list as it was. self then takes over the temporary list's array.
            kel_obj_list_t *r = KEL_OBJ_TO_PTR(list_repeat(self, times));
            kel_obj_t *old = self->items;
            self->items = r->items;
            self->alloc = r->alloc;
            self->len = r->len;
            // The temporary gives up the array, so that it has one owner. The old array is freed
            // after self has stopped pointing at it.
            r->items = nullptr;
            r->len = r->alloc = 0;
            m_free(old);
            return lhs;
        }
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- Subscription ----------------------------------------------------------------------

// self[start:stop] = the items of value (a tuple or list; NULL deletes).
static void list_assign_slice(kel_obj_list_t *self, const kel_bound_slice_t *b, kel_obj_t value) {
    // Replaces old = stop - start items by k items, moving the tail to close or open the gap. The
    // bounds must satisfy 0 <= start <= stop <= len, since the sizes below are unsigned. A
    // deletion is the case k = 0.
    size_t k = 0;
    kel_obj_t *src = nullptr;
    kel_obj_t *copy = nullptr;
    if (value != KEL_OBJ_NULL) {
        kel_obj_get_array(value, &k, &src);
        if (value == KEL_OBJ_FROM_PTR(self) && k > 0) {
            // The new items are taken before the list changes.
            copy = m_new(kel_obj_t, k);
            memcpy(copy, src, k * sizeof(kel_obj_t));
            src = copy;
        }
    }
    size_t start = (size_t)b->start, stop = (size_t)b->stop;
    size_t old = stop - start;
    // Shrinking or equal size: the new items fit inside the old range, so writing them first
    // cannot damage the tail. With five items, replacing [1:4] by one item gives old = 3 and
    // shrink = 2: the last item moves from slot 4 to 2, slots 3 and 4 are cleared and the length
    // becomes 3.
    if (k <= old) {
        size_t shrink = old - k;
        // For a deletion src is null, and memcpy must not be given a null pointer even for zero
        // bytes.
        if (k > 0) {
            memcpy(self->items + start, src, k * sizeof(kel_obj_t));
        }
        memmove(self->items + start + k, self->items + stop, (self->len - stop) * sizeof(kel_obj_t));
        memset(self->items + self->len - shrink, 0, shrink * sizeof(kel_obj_t));
        self->len -= shrink;
    } else {
        size_t grow = k - old;
        if (self->len + grow < self->len) {
            m_malloc_fail(SIZE_MAX);
        }
        // Space is reserved before anything moves, so a raise leaves the list intact.
        list_reserve_exact(self, self->len + grow);
        // Here the tail must move first, or the new items would overwrite it. With three items,
        // replacing [1:2] by three gives grow = 2: the item in slot 2 moves to slot 4, then slots
        // 1 to 3 are filled.
        memmove(self->items + stop + grow, self->items + stop, (self->len - stop) * sizeof(kel_obj_t));
        memcpy(self->items + start, src, k * sizeof(kel_obj_t));
        self->len += grow;
    }
    m_free(copy);
}

// Serves reading, storing and deleting, told apart by value: KEL_OBJ_SENTINEL reads, KEL_OBJ_NULL
// deletes, anything else is stored.
static kel_obj_t list_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // self_in need not be a plain list, so the native list behind it is looked up first and used
    // for all direct access to the fields.
    kel_obj_t native = kel_obj_cast_to_native_base(self_in, &kel_type_list);
    if (native == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(native);
    if (kel_obj_is_type(index, &kel_type_slice)) {
        // The bounds' conversion may run user code: the length is read after it.
        index = kel_seq_plain_slice(index);
        kel_bound_slice_t b;
        bool step1 = kel_seq_get_fast_slice_indexes(self->len, index, &b);
        if (value == KEL_OBJ_SENTINEL) {
            if (step1) {
                // A step of 1 is a contiguous run, which the constructor copies in one go; other
                // steps are gathered item by item position through the generic helper.
                return kel_obj_new_list((size_t)(b.stop - b.start), self->items + b.start);
            }
            return kel_seq_extract_slice(self->items, &b);
        }
        if (!step1) {
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        list_assign_slice(self, &b, value);
        return kel_const_none;
    }
    // Converted once, ahead of the three cases, because the conversion may run user code. Each
    // case then reads the length afresh for its range check.
    index = kel_seq_plain_index(self->base.type, index);
    if (value == KEL_OBJ_SENTINEL) {
        return self->items[kel_get_index(self->base.type, self->len, index, false)];
    }
    if (value == KEL_OBJ_NULL) {
        list_pop_at(self, kel_get_index(self->base.type, self->len, index, false));
    } else {
        kel_obj_list_store(native, index, value);
    }
    return kel_const_none;
}

// ---- Iteration --------------------------------------------------------------------------

// {type, next, list, index} in the caller's 4-word buffer. The length is
// re-read at every step, so items appended during a loop are visited.
struct list_it_t {
    // These first two fields must keep the layout of kel_obj_polymorph_iter_t, because the shared
    // iterator type finds iternext through them.
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_t list;
    // Index of the item the next step returns.
    size_t cur;
};

static kel_obj_t list_it_iternext(kel_obj_t self_in) {
    list_it_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_list_t *list = KEL_OBJ_TO_PTR(self->list);
    if (self->cur >= list->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return list->items[self->cur++];
}

static kel_obj_t list_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(list_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    // With a caller's buffer the iterator needs no heap allocation, but it is valid just as long
    // as that buffer is. Without one, a record of the same size is allocated.
    list_it_t *it = iter_buf != nullptr ? (list_it_t *)iter_buf
                                        : (list_it_t *)m_malloc(sizeof(kel_obj_iter_buf_t));
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = list_it_iternext;
    it->list = self_in;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Sorting ------------------------------------------------------------------------------

// LESS(a, b) as the sort reads it: true when it equals less_result. Two
// small ints, the common case, are compared here: the generic operation
// would give the same answer by a much longer road.
static inline bool sort_less(kel_obj_t a, kel_obj_t b, kel_obj_t less_result) {
    bool less;
    if (kel_obj_is_small_int(a) && kel_obj_is_small_int(b)) {
        less = kel_obj_small_int_value(a) < kel_obj_small_int_value(b);
    } else {
        less = kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_LESS, a, b));
    }
    // With less_result false the answer is inverted, which gives the descending order. For a = 3
    // and b = 1, a < b is false, equal to less_result, so 3 is placed before 1.
    return less == (less_result == kel_const_true);
}

static kel_obj_t sort_key(kel_obj_t key, kel_obj_t item) {
    // The key function is called again for each comparison; its results are not kept.
    return key == KEL_OBJ_NULL ? item : kel_call_function_1(key, item);
}

// Sorts the range from head to tail in place, both ends included; a range of one item or none is
// left alone. Each pass splits the range around its last item. For 3, 1, 2 the pivot is 2: 3 and 1
// are swapped, the scans meet, and the pivot is swapped into slot 1, giving 1, 2, 3.
void kel_quicksort(kel_obj_t *head, kel_obj_t *tail, kel_obj_t key, kel_obj_t less_result) {
    kel_cstack_check();
    while (head < tail) {
        kel_obj_t v = sort_key(key, *tail); // the pivot
        // One before the range, because the scan below increments before it reads. t likewise
        // starts on the pivot and steps off it first.
        kel_obj_t *h = head - 1;
        kel_obj_t *t = tail;
        for (;;) {
            // The h < t test keeps both scans inside the range even when a user's __lt__ gives
            // contradictory answers.
            do {
                h++;
            } while (h < t && sort_less(sort_key(key, *h), v, less_result));
            do {
                t--;
            } while (h < t && sort_less(v, sort_key(key, *t), less_result));
            if (h >= t) {
                break;
            }
            kel_obj_t x = *h;
            *h = *t;
            *t = x;
        }
        // The scans end with t equal to h or to h - 1. The item at h does not belong before the
        // pivot, so it can go to the tail while the pivot takes its place.
        kel_obj_t x = *h;
        *h = *tail;
        *tail = x;
        // Recurse into the smaller part and loop on the larger one, so the
        // depth stays logarithmic.
        if (t - head < tail - h) {
            kel_quicksort(head, t, key, less_result);
            head = h + 1;
        } else {
            kel_quicksort(h + 1, tail, key, less_result);
            tail = t;
        }
    }
}

// Sorts the items of self with the list emptied meanwhile: the key function
// and __lt__ see an empty list, and whatever they do to it cannot touch the
// array being sorted. The sorted items go back afterwards (also when a
// comparison raised); a change made meanwhile is discarded and reported.
static void list_sort_detached(kel_obj_list_t *self, kel_obj_t key, kel_obj_t less_result) {
    kel_obj_t *items = self->items;
    size_t len = self->len;
    size_t alloc = self->alloc;
    // Allocated before any field changes, so a failure here leaves the list whole.
    kel_obj_t *placeholder = m_new(kel_obj_t, LIST_MIN_ALLOC);
    self->items = placeholder;
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;
    nlr_buf_t nlr;
    // nlr_push returns zero when the protected section is entered and nonzero when an exception
    // lands back here. Catching it lets the items be put back before the exception continues.
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        // The caller guarantees at least two items, so items + len - 1 is a valid last slot.
        kel_quicksort(items, items + len - 1, key, less_result);
        nlr_pop();
    }
    // Detects a replaced array or leftover items. An append undone by a pop keeps the same four
    // slots and length 0, so it is not reported.
    bool modified = self->items != placeholder || self->len != 0;
    if (!modified) {
        // Freed just when untouched: after a reallocation the placeholder pointer may no longer be
        // valid.
        m_free(placeholder);
    }
    self->items = items;
    self->alloc = alloc;
    self->len = len;
    // An exception from the key function or a comparison takes precedence over the report of a
    // modified list.
    if (raised) {
        nlr_jump(nlr.ret_val);
    }
    if (modified) {
        kel_raise_ValueError(KEL_ERROR_TEXT("list modified during sort"));
    }
}

kel_obj_t kel_obj_list_sort(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_reverse, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed_args)];
    // args[0] is the list itself and is skipped; key and reverse are accepted by keyword only.
    kel_arg_parse_all(n_args - 1, args + 1, kwargs, KEL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(args[0]);
    if (self->len > 1) {
        kel_obj_t key = vals[0].u_obj == kel_const_none ? KEL_OBJ_NULL : vals[0].u_obj;
        // Reversing does not add a second pass: it changes the comparison result that the sort
        // takes as "comes before".
        list_sort_detached(self, key, vals[1].u_bool ? kel_const_false : kel_const_true);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, kel_obj_list_sort);

// ---- Methods -------------------------------------------------------------------------------

static kel_obj_t list_append(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_list_append(self_in, arg);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append);

static kel_obj_t list_extend_method(kel_obj_t self_in, kel_obj_t arg) {
    list_extend((kel_obj_list_t *)KEL_OBJ_TO_PTR(self_in), arg);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend_method);

static kel_obj_t list_clear(kel_obj_t self_in) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->len == 0 && self->alloc == LIST_MIN_ALLOC) {
        return kel_const_none; // already as clear() leaves it
    }
    // Shrinks the existing array where possible and falls back to a new one. The list's fields
    // change after that, so a failed allocation leaves its contents in place.
    kel_obj_t *items = m_renew_maybe(kel_obj_t, self->items, self->alloc, LIST_MIN_ALLOC, true);
    if (items == nullptr) {
        items = m_new(kel_obj_t, LIST_MIN_ALLOC);
    }
    memset(items, 0, LIST_MIN_ALLOC * sizeof(kel_obj_t));
    self->items = items;
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

static kel_obj_t list_copy(kel_obj_t self_in) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    // A shallow copy: the new list has its own array but shares the items.
    return kel_obj_new_list(self->len, self->items);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static kel_obj_t list_count(kel_obj_t self_in, kel_obj_t value) {
    return kel_seq_count_seq(self_in, value);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static kel_obj_t list_index(size_t n_args, const kel_obj_t *args) {
    return kel_seq_index_seq(n_args, args);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static kel_obj_t list_insert(kel_obj_t self_in, kel_obj_t index_in, kel_obj_t item) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    // The index is converted before the length is read, since the conversion may run user code
    // that resizes the list.
    kel_int_t index = kel_obj_get_int(index_in);
    kel_int_t len = (kel_int_t)self->len;
    // Out-of-range positions are clamped, not rejected. With three items, -1 becomes 2 and inserts
    // before the last one, -5 becomes -2 and then 0, and 10 becomes 3, which appends.
    if (index < 0) {
        index += len;
        if (index < 0) {
            index = 0;
        }
    } else if (index > len) {
        index = len;
    }
    kel_obj_list_append(self_in, kel_const_none); // grows as append does
    // The None just appended made the room and is overwritten by this move, or by the store below
    // when inserting at the end. len already counts it: index 2 in a former three-item list moves
    // 4 - 1 - 2 = 1 item.
    memmove(self->items + index + 1, self->items + index, (self->len - 1 - (size_t)index) * sizeof(kel_obj_t));
    self->items[index] = item;
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static kel_obj_t list_pop(size_t n_args, const kel_obj_t *args) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(args[0]);
    if (self->len == 0) {
        kel_raise_IndexError(KEL_ERROR_TEXT("pop from empty list"));
    }
    // Without an argument the last item is popped, by way of index -1.
    kel_obj_t index = n_args > 1 ? kel_seq_plain_index(self->base.type, args[1]) : kel_obj_new_small_int(-1);
    if (self->len == 0) {
        kel_raise_IndexError(KEL_ERROR_TEXT("pop from empty list")); // emptied by the conversion
    }
    return list_pop_at(self, kel_get_index(self->base.type, self->len, index, false));
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

kel_obj_t kel_obj_list_remove(kel_obj_t self_in, kel_obj_t value) {
    kel_obj_t args[2] = {self_in, value};
    // The search compares by equality and so may run user code; self's fields are therefore read
    // after it.
    size_t i = (size_t)kel_obj_small_int_value(kel_seq_index_seq(2, args));
    // The __eq__ that matched may have shortened the list after all.
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    if (i < self->len) {
        list_pop_at(self, i);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, kel_obj_list_remove);

static kel_obj_t list_reverse(kel_obj_t self_in) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    // Leaving early also avoids forming a pointer before the start of the array for an empty list.
    if (self->len < 2) {
        return kel_const_none;
    }
    for (kel_obj_t *lo = self->items, *hi = self->items + self->len - 1; lo < hi; lo++, hi--) {
        kel_obj_t x = *lo;
        *lo = *hi;
        *hi = x;
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static const kel_map_elem_t list_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_append), KEL_ROM_PTR(&list_append_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_PTR(&list_clear_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&list_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_PTR(&list_count_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_extend), KEL_ROM_PTR(&list_extend_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_index), KEL_ROM_PTR(&list_index_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_insert), KEL_ROM_PTR(&list_insert_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&list_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&list_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reverse), KEL_ROM_PTR(&list_reverse_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sort), KEL_ROM_PTR(&list_sort_obj)},
};
static KEL_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

// Connects the functions above to the runtime: operators, subscription, printing and iteration go
// through these slots, named methods through the locals dictionary. The JSON flag goes with
// list_print's handling of PRINT_JSON.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_list, KEL_QSTR_list, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, kel_obj_list_make_new,
                          print, list_print,
                          unary_op, list_unary_op,
                          binary_op, list_binary_op,
                          subscr, list_subscr,
                          iter, list_getiter,
                          locals_dict, &list_locals_dict);
