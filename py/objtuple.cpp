// tuple (see objtuple.h): construction, printing, operators, subscription,
// iteration and the count/index methods.
#include "py/objtuple.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The one empty tuple that zero-length results share. It is static and const, so it must be
// neither freed nor written to.
const kel_obj_tuple_t kel_const_empty_tuple_obj = {{&kel_type_tuple}, 0, {}};

size_t kel_obj_tuple_bytes(size_t n) {
    size_t bytes;
    // If adding the header would wrap, SIZE_MAX is returned, a size no allocation can meet,
    // instead of a small one that would be overrun.
    if (__builtin_add_overflow(m_array_bytes(sizeof(kel_obj_t), n), sizeof(kel_obj_tuple_t), &bytes)) {
        return SIZE_MAX;
    }
    return bytes;
}

// With items NULL the slots are left unset, and the caller must fill all n before the tuple is
// used. For n = 0 the result is the shared empty tuple, not a fresh object that may be written to.
kel_obj_t kel_obj_new_tuple(size_t n, const kel_obj_t *items) {
    if (n == 0) {
        return kel_const_empty_tuple;
    }
    kel_obj_tuple_t *t = (kel_obj_tuple_t *)kel_obj_malloc_helper(kel_obj_tuple_bytes(n), &kel_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(t);
}

// True for any object laid out as a tuple (tuple, named tuple, attribute tuple).
static bool is_tuple_like(kel_obj_t o) {
    // Values that are not pointers to objects have no type field, so this must come before the
    // read below.
    if (!kel_obj_is_obj(o)) {
        return false;
    }
    const kel_obj_type_t *type = ((kel_obj_base_t *)o)->type;
    // The getiter function serves as the mark of the tuple layout, so types that reuse it qualify
    // without being listed. The flag test comes first, since the iter slot is taken as a plain
    // getiter only when no iteration flag is set.
    return KEL_OBJ_TYPE_HAS_SLOT(type, iter) && !(type->flags & KEL_TYPE_FLAG_ITER_MASK) &&
           KEL_OBJ_TYPE_GET_ITER_SLOT(type, getiter) == kel_obj_tuple_getiter;
}

// The tuple record behind o: o itself, or the native part of an instance of
// a class deriving from tuple; NULL for anything else.
static kel_obj_tuple_t *native_tuple(kel_obj_t o) {
    // Records laid out as tuples need no lookup; only other objects go through the cast to a
    // native base.
    if (is_tuple_like(o)) {
        return KEL_OBJ_TO_PTR(o);
    }
    kel_obj_t native = kel_obj_cast_to_native_base(o, &kel_type_tuple);
    return native == KEL_OBJ_NULL ? nullptr : (kel_obj_tuple_t *)KEL_OBJ_TO_PTR(native);
}

// Hands out a pointer into the tuple itself, not a copy, so it is good only as long as the tuple
// lives. The caller must pass an object with the tuple layout.
void kel_obj_tuple_get(kel_obj_t self_in, size_t *len, kel_obj_t **items) {
    kel_assert(is_tuple_like(self_in));
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

void kel_obj_tuple_del(kel_obj_t self_in) {
    // The shared empty tuple is not on the heap. Other tuple-like types are ignored, as only an
    // exact tuple is freed here. The caller must hold the last reference.
    if (self_in != kel_const_empty_tuple && kel_obj_is_type(self_in, &kel_type_tuple)) {
        m_free(KEL_OBJ_TO_PTR(self_in));
    }
}

// ---- Construction -----------------------------------------------------------------

kel_obj_t kel_obj_tuple_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                 const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return kel_const_empty_tuple;
    }
    kel_obj_t arg = args[0];
    // An exact tuple cannot change, so it is returned as it is. An instance of a derived class
    // does not match and is iterated below into a plain tuple.
    if (kel_obj_is_type(arg, &kel_type_tuple)) {
        return arg;
    }
    // The length of a list is known, so its items are copied in one step without an iterator.
    if (kel_obj_is_type(arg, &kel_type_list)) {
        kel_obj_list_t *l = KEL_OBJ_TO_PTR(arg);
        return kel_obj_new_tuple(l->len, l->items);
    }
    // Collect into a temporary array that doubles, then copy it once.
    size_t alloc = 4, len = 0;
    kel_obj_t *items = m_new(kel_obj_t, alloc);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(arg, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        if (len == alloc) {
            // The capacity goes 4, 8, 16 and so on. m_renew needs the old size as well, so alloc
            // is updated after the call.
            items = m_renew(kel_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    // The exact length is known now, so the tuple carries no slack. An iterable without items
    // gives the shared empty tuple.
    kel_obj_t tuple = kel_obj_new_tuple(len, items);
    m_free(items);
    return tuple;
}

// ---- Printing ---------------------------------------------------------------------

void kel_obj_tuple_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    bool json = kind == PRINT_JSON;
    kel_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            // The separator comes from the printer and the kind, so it is asked for instead of
            // being written as a fixed string.
            kel_print_str(print, kel_print_item_separator(print, kind));
        }
        // Items are printed in repr form even when the tuple is printed as str, so a str inside
        // keeps its quotes. JSON is passed down so that nested values use it too.
        kel_obj_print_helper(print, self->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    if (json) {
        kel_print_str(print, "]");
    } else {
        // A single item needs the trailing comma, since (1) would read as a number in parentheses
        // and (1,) as a tuple.
        kel_print_str(print, self->len == 1 ? ",)" : ")");
    }
}

// ---- Operators ----------------------------------------------------------------------

kel_obj_t kel_obj_tuple_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->len != 0);
        case KEL_UNARY_OP_LEN:
            return kel_obj_new_small_int((kel_int_t)self->len);
        case KEL_UNARY_OP_HASH: {
            // A fixed seed plus every item's hash, wrapping; an unhashable
            // item raises from the generic hash.
            kel_uint_t hash = (kel_uint_t)&kel_const_empty_tuple_obj;
            for (size_t i = 0; i < self->len; i++) {
                // Addition ignores order, so (1, 2) and (2, 1) get the same hash and are told
                // apart only by comparison.
                hash += kel_obj_hash(self->items[i]);
            }
            return kel_obj_new_small_int((kel_int_t)hash);
        }
        default:
            // NULL tells the caller that the operator is not supported here.
            return KEL_OBJ_NULL;
    }
}

// The tuple that repeats self times times (the empty tuple for times < 1).
static kel_obj_t tuple_repeat(kel_obj_tuple_t *self, kel_int_t times) {
    // This test must come before the casts to size_t below, where a negative count would turn into
    // a huge one.
    if (times < 1 || self->len == 0) {
        return kel_const_empty_tuple;
    }
    size_t n = kel_seq_multiply_len(self->len, (size_t)times);
    // Allocated with its items unset and filled by the next call. With self of length 2 and times
    // 3, n is 6. The tests above rule out n = 0, so the shared empty tuple is not written to.
    kel_obj_t result = kel_obj_new_tuple(n, nullptr);
    kel_seq_multiply(self->items, sizeof(kel_obj_t), self->len, (size_t)times,
                     ((kel_obj_tuple_t *)KEL_OBJ_TO_PTR(result))->items);
    return result;
}

// The tuple is lhs for every operator, the reversed multiplication included. An operand that does
// not fit gives NULL instead of raising here.
kel_obj_t kel_obj_tuple_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(lhs);
    switch (op) {
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE_EQUAL: {
            // Accepts named tuples and instances of classes derived from tuple, not just exact
            // tuples.
            kel_obj_tuple_t *other = native_tuple(rhs);
            if (other == nullptr) {
                return KEL_OBJ_NULL;
            }
            // Tuples cannot change, so their item arrays stay valid whatever
            // the comparisons run.
            return KEL_OBJ_NEW_BOOL(kel_seq_cmp_objs(op, self->items, self->len, other->items, other->len));
        }
        // The in-place form builds a new tuple too, because the old one may be shared and must not
        // change.
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD: {
            kel_obj_tuple_t *other = native_tuple(rhs);
            if (other == nullptr) {
                return KEL_OBJ_NULL;
            }
            size_t n = self->len + other->len;
            kel_obj_t result = kel_obj_new_tuple(n, nullptr);
            kel_obj_tuple_t *r = KEL_OBJ_TO_PTR(result);
            // For n = 0 the result is the shared const empty tuple, which must not be touched.
            if (n > 0) {
                memcpy(r->items, self->items, self->len * sizeof(kel_obj_t));
                memcpy(r->items + self->len, other->items, other->len * sizeof(kel_obj_t));
            }
            return result;
        }
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
        case KEL_BINARY_OP_REVERSE_MULTIPLY: {
            kel_int_t times;
            // A count that is not an integer, as in (1, 2) * "a", is reported as unsupported.
            if (!kel_obj_get_int_maybe(rhs, &times)) {
                return KEL_OBJ_NULL;
            }
            return tuple_repeat(self, times);
        }
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- Subscription and iteration --------------------------------------------------------

kel_obj_t kel_obj_tuple_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // The sentinel marks a read; stores and deletes arrive with another value.
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // tuples are immutable
    }
    // self_in may be an instance of a derived class, whose items are in its native part.
    kel_obj_tuple_t *self = native_tuple(self_in);
    if (self == nullptr) {
        return KEL_OBJ_NULL;
    }
    if (kel_obj_is_type(index, &kel_type_slice)) {
        kel_bound_slice_t b;
        // A false result stands for a step other than 1, the one kind of slice not handled.
        if (!kel_seq_get_fast_slice_indexes(self->len, index, &b)) {
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // stop is exclusive: (10, 20, 30, 40)[1:3] has start 1 and stop 3, so two items are copied
        // from items + 1. An empty range gives the shared empty tuple.
        return kel_obj_new_tuple((size_t)(b.stop - b.start), self->items + b.start);
    }
    // The last argument says this is a single item, not a slice bound, so the index must name an
    // existing item.
    return self->items[kel_get_index(self->base.type, self->len, index, false)];
}

// The iterator lives in the caller's 4-word buffer: {type, next, tuple, index}.
struct tuple_it_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    // Refers to the tuple without copying its items, which is enough because a tuple cannot change
    // during the loop.
    kel_obj_tuple_t *tuple;
    size_t cur;
};

static kel_obj_t tuple_it_iternext(kel_obj_t self_in) {
    tuple_it_t *self = KEL_OBJ_TO_PTR(self_in);
    // cur stays at len once the items run out, so further calls keep reporting the end.
    if (self->cur >= self->tuple->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return self->tuple->items[self->cur++];
}

// Besides starting an iteration, this function identifies the tuple layout: both is_tuple_like
// functions compare a type's slot with its address. A type that puts it in its iter slot must
// therefore be laid out as kel_obj_tuple_t.
kel_obj_t kel_obj_tuple_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    // Guards the caller's buffer, whose size is fixed, against a new field that no longer fits.
    static_assert(sizeof(tuple_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    tuple_it_t *it = iter_buf != nullptr ? (tuple_it_t *)iter_buf
                                         : (tuple_it_t *)m_malloc(sizeof(kel_obj_iter_buf_t));
    // Neither a buffer from the caller nor plain m_malloc sets the type, so it is set here for
    // both.
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->tuple = KEL_OBJ_TO_PTR(self_in);
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Methods ----------------------------------------------------------------------------

static kel_obj_t tuple_count(kel_obj_t self_in, kel_obj_t value) {
    // The method may be called on an instance of a derived class, so the native part is looked up
    // first.
    kel_obj_tuple_t *self = native_tuple(self_in);
    kel_assert(self != nullptr);
    return kel_seq_count_obj(self->items, self->len, value);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

// index(value[, start[, end]])
static kel_obj_t tuple_index(size_t n_args, const kel_obj_t *args) {
    kel_obj_tuple_t *self = native_tuple(args[0]);
    kel_assert(self != nullptr);
    // The full argument array is passed on with its count, so the optional start and end are
    // handled by the shared sequence helper.
    return kel_seq_index_obj(self->items, self->len, n_args, args);
}
// The limits of 2 and 4 count self: the value is required, start and end are optional.
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const kel_map_elem_t tuple_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_PTR(&tuple_count_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_index), KEL_ROM_PTR(&tuple_index_obj)},
};
static KEL_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

// Looks up a method of tuple by name and binds it to self_in. For an unknown name dest is left
// untouched, which is how the caller can tell that nothing was found.
void kel_obj_tuple_load_method(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    // The cast only satisfies the parameter type: a plain lookup adds nothing to the const table.
    kel_map_elem_t *elem = kel_map_lookup(const_cast<kel_map_t *>(&tuple_locals_dict.map),
                                          KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
    if (elem != nullptr) {
        kel_convert_member_lookup(self_in, &kel_type_tuple, elem->value, dest);
    }
}

// No iteration flag is given, so the iter slot holds the getiter function itself, as is_tuple_like
// expects.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_tuple, KEL_QSTR_tuple, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, kel_obj_tuple_make_new,
                          print, kel_obj_tuple_print,
                          unary_op, kel_obj_tuple_unary_op,
                          binary_op, kel_obj_tuple_binary_op,
                          subscr, kel_obj_tuple_subscr,
                          iter, kel_obj_tuple_getiter,
                          locals_dict, &tuple_locals_dict);
