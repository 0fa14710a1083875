// dict and OrderedDict: the record is kel_obj_dict_t (py/obj.h), a type word
// over the one map structure (py/map.h). An OrderedDict is a dict whose map
// is an ordered array; a read-only dict (module and method tables in flash)
// has is_fixed set, and every mutating operation refuses it with a
// TypeError.
//
// Walking a table (iteration, printing, equality, update from another dict)
// goes through dict_iter_next, which re-reads the table at every step: a
// key's __eq__ or __hash__ may change the dict meanwhile, and the walk must
// never touch a table that was freed. Changes during iteration are not
// otherwise detected.
//
// The views (keys(), values(), items()) are small records over the dict.
#pragma once

#include "py/obj.h"

// A new dict with room for n_args entries before it grows (these two are
// also declared in py/obj.h).
kel_obj_t kel_obj_new_dict(size_t n_args);
kel_obj_t kel_obj_dict_store(kel_obj_t self_in, kel_obj_t key, kel_obj_t value);
void kel_obj_dict_init(kel_obj_dict_t *dict, size_t n_args);
size_t kel_obj_dict_len(kel_obj_t self_in);
// The value under key, or NULL (subscription raises KeyError instead).
kel_obj_t kel_obj_dict_get(kel_obj_t self_in, kel_obj_t key);
// KeyError when the key is absent.
kel_obj_t kel_obj_dict_delete(kel_obj_t self_in, kel_obj_t key);
// A new dict of the same type with a copy of the table (writable even when
// self is read-only).
kel_obj_t kel_obj_dict_copy(kel_obj_t self_in);
// An object whose type's constructor is the dict constructor (dict,
// OrderedDict).
bool kel_obj_is_dict_or_ordereddict(kel_obj_t o);
// TypeError (no message) when the dict is read-only.
void kel_ensure_not_fixed(const kel_obj_dict_t *dict);
// The next live entry at or after slot *cur (advancing *cur past it), or
// NULL at the end of the table.
kel_map_elem_t *dict_iter_next(kel_obj_dict_t *dict, size_t *cur);
kel_obj_t kel_obj_dict_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args);

static inline kel_map_t *kel_obj_dict_get_map(kel_obj_t dict) {
    return &((kel_obj_dict_t *)dict)->map;
}

// ---- Views ------------------------------------------------------------------------------

enum kel_dict_view_kind_t {
    KEL_DICT_VIEW_ITEMS = 0,
    KEL_DICT_VIEW_KEYS = 1,
    KEL_DICT_VIEW_VALUES = 2,
};

struct kel_obj_dict_view_t {
    kel_obj_base_t base;
    kel_obj_t dict;
    kel_dict_view_kind_t kind;
};

// Fits the caller's 4-word iterator buffer.
struct kel_obj_dict_view_it_t {
    kel_obj_base_t base;
    kel_dict_view_kind_t kind;
    kel_obj_t dict;
    size_t cur;
};

extern const kel_obj_type_t kel_type_dict_view;
extern const kel_obj_type_t kel_type_dict_view_it;

kel_obj_t kel_obj_new_dict_view(kel_obj_t dict, kel_dict_view_kind_t kind);
// An iterator of the given kind over dict, built in iter_buf (or on the heap
// when iter_buf is NULL).
kel_obj_t kel_obj_new_dict_view_it(kel_obj_t dict, kel_dict_view_kind_t kind,
                                   kel_obj_iter_buf_t *iter_buf);
