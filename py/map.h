// Hash maps and sets.
//
// One map structure serves every dictionary: dicts, module globals, class
// dictionaries, keyword tables and the read-only method tables of built-in
// types. A map is either an open-addressed table with linear probing or a
// dense array in insertion order searched linearly. Read-only tables in flash
// are ordered, all-qstr and fixed, so a lookup there is a word compare per
// entry with no hashing and no RAM.
//
// In a hashed table a NULL key is an empty slot and ends a probe; a
// KEL_OBJ_SENTINEL key is a removed entry a probe passes over and an insertion
// may reuse. A hashed table grows (through a fixed table of capacities) only
// when it holds no empty slot at all. Growth places entries by their stored
// hash: it never calls user __hash__ or __eq__, and a failed allocation
// leaves the map as it was.
//
// The table block of a hashed map (or a set) holds alloc entries, then alloc
// stored hashes (kel_uint_t), so growth needs no user code and a probe
// compares hashes before it calls __eq__, then a bitmap of the live slots
// (insertion finds the first free slot a word at a time), then alloc reach
// bytes: reach[h] bounds how far from home slot h the entries with that home
// lie, so a miss stops early instead of walking a long run of occupied slots
// (entries stay where linear probing puts them). Keys of a hashed table are
// written only through the functions below. Ordered tables hold entries only.
// Allocate, copy and resize tables only through the functions below
// (kel_map_copy and kel_set_copy duplicate a table in one block copy).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef uintptr_t kel_obj_t;

struct kel_map_elem_t {
    kel_obj_t key;
    kel_obj_t value;
};

struct kel_map_t {
    size_t all_keys_are_qstrs : 1; // keys may be compared by word identity
    size_t is_fixed : 1;           // read-only: only plain lookups, never freed
    size_t is_ordered : 1;         // dense array in insertion order
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    kel_map_elem_t *table;
};

struct kel_set_t {
    size_t alloc;
    size_t used;
    kel_obj_t *table;
};

enum kel_map_lookup_kind_t {
    KEL_MAP_LOOKUP = 0,
    KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KEL_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3, // sets only
};

// A map over a read-only table in flash: `const kel_map_elem_t tbl[]` with qstr
// keys (KEL_ROM_QSTR) and any values.
#define KEL_DEFINE_CONST_MAP(map_name, table_name)                                                \
    const kel_map_t map_name = {1, 1, 1, KEL_ARRAY_SIZE(table_name), KEL_ARRAY_SIZE(table_name),  \
                                const_cast<kel_map_elem_t *>(table_name)}

// True when slot pos of a hashed table holds a live entry.
static inline bool kel_map_slot_is_filled(const kel_map_t *map, size_t pos) {
    kel_obj_t k = map->table[pos].key;
    return k != 0 && k != 4;
}
static inline bool kel_set_slot_is_filled(const kel_set_t *set, size_t pos) {
    kel_obj_t k = set->table[pos];
    return k != 0 && k != 4;
}

// First capacity of the size table that is >= x (beyond it: x * 1.5, odd).
size_t get_hash_alloc_greater_or_equal_to(size_t x);

void kel_map_init(kel_map_t *map, size_t n);
void kel_map_init_fixed_table(kel_map_t *map, size_t n, const kel_map_elem_t *table);
kel_map_t *kel_map_new(size_t n);
void kel_map_deinit(kel_map_t *map);
void kel_map_free(kel_map_t *map);
void kel_map_clear(kel_map_t *map);
// The element for index, or NULL. ADD returns the existing element or a new
// one whose value is NULL for the caller to fill. REMOVE returns an element
// still holding the removed value; the caller reads it and clears it.
kel_map_elem_t *kel_map_lookup(kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t kind);
// A plain lookup of the qstr attr whose qstr_hash the caller already has
// (a class lookup probes several dicts for one name): the same answer as
// kel_map_lookup(map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP).
kel_map_elem_t *kel_map_lookup_qstr_hashed(kel_map_t *map, size_t attr, size_t hash);
void kel_map_rehash(kel_map_t *map);
// Gives an empty map without a table (a new instance's members) the table a
// first insertion would make, in a block with room for a table of n slots
// (n is capped at the small-table size), so that kel_map_grow_within can
// later grow it without allocating.
void kel_map_reserve(kel_map_t *map, size_t n);
// Grows a small hashed table by one capacity step inside its own block of
// block_bytes, if the larger table fits there; false (nothing done) if not.
// Entries land exactly where kel_map_rehash puts them; only the block
// differs. Allocates nothing.
bool kel_map_grow_within(kel_map_t *map, size_t block_bytes);
// Removes the live entry elem of a hashed (not ordered) map, leaving a
// removed-entry marker with a NULL value (dict.popitem).
void kel_map_mark_removed(kel_map_t *map, kel_map_elem_t *elem);
// dest becomes a writable copy of src (same capacity, entries, order and
// flags except is_fixed); dest's old table is not freed.
void kel_map_copy(kel_map_t *dest, const kel_map_t *src);

void kel_set_init(kel_set_t *set, size_t n);
// The element found, added or removed, or NULL.
kel_obj_t kel_set_lookup(kel_set_t *set, kel_obj_t index, kel_map_lookup_kind_t kind);
void kel_set_rehash(kel_set_t *set);
kel_obj_t kel_set_remove_first(kel_set_t *set);
void kel_set_clear(kel_set_t *set);
void kel_set_copy(kel_set_t *dest, const kel_set_t *src);
