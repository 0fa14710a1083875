// Named tuples: collections.namedtuple(name, fields) builds a class at run
// time; its instances are ordinary tuple records whose type is that class.
//
// The class is one zeroed heap block: a type record with
// KEL_NAMEDTUPLE_N_SLOTS slots (make_new, print, unary_op, binary_op, attr,
// subscr, iter, parent = tuple; the tuple's own functions where they apply),
// then kel_obj_namedtuple_fields_t: the field count and the field names as
// qstrs. Field names answer as attributes; every other name falls through to
// the tuple methods; attributes cannot be set.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

#define KEL_NAMEDTUPLE_N_SLOTS (8)

struct kel_obj_namedtuple_fields_t {
    size_t n_fields;
    qstr fields[];
};

// The field table of a named-tuple class.
kel_obj_namedtuple_fields_t *kel_obj_namedtuple_fields(const kel_obj_type_t *type);
// A zeroed class record for n_fields fields, the names (str objects or
// qstrs) interned; name and slots are the caller's to fill.
kel_obj_type_t *kel_obj_new_namedtuple_base(size_t n_fields, const kel_obj_t *fields);
// The class named name with fields given as one string (names separated by
// white space or commas) or as a sequence of strings.
kel_obj_t new_namedtuple_type(kel_obj_t name_in, kel_obj_t fields_in);
// Index of the field called name, or -1.
kel_int_t kel_obj_namedtuple_find_field(const kel_obj_type_t *type, qstr name);

// collections.namedtuple
extern const kel_obj_fun_builtin_fixed_t kel_namedtuple_fun_obj;
