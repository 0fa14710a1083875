// set and frozenset (see objset.h).
#include "py/objset.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/runtime.h"

// ---- Records ---------------------------------------------------------------------

static kel_obj_set_t *new_set_of_type(const kel_obj_type_t *type, size_t n) {
    kel_obj_set_t *o = (kel_obj_set_t *)kel_obj_malloc_helper(sizeof(kel_obj_set_t), type);
    kel_set_init(&o->set, n);
    return o;
}

kel_obj_t kel_obj_new_set(size_t n_args, kel_obj_t *items) {
    kel_obj_set_t *o = new_set_of_type(&kel_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        // An item goes in only when no equal one is present, so items 1, 1, 2 give a set of two;
        // n_args is an upper bound on the final count, not the count itself.
        kel_set_lookup(&o->set, items[i], KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return KEL_OBJ_FROM_PTR(o);
}

void kel_obj_set_store(kel_obj_t self_in, kel_obj_t item) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_set_lookup(&self->set, item, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// The set record behind o (a set, a frozenset, or the native part of an
// instance of a class deriving from one), or NULL.
static kel_obj_set_t *as_set(kel_obj_t o) {
    // The exact types need no search. Any other object is asked for a native base of either kind,
    // and null then tells callers that o is a general iterable, or an operand to decline.
    if (kel_obj_is_type(o, &kel_type_set) || kel_obj_is_type(o, &kel_type_frozenset)) {
        return KEL_OBJ_TO_PTR(o);
    }
    kel_obj_t native = kel_obj_cast_to_native_base(o, &kel_type_set);
    if (native == KEL_OBJ_NULL) {
        native = kel_obj_cast_to_native_base(o, &kel_type_frozenset);
    }
    return native == KEL_OBJ_NULL ? nullptr : (kel_obj_set_t *)KEL_OBJ_TO_PTR(native);
}

// A copy of self of the same type (one block copy of the table).
static kel_obj_set_t *set_copy_of(kel_obj_set_t *self, const kel_obj_type_t *type) {
    kel_obj_set_t *o = (kel_obj_set_t *)kel_obj_malloc_helper(sizeof(kel_obj_set_t), type);
    // The table is copied rather than shared, so changing one set leaves the other alone. The type
    // comes from the caller: set_from_iterable can turn a set into a frozenset this way without
    // looking up each element.
    kel_set_copy(&o->set, &self->set);
    return o;
}

// The next live element at or after slot *cur (advancing *cur), or NULL.
static kel_obj_t set_next(kel_obj_set_t *self, size_t *cur) {
    // The bound is read from the set on every pass, so a table replaced between calls is walked
    // within its new size. With slots empty, a, empty, b, the calls return a leaving *cur at 2,
    // then b leaving it at 4, then null.
    for (size_t i = *cur; i < self->set.alloc; i++) {
        if (kel_set_slot_is_filled(&self->set, i)) {
            *cur = i + 1;
            return self->set.table[i];
        }
    }
    *cur = self->set.alloc;
    return KEL_OBJ_NULL;
}

// Looks every item of iterable up in self with kind.
static void set_apply_iterable(kel_obj_set_t *self, kel_obj_t iterable, kel_map_lookup_kind_t kind) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(iterable, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        // Lookup results are dropped, so adding a present item or removing an absent one passes
        // silently. With a removing kind, callers must not pass self as the iterable, since the
        // walk would be over a table losing elements under it; set_diff_update tests for that
        // first.
        kel_set_lookup(&self->set, item, kind);
    }
}

// A new set of type holding the items of iterable.
static kel_obj_set_t *set_from_iterable(const kel_obj_type_t *type, kel_obj_t iterable) {
    kel_obj_set_t *src = as_set(iterable);
    if (src != nullptr) {
        return set_copy_of(src, type);
    }
    kel_obj_set_t *o = new_set_of_type(type, 0);
    set_apply_iterable(o, iterable, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return o;
}

// Frees a temporary set nobody else has seen.
static void set_free(kel_obj_set_t *o) {
    kel_set_clear(&o->set);
    m_free(o);
}

// Every element of a is in b.
static bool set_is_subset(kel_obj_set_t *a, kel_obj_set_t *b) {
    // Elements within a set are distinct, so a larger set cannot fit in a smaller one and no
    // lookup is needed. An empty a passes this test and skips the loop, giving true whatever b
    // holds.
    if (a->set.used > b->set.used) {
        return false;
    }
    size_t cur = 0;
    kel_obj_t elem;
    while ((elem = set_next(a, &cur)) != KEL_OBJ_NULL) {
        if (kel_set_lookup(&b->set, elem, KEL_MAP_LOOKUP) == KEL_OBJ_NULL) {
            return false;
        }
    }
    return true;
}

// ---- Construction and printing ----------------------------------------------------------

static kel_obj_t set_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                              const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (type != &kel_type_frozenset) {
        type = &kel_type_set;
    }
    if (n_args == 0) {
        return KEL_OBJ_FROM_PTR(new_set_of_type(type, 0));
    }
    return KEL_OBJ_FROM_PTR(set_from_iterable(type, args[0]));
}

static void set_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    bool frozen = self->base.type == &kel_type_frozenset;
    if (self->set.used == 0) {
        kel_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    kel_print_str(print, frozen ? "frozenset({" : "{");
    size_t cur = 0;
    kel_obj_t elem;
    bool first = true;
    while ((elem = set_next(self, &cur)) != KEL_OBJ_NULL) {
        if (!first) {
            kel_print_str(print, ", ");
        }
        first = false;
        kel_obj_print_helper(print, elem, PRINT_REPR);
    }
    kel_print_str(print, frozen ? "})" : "}");
}

// ---- Iteration --------------------------------------------------------------------------

// {type, next, set, slot} in the caller's 4-word buffer.
struct set_it_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    // Points at the live set, not a copy, so elements added or removed during a loop can affect
    // what the rest of the walk yields.
    kel_obj_set_t *set;
    size_t cur;
};

static kel_obj_t set_it_iternext(kel_obj_t self_in) {
    set_it_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_t elem = set_next(self->set, &self->cur);
    return elem == KEL_OBJ_NULL ? KEL_OBJ_STOP_ITERATION : elem;
}

static kel_obj_t set_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    // The record is laid over the caller's buffer, so a field that made set_it_t larger would
    // overwrite neighbouring memory; this stops the build instead.
    static_assert(sizeof(set_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    // Without a buffer the iterator goes on the heap and can outlast the calling function; with
    // one it is valid only as long as the caller's buffer is.
    set_it_t *it = iter_buf != nullptr ? (set_it_t *)iter_buf : (set_it_t *)m_malloc(sizeof(kel_obj_iter_buf_t));
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = set_it_iternext;
    // An instance of a deriving class keeps its table in its native part, so the walk needs that
    // record and not the instance.
    it->set = as_set(self_in);
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Methods ----------------------------------------------------------------------------

static kel_obj_t set_add(kel_obj_t self_in, kel_obj_t item) {
    kel_obj_set_store(self_in, item);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static kel_obj_t set_clear(kel_obj_t self_in) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_set_clear(&self->set);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static kel_obj_t set_copy(kel_obj_t self_in) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    return KEL_OBJ_FROM_PTR(set_copy_of(self, self->base.type));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

// Differs from set_remove in ignoring the lookup result: an absent item is no error.
static kel_obj_t set_discard(kel_obj_t self_in, kel_obj_t item) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_set_lookup(&self->set, item, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static kel_obj_t set_remove(kel_obj_t self_in, kel_obj_t item) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    // One lookup both tests and removes: null means nothing matched, and the item that was asked
    // for becomes the argument of the KeyError.
    if (kel_set_lookup(&self->set, item, KEL_MAP_LOOKUP_REMOVE_IF_FOUND) == KEL_OBJ_NULL) {
        kel_raise_type_arg(&kel_type_KeyError, item);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static kel_obj_t set_pop(kel_obj_t self_in) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_t elem = kel_set_remove_first(&self->set);
    if (elem == KEL_OBJ_NULL) {
        kel_raise_msg_varg(&kel_type_KeyError, KEL_ERROR_TEXT("pop from an empty %q"), (qstr)KEL_QSTR_set);
    }
    return elem;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static kel_obj_t set_update(size_t n_args, const kel_obj_t *args) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        // Adding a set to itself changes nothing, so the walk is skipped; it would otherwise do
        // adding lookups in the table it is reading.
        if (args[i] != args[0]) {
            set_apply_iterable(self, args[i], KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

// Removes the items of every iterable from self (the set itself empties it).
static void set_diff_update(kel_obj_set_t *self, size_t n, const kel_obj_t *iterables) {
    for (size_t i = 0; i < n; i++) {
        // Identity is tested because walking self while removing from it would change the table
        // under the iterator. The loop goes on after a clear, so later iterables are still walked
        // and their errors still surface.
        if (iterables[i] == KEL_OBJ_FROM_PTR(self)) {
            kel_set_clear(&self->set);
        } else {
            set_apply_iterable(self, iterables[i], KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
}

static kel_obj_t set_difference_update(size_t n_args, const kel_obj_t *args) {
    set_diff_update((kel_obj_set_t *)KEL_OBJ_TO_PTR(args[0]), n_args - 1, args + 1);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static kel_obj_t set_difference(size_t n_args, const kel_obj_t *args) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(args[0]);
    // Working on a copy leaves the receiver as it was. For {1, 2, 3} with [2] and [3, 4], the
    // first pass takes out 2, the second takes out 3 and ignores 4, leaving {1}.
    kel_obj_set_t *result = set_copy_of(self, self->base.type);
    for (size_t i = 1; i < n_args; i++) {
        // Taking the receiver away from its own copy leaves nothing, so a clear replaces a lookup
        // per element. The two tables are separate, so here the shortcut only saves work.
        if (args[i] == args[0]) {
            kel_set_clear(&result->set);
        } else {
            set_apply_iterable(result, args[i], KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
    return KEL_OBJ_FROM_PTR(result);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

// A new plain set of the items of other that are in self (NULL when other
// is self: the answer is self's own contents).
static kel_obj_set_t *set_intersect(kel_obj_set_t *self, kel_obj_t other) {
    if (other == KEL_OBJ_FROM_PTR(self)) {
        return nullptr;
    }
    kel_obj_set_t *result = new_set_of_type(&kel_type_set, 0);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(other, &iter_buf);
    kel_obj_t item;
    // Walking other and probing self means other needs only to be iterable, at one probe per item.
    // The item stored is the one from other, so where equal objects differ, as 1 and 1.0 do, the
    // result holds other's.
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        if (kel_set_lookup(&self->set, item, KEL_MAP_LOOKUP) != KEL_OBJ_NULL) {
            kel_set_lookup(&result->set, item, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return result;
}

static kel_obj_t set_intersection(kel_obj_t self_in, kel_obj_t other) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_set_t *result = set_intersect(self, other);
    // Null means other was the receiver; the answer is then a copy, so the caller gets a set of
    // its own and not the receiver itself.
    return KEL_OBJ_FROM_PTR(result != nullptr ? result : set_copy_of(self, self->base.type));
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);

static kel_obj_t set_intersection_update(kel_obj_t self_in, kel_obj_t other) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    // The result is complete before self's table is replaced, so an exception raised while
    // iterating other leaves that table in place.
    kel_obj_set_t *result = set_intersect(self, other);
    if (result != nullptr) {
        // The old table must go before the assignment overwrites this pointer to it.
        m_free(self->set.table);
        self->set = result->set; // the result's table becomes ours
        // Just the record is released. set_free does not fit here, because it would also clear the
        // table that self now owns.
        m_free(result);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

static kel_obj_t set_isdisjoint(kel_obj_t self_in, kel_obj_t other) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(other, &iter_buf);
    kel_obj_t item;
    // Stops at the first shared item, so even an endless iterable is fine once a match turns up.
    // An empty other gives true, and so does an empty self, after walking all of other.
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        if (kel_set_lookup(&self->set, item, KEL_MAP_LOOKUP) != KEL_OBJ_NULL) {
            return kel_const_false;
        }
    }
    return kel_const_true;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

// a <= b with either side any iterable (made a temporary set when needed).
static kel_obj_t set_subset_test(kel_obj_t a_in, kel_obj_t b_in) {
    kel_obj_set_t *a = as_set(a_in);
    kel_obj_set_t *b = as_set(b_in);
    // For each side exactly one of the set and its temporary is non-null. A general iterable has
    // to become a set because set_is_subset compares element counts: {1}.issuperset([1, 1, 1])
    // must compare 1 with 1, not 3 with 1.
    kel_obj_set_t *tmp_a = a == nullptr ? set_from_iterable(&kel_type_set, a_in) : nullptr;
    kel_obj_set_t *tmp_b = b == nullptr ? set_from_iterable(&kel_type_set, b_in) : nullptr;
    bool result = set_is_subset(a != nullptr ? a : tmp_a, b != nullptr ? b : tmp_b);
    // Only temporaries are freed; records found by as_set belong to the arguments.
    if (tmp_a != nullptr) {
        set_free(tmp_a);
    }
    if (tmp_b != nullptr) {
        set_free(tmp_b);
    }
    return KEL_OBJ_NEW_BOOL(result);
}

static kel_obj_t set_issubset(kel_obj_t self_in, kel_obj_t other) {
    return set_subset_test(self_in, other);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static kel_obj_t set_issuperset(kel_obj_t self_in, kel_obj_t other) {
    // a >= b is b <= a, so the operands swap and other becomes the side whose elements are walked.
    return set_subset_test(other, self_in);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

// Toggles in self every element of other. Each element counts once: a
// sequence that repeats one is first made a set, or the repeat would toggle
// it back.
static void set_toggle(kel_obj_set_t *self, kel_obj_t other) {
    // A set toggled against itself ends empty. This has to come before the walk, which would
    // otherwise remove elements from the table it is reading.
    if (other == KEL_OBJ_FROM_PTR(self)) {
        kel_set_clear(&self->set);
        return;
    }
    kel_obj_set_t *src = as_set(other);
    kel_obj_set_t *tmp = src == nullptr ? set_from_iterable(&kel_type_set, other) : nullptr;
    kel_obj_set_t *from = src != nullptr ? src : tmp;
    size_t cur = 0;
    kel_obj_t elem;
    // Present elements leave and absent ones enter: {1, 2} toggled with [2, 3, 3] walks the
    // temporary {2, 3}, drops 2 and adds 3, giving {1, 3}.
    while ((elem = set_next(from, &cur)) != KEL_OBJ_NULL) {
        kel_set_lookup(&self->set, elem, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    if (tmp != nullptr) {
        set_free(tmp);
    }
}

static kel_obj_t set_symmetric_difference(kel_obj_t self_in, kel_obj_t other) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_set_t *result = set_copy_of(self, self->base.type);
    // set_toggle recognises its own set by identity, and the set it changes here is the copy.
    // Passing the copy in place of the receiver makes s ^ s take the clearing shortcut.
    set_toggle(result, other == self_in ? KEL_OBJ_FROM_PTR(result) : other);
    return KEL_OBJ_FROM_PTR(result);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static kel_obj_t set_symmetric_difference_update(kel_obj_t self_in, kel_obj_t other) {
    set_toggle((kel_obj_set_t *)KEL_OBJ_TO_PTR(self_in), other);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static kel_obj_t set_union(kel_obj_t self_in, kel_obj_t other) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_set_t *result = set_copy_of(self, self->base.type);
    if (other != self_in) {
        set_apply_iterable(result, other, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return KEL_OBJ_FROM_PTR(result);
}
// Takes one other iterable, as intersection and the symmetric forms do, while difference and
// update accept a variable number.
static KEL_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

static KEL_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, kel_op_contains);

// ---- Operators ----------------------------------------------------------------------------

static kel_obj_t set_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->set.used != 0);
        case KEL_UNARY_OP_LEN:
            return kel_obj_new_small_int((kel_int_t)self->set.used);
        case KEL_UNARY_OP_HASH: {
            // A hash taken from a set that could still change would stop matching after an add, so
            // only a record typed frozenset goes on to compute one.
            if (self->base.type != &kel_type_frozenset) {
                return KEL_OBJ_NULL; // a mutable set is unhashable
            }
            // A fixed seed plus every element's hash: equal sets hash alike
            // whatever their table order.
            kel_uint_t hash = (kel_uint_t)&kel_type_frozenset;
            size_t cur = 0;
            kel_obj_t elem;
            while ((elem = set_next(self, &cur)) != KEL_OBJ_NULL) {
                // Unsigned addition wraps in a defined way and does not depend on order: elements
                // hashing to 5 and 9 add 14 whichever comes first in the table.
                hash += kel_obj_hash(elem);
            }
            return kel_obj_new_small_int((kel_int_t)hash);
        }
        default:
            return KEL_OBJ_NULL;
    }
}

static kel_obj_t set_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_set_t *self = KEL_OBJ_TO_PTR(lhs);
    // Containment is settled first because rhs is then a candidate element of any type; the check
    // below would turn away 3 in s, as 3 is no set.
    if (op == KEL_BINARY_OP_CONTAINS) {
        return KEL_OBJ_NEW_BOOL(kel_set_lookup(&self->set, rhs, KEL_MAP_LOOKUP) != KEL_OBJ_NULL);
    }
    kel_obj_set_t *other = as_set(rhs);
    // Operators need a set on the right as well, so s | [1] is declined here, whereas the union
    // method accepts any iterable.
    if (other == nullptr) {
        return KEL_OBJ_NULL;
    }
    // The in-place forms change the left operand only when it is a set.
    bool update = kel_obj_is_type(lhs, &kel_type_set);
    kel_obj_t pair[2] = {lhs, rhs};
    switch (op) {
        case KEL_BINARY_OP_LESS:
            // The strict count test rules out equal sets: {1, 2} < {1, 2} stops at 2 < 2 without a
            // lookup.
            return KEL_OBJ_NEW_BOOL(self->set.used < other->set.used && set_is_subset(self, other));
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(self->set.used > other->set.used && set_is_subset(other, self));
        case KEL_BINARY_OP_EQUAL:
            // With equal counts of distinct elements, containment one way implies the other, so a
            // single walk settles equality.
            return KEL_OBJ_NEW_BOOL(self->set.used == other->set.used && set_is_subset(self, other));
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(set_is_subset(self, other));
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(set_is_subset(other, self));
        case KEL_BINARY_OP_INPLACE_OR:
            // For a set the left object itself is changed and returned, so other references to it
            // see the result. A frozenset goes on to the copying form, and the assignment rebinds
            // the name to the new object.
            if (update) {
                set_update(2, pair);
                return lhs;
            }
            return set_union(lhs, rhs);
        case KEL_BINARY_OP_OR:
            return set_union(lhs, rhs);
        case KEL_BINARY_OP_INPLACE_XOR:
            if (update) {
                set_toggle(self, rhs);
                return lhs;
            }
            return set_symmetric_difference(lhs, rhs);
        case KEL_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, rhs);
        case KEL_BINARY_OP_INPLACE_AND:
            if (update) {
                set_intersection_update(lhs, rhs);
                return lhs;
            }
            return set_intersection(lhs, rhs);
        case KEL_BINARY_OP_AND:
            return set_intersection(lhs, rhs);
        case KEL_BINARY_OP_INPLACE_SUBTRACT:
            if (update) {
                // The address of rhs serves as an array of one iterable; for s -= s the identity
                // test inside then clears the set.
                set_diff_update(self, 1, &rhs);
                return lhs;
            }
            return set_difference(2, pair);
        case KEL_BINARY_OP_SUBTRACT:
            return set_difference(2, pair);
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- Type records -------------------------------------------------------------------------

static const kel_map_elem_t set_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___contains__), KEL_ROM_PTR(&set_contains_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_add), KEL_ROM_PTR(&set_add_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_PTR(&set_clear_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&set_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_difference), KEL_ROM_PTR(&set_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_difference_update), KEL_ROM_PTR(&set_difference_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_discard), KEL_ROM_PTR(&set_discard_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_intersection), KEL_ROM_PTR(&set_intersection_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_intersection_update), KEL_ROM_PTR(&set_intersection_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isdisjoint), KEL_ROM_PTR(&set_isdisjoint_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issubset), KEL_ROM_PTR(&set_issubset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issuperset), KEL_ROM_PTR(&set_issuperset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&set_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&set_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_symmetric_difference), KEL_ROM_PTR(&set_symmetric_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_symmetric_difference_update), KEL_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_union), KEL_ROM_PTR(&set_union_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_update), KEL_ROM_PTR(&set_update_obj)},
};
static KEL_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// The function objects are the ones set uses, so an entry belongs here only if its routine leaves
// the receiver alone: a frozenset's hash comes from its elements, and changing them would lose it
// as a dict key.
static const kel_map_elem_t frozenset_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___contains__), KEL_ROM_PTR(&set_contains_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&set_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_difference), KEL_ROM_PTR(&set_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_intersection), KEL_ROM_PTR(&set_intersection_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isdisjoint), KEL_ROM_PTR(&set_isdisjoint_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issubset), KEL_ROM_PTR(&set_issubset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issuperset), KEL_ROM_PTR(&set_issuperset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_symmetric_difference), KEL_ROM_PTR(&set_symmetric_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_union), KEL_ROM_PTR(&set_union_obj)},
};
static KEL_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_set, KEL_QSTR_set, KEL_TYPE_FLAG_NONE,
                          make_new, set_make_new,
                          print, set_print,
                          unary_op, set_unary_op,
                          binary_op, set_binary_op,
                          iter, set_getiter,
                          locals_dict, &set_locals_dict);

// In-place operators reach frozensets through the shared binary_op, where the update flag keeps
// them from altering the left operand.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_frozenset, KEL_QSTR_frozenset, KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE,
                          make_new, set_make_new,
                          print, set_print,
                          unary_op, set_unary_op,
                          binary_op, set_binary_op,
                          iter, set_getiter,
                          locals_dict, &frozenset_locals_dict);
