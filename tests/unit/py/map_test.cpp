// Maps and sets: the capacity table, probing, removal markers, growth,
// ordered maps, all-qstr maps, read-only tables, and the safety rules: growth
// runs no user code, an exception mid-operation loses nothing, and a user
// __eq__ that changes the table does not leave the lookup on freed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// Runs f under an armed nlr buffer. A raise returns through nlr_push with a non-zero result and
// the exception in ret_val; its type pointer is compared exactly by the callers, so a subclass
// would not match.
template <typename F> const kel_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return ((kel_obj_base_t *)nlr.ret_val)->type;
}

// A small int is held in the object word itself, so the tests can compare keys and values with
// plain ==.
kel_obj_t I(kel_int_t v) {
    return kel_obj_new_small_int(v);
}

// ---- A key type that counts and can misbehave ------------------------------

struct test_key_t {
    // Must stay the first member: the runtime reads the type through a pointer to the start of the
    // object.
    kel_obj_base_t base;
    kel_int_t value;
    // Chosen by the test independently of value, so that unequal keys can be made to collide.
    kel_int_t hash;
    bool raise_on_hash;
    bool raise_on_eq;
    kel_map_t *mutate_on_eq; // when set, the first __eq__ stuffs this map
};
// Shared by all test keys and set to zero in Map's SetUp, so each Map test counts from its own
// start.
int hash_calls, eq_calls;

// Answers the hash request with the stored hash. KEL_OBJ_NULL tells the runtime that an operation
// is not supported.
kel_obj_t key_unary(kel_unary_op_t op, kel_obj_t self_in) {
    test_key_t *self = KEL_OBJ_TO_PTR(self_in);
    if (op != KEL_UNARY_OP_HASH) {
        return KEL_OBJ_NULL;
    }
    // Counted before the possible raise, so a refused hash is counted too.
    hash_calls++;
    if (self->raise_on_hash) {
        kel_raise_TypeError(KEL_ERROR_TEXT("unhashable test key"));
    }
    return I(self->hash);
}

// Compares by value, after giving either operand the chance to raise or to change a map. Both
// pointers are read as test_key_t without a type check, so the two operands must be test keys.
kel_obj_t key_binary(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (op != KEL_BINARY_OP_EQUAL) {
        return KEL_OBJ_NULL;
    }
    eq_calls++;
    test_key_t *lhs = KEL_OBJ_TO_PTR(lhs_in), *rhs = KEL_OBJ_TO_PTR(rhs_in);
    // Both sides are checked because a misbehaving key may be the probe or the key already stored.
    for (test_key_t *k : {lhs, rhs}) {
        if (k->raise_on_eq) {
            kel_raise_ValueError(KEL_ERROR_TEXT("test key refuses comparison"));
        }
        if (k->mutate_on_eq != nullptr) {
            kel_map_t *map = k->mutate_on_eq;
            // Cleared before the insertions, so a comparison made during them cannot start the
            // stuffing again.
            k->mutate_on_eq = nullptr;
            for (int i = 0; i < 50; i++) {
                // Fifty new keys force a small table to be reallocated while the outer lookup is
                // still in the middle of its probe.
                kel_map_lookup(map, I(1000 + i), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
            }
        }
    }
    return KEL_OBJ_NEW_BOOL(lhs->value == rhs->value);
}

// Only hashing and equality are supplied, which is what a map or set asks of a key.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_key, KEL_QSTR_object, KEL_TYPE_FLAG_NONE,
                          unary_op, key_unary,
                          binary_op, key_binary);

test_key_t make_key(kel_int_t value, kel_int_t hash) {
    // Zeroing the struct turns off each kind of misbehaviour; a test switches on what it needs
    // afterwards.
    test_key_t k = {};
    k.base.type = &test_type_key;
    k.value = value;
    k.hash = hash;
    return k;
}

// Wraps the address without copying, so the struct must stay alive and in place for as long as a
// table holds the key.
kel_obj_t K(test_key_t *k) {
    return KEL_OBJ_FROM_PTR(k);
}

class Map : public VmMemoryTest {
  protected:
    void SetUp() override {
        // The base class starts the VM memory first, and the qstr pool is set up on top of it.
        VmMemoryTest::SetUp();
        qstr_init();
        hash_calls = eq_calls = 0;
    }
    // The lookup finds or creates the entry and the caller stores the value through the returned
    // pointer. For a key already present this overwrites the old value and leaves the count alone.
    void add(kel_map_t *map, kel_obj_t key, kel_obj_t value) {
        kel_map_lookup(map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    // Returns KEL_OBJ_NULL for an absent key, so a stored value of KEL_OBJ_NULL could not be told
    // from a missing entry.
    kel_obj_t get(kel_map_t *map, kel_obj_t key) {
        kel_map_elem_t *e = kel_map_lookup(map, key, KEL_MAP_LOOKUP);
        return e ? e->value : KEL_OBJ_NULL;
    }
};

// ---- Capacities and growth -------------------------------------------------------

TEST(MapSizes, CapacityTable) {
    // An exact capacity such as 2 or 54907 maps to itself and other small sizes go up to the next
    // one. The last two cases fit x plus half of x, made odd: 54908 + 27454 = 82362 gives 82363,
    // and 100000 + 50000 gives 150001.
    struct {
        size_t x, alloc;
    } cases[] = {{0, 0},       {1, 2},         {2, 2},         {3, 4},          {11, 12},
                 {13, 17},     {18, 23},       {54907, 54907}, {54908, 82363},  {100000, 150001}};
    for (auto &c : cases) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(c.x), c.alloc) << c.x;
    }
}

TEST_F(Map, HashedTableGrowsOnlyWhenFull) {
    kel_map_t map;
    kel_map_init(&map, 0);
    // A capacity of 0 allocates nothing; the first insertion makes the table.
    EXPECT_EQ(map.table, nullptr);
    // key count after which the capacity is the one given
    size_t expect[] = {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 17, 17, 17, 17, 17, 23};
    for (size_t i = 0; i < KEL_ARRAY_SIZE(expect); i++) {
        // Growth comes with the insertion that finds no room, not with the one that fills the
        // table: key 12 fills 12 slots, key 13 moves to 17, and key 18 moves to 23.
        add(&map, I((kel_int_t)i * 7), I((kel_int_t)i));
        EXPECT_EQ(map.alloc, expect[i]) << "after " << i + 1 << " keys";
        EXPECT_EQ(map.used, i + 1);
    }
    for (size_t i = 0; i < KEL_ARRAY_SIZE(expect); i++) {
        EXPECT_EQ(get(&map, I((kel_int_t)i * 7)), I((kel_int_t)i));
    }
    EXPECT_EQ(get(&map, I(1)), KEL_OBJ_NULL);
    kel_map_deinit(&map);
    EXPECT_EQ(map.alloc, 0u);
}

TEST_F(Map, GrowWithinRefusesWhatDoesNotFit) {
    kel_map_t map;
    kel_map_init(&map, 0);
    EXPECT_FALSE(kel_map_grow_within(&map, 4096)) << "no table yet";
    add(&map, I(1), I(1));
    add(&map, I(2), I(2));
    kel_map_elem_t *table = map.table;
    // The true block size is passed. A block allocated for two entries has no room for the next
    // capacity, 4, so the map must be left exactly as it was.
    EXPECT_FALSE(kel_map_grow_within(&map, gc_nbytes(map.table))) << "a plain block is tight";
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.table, table);
    for (int i = 3; i <= 13; i++) {
        add(&map, I(i), I(i));
    }
    EXPECT_EQ(map.alloc, 17u);
    // The byte count claims far more room than the block has, so the refusal can only come from
    // the table's capacity. A map that did grow here would write past its block.
    EXPECT_FALSE(kel_map_grow_within(&map, 1u << 20)) << "only small tables";
    EXPECT_EQ(map.alloc, 17u);
    kel_map_deinit(&map);
}

TEST_F(Map, RemovalLeavesMarkersOnlyWhereAProbeMustPass) {
    kel_map_t map;
    kel_map_init(&map, 17);
    // 1, 18 and 35 all start probing at slot 1.
    add(&map, I(1), I(10));
    add(&map, I(18), I(180));
    add(&map, I(35), I(350));
    // The home is the value mod 17, which is 1 for each of the three, so they fill slots 1, 2 and
    // 3 in order of insertion.
    EXPECT_EQ(map.table[1].key, I(1));
    EXPECT_EQ(map.table[2].key, I(18));
    EXPECT_EQ(map.table[3].key, I(35));

    // Slot 3 is occupied when slot 2 is vacated. An empty slot 2 would end the probe for 35 too
    // early, hence the marker.
    kel_map_elem_t *e = kel_map_lookup(&map, I(18), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(180)) << "the removed value is left for the caller";
    EXPECT_EQ(map.table[2].key, KEL_OBJ_SENTINEL) << "35 lies further along the probe";
    EXPECT_EQ(get(&map, I(35)), I(350));
    EXPECT_EQ(map.used, 2u);

    e = kel_map_lookup(&map, I(35), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(map.table[3].key, KEL_OBJ_NULL) << "nothing follows: the slot is empty again";
    EXPECT_EQ(kel_map_lookup(&map, I(35), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    // 52 mod 17 is 1 as well. The probe passes slot 1, notes the marker in slot 2 and goes on to
    // the empty slot 3, which proves that 52 is absent, before it stores the key in slot 2.
    add(&map, I(52), I(520)); // reuses the first removed slot on its probe
    EXPECT_EQ(map.table[2].key, I(52));
    EXPECT_EQ(map.alloc, 17u);
    kel_map_deinit(&map);
}

TEST_F(Map, AFullTableOfLiveAndRemovedEntriesReusesARemovedSlot) {
    kel_map_t map;
    kel_map_init(&map, 4);
    for (int i = 0; i < 4; i++) {
        add(&map, I(i), I(i));
    }
    kel_map_lookup(&map, I(1), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    // 1's successor (2) is live, so slot 1 holds a marker and no slot is empty.
    EXPECT_EQ(map.table[1].key, KEL_OBJ_SENTINEL);
    // 9 mod 4 is 1, the slot with the marker. With no empty slot to stop at, the probe has to end
    // when it is back at its home.
    EXPECT_EQ(get(&map, I(9)), KEL_OBJ_NULL) << "a lookup of an absent key ends after one round";
    // The marker noted during the full round is used, so a table with no empty slot need not grow
    // as long as it holds a removed one.
    add(&map, I(9), I(90));
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(map.table[1].key, I(9));
    // 10 starts at slot 2 and meets four live keys, neither a marker nor an empty slot, so growing
    // is the one way left.
    add(&map, I(10), I(100));
    EXPECT_EQ(map.alloc, 6u) << "now it is full of live entries and grows";
    for (int k : {0, 2, 3, 9, 10}) {
        EXPECT_NE(get(&map, I(k)), KEL_OBJ_NULL) << k;
    }
    kel_map_deinit(&map);
}

// ---- Keys of several kinds ------------------------------------------------------------

// The lookup with a hash the caller computed answers exactly as the plain
// lookup, in every kind of map a class dict can be: empty, hashed all-qstr
// (with removals), hashed with other keys (str objects, ints), ordered.
TEST_F(Map, QstrLookupWithGivenHashAnswersAsThePlainLookup) {
    std::vector<qstr> names;
    for (int i = 0; i < 30; i++) {
        std::string n = "attr_" + std::to_string(i);
        names.push_back(qstr_from_strn(n.data(), n.size()));
    }
    // These two take indexes 30 and 31, so the step of 2 below stores the first and leaves the
    // second absent.
    names.push_back(KEL_QSTR___init__);
    names.push_back(KEL_QSTR___new__);
    kel_map_t empty, hashed, mixed, ordered;
    kel_map_init(&empty, 0);
    kel_map_init(&hashed, 0);
    kel_map_init(&mixed, 0);
    kel_map_init(&ordered, 0);
    // Set while the map is still empty, because it decides how entries are placed and searched.
    ordered.is_ordered = 1;
    // Only names with an even index are stored; the odd ones serve as absent keys in the
    // comparison below.
    for (size_t i = 0; i < names.size(); i += 2) {
        add(&hashed, kel_obj_new_qstr(names[i]), I((kel_int_t)i));
        add(&ordered, kel_obj_new_qstr(names[i]), I((kel_int_t)i));
        // A str object key stands for the same text as the qstr.
        size_t len;
        const byte *text = qstr_data(names[i], &len);
        add(&mixed, kel_obj_new_str_copy(&kel_type_str, text, len), I((kel_int_t)i));
    }
    add(&mixed, I(5), I(5));
    // Index 4 is even, so this name was stored and its removal changes the table.
    kel_map_lookup(&hashed, kel_obj_new_qstr(names[4]), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_TRUE(hashed.all_keys_are_qstrs);
    EXPECT_FALSE(mixed.all_keys_are_qstrs);
    for (kel_map_t *m : {&empty, &hashed, &mixed, &ordered}) {
        for (qstr q : names) {
            // The element addresses are compared, not just the values, so both lookups must reach
            // the same slot, or both return NULL.
            kel_map_elem_t *want = kel_map_lookup(m, kel_obj_new_qstr(q), KEL_MAP_LOOKUP);
            EXPECT_EQ(kel_map_lookup_qstr_hashed(m, q, qstr_hash(q)), want) << qstr_str(q);
        }
    }
    for (kel_map_t *m : {&empty, &hashed, &mixed, &ordered}) {
        kel_map_deinit(m);
    }
}

TEST_F(Map, AllQstrMapsCompareByWordAndRejectOtherKeysUnhashed) {
    kel_map_t map;
    kel_map_init(&map, 0);
    kel_obj_t abc = kel_obj_new_qstr(qstr_from_str("abc"));
    add(&map, abc, I(1));
    add(&map, kel_obj_new_qstr(KEL_QSTR___dir__), I(2));
    EXPECT_TRUE(map.all_keys_are_qstrs);
    // The probe can be hashed, so a lookup that did so would show in hash_calls.
    test_key_t k = make_key(1, 5);
    EXPECT_EQ(kel_map_lookup(&map, K(&k), KEL_MAP_LOOKUP), nullptr);
    EXPECT_EQ(kel_map_lookup(&map, K(&k), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(hash_calls, 0) << "no other key can be present: not even hashed";
    // A str object with the same text finds the qstr key.
    kel_obj_t abc_obj = kel_obj_new_str_copy(&kel_type_str, (const byte *)"abc", 3);
    EXPECT_EQ(get(&map, abc_obj), I(1));
    // The first key that is not a qstr clears the flag, and the qstr keys stored before it must
    // still be found by the general search.
    add(&map, I(7), I(3));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, abc_obj), I(1));
    EXPECT_EQ(get(&map, I(7)), I(3));
    kel_map_deinit(&map);
}

TEST_F(Map, StringObjectKeysAreFoundByTheEqualQstr) {
    kel_map_t map;
    kel_map_init(&map, 0);
    kel_obj_t xyz_obj = kel_obj_new_str_copy(&kel_type_str, (const byte *)"xyz", 3);
    add(&map, xyz_obj, I(5));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    // A str object and a qstr are different words, so this match depends on equal text giving
    // equal hashes and comparing equal.
    EXPECT_EQ(get(&map, kel_obj_new_qstr(qstr_from_str("xyz"))), I(5));
    kel_map_deinit(&map);
}

TEST_F(Map, EqualNumbersAreOneKey) {
    kel_map_t map;
    kel_map_init(&map, 0);
    add(&map, I(2), I(20));
    // Numbers that compare equal must also hash alike, or the float would start its probe at
    // another slot and miss the int.
    EXPECT_EQ(get(&map, kel_obj_new_float(2.0f)), I(20));
    // True equals 1, and 1 is not stored yet; after the next insertion the same lookup succeeds.
    EXPECT_EQ(get(&map, kel_const_true), KEL_OBJ_NULL);
    add(&map, I(1), I(10));
    EXPECT_EQ(get(&map, kel_const_true), I(10));
    add(&map, kel_obj_new_float(1.0f), I(11));
    EXPECT_EQ(map.used, 2u) << "1.0 replaced the value of 1";
    EXPECT_EQ(get(&map, I(1)), I(11));
    kel_map_deinit(&map);
}

// ---- Ordered maps and read-only tables --------------------------------------------------

TEST_F(Map, OrderedMapsKeepInsertionOrderAndGrowByFour) {
    kel_map_t map;
    kel_map_init(&map, 0);
    map.is_ordered = 1;
    // Capacity goes up in steps of 4 here, so the fifth entry takes it from 4 to 8.
    size_t allocs[] = {4, 4, 4, 4, 8};
    for (int i = 0; i < 5; i++) {
        // The keys run down from 100 to 96, so insertion order cannot be mistaken for key order.
        add(&map, I(100 - i), I(i));
        EXPECT_EQ(map.alloc, allocs[i]);
    }
    kel_map_elem_t *e = kel_map_lookup(&map, I(100), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    // Removing the first entry moves the other four down to indexes 0 to 3. The removed one is
    // left at index 4 with its key cleared, where the caller can still read its value.
    EXPECT_EQ(e, &map.table[4]) << "just past the live entries";
    EXPECT_EQ(e->key, KEL_OBJ_NULL);
    EXPECT_EQ(e->value, I(0));
    ASSERT_EQ(map.used, 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(map.table[i].key, I(99 - i)) << "the rest keep their order";
    }
    kel_map_deinit(&map);
}

// Built from constant forms of the objects, so the table needs no set-up at run time. The order
// matters to the test below, which wraps just the first two entries.
const kel_map_elem_t test_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___dir__), KEL_ROM_INT(1)},
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_INT(2)},
    {KEL_ROM_QSTR(KEL_QSTR__lt_module_gt_), KEL_ROM_NONE},
};
KEL_DEFINE_CONST_MAP(test_fixed_map, test_table);

TEST_F(Map, ReadOnlyTablesAreSearchedByWord) {
    // The lookup function takes a non-const map. The cast is acceptable because only plain
    // lookups, which do not write, are made through it.
    kel_map_t *map = const_cast<kel_map_t *>(&test_fixed_map);
    EXPECT_TRUE(map->is_fixed && map->is_ordered && map->all_keys_are_qstrs);
    EXPECT_EQ(map->used, 3u);
    EXPECT_EQ(get(map, kel_obj_new_qstr(KEL_QSTR___name__)), I(2));
    EXPECT_EQ(get(map, kel_obj_new_qstr(KEL_QSTR___call__)), KEL_OBJ_NULL);
    kel_obj_t name_obj = kel_obj_new_str_copy(&kel_type_str, (const byte *)"__name__", 8);
    EXPECT_EQ(get(map, name_obj), I(2));
    EXPECT_EQ(get(map, I(3)), KEL_OBJ_NULL);
    kel_map_t wrapped;
    // A length of 2 hides the third entry, so its name must not be found although it is in the
    // array.
    kel_map_init_fixed_table(&wrapped, 2, test_table);
    EXPECT_EQ(get(&wrapped, kel_obj_new_qstr(KEL_QSTR__lt_module_gt_)), KEL_OBJ_NULL);
    EXPECT_EQ(get(&wrapped, kel_obj_new_qstr(KEL_QSTR___dir__)), I(1));
    kel_map_t copy;
    // The copy has a table of its own that can be written, so a key can be added where the fixed
    // map has to stay unchanged.
    kel_map_copy(&copy, map);
    EXPECT_FALSE(copy.is_fixed);
    add(&copy, kel_obj_new_qstr(KEL_QSTR___call__), I(4));
    EXPECT_EQ(get(&copy, kel_obj_new_qstr(KEL_QSTR___dir__)), I(1));
    EXPECT_EQ(get(&copy, kel_obj_new_qstr(KEL_QSTR___call__)), I(4));
    // Only the copy is released; the other two maps refer to the constant array and own no memory.
    kel_map_deinit(&copy);
}

TEST_F(Map, CopyOfAHashedMapIsIndependent) {
    kel_map_t map, copy;
    kel_map_init(&map, 0);
    for (int i = 0; i < 20; i++) {
        add(&map, I(i * 3), I(i));
    }
    kel_map_copy(&copy, &map);
    // Twenty keys leave free slots in a table of 23, so this insertion does not reallocate. A
    // table shared by the two maps would show the change in both.
    add(&copy, I(1000), I(1));
    kel_map_lookup(&copy, I(3), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(get(&map, I(3)), I(1));
    EXPECT_EQ(get(&map, I(1000)), KEL_OBJ_NULL);
    // Starts at 2 because key 3, which is index 1, has been removed from the copy.
    for (int i = 2; i < 20; i++) {
        EXPECT_EQ(get(&copy, I(i * 3)), I(i));
    }
    // Each map owns its table, so both are released.
    kel_map_deinit(&map);
    kel_map_deinit(&copy);
}

// An insertion as instance stores make it: a full table about to take a new
// key first tries to grow inside its block.
void add_growing_within(kel_map_t *map, kel_obj_t key, kel_obj_t value) {
    // An existing key needs no room, so it is looked up before any growth. The result of
    // kel_map_grow_within can be ignored: if it refuses, the insertion below grows the table in
    // the ordinary way.
    if (map->used == map->alloc && map->alloc != 0 &&
        kel_map_lookup(map, key, KEL_MAP_LOOKUP) == nullptr) {
        kel_map_grow_within(map, gc_nbytes(map->table));
    }
    kel_map_lookup(map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// A table reserved for n entries grows inside its block, yet every entry,
// removal marker and count ends exactly where plain growth puts it. Keys
// with colliding homes (small ints that share residues) make the placement
// order matter; removals leave markers the growth must drop.
TEST_F(Map, ReservedTableGrowsInPlaceExactlyAsPlainGrowth) {
    struct {
        // The key sets force collisions. In the fourth case 11, 23, 35, 47 and 59 all leave 11 mod
        // 12, so in a 12-slot table their run wraps from slot 11 to slot 0.
        size_t reserve;
        std::vector<kel_int_t> keys;
        std::vector<kel_int_t> removed; // after all insertions
    } cases[] = {
        {3, {1, 3, 5}, {}},
        {4, {0, 4, 8, 12}, {}},
        {6, {5, 1, 9, 13, 2, 6}, {9}},
        {12, {11, 23, 35, 47, 59, 2, 14, 26, 38, 50, 62, 74}, {23, 2}},
        {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {}}, // past room
        {40, {7, 14, 21}, {}}, // a reservation beyond small tables is capped
        {1, {1, 2, 3}, {}},
    };
    for (auto &c : cases) {
        kel_map_t plain, reserved;
        kel_map_init(&plain, 0);
        kel_map_init(&reserved, 0);
        // Must come before the first insertion: it makes a block with spare room but shows a
        // capacity of 2, so later growth goes through the same steps as in the plain map.
        kel_map_reserve(&reserved, c.reserve);
        EXPECT_EQ(reserved.alloc, 2u) << "the table a first insertion makes";
        EXPECT_EQ(reserved.used, 0u);
        // Kept to tell afterwards whether the table has moved.
        kel_map_elem_t *block = reserved.table;
        for (kel_int_t k : c.keys) {
            add(&plain, I(k), I(k * 10));
            add_growing_within(&reserved, I(k), I(k * 10));
            ASSERT_EQ(reserved.alloc, plain.alloc) << "reserve " << c.reserve << " key " << k;
            // The slots are compared after each key, because a different order of placement during
            // growth would leave the same keys in other slots.
            for (size_t i = 0; i < plain.alloc; i++) {
                ASSERT_EQ(reserved.table[i].key, plain.table[i].key) << "slot " << i;
                ASSERT_EQ(reserved.table[i].value, plain.table[i].value) << "slot " << i;
            }
        }
        for (kel_int_t k : c.removed) {
            // A removal leaves the old value in the slot for the caller, so it is cleared in both
            // maps. The result is used without a check, so each key in removed must have been
            // inserted.
            kel_map_lookup(&plain, I(k), KEL_MAP_LOOKUP_REMOVE_IF_FOUND)->value = KEL_OBJ_NULL;
            kel_map_lookup(&reserved, I(k), KEL_MAP_LOOKUP_REMOVE_IF_FOUND)->value = KEL_OBJ_NULL;
        }
        // One more growth after the removals.
        while (plain.used < plain.alloc) {
            // The count goes up with each pass, so the keys differ from one another, and they lie
            // above those in the cases.
            kel_int_t k = 1000 + (kel_int_t)plain.used;
            add(&plain, I(k), I(k));
            add_growing_within(&reserved, I(k), I(k));
        }
        // Each slot is now live, so one more new key forces a growth in both maps.
        add(&plain, I(5000), I(1));
        add_growing_within(&reserved, I(5000), I(1));
        ASSERT_EQ(reserved.alloc, plain.alloc);
        EXPECT_EQ(reserved.used, plain.used);
        for (size_t i = 0; i < plain.alloc; i++) {
            EXPECT_EQ(reserved.table[i].key, plain.table[i].key) << "slot " << i;
        }
        // Reserve 40 is cut to 12, and its table ends at 6 slots, so it must still be in the first
        // block. Reserve 3 gives room for 4 but the table also ends at 6, so its address is not
        // checked.
        size_t room = get_hash_alloc_greater_or_equal_to(KEL_MIN(c.reserve, (size_t)12));
        if (c.keys.size() <= room && reserved.alloc <= room) {
            EXPECT_EQ(reserved.table, block) << "grew within its block";
        }
        for (kel_int_t k : c.keys) {
            bool gone = std::find(c.removed.begin(), c.removed.end(), k) != c.removed.end();
            EXPECT_EQ(get(&reserved, I(k)), gone ? KEL_OBJ_NULL : I(k * 10)) << k;
        }
        kel_map_deinit(&plain);
        kel_map_deinit(&reserved);
    }
}

// ---- Safety --------------------------------------------------------------------------

TEST_F(Map, GrowthPlacesEntriesByTheirStoredHash) {
    kel_map_t map;
    kel_map_init(&map, 0);
    std::vector<test_key_t> keys;
    keys.reserve(40);
    for (int i = 0; i < 40; i++) {
        // Five hash values over 40 keys put eight keys on each hash.
        keys.push_back(make_key(i, i % 5)); // many equal hashes
    }
    for (auto &k : keys) {
        add(&map, K(&k), I(k.value));
    }
    EXPECT_EQ(hash_calls, 40) << "one hash per insertion, none while growing";
    // Taken here so that the comparisons made by the insertions stay out of the bound checked for
    // the lookups.
    int eq_after_inserts = eq_calls;
    EXPECT_GT(eq_after_inserts, 0);
    for (auto &k : keys) {
        // A separate object with the same value and hash, so the match has to come from __eq__ and
        // not from being the same object.
        test_key_t probe = make_key(k.value, k.hash);
        EXPECT_EQ(get(&map, K(&probe)), I(k.value));
    }
    // The 40 lookups add one hash each. The bound below follows from the eight keys per hash: at
    // most 8 comparisons for each of 40 lookups, 320 in all.
    EXPECT_EQ(hash_calls, 80);
    // __eq__ is asked only about keys with the same hash.
    EXPECT_LE(eq_calls - eq_after_inserts, 40 * 8);
    kel_map_deinit(&map);
}

TEST_F(Map, AnExceptionMidOperationLosesNoEntry) {
    kel_map_t map;
    kel_map_init(&map, 0);
    test_key_t keys[6];
    for (int i = 0; i < 6; i++) {
        // All six share hash 3 with the two bad keys, so a lookup with either has stored keys to
        // be compared with.
        keys[i] = make_key(i, 3);
        add(&map, K(&keys[i]), I(i));
    }
    test_key_t bad_hash = make_key(9, 3);
    // This key fails before a slot has been chosen, while the next one fails at its first
    // comparison, with the probe under way.
    bad_hash.raise_on_hash = true;
    test_key_t bad_eq = make_key(9, 3);
    bad_eq.raise_on_eq = true;
    for (auto kind : {KEL_MAP_LOOKUP, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND, KEL_MAP_LOOKUP_REMOVE_IF_FOUND}) {
        // Six keys fill the six slots, so an insertion that grew the table before it finished
        // comparing would be seen in alloc.
        size_t alloc = map.alloc;
        EXPECT_EQ(raised([&] { kel_map_lookup(&map, K(&bad_hash), kind); }), &kel_type_TypeError);
        EXPECT_EQ(raised([&] { kel_map_lookup(&map, K(&bad_eq), kind); }), &kel_type_ValueError);
        EXPECT_EQ(map.used, 6u);
        EXPECT_EQ(map.alloc, alloc);
        for (int i = 0; i < 6; i++) {
            // The stored keys are searched for with fresh, well-behaved probes, so neither trap
            // can interfere with the check.
            test_key_t probe = make_key(i, 3);
            EXPECT_EQ(get(&map, K(&probe)), I(i));
        }
    }
    kel_map_deinit(&map);
}

TEST_F(Map, AnEqThatGrowsTheTableIsSurvived) {
    kel_map_t map;
    kel_map_init(&map, 0);
    test_key_t stored = make_key(1, 4);
    add(&map, K(&stored), I(111));
    for (auto kind : {KEL_MAP_LOOKUP, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND, KEL_MAP_LOOKUP_REMOVE_IF_FOUND}) {
        kel_map_t work;
        // Each kind of lookup gets a fresh copy, because the comparison adds keys to the map being
        // searched.
        kel_map_copy(&work, &map);
        test_key_t probe = make_key(1, 4);
        // The trap is on the probe and not on the stored key, so the checks further down do not
        // set it off again.
        probe.mutate_on_eq = &work; // its first comparison stuffs 50 keys in
        kel_map_elem_t *e = kel_map_lookup(&work, K(&probe), kind);
        ASSERT_NE(e, nullptr) << kind;
        // The table the lookup started on has been replaced by the time __eq__ returns, so a
        // pointer computed from the old one would fall outside this range.
        EXPECT_GE(e, work.table);
        EXPECT_LT(e, work.table + work.alloc) << "the element is in the table as it is now";
        EXPECT_EQ(e->value, I(111));
        // One stored key and 50 stuffed ones make 51. Adding finds the equal key and creates
        // nothing; removing takes it away and leaves 50.
        EXPECT_EQ(work.used, kind == KEL_MAP_LOOKUP_REMOVE_IF_FOUND ? 50u : 51u);
        for (int i = 0; i < 50; i++) {
            EXPECT_EQ(get(&work, I(1000 + i)), I(i));
        }
        kel_map_deinit(&work);
    }
    kel_map_deinit(&map);
}

TEST_F(Map, OrderedMapSurvivesAnEqThatGrowsIt) {
    kel_map_t map;
    kel_map_init(&map, 0);
    map.is_ordered = 1;
    test_key_t stored = make_key(1, 4);
    add(&map, I(5), I(50));
    add(&map, K(&stored), I(111));
    // Cleared by hand so that the search compares keys in full, whatever the insertions have left
    // in the flag.
    map.all_keys_are_qstrs = 0;
    test_key_t probe = make_key(1, 4);
    probe.mutate_on_eq = &map;
    kel_map_elem_t *e = kel_map_lookup(&map, K(&probe), KEL_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(111));
    // The two original entries and the 50 added during the comparison.
    EXPECT_EQ(map.used, 52u);
    kel_map_deinit(&map);
}

class MapSmallHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        test_vm_memory_start(8192);
        // Read after the heap has been started, so the cap covers what it already holds and leaves
        // it at its first size.
        test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes); // no growth
        qstr_init();
    }
    void TearDown() override { test_vm_memory_end(); }
};

TEST_F(MapSmallHeap, GrowthWithoutMemoryRaisesAndLeavesTheMapIntact) {
    for (bool ordered : {false, true}) {
        kel_map_t map; // on the stack: a root the collector scans
        kel_map_init(&map, 0);
        map.is_ordered = ordered;
        // Volatile because it changes inside the catcher and is read after the jump back.
        volatile int made = 0;
        const kel_obj_type_t *exc = raised([&] {
            for (int i = 0; i < 100000; i++) {
                kel_map_lookup(&map, I(i), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(-i);
                // Reached only when the entry is complete, so the raising insertion is not counted
                // and made must equal map.used.
                made = i + 1;
            }
        });
        EXPECT_EQ(exc, &kel_type_MemoryError);
        EXPECT_EQ(map.used, (size_t)made);
        for (int i = 0; i < made; i++) {
            kel_map_elem_t *e = kel_map_lookup(&map, I(i), KEL_MAP_LOOKUP);
            ASSERT_NE(e, nullptr) << i;
            EXPECT_EQ(e->value, I(-i));
        }
        // Releases the table before the ordered round, which has to run in the same small heap.
        kel_map_deinit(&map);
    }
}

// ---- Probing matches plain linear probing ------------------------------------------
//
// Lookups are bounded by each home slot's reach; these cases check against a
// plain model of linear probing that entries land in exactly the same slots,
// that removal markers are the same, and that nothing is missed.

// The model: open addressing from hash mod alloc, first removed slot reused,
// growth only when no slot is empty or removed.
struct ref_table_t {
    // Holds the key words alone, with the same two special words for empty and removed as the real
    // table, so the slots can be compared directly.
    std::vector<kel_obj_t> slots;
    size_t used = 0;

    size_t home(kel_obj_t key) const {
        // The cast makes a negative key a huge unsigned number before the reduction, so the index
        // stays in range. The table must not be empty, which the callers see to.
        return (kel_uint_t)kel_obj_small_int_value(key) % slots.size();
    }
    void grow() {
        std::vector<kel_obj_t> old = slots;
        // Asks for one slot more than the present size, which gives the next capacity; from 12
        // slots that is 17.
        slots.assign(get_hash_alloc_greater_or_equal_to(old.size() + 1), KEL_OBJ_NULL);
        used = 0;
        // Entries are put back in the order of their old slots. Where homes collide this order
        // decides who comes first, so the real map has to follow it for the slots to match.
        for (kel_obj_t k : old) {
            if (k != KEL_OBJ_NULL && k != KEL_OBJ_SENTINEL) {
                add(k);
            }
        }
    }
    // Index of key, or -1.
    long find(kel_obj_t key) const {
        if (slots.empty()) {
            return -1;
        }
        size_t start = home(key), pos = start;
        // Ends after one round, because a table of live and removed entries has no empty slot to
        // stop at.
        do {
            if (slots[pos] == KEL_OBJ_NULL) {
                return -1;
            }
            // Comparing words is enough because the model is only given small ints.
            if (slots[pos] == key) {
                return (long)pos;
            }
            pos = (pos + 1) % slots.size();
        } while (pos != start);
        return -1;
    }
    // Walks the probe until it meets the key, an empty slot or its own start. After a growth the
    // outer loop begins again, since the home depends on the new size.
    void add(kel_obj_t key) {
        for (;;) {
            if (slots.empty()) {
                grow();
            }
            size_t start = home(key), pos = start;
            long avail = -1;
            do {
                if (slots[pos] == key) {
                    return;
                }
                // The marker is noted but the walk goes on, because the key may still lie further
                // along; storing it here at once could make a duplicate.
                if (slots[pos] == KEL_OBJ_SENTINEL && avail < 0) {
                    avail = (long)pos;
                }
                if (slots[pos] == KEL_OBJ_NULL) {
                    slots[avail >= 0 ? (size_t)avail : pos] = key;
                    used++;
                    return;
                }
                pos = (pos + 1) % slots.size();
            } while (pos != start);
            if (avail >= 0) {
                slots[(size_t)avail] = key;
                used++;
                return;
            }
            grow();
        }
    }
    bool remove(kel_obj_t key) {
        long at = find(key);
        if (at < 0) {
            return false;
        }
        // The slot can become empty when the next one is, since no probe needs to pass through it.
        // Otherwise it gets a marker. The index wraps, so the last slot looks at slot 0.
        size_t next = ((size_t)at + 1) % slots.size();
        slots[(size_t)at] = slots[next] == KEL_OBJ_NULL ? KEL_OBJ_NULL : KEL_OBJ_SENTINEL;
        used--;
        return true;
    }
};

// A small fixed-seed generator, so the cases are the same on every run.
struct lcg_t {
    uint32_t state;
    uint32_t next(uint32_t bound) {
        // The product is meant to wrap at 32 bits, which is well defined for unsigned numbers.
        state = state * 1664525u + 1013904223u;
        // The lowest bits of such a generator repeat after a short cycle, so they are dropped.
        // bound must not be 0.
        return (state >> 8) % bound;
    }
};

TEST_F(Map, SlotsAreThoseOfPlainLinearProbing) {
    struct {
        uint32_t seed;
        int ops;
        int key_range; // small ranges collide a lot once reduced mod alloc
        int negative;  // 1: keys may be negative (huge unsigned hashes)
    } cases[] = {{1, 3000, 60, 0}, {2, 4000, 400, 0}, {3, 4000, 2000, 1}, {4, 6000, 150, 1}};
    for (auto &c : cases) {
        kel_map_t map;
        kel_map_init(&map, 0);
        ref_table_t ref;
        lcg_t rng = {c.seed};
        for (int op = 0; op < c.ops; op++) {
            kel_int_t v = (kel_int_t)rng.next((uint32_t)c.key_range);
            if (c.negative && rng.next(2)) {
                // Maps 0, 1, 2 to -1, -2, -3, so the two halves of the range share no key and zero
                // is not drawn twice as often.
                v = -v - 1;
            }
            kel_obj_t key = I(v);
            uint32_t what = rng.next(10);
            // Of ten outcomes five insert, three remove and two look up, so the table grows slowly
            // while it gathers markers.
            if (what < 5) {
                // The value follows from the key, so a lookup can be checked although the model
                // keeps no values.
                add(&map, key, I(v * 2));
                ref.add(key);
            } else if (what < 8) {
                kel_map_elem_t *e = kel_map_lookup(&map, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
                // The removal from the model happens inside this check, so both tables have lost
                // the key once it has passed.
                ASSERT_EQ(e != nullptr, ref.remove(key)) << c.seed << " op " << op;
                if (e != nullptr) {
                    EXPECT_EQ(e->value, I(v * 2));
                    e->value = KEL_OBJ_NULL;
                }
            } else {
                ASSERT_EQ(get(&map, key), ref.find(key) >= 0 ? I(v * 2) : KEL_OBJ_NULL)
                    << c.seed << " op " << op;
            }
            // Capacity, count and slots are compared after every step, so a failure names the
            // operation that caused it.
            ASSERT_EQ(map.alloc, ref.slots.size()) << c.seed << " op " << op;
            ASSERT_EQ(map.used, ref.used);
            for (size_t i = 0; i < map.alloc; i++) {
                ASSERT_EQ(map.table[i].key, ref.slots[i])
                    << c.seed << " op " << op << " slot " << i;
            }
        }
        // Every key of the range, present or not, gives the model's answer.
        for (kel_int_t v = -c.key_range; v < c.key_range; v++) {
            ASSERT_EQ(get(&map, I(v)) != KEL_OBJ_NULL, ref.find(I(v)) >= 0)
                << c.seed << " key " << v;
        }
        kel_map_deinit(&map);
    }
}

TEST_F(Map, DenseIntegerKeysWithHolesAreFoundAndMissed) {
    // Keys 0..n-1 each sit in their own home slot inside one long run; the
    // removed ones leave markers, and every lookup gives the right answer.
    kel_map_t map;
    kel_map_init(&map, 0);
    const int n = 1000;
    for (int i = 0; i < n; i++) {
        // 7 and 1009 have no common factor, so the 1000 products give different keys, scattered
        // over 0 to 1008.
        add(&map, I(i * 7 % 1009), I(i));
    }
    for (int i = 0; i < n; i += 3) {
        ASSERT_NE(kel_map_lookup(&map, I(i * 7 % 1009), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    }
    for (int i = 0; i < n; i++) {
        // Every third index was removed, so a nonzero i % 3 marks a key that must still be there.
        EXPECT_EQ(get(&map, I(i * 7 % 1009)), i % 3 ? I(i) : KEL_OBJ_NULL) << i;
    }
    // A key whose home lies inside the run but that was never stored, and
    // keys that share a home with stored ones (k + alloc).
    for (int k = 0; k < 1009; k++) {
        EXPECT_EQ(get(&map, I(k + (kel_int_t)map.alloc)), KEL_OBJ_NULL) << k;
    }
    // 334 of the 1000 entries are gone, so this insertion finds a free slot. alloc, which is part
    // of the key, is therefore the same in the next line.
    add(&map, I(5 + (kel_int_t)map.alloc), I(-1));
    EXPECT_EQ(get(&map, I(5 + (kel_int_t)map.alloc)), I(-1));
    kel_map_deinit(&map);
}

TEST_F(Map, ManyKeysWithOneHashAreAllFound) {
    // 300 keys with one hash share one home slot, further apart than a
    // reach byte can say: lookups fall back to walking to an empty slot.
    kel_map_t map;
    kel_map_init(&map, 0);
    std::vector<test_key_t> keys;
    // Needed here because the map stores the address of each element as soon as it is pushed; a
    // reallocation of the vector would leave those addresses dangling.
    keys.reserve(300);
    for (int i = 0; i < 300; i++) {
        keys.push_back(make_key(i, 7));
        add(&map, K(&keys.back()), I(i));
    }
    EXPECT_EQ(map.used, 300u);
    for (int i = 0; i < 300; i++) {
        test_key_t probe = make_key(i, 7);
        ASSERT_EQ(get(&map, K(&probe)), I(i)) << i;
    }
    // Has the shared hash but a value that is not stored, so the search may give up only after it
    // has passed all 300 keys.
    test_key_t absent = make_key(1000, 7);
    EXPECT_EQ(get(&map, K(&absent)), KEL_OBJ_NULL);
    for (int i = 0; i < 300; i += 2) {
        test_key_t probe = make_key(i, 7);
        ASSERT_NE(kel_map_lookup(&map, K(&probe), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr) << i;
    }
    // The keys with odd numbers now lie behind markers, and each search must walk past these to
    // reach them.
    for (int i = 0; i < 300; i++) {
        test_key_t probe = make_key(i, 7);
        ASSERT_EQ(get(&map, K(&probe)), i % 2 ? I(i) : KEL_OBJ_NULL) << i;
    }
    // Integer keys beside them, some with the same home.
    for (int i = 0; i < 50; i++) {
        // 150 live keys and 50 new ones fit into a table that has held 300, so alloc does not
        // change and both loops compute the same keys. Each of these ints has home 7.
        add(&map, I(7 + i * (kel_int_t)map.alloc), I(i));
    }
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(get(&map, I(7 + i * (kel_int_t)map.alloc)), I(i)) << i;
    }
    kel_map_deinit(&map);
}

TEST_F(Map, APoppedSlotIsReusedByTheNextInsertion) {
    // popitem's removal leaves a marker even before an empty slot; the next
    // key whose probe meets it is stored there.
    kel_map_t map;
    kel_map_init(&map, 17);
    add(&map, I(3), I(30));
    add(&map, I(20), I(200)); // home 3, lands in 4
    // Takes the element itself, so no lookup is made. Unlike a removal by lookup it also clears
    // the value.
    kel_map_mark_removed(&map, &map.table[3]);
    EXPECT_EQ(map.table[3].key, KEL_OBJ_SENTINEL);
    EXPECT_EQ(map.table[3].value, KEL_OBJ_NULL);
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(get(&map, I(3)), KEL_OBJ_NULL);
    // 20 sits one slot past its home and is reached only because slot 3 holds a marker and is not
    // empty.
    EXPECT_EQ(get(&map, I(20)), I(200));
    add(&map, I(37), I(370)); // home 3 as well
    EXPECT_EQ(map.table[3].key, I(37));
    kel_map_mark_removed(&map, &map.table[4]);
    add(&map, I(54), I(540)); // home 3: 3 is taken, 4 is free again
    EXPECT_EQ(map.table[4].key, I(54));
    EXPECT_EQ(get(&map, I(37)), I(370));
    EXPECT_EQ(get(&map, I(54)), I(540));
    kel_map_deinit(&map);
}

TEST_F(Map, SetSlotsAreThoseOfPlainLinearProbing) {
    kel_set_t set;
    kel_set_init(&set, 0);
    ref_table_t ref;
    lcg_t rng = {9};
    for (int op = 0; op < 4000; op++) {
        kel_int_t v = (kel_int_t)rng.next(300);
        kel_obj_t key = I(v);
        uint32_t what = rng.next(10);
        // Five outcomes in ten insert, two remove, one toggles and two look up.
        if (what < 5) {
            kel_set_lookup(&set, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            ref.add(key);
        } else if (what < 7) {
            // Read before the model is changed, so that it describes the state the set's removal
            // started from.
            bool had = ref.find(key) >= 0;
            kel_obj_t removed = kel_set_lookup(&set, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
            ASSERT_EQ(removed != KEL_OBJ_NULL, had);
            ref.remove(key);
        } else if (what < 8) {
            // Toggle: remove when present, else add.
            if (!ref.remove(key)) {
                ref.add(key);
            }
            // The set decides between adding and removing in one lookup, where the model takes two
            // steps; the slots must still agree.
            kel_set_lookup(&set, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        } else {
            kel_obj_t found = kel_set_lookup(&set, key, KEL_MAP_LOOKUP);
            ASSERT_EQ(found != KEL_OBJ_NULL, ref.find(key) >= 0);
        }
        ASSERT_EQ(set.alloc, ref.slots.size()) << op;
        ASSERT_EQ(set.used, ref.used);
        for (size_t i = 0; i < set.alloc; i++) {
            ASSERT_EQ(set.table[i], ref.slots[i]) << op << " slot " << i;
        }
    }
    kel_set_clear(&set);
}

TEST_F(Map, SetOfManyKeysWithOneHash) {
    kel_set_t set;
    kel_set_init(&set, 0);
    std::vector<test_key_t> keys;
    // The set holds the addresses of these elements, so the vector must not reallocate while it is
    // being filled.
    keys.reserve(280);
    for (int i = 0; i < 280; i++) {
        keys.push_back(make_key(i, 3));
        kel_set_lookup(&set, K(&keys.back()), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(set.used, 280u);
    for (int i = 0; i < 280; i++) {
        test_key_t probe = make_key(i, 3);
        // The lookup returns the key object that is stored, not the equal probe it was given.
        ASSERT_EQ(kel_set_lookup(&set, K(&probe), KEL_MAP_LOOKUP), K(&keys[i])) << i;
    }
    test_key_t absent = make_key(999, 3);
    EXPECT_EQ(kel_set_lookup(&set, K(&absent), KEL_MAP_LOOKUP), KEL_OBJ_NULL);
    kel_set_clear(&set);
}

// ---- Sets ------------------------------------------------------------------------------

TEST_F(Map, SetAddRemoveToggleAndPop) {
    kel_set_t set;
    kel_set_init(&set, 0);
    for (int i = 0; i < 30; i++) {
        // Adding returns the element now in the set, which for a new key is the key itself.
        EXPECT_EQ(kel_set_lookup(&set, I(i), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(i));
    }
    EXPECT_EQ(set.used, 30u);
    // 3.0 equals the stored 3, and the answer is the stored int and not the float.
    EXPECT_EQ(kel_set_lookup(&set, kel_obj_new_float(3.0f), KEL_MAP_LOOKUP), I(3));
    EXPECT_EQ(kel_set_lookup(&set, I(3), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), I(3));
    EXPECT_EQ(kel_set_lookup(&set, I(3), KEL_MAP_LOOKUP), KEL_OBJ_NULL);
    EXPECT_EQ(set.used, 29u);
    kel_obj_t x = kel_obj_new_qstr(KEL_QSTR___dir__);
    kel_set_lookup(&set, x, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    EXPECT_NE(kel_set_lookup(&set, x, KEL_MAP_LOOKUP), KEL_OBJ_NULL);
    kel_set_lookup(&set, x, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    EXPECT_EQ(kel_set_lookup(&set, x, KEL_MAP_LOOKUP), KEL_OBJ_NULL) << "kind 3 twice: gone";
    size_t n = 0;
    // Pops until the set reports that it is empty. The 29 left are the 30 ints less the removed 3;
    // the toggled name has gone, so each popped object must be a small int.
    for (kel_obj_t o; (o = kel_set_remove_first(&set)) != KEL_OBJ_NULL; n++) {
        EXPECT_TRUE(kel_obj_is_small_int(o));
    }
    EXPECT_EQ(n, 29u);
    EXPECT_EQ(set.used, 0u);
    kel_set_clear(&set);
    // Popping has to cope with a cleared set and answer KEL_OBJ_NULL.
    EXPECT_EQ(kel_set_remove_first(&set), KEL_OBJ_NULL);
}

TEST_F(Map, SetGrowthRunsNoUserHash) {
    kel_set_t set;
    kel_set_init(&set, 0);
    std::vector<test_key_t> keys;
    keys.reserve(25);
    for (int i = 0; i < 25; i++) {
        keys.push_back(make_key(i, i % 4));
        kel_set_lookup(&set, K(&keys.back()), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    // One hash for each insertion, although the set has grown several times on the way to 25 keys.
    EXPECT_EQ(hash_calls, 25);
    EXPECT_EQ(set.used, 25u);
    kel_set_t copy;
    kel_set_copy(&copy, &set);
    for (auto &k : keys) {
        test_key_t probe = make_key(k.value, k.hash);
        // The copy has its own table but refers to the same key objects, so the original addresses
        // come back.
        EXPECT_EQ(kel_set_lookup(&copy, K(&probe), KEL_MAP_LOOKUP), K(&k));
    }
    kel_set_clear(&set);
    kel_set_clear(&copy);
}

} // namespace
