// tuple: the record is kel_obj_tuple_t (py/obj.h), header and items in one
// heap block; the empty tuple is the one read-only constant
// kel_const_empty_tuple_obj, which every constructor returns for length 0.
//
// Two variants share the record and the slots: named-tuple classes (built at
// run time, py/objnamedtuple.h) and attribute tuples, constant records such
// as sys.implementation whose items also have names. A type counts as a
// tuple wherever its iter slot is kel_obj_tuple_getiter (that is what
// kel_obj_get_array tests).
#pragma once

#include "py/obj.h"

// n items copied, or left NULL for the caller to fill when items is NULL.
kel_obj_t kel_obj_new_tuple(size_t n, const kel_obj_t *items);
// Bytes of a tuple record of n items, saturating so that a count too large
// for the address space makes the allocation fail instead of coming out short.
size_t kel_obj_tuple_bytes(size_t n);
// Items in place of any object whose type iterates as a tuple.
void kel_obj_tuple_get(kel_obj_t self_in, size_t *len, kel_obj_t **items);
// Frees a plain tuple at once (a temporary nobody else has seen).
void kel_obj_tuple_del(kel_obj_t self_in);

// The slots, shared with the tuple variants.
kel_obj_t kel_obj_tuple_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                 const kel_obj_t *args);
void kel_obj_tuple_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind);
kel_obj_t kel_obj_tuple_unary_op(kel_unary_op_t op, kel_obj_t self_in);
kel_obj_t kel_obj_tuple_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);
kel_obj_t kel_obj_tuple_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value);
kel_obj_t kel_obj_tuple_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf);

// Load of a tuple method (count, index) for the variants' attr slots; dest
// is left empty when attr is none of them.
void kel_obj_tuple_load_method(kel_obj_t self_in, qstr attr, kel_obj_t *dest);

// ---- Attribute tuples -------------------------------------------------------------

// A constant tuple whose items also have names: the record of a tuple with
// one more word after the items, pointing at len qstrs.
extern const kel_obj_type_t kel_type_attrtuple;

// Defines a read-only attribute tuple:
//   static const qstr impl_fields[] = {KEL_QSTR_name, KEL_QSTR_version};
//   KEL_DEFINE_ATTRTUPLE(impl_obj, impl_fields, 2, KEL_ROM_QSTR(KEL_QSTR_tarvik), ...);
#define KEL_DEFINE_ATTRTUPLE(tuple_obj_name, fields_name, n_items, ...)                           \
    const struct {                                                                                 \
        kel_obj_base_t base;                                                                       \
        size_t len;                                                                                \
        kel_obj_t items[n_items];                                                                  \
        const qstr *fields;                                                                        \
    } tuple_obj_name = {{&kel_type_attrtuple}, n_items, {__VA_ARGS__}, fields_name}

// "(name=value, ...)" for the items of tuple named by fields.
void kel_obj_attrtuple_print_helper(const kel_print_t *print, const qstr *fields,
                                    kel_obj_tuple_t *tuple);
