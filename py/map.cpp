// Hash maps and sets (design in map.h).
//
// Safety rules every lookup keeps:
//  - the key is hashed before the table is touched, so a refused hash or an
//    exception in user __hash__ changes nothing;
//  - after an equality test that may have run user __eq__, the table is
//    re-read: if it moved, shrank or the slot changed, the probe restarts;
//  - growth allocates the new table before any field changes and places the
//    entries by their stored hashes, running no user code at all.
#include "py/map.h"

#include <cstring>

#include "py/malloc.h"
#include "py/obj.h"

// Capacities a hashed table grows through: small steps while tables are
// tiny (a 12-entry table is full at 12 entries), primes further up.
static const uint16_t hash_allocation_sizes[] = {
    0,   2,   4,   6,   8,   10,   12,   17,   23,   29,   37,   47,    59,    73,    97,    127,   167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (size_t i = 0; i < KEL_ARRAY_SIZE(hash_allocation_sizes); i++) {
        if (hash_allocation_sizes[i] >= x) {
            return hash_allocation_sizes[i];
        }
    }
    return (x + x / 2) | 1;
}

// ---- Table blocks ------------------------------------------------------------------
//
// A hashed table block: alloc entries, alloc stored hashes, a bitmap of the
// slots holding live entries (one bit each, in 32-bit words), alloc reach
// bytes.
//
// reach[h] bounds how far from its home slot h (hash mod alloc) any live
// entry with that home lies, so a probe for a key whose home is h need not
// look past slot h + reach[h]: with dense integer keys (each in its own home
// slot inside one long run of occupied slots) a miss costs one or two slots
// instead of a walk to the end of the run. Removal leaves reach as it is (an
// upper bound stays true); growth computes it afresh. REACH_UNBOUNDED means
// "walk to an empty slot as plain probing does".
//
// The bitmap finds the first empty or removed slot after a run of live ones
// a word at a time: tables fill up completely before they grow, so an
// insertion may otherwise walk most of the table.
//
// Entries still sit exactly where linear probing puts them; both only make
// the searches shorter. Every write of a key goes through this file
// (kel_map_mark_removed serves popitem).

#define REACH_UNBOUNDED (0xFF)
// Tables up to this size keep neither: walking them is as quick, and the
// many small ones (instance members, keyword tables) stay as small as they
// can.
#define SMALL_TABLE (12)

static bool has_bitmap_and_reach(size_t alloc) {
    return alloc > SMALL_TABLE;
}

static size_t bitmap_words(size_t alloc) {
    return (alloc + 31) / 32;
}

// Bytes of the hashes, bitmap and reach parts for alloc slots.
static size_t side_bytes(size_t alloc) {
    size_t bytes = alloc * sizeof(kel_uint_t);
    if (has_bitmap_and_reach(alloc)) {
        bytes += bitmap_words(alloc) * sizeof(uint32_t) + alloc;
    }
    return bytes;
}

static size_t map_table_bytes(size_t alloc) {
    size_t entries = m_array_bytes(sizeof(kel_map_elem_t), alloc);
    return entries == SIZE_MAX ? SIZE_MAX : entries + side_bytes(alloc);
}

static kel_uint_t *map_hashes(const kel_map_t *map) {
    return (kel_uint_t *)(map->table + map->alloc);
}

// The bitmap and reach of a table, or NULL for a small one.
static uint32_t *table_live(kel_uint_t *hashes, size_t alloc) {
    return has_bitmap_and_reach(alloc) ? (uint32_t *)(hashes + alloc) : nullptr;
}

static uint8_t *table_reach(kel_uint_t *hashes, size_t alloc) {
    return has_bitmap_and_reach(alloc)
               ? (uint8_t *)((uint32_t *)(hashes + alloc) + bitmap_words(alloc))
               : nullptr;
}

static uint32_t *map_live(const kel_map_t *map) {
    return table_live(map_hashes(map), map->alloc);
}

static uint8_t *map_reach(const kel_map_t *map) {
    return table_reach(map_hashes(map), map->alloc);
}

static size_t set_table_bytes(size_t alloc) {
    size_t entries = m_array_bytes(sizeof(kel_obj_t), alloc);
    return entries == SIZE_MAX ? SIZE_MAX : entries + side_bytes(alloc);
}

static kel_uint_t *set_hashes(const kel_set_t *set) {
    return (kel_uint_t *)(set->table + set->alloc);
}

static uint32_t *set_live(const kel_set_t *set) {
    return table_live(set_hashes(set), set->alloc);
}

static uint8_t *set_reach(const kel_set_t *set) {
    return table_reach(set_hashes(set), set->alloc);
}

static size_t next_pos(size_t pos, size_t alloc) {
    return pos + 1 == alloc ? 0 : pos + 1;
}

static void live_set(uint32_t *live, size_t pos) {
    if (live != nullptr) {
        live[pos / 32] |= 1u << (pos % 32);
    }
}

static void live_clear(uint32_t *live, size_t pos) {
    if (live != nullptr) {
        live[pos / 32] &= ~(1u << (pos % 32));
    }
}

// The first slot from pos on (wrapping) that holds no live entry, or
// SIZE_MAX when every slot is live.
static size_t first_free_in_bitmap(const uint32_t *live, size_t alloc, size_t pos) {
    size_t words = bitmap_words(alloc);
    size_t w = pos / 32;
    uint32_t free_bits = ~live[w] & (~0u << (pos % 32));
    for (size_t n = 0; n <= words; n++) {
        if (free_bits != 0) {
            size_t i = w * 32 + (size_t)__builtin_ctz(free_bits);
            if (i < alloc) {
                return i;
            }
        }
        w = w + 1 == words ? 0 : w + 1; // past the end: wrap to slot 0
        free_bits = ~live[w];
    }
    return SIZE_MAX;
}

static bool key_is_free(kel_obj_t key) {
    return key == KEL_OBJ_NULL || key == KEL_OBJ_SENTINEL;
}

// The same for a map or set table, by its bitmap or (small tables) its keys.
static size_t map_first_free(const kel_map_elem_t *table, const uint32_t *live, size_t alloc,
                             size_t pos) {
    if (live != nullptr) {
        return first_free_in_bitmap(live, alloc, pos);
    }
    for (size_t n = 0; n < alloc; n++, pos = next_pos(pos, alloc)) {
        if (key_is_free(table[pos].key)) {
            return pos;
        }
    }
    return SIZE_MAX;
}

static size_t set_first_free(const kel_obj_t *table, const uint32_t *live, size_t alloc,
                             size_t pos) {
    if (live != nullptr) {
        return first_free_in_bitmap(live, alloc, pos);
    }
    for (size_t n = 0; n < alloc; n++, pos = next_pos(pos, alloc)) {
        if (key_is_free(table[pos])) {
            return pos;
        }
    }
    return SIZE_MAX;
}

// Records that an entry with home slot home now lives at pos.
static void note_reach(uint8_t *reach, size_t alloc, size_t home, size_t pos) {
    if (reach == nullptr) {
        return;
    }
    size_t d = pos >= home ? pos - home : pos + alloc - home;
    if (d > reach[home]) {
        reach[home] = (uint8_t)(d < REACH_UNBOUNDED ? d : REACH_UNBOUNDED);
    }
}

// How many slots past home a probe for that home must look at (inclusive).
static size_t reach_bound(const uint8_t *reach, size_t home) {
    if (reach == nullptr) {
        return SIZE_MAX;
    }
    size_t r = reach[home];
    return r == REACH_UNBOUNDED ? SIZE_MAX : r;
}

// Hash of a key: small integers and qstrs without a call.
static inline kel_uint_t key_hash(kel_obj_t key) {
    if (kel_obj_is_small_int(key)) {
        return (kel_uint_t)kel_obj_small_int_value(key);
    }
    if (kel_obj_is_qstr(key)) {
        return qstr_hash(kel_obj_qstr_value(key));
    }
    return kel_obj_hash(key);
}

// ---- Maps --------------------------------------------------------------------------

void kel_map_init(kel_map_t *map, size_t n) {
    map->table = n ? (kel_map_elem_t *)m_malloc(map_table_bytes(n)) : nullptr;
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void kel_map_init_fixed_table(kel_map_t *map, size_t n, const kel_map_elem_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = const_cast<kel_map_elem_t *>(table);
}

kel_map_t *kel_map_new(size_t n) {
    kel_map_t *map = m_new_obj(kel_map_t);
    kel_map_init(map, n);
    return map;
}

void kel_map_deinit(kel_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->table = nullptr;
    map->used = map->alloc = 0;
}

void kel_map_free(kel_map_t *map) {
    kel_map_deinit(map);
    m_free(map);
}

void kel_map_clear(kel_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

void kel_map_copy(kel_map_t *dest, const kel_map_t *src) {
    size_t bytes = src->is_ordered ? m_array_bytes(sizeof(kel_map_elem_t), src->alloc)
                                   : map_table_bytes(src->alloc);
    kel_map_elem_t *table = src->alloc ? (kel_map_elem_t *)m_malloc(bytes) : nullptr;
    if (table != nullptr) {
        memcpy(table, src->table, bytes);
    }
    dest->table = table;
    dest->alloc = src->alloc;
    dest->used = src->used;
    dest->all_keys_are_qstrs = src->all_keys_are_qstrs;
    dest->is_ordered = src->is_ordered;
    dest->is_fixed = 0;
}

// Places a live entry into a table known to hold no equal key and to have
// an empty slot.
// Inline: it is the inner step of every growth.
__attribute__((always_inline)) static inline void place(kel_map_elem_t *table, size_t alloc,
                                                        kel_obj_t key, kel_obj_t value,
                                                        kel_uint_t hash) {
    kel_uint_t *hashes = (kel_uint_t *)(table + alloc);
    uint32_t *live = table_live(hashes, alloc);
    size_t home = hash % alloc;
    size_t pos = map_first_free(table, live, alloc, home); // a new table: the first empty slot
    table[pos].key = key;
    table[pos].value = value;
    hashes[pos] = hash;
    live_set(live, pos);
    note_reach(table_reach(hashes, alloc), alloc, home, pos);
}

void kel_map_reserve(kel_map_t *map, size_t n) {
    kel_assert(map->alloc == 0 && map->table == nullptr && !map->is_fixed && !map->is_ordered);
    size_t first = get_hash_alloc_greater_or_equal_to(1);
    size_t room = get_hash_alloc_greater_or_equal_to(KEL_MIN(n, (size_t)SMALL_TABLE));
    map->table = (kel_map_elem_t *)m_malloc(map_table_bytes(KEL_MAX(first, room)));
    map->alloc = first;
}

// Rebuilds a small table as new_alloc slots inside its own block (which has
// room for them), placing the entries in the order kel_map_rehash would, so
// they end up exactly where a rehash into a new block puts them. Allocates
// nothing, so no collection can run meanwhile.
static void rehash_in_place(kel_map_t *map, size_t new_alloc, size_t new_bytes) {
    size_t old_alloc = map->alloc;
    kel_map_elem_t saved[SMALL_TABLE];
    kel_uint_t saved_hash[SMALL_TABLE];
    const kel_uint_t *old_hashes = map_hashes(map);
    size_t n = 0;
    bool all_qstrs = true;
    for (size_t i = 0; i < old_alloc; i++) {
        kel_obj_t key = map->table[i].key;
        if (key == KEL_OBJ_NULL || key == KEL_OBJ_SENTINEL) {
            continue;
        }
        saved[n] = map->table[i];
        saved_hash[n] = old_hashes[i];
        all_qstrs = all_qstrs && kel_obj_is_qstr(key);
        n++;
    }
    memset(map->table, 0, new_bytes);
    for (size_t k = 0; k < n; k++) {
        place(map->table, new_alloc, saved[k].key, saved[k].value, saved_hash[k]);
    }
    map->alloc = new_alloc;
    map->used = n;
    map->all_keys_are_qstrs = all_qstrs;
}

bool kel_map_grow_within(kel_map_t *map, size_t block_bytes) {
    size_t old_alloc = map->alloc;
    if (old_alloc == 0 || old_alloc > SMALL_TABLE || map->is_fixed || map->is_ordered) {
        return false;
    }
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    size_t new_bytes = map_table_bytes(new_alloc);
    if (new_bytes > block_bytes) {
        return false;
    }
    rehash_in_place(map, new_alloc, new_bytes);
    return true;
}

void kel_map_rehash(kel_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    kel_map_elem_t *new_table = (kel_map_elem_t *)m_malloc(map_table_bytes(new_alloc));
    kel_map_elem_t *old_table = map->table;
    kel_uint_t *old_hashes = map_hashes(map);
    size_t used = 0;
    bool all_qstrs = true;
    for (size_t i = 0; i < old_alloc; i++) {
        kel_obj_t key = old_table[i].key;
        if (key == KEL_OBJ_NULL || key == KEL_OBJ_SENTINEL) {
            continue;
        }
        place(new_table, new_alloc, key, old_table[i].value, old_hashes[i]);
        used++;
        all_qstrs = all_qstrs && kel_obj_is_qstr(key);
    }
    map->alloc = new_alloc;
    map->used = used;
    map->all_keys_are_qstrs = all_qstrs;
    map->table = new_table;
    m_free(old_table);
}

// Ordered (array) maps: a linear walk. With identity-only comparison off,
// the equality test may run user code that changes the map; the walk then
// continues on the map as it is now.
static kel_map_elem_t *ordered_lookup(kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t kind,
                                      bool compare_only_ptrs) {
    if (compare_only_ptrs && kind == KEL_MAP_LOOKUP) {
        // Read-only method tables and module globals: a bare word search.
        kel_map_elem_t *elem = map->table, *top = elem + map->used;
        for (; elem < top; elem++) {
            if (elem->key == index) {
                return elem;
            }
        }
        return nullptr;
    }
    for (size_t i = 0; i < map->used; i++) {
        kel_obj_t key = map->table[i].key;
        if (!(key == index || (!compare_only_ptrs && kel_obj_equal(key, index)))) {
            continue;
        }
        if (i >= map->used || map->table[i].key != key) {
            i = (size_t)-1; // the table changed under the comparison: start over
            continue;
        }
        kel_map_elem_t *elem = &map->table[i];
        if (kind == KEL_MAP_LOOKUP_REMOVE_IF_FOUND) {
            kel_obj_t value = elem->value;
            map->used--;
            memmove(elem, elem + 1, (map->used - i) * sizeof(kel_map_elem_t));
            elem = &map->table[map->used];
            elem->key = KEL_OBJ_NULL;
            elem->value = value;
        }
        return elem;
    }
    if (kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        // Enlarge first: the capacity changes only once the memory is there.
        size_t new_alloc = map->alloc + KEL_MAP_ORDERED_GROW_BY;
        kel_map_elem_t *table = (kel_map_elem_t *)m_realloc(
            map->table, m_array_bytes(sizeof(kel_map_elem_t), new_alloc));
        memset(table + map->alloc, 0, KEL_MAP_ORDERED_GROW_BY * sizeof(kel_map_elem_t));
        map->table = table;
        map->alloc = new_alloc;
    }
    kel_map_elem_t *elem = &map->table[map->used++];
    elem->key = index;
    elem->value = KEL_OBJ_NULL;
    if (!kel_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// Stores a new key into a free slot of a hashed map.
static kel_map_elem_t *hashed_insert(kel_map_t *map, size_t home, size_t pos, kel_obj_t index,
                                     kel_uint_t hash) {
    kel_map_elem_t *elem = &map->table[pos];
    map->used++;
    elem->key = index;
    elem->value = KEL_OBJ_NULL;
    map_hashes(map)[pos] = hash;
    live_set(map_live(map), pos);
    note_reach(map_reach(map), map->alloc, home, pos);
    if (!kel_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// Linear probing from the key's home slot, limited by the home's reach. With
// compare_only_ptrs a probe is one word compare per slot and runs no user
// code; otherwise keys with the same stored hash are compared with
// kel_obj_equal, which may run a user __eq__ that changes the map: the
// probe then starts again on the map as it is now.
__attribute__((always_inline)) static inline kel_map_elem_t *
hashed_lookup(kel_map_t *map, kel_obj_t index, kel_uint_t hash, kel_map_lookup_kind_t kind,
              bool compare_only_ptrs) {
    bool adding = kind == KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND;
restart:
    if (map->alloc == 0) {
        // Empty, or cleared by user __eq__ since the lookup began.
        if (!adding) {
            return nullptr;
        }
        kel_map_rehash(map);
    }
    size_t alloc = map->alloc;
    kel_map_elem_t *table = map->table;
    const kel_uint_t *hashes = map_hashes(map);
    size_t home = hash % alloc, pos = home;
    size_t bound = reach_bound(map_reach(map), home);
    bool have_avail = false;
    size_t avail = 0;
    for (size_t d = 0; d <= bound; d++) {
        kel_obj_t key = table[pos].key;
        if (key == index) {
            goto found;
        }
        if (key == KEL_OBJ_NULL) {
            if (!adding) {
                return nullptr;
            }
            return hashed_insert(map, home, have_avail ? avail : pos, index, hash);
        }
        if (key == KEL_OBJ_SENTINEL) {
            if (!have_avail) {
                have_avail = true;
                avail = pos;
            }
        } else if (!compare_only_ptrs && hashes[pos] == hash) {
            bool equal = kel_obj_equal(key, index);
            if (map->table != table || map->alloc != alloc || table[pos].key != key ||
                (have_avail && table[avail].key != KEL_OBJ_SENTINEL)) {
                goto restart; // user __eq__ changed the table
            }
            if (equal) {
                goto found;
            }
            bound = reach_bound(map_reach(map), home); // it may have added entries
        }
        pos = next_pos(pos, alloc);
        if (pos == home) {
            break; // a full round
        }
    }
    // Absent: no entry with this home lies further on.
    if (!adding) {
        return nullptr;
    }
    if (!have_avail) {
        avail = map_first_free(table, map_live(map), alloc, pos);
        if (avail == SIZE_MAX) {
            kel_map_rehash(map); // full of live entries
            goto restart;
        }
    }
    return hashed_insert(map, home, avail, index, hash);
found:
    if (kind == KEL_MAP_LOOKUP_REMOVE_IF_FOUND) {
        map->used--;
        table[pos].key =
            table[next_pos(pos, alloc)].key == KEL_OBJ_NULL ? KEL_OBJ_NULL : KEL_OBJ_SENTINEL;
        live_clear(map_live(map), pos);
    }
    return &table[pos];
}

// A plain lookup of a qstr in a hashed all-qstr map (attribute names, globals,
// instance members): word compares from the home slot, within its reach.
__attribute__((always_inline)) static inline kel_map_elem_t *qstr_lookup(const kel_map_t *map,
                                                                   kel_obj_t index, size_t hash) {
    size_t alloc = map->alloc;
    kel_map_elem_t *table = map->table;
    size_t home = hash % alloc, pos = home;
    size_t bound = reach_bound(map_reach(map), home);
    for (size_t d = 0; d <= bound; d++) {
        kel_obj_t key = table[pos].key;
        if (key == index) {
            return &table[pos];
        }
        if (key == KEL_OBJ_NULL) {
            break;
        }
        pos = next_pos(pos, alloc);
        if (pos == home) {
            break;
        }
    }
    return nullptr;
}

// Every other lookup: ordered tables, other keys, adding and removing.
__attribute__((noinline)) static kel_map_elem_t *general_lookup(kel_map_t *map, kel_obj_t index,
                                                                kel_map_lookup_kind_t kind) {
    kel_assert(!map->is_fixed || kind == KEL_MAP_LOOKUP);
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !kel_obj_is_qstr(index)) {
        if (kel_obj_is_type(index, &kel_type_str)) {
            // A str object may equal a qstr key: compare by value.
            compare_only_ptrs = false;
        } else if (kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr; // no other key can be in an all-qstr map
        }
    }
    if (map->is_ordered) {
        return ordered_lookup(map, index, kind, compare_only_ptrs);
    }
    if (map->alloc == 0 && kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    kel_uint_t hash = key_hash(index);
    // Two instances of the probe: word compares only, or full equality.
    if (compare_only_ptrs) {
        return hashed_lookup(map, index, hash, kind, true);
    }
    return hashed_lookup(map, index, hash, kind, false);
}

kel_map_elem_t *kel_map_lookup(kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t kind) {
    if (kind == KEL_MAP_LOOKUP && map->all_keys_are_qstrs && !map->is_ordered && map->alloc != 0 &&
        kel_obj_is_qstr(index)) {
        return qstr_lookup(map, index, qstr_hash(kel_obj_qstr_value(index)));
    }
    return general_lookup(map, index, kind);
}

kel_map_elem_t *kel_map_lookup_qstr_hashed(kel_map_t *map, qstr attr, size_t hash) {
    kel_obj_t index = KEL_OBJ_NEW_QSTR(attr);
    if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc != 0) {
        return qstr_lookup(map, index, hash);
    }
    return general_lookup(map, index, KEL_MAP_LOOKUP);
}

void kel_map_mark_removed(kel_map_t *map, kel_map_elem_t *elem) {
    size_t pos = (size_t)(elem - map->table);
    kel_assert(!map->is_fixed && !map->is_ordered && pos < map->alloc);
    map->used--;
    elem->key = KEL_OBJ_SENTINEL;
    elem->value = KEL_OBJ_NULL;
    live_clear(map_live(map), pos);
}

// ---- Sets --------------------------------------------------------------------------

void kel_set_init(kel_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n ? (kel_obj_t *)m_malloc(set_table_bytes(n)) : nullptr;
}

void kel_set_clear(kel_set_t *set) {
    m_free(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}

void kel_set_copy(kel_set_t *dest, const kel_set_t *src) {
    size_t bytes = set_table_bytes(src->alloc);
    kel_obj_t *table = src->alloc ? (kel_obj_t *)m_malloc(bytes) : nullptr;
    if (table != nullptr) {
        memcpy(table, src->table, bytes);
    }
    dest->alloc = src->alloc;
    dest->used = src->used;
    dest->table = table;
}

void kel_set_rehash(kel_set_t *set) {
    size_t old_alloc = set->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    kel_obj_t *new_table = (kel_obj_t *)m_malloc(set_table_bytes(new_alloc));
    kel_uint_t *new_hashes = (kel_uint_t *)(new_table + new_alloc);
    uint32_t *new_live = table_live(new_hashes, new_alloc);
    uint8_t *new_reach = table_reach(new_hashes, new_alloc);
    kel_obj_t *old_table = set->table;
    kel_uint_t *old_hashes = set_hashes(set);
    size_t used = 0;
    for (size_t i = 0; i < old_alloc; i++) {
        kel_obj_t elem = old_table[i];
        if (elem == KEL_OBJ_NULL || elem == KEL_OBJ_SENTINEL) {
            continue;
        }
        size_t home = old_hashes[i] % new_alloc;
        size_t pos = set_first_free(new_table, new_live, new_alloc, home);
        new_table[pos] = elem;
        new_hashes[pos] = old_hashes[i];
        live_set(new_live, pos);
        note_reach(new_reach, new_alloc, home, pos);
        used++;
    }
    set->alloc = new_alloc;
    set->used = used;
    set->table = new_table;
    m_free(old_table);
}

static kel_obj_t set_insert(kel_set_t *set, size_t home, size_t pos, kel_obj_t index,
                            kel_uint_t hash) {
    set->used++;
    set->table[pos] = index;
    set_hashes(set)[pos] = hash;
    live_set(set_live(set), pos);
    note_reach(set_reach(set), set->alloc, home, pos);
    return index;
}

// Removes the element at pos by the next-slot rule.
static kel_obj_t set_remove_at(kel_set_t *set, size_t pos) {
    kel_obj_t elem = set->table[pos];
    set->used--;
    set->table[pos] = set->table[next_pos(pos, set->alloc)] == KEL_OBJ_NULL ? KEL_OBJ_NULL
                                                                             : KEL_OBJ_SENTINEL;
    live_clear(set_live(set), pos);
    return elem;
}

kel_obj_t kel_set_lookup(kel_set_t *set, kel_obj_t index, kel_map_lookup_kind_t kind) {
    bool adding = kind & KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    bool removing = kind & KEL_MAP_LOOKUP_REMOVE_IF_FOUND;
    if (set->alloc == 0 && !adding) {
        return KEL_OBJ_NULL;
    }
    kel_uint_t hash = key_hash(index);
restart:
    if (set->alloc == 0) {
        // Empty, or cleared by user __eq__ since the lookup began.
        if (!adding) {
            return KEL_OBJ_NULL;
        }
        kel_set_rehash(set);
    }
    size_t alloc = set->alloc;
    kel_obj_t *table = set->table;
    const kel_uint_t *hashes = set_hashes(set);
    size_t home = hash % alloc, pos = home;
    size_t bound = reach_bound(set_reach(set), home);
    bool have_avail = false;
    size_t avail = 0;
    for (size_t d = 0; d <= bound; d++) {
        kel_obj_t elem = table[pos];
        if (elem == KEL_OBJ_NULL) {
            if (!adding) {
                return KEL_OBJ_NULL;
            }
            return set_insert(set, home, have_avail ? avail : pos, index, hash);
        }
        if (elem == KEL_OBJ_SENTINEL) {
            if (!have_avail) {
                have_avail = true;
                avail = pos;
            }
        } else if (hashes[pos] == hash) {
            bool equal = kel_obj_equal(elem, index);
            if (set->table != table || set->alloc != alloc || table[pos] != elem ||
                (have_avail && table[avail] != KEL_OBJ_SENTINEL)) {
                goto restart; // user __eq__ changed the table
            }
            if (equal) {
                return removing ? set_remove_at(set, pos) : elem;
            }
            bound = reach_bound(set_reach(set), home);
        }
        pos = next_pos(pos, alloc);
        if (pos == home) {
            break;
        }
    }
    if (!adding) {
        return KEL_OBJ_NULL;
    }
    if (!have_avail) {
        avail = set_first_free(table, set_live(set), alloc, pos);
        if (avail == SIZE_MAX) {
            kel_set_rehash(set);
            goto restart;
        }
    }
    return set_insert(set, home, avail, index, hash);
}

kel_obj_t kel_set_remove_first(kel_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        if (kel_set_slot_is_filled(set, pos)) {
            return set_remove_at(set, pos);
        }
    }
    return KEL_OBJ_NULL;
}
