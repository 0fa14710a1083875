// Named-tuple classes and their instances (see objnamedtuple.h).
#include "py/objnamedtuple.h"

#include <cstring>

#include "py/malloc.h"
#include "py/objdict.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Where the field table starts in the class block.
static size_t fields_offset(void) {
    // The end of the type record is rounded up to suit the field table: an end at byte 50 with
    // alignment 4 would give 52. Allocation and access both use this function, so they agree on
    // the place.
    return KEL_ALIGN_UP(KEL_OBJ_TYPE_SIZE(KEL_NAMEDTUPLE_N_SLOTS), alignof(kel_obj_namedtuple_fields_t));
}

// Works only on a type made by kel_obj_new_namedtuple_base. Nothing is checked here, and for
// another type the address would lie outside its record.
kel_obj_namedtuple_fields_t *kel_obj_namedtuple_fields(const kel_obj_type_t *type) {
    return (kel_obj_namedtuple_fields_t *)((byte *)const_cast<kel_obj_type_t *>(type) + fields_offset());
}

// Names are interned, so comparing qstr numbers is enough, and since a class has no duplicate
// fields at most one index can match.
kel_int_t kel_obj_namedtuple_find_field(const kel_obj_type_t *type, qstr name) {
    kel_obj_namedtuple_fields_t *f = kel_obj_namedtuple_fields(type);
    for (size_t i = 0; i < f->n_fields; i++) {
        if (f->fields[i] == name) {
            return (kel_int_t)i;
        }
    }
    return -1;
}

// ---- Instances ----------------------------------------------------------------------

static kel_obj_t namedtuple_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const kel_obj_t *args) {
    size_t n_fields = kel_obj_namedtuple_fields(type)->n_fields;
    // The total must match exactly. As unknown and repeated names are refused below, this also
    // proves that every field gets a value, and it keeps the memcpy within the record.
    if (n_args + n_kw != n_fields) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                 (int)n_fields, (int)(n_args + n_kw));
    }
    // Not kel_obj_new_tuple: even a class without fields makes its own records.
    kel_obj_tuple_t *t = (kel_obj_tuple_t *)kel_obj_malloc_helper(kel_obj_tuple_bytes(n_fields), type);
    t->len = n_fields;
    memcpy(t->items, args, n_args * sizeof(kel_obj_t));
    // Keyword arguments follow the positional ones as name and value pairs. For fields x, y, z and
    // the call C(1, z=3, y=2), args is 1, z, 3, y, 2: the first pair sets items[2] to 3, the
    // second items[1] to 2.
    for (size_t i = 0; i < n_kw; i++) {
        qstr name = kel_obj_str_get_qstr(args[n_args + 2 * i]);
        kel_int_t id = kel_obj_namedtuple_find_field(type, name);
        if (id < 0) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        // Relies on the allocator leaving unwritten slots equal to KEL_OBJ_NULL. With fields x and
        // y, C(1, x=2) passes the count test and is caught here, because items[0] is already
        // filled.
        if (t->items[id] != KEL_OBJ_NULL) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        t->items[id] = args[n_args + 2 * i + 1];
    }
    return KEL_OBJ_FROM_PTR(t);
}

static void namedtuple_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_printf(print, "%q", (qstr)self->base.type->name);
    kel_obj_attrtuple_print_helper(print, kel_obj_namedtuple_fields(self->base.type)->fields, self);
}

// _asdict(): a dict of field name to value.
static kel_obj_t namedtuple_asdict(kel_obj_t self_in) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_namedtuple_fields_t *f = kel_obj_namedtuple_fields(self->base.type);
    kel_obj_t dict = kel_obj_new_dict(self->len);
    for (size_t i = 0; i < self->len; i++) {
        // Field i names item i, so the dict is filled in field order.
        kel_obj_dict_store(dict, KEL_OBJ_NEW_QSTR(f->fields[i]), self->items[i]);
    }
    return dict;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(namedtuple_asdict_obj, namedtuple_asdict);

// _replace(**fields): a copy with the named fields replaced.
static kel_obj_t namedtuple_replace(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    // args[0] is the instance itself, so a count other than 1 means that positional values were
    // given.
    if (n_args != 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("_replace takes keyword arguments only"));
    }
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(args[0]);
    // The copy takes the instance's own class, whose field table the lookups below need, and the
    // original tuple is left unchanged.
    kel_obj_tuple_t *t = (kel_obj_tuple_t *)kel_obj_malloc_helper(kel_obj_tuple_bytes(self->len), self->base.type);
    t->len = self->len;
    memcpy(t->items, self->items, self->len * sizeof(kel_obj_t));
    // The keyword map is a table with possible gaps, so the loop covers all allocated slots and
    // skips the empty ones.
    for (size_t i = 0; i < kw_args->alloc; i++) {
        if (!kel_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        qstr name = kel_obj_str_get_qstr(kw_args->table[i].key);
        kel_int_t id = kel_obj_namedtuple_find_field(self->base.type, name);
        if (id < 0) {
            kel_raise_ValueError_varg(KEL_ERROR_TEXT("got unexpected field name '%q'"), name);
        }
        // The slot already holds the copied value, so unlike in the constructor a filled slot is
        // no error here.
        t->items[id] = kw_args->table[i].value;
    }
    return KEL_OBJ_FROM_PTR(t);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(namedtuple_replace_obj, 1, namedtuple_replace);

static void namedtuple_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // the runtime reports that the attribute can't be set
    }
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_namedtuple_fields_t *f = kel_obj_namedtuple_fields(self->base.type);
    // Fields are looked up first, so a field named like a tuple method, such as count, hides that
    // method.
    kel_int_t id = kel_obj_namedtuple_find_field(self->base.type, attr);
    if (id >= 0) {
        dest[0] = self->items[id];
    } else if (attr == KEL_QSTR__fields) {
        // A new tuple of names is built at each access; the class stores only the qstrs.
        kel_obj_t names = kel_obj_new_tuple(f->n_fields, nullptr);
        kel_obj_tuple_t *n = KEL_OBJ_TO_PTR(names);
        for (size_t i = 0; i < f->n_fields; i++) {
            n->items[i] = KEL_OBJ_NEW_QSTR(f->fields[i]);
        }
        dest[0] = names;
    } else if (attr == KEL_QSTR__asdict) {
        dest[0] = KEL_OBJ_FROM_PTR(&namedtuple_asdict_obj);
        // Putting the instance in dest[1] makes this a method call, with the instance passed as
        // the first argument.
        dest[1] = self_in;
    } else if (attr == KEL_QSTR__replace) {
        dest[0] = KEL_OBJ_FROM_PTR(&namedtuple_replace_obj);
        dest[1] = self_in;
    } else {
        kel_obj_tuple_load_method(self_in, attr, dest);
    }
}

// ---- Classes ----------------------------------------------------------------------------

kel_obj_type_t *kel_obj_new_namedtuple_base(size_t n_fields, const kel_obj_t *fields) {
    size_t bytes;
    // A size that wrapped round would give a block too small for the names written below.
    if (__builtin_add_overflow(fields_offset() + sizeof(kel_obj_namedtuple_fields_t),
                               m_array_bytes(sizeof(qstr), n_fields), &bytes)) {
        bytes = SIZE_MAX; // fails as too large
    }
    kel_obj_type_t *type = (kel_obj_type_t *)kel_obj_malloc_helper(bytes, &kel_type_type);
    kel_obj_namedtuple_fields_t *f = kel_obj_namedtuple_fields(type);
    f->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        qstr name = kel_obj_str_get_qstr(fields[i]);
        // Only the names before i have been written, so only those are compared: for a, b, a the
        // error comes at i = 2, j = 0.
        for (size_t j = 0; j < i; j++) {
            if (f->fields[j] == name) {
                kel_raise_ValueError_varg(KEL_ERROR_TEXT("duplicate field name '%q'"), name);
            }
        }
        f->fields[i] = name;
    }
    return type;
}

// The names in text, separated by white space or commas, as qstr words
// appended to list.
static void split_field_names(kel_obj_t text, kel_obj_t list) {
    size_t len;
    const char *s = kel_obj_str_get_data(text, &len);
    size_t i = 0;
    while (i < len) {
        // The range from tab to carriage return also takes in newline, vertical tab and form feed.
        // A run of separators counts as one, so "x, y" gives two names and no empty one between
        // them.
        while (i < len && (s[i] == ',' || s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
            i++;
        }
        size_t start = i;
        while (i < len && !(s[i] == ',' || s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
            i++;
        }
        // Separators at the end of the text leave start equal to len, and no empty name may be
        // added for them.
        if (i > start) {
            kel_obj_list_append(list, KEL_OBJ_NEW_QSTR(qstr_from_strn(s + start, i - start)));
        }
    }
}

kel_obj_t new_namedtuple_type(kel_obj_t name_in, kel_obj_t fields_in) {
    qstr name = kel_obj_str_get_qstr(name_in);
    kel_obj_t names = kel_obj_new_list(0, nullptr);
    // Strings are tested first because a string can itself be iterated, and "xy" would otherwise
    // become the fields x and y.
    if (kel_obj_is_str(fields_in)) {
        split_field_names(fields_in, names);
    } else {
        kel_obj_iter_buf_t iter_buf;
        kel_obj_t iter = kel_getiter(fields_in, &iter_buf);
        kel_obj_t item;
        while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
            kel_obj_list_append(names, item);
        }
    }
    // The items pointer is read only after the last append, since an append can move the array.
    kel_obj_list_t *l = KEL_OBJ_TO_PTR(names);
    kel_obj_type_t *type = kel_obj_new_namedtuple_base(l->len, l->items);
    type->flags = KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE;
    type->name = (uint16_t)name;
    // The last argument is the slot's position. Positions 0 to 7 use up KEL_NAMEDTUPLE_N_SLOTS,
    // and the field table follows them, so another slot needs a larger count.
    KEL_OBJ_TYPE_SET_SLOT(type, make_new, namedtuple_make_new, 0);
    KEL_OBJ_TYPE_SET_SLOT(type, print, namedtuple_print, 1);
    KEL_OBJ_TYPE_SET_SLOT(type, unary_op, kel_obj_tuple_unary_op, 2);
    KEL_OBJ_TYPE_SET_SLOT(type, binary_op, kel_obj_tuple_binary_op, 3);
    KEL_OBJ_TYPE_SET_SLOT(type, attr, namedtuple_attr, 4);
    KEL_OBJ_TYPE_SET_SLOT(type, subscr, kel_obj_tuple_subscr, 5);
    // The stored index is one more than the position, hence 7 for slots[6].
    type->slot_index_iter = 7; // the slot's getiter member (no iteration flags)
    type->slots[6].getiter = kel_obj_tuple_getiter;
    // With tuple as parent, instances also count as tuples.
    KEL_OBJ_TYPE_SET_SLOT(type, parent, static_cast<const void *>(&kel_type_tuple), 7);
    return KEL_OBJ_FROM_PTR(type);
}

const kel_obj_fun_builtin_fixed_t kel_namedtuple_fun_obj = {{&kel_type_fun_builtin_2},
                                                           static_cast<kel_fun_2_t>(new_namedtuple_type)};
