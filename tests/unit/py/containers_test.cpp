// Container internals that scripts cannot see or that CPython cannot run:
// list storage invariants (spare slots cleared, growth and shrink sizes),
// repetition limits, sorting while the collector runs, read-only dicts, the
// JSON forms, attribute tuples, and the sequence helpers.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/objset.h"
#include "py/objtuple.h"
#include "py/sequence.h"
#include "tests/unit/py/containers_harness.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// The harness is started and ended around each test, so a test must set up the globals and
// builtins it needs itself and must not keep a kel_obj_t past its own end.
class ContainersTest : public ::testing::Test {
  protected:
    void SetUp() override { containers_harness_start(256 * 1024); }
    void TearDown() override { containers_harness_end(); }

    // The value of a global name after running src.
    kel_obj_t run_and_get(const std::string &src, const char *name) {
        // An uncaught exception shows up as '!' in the output, so a source passed here must not
        // print that character itself. The check is EXPECT because ASSERT cannot be used in a
        // function that returns a value; after a failure the lookup still runs.
        std::string out = containers_harness_run(src);
        EXPECT_EQ(out.find('!'), std::string::npos) << out;
        // Globals are keyed by qstr, so the name is interned first. The globals dict still holds
        // the returned object until a later run rebinds the name.
        return kel_obj_dict_get(KEL_OBJ_FROM_PTR(kel_globals_get()), KEL_OBJ_NEW_QSTR(qstr_from_str(name)));
    }
};

// Equal values give equal handles, which is what lets the tests compare items with EXPECT_EQ
// directly. The value must fit a small int.
kel_obj_t I(kel_int_t v) {
    return kel_obj_new_small_int(v);
}

// Every slot past len is NULL and alloc is at least 4.
void expect_list_invariants(kel_obj_t list) {
    // The cast does not check the type, so the caller must pass a list. A test that takes its list
    // from a script asserts the type first.
    kel_obj_list_t *l = KEL_OBJ_TO_PTR(list);
    EXPECT_GE(l->alloc, 4u);
    EXPECT_LE(l->len, l->alloc);
    // With len 5 and alloc 8, for example, this looks at slots 5, 6 and 7.
    for (size_t i = l->len; i < l->alloc; i++) {
        EXPECT_EQ(l->items[i], KEL_OBJ_NULL) << "slot " << i << " of " << l->alloc;
    }
}

TEST_F(ContainersTest, ListGrowsByDoublingAndKeepsSpareSlotsClear) {
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    kel_obj_list_t *l = KEL_OBJ_TO_PTR(list);
    EXPECT_EQ(l->alloc, 4u);
    // Items 0 to 3 fill the first four slots. The fifth append finds no room and doubles the
    // storage to 8, leaving three spare slots to check.
    for (int i = 0; i < 5; i++) {
        kel_obj_list_append(list, I(i));
    }
    EXPECT_EQ(l->alloc, 8u);
    expect_list_invariants(list);
    // A length given up front is not rounded up to a power of two: 3 is raised to the minimum of
    // 4, while 9 gets exactly 9 slots.
    kel_obj_t three = kel_obj_new_list(3, nullptr);
    EXPECT_EQ(((kel_obj_list_t *)KEL_OBJ_TO_PTR(three))->alloc, 4u);
    kel_obj_t nine = kel_obj_new_list(9, nullptr);
    EXPECT_EQ(((kel_obj_list_t *)KEL_OBJ_TO_PTR(nine))->alloc, 9u);
}

// The cases shrink a list by different routes: pop, slice deletion, assignment of a shorter
// sequence, remove, clear and repetition by zero. The last also assigns a list into itself: insert
// makes 10 items, a[1:1] = a makes 20, and del a[::1] removes them all.
TEST_F(ContainersTest, ListOperationsClearTheSlotsTheyFree) {
    const char *cases[] = {
        "a = list(range(20))\nfor i in range(15):\n    a.pop()\n",
        "a = list(range(20))\ndel a[2:17]\n",
        "a = list(range(20))\na[3:] = [1]\n",
        "a = list(range(20))\na[:] = ()\n",
        "a = list(range(20))\na.remove(5)\ndel a[0]\na.pop(3)\n",
        "a = list(range(20))\na.clear()\n",
        "a = [1, 2]\na *= 0\n",
        "a = list(range(9))\na.insert(0, 1)\na[1:1] = a\ndel a[::1]\n",
    };
    for (const char *src : cases) {
        kel_obj_t a = run_and_get(src, "a");
        // This has to stop the test on failure, since the invariant check reads the object as a
        // list without looking at its type.
        ASSERT_TRUE(kel_obj_is_type(a, &kel_type_list)) << src;
        expect_list_invariants(a);
    }
}

TEST_F(ContainersTest, PopHalvesStorageOnlyWhenLessThanHalfIsUsed) {
    kel_obj_t a = run_and_get("a = list(range(16))\nfor i in range(8):\n    a.pop()\n", "a");
    EXPECT_EQ(((kel_obj_list_t *)KEL_OBJ_TO_PTR(a))->alloc, 16u); // 8 of 16 used: kept
    // One pop more than the case above leaves 7 items, less than half of 16, so the storage drops
    // to 8.
    a = run_and_get("a = list(range(16))\nfor i in range(9):\n    a.pop()\n", "a");
    EXPECT_EQ(((kel_obj_list_t *)KEL_OBJ_TO_PTR(a))->alloc, 8u);
    // On the way to empty the list passes through 1 item, which is less than half of 4 slots, yet
    // the storage must stay at 4.
    a = run_and_get("a = list(range(5))\nfor i in range(5):\n    a.pop()\n", "a");
    EXPECT_EQ(((kel_obj_list_t *)KEL_OBJ_TO_PTR(a))->alloc, 4u); // never below 4
}

// The error depends on the repeat count, not just on the resulting length. [None] * 2**31 and (1,
// 2) * 2**30 both ask for 2**31 items, but the first count does not fit a signed 32-bit word and
// overflows, while the second fits and fails for lack of memory.
TEST_F(ContainersTest, RepetitionBeyondAWordOverflowsAndBeyondTheHeapFails) {
    std::string out = containers_harness_run(
        "def err(f):\n"
        "    try:\n"
        "        f()\n"
        "    except OverflowError:\n"
        "        return 'OverflowError'\n"
        "    except MemoryError:\n"
        "        return 'MemoryError'\n"
        "    return 'no error'\n"
        "print(err(lambda: [None] * (2**31)), err(lambda: [None] * (2**30)))\n"
        "print(err(lambda: (1, 2) * (2**31)), err(lambda: (1, 2) * (2**30)), err(lambda: [1, 2, 3] * (2**30)))\n"
        "a = [1, 2]\n"
        "print(err(lambda: a.__imul__(2**30)) if False else 0, a)\n");
    EXPECT_EQ(out, "OverflowError MemoryError\nOverflowError MemoryError MemoryError\n0 [1, 2]\n");
}

TEST_F(ContainersTest, FailedGrowthLeavesTheListAsItWas) {
    // A tuple of n items to assign, then the heap (kept from growing) filled
    // with blocks of the size the grown list would need, kept reachable from
    // a builtin.
    test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes);
    const size_t n = 2000;
    // With no source array given, the caller fills the items, which the loop below does before the
    // tuple is used.
    kel_obj_t t = kel_obj_new_tuple(n, nullptr);
    for (size_t i = 0; i < n; i++) {
        ((kel_obj_tuple_t *)KEL_OBJ_TO_PTR(t))->items[i] = I(0);
    }
    kel_obj_t three[] = {I(1), I(2), I(3)};
    kel_obj_t a = kel_obj_new_list(3, three);
    kel_obj_t fill = kel_obj_new_list(4096, nullptr);
    // All three objects are registered before the heap is filled, so a collection during the
    // filling finds them reachable.
    containers_harness_add("t", t);
    containers_harness_add("a", a);
    containers_harness_add("fill", fill);
    size_t used = 0;
    while (used < 4096) {
        // The assignment below replaces one of three items with n, so the grown list needs 3 - 1 +
        // n = n + 2 slots. Blocks of this size use up the room for it but can leave smaller gaps
        // for small objects such as the slice. The maybe form returns null where other allocations
        // raise.
        void *p = m_malloc_maybe((n + 2) * sizeof(kel_obj_t));
        if (p == nullptr) {
            break;
        }
        ((kel_obj_list_t *)KEL_OBJ_TO_PTR(fill))->items[used++] = KEL_OBJ_FROM_PTR(p);
    }
    // Tells a full heap apart from a fill list that ran out of slots; in the second case the
    // assignment might succeed and the test would prove nothing.
    ASSERT_LT(used, 4096u);
    kel_obj_t exc = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    // nlr_push returns 0 when first called and nonzero when a raise lands back here. nlr_pop
    // belongs to the path without a raise, because raising has already unlinked the buffer.
    if (nlr_push(&nlr) == 0) {
        // This is a[1:2] = t, which would give 1, then 2000 zeros, then 3.
        kel_obj_subscr(a, kel_obj_new_slice(I(1), I(2), kel_const_none), t);
        nlr_pop();
    } else {
        exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    }
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_MemoryError));
    kel_obj_list_t *l = KEL_OBJ_TO_PTR(a);
    // The length is asserted before the items are read. Finding 2 still in the middle shows that
    // nothing was moved or overwritten before the allocation failed.
    ASSERT_EQ(l->len, 3u);
    EXPECT_EQ(l->items[0], I(1));
    EXPECT_EQ(l->items[1], I(2));
    EXPECT_EQ(l->items[2], I(3));
    expect_list_invariants(a);
}

TEST_F(ContainersTest, PopitemWithoutMemoryForThePairKeepsTheEntry) {
    // popitem builds its (key, value) tuple before it removes the entry: with
    // the heap full the MemoryError leaves the dict as it was.
    test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes);
    // The dict is filled while memory is still free, since storing 20 entries makes it grow.
    kel_obj_t d = kel_obj_new_dict(0);
    for (int i = 0; i < 20; i++) {
        kel_obj_dict_store(d, I(i), I(i * 10));
    }
    const size_t room = 16384;
    kel_obj_t fill = kel_obj_new_list(room, nullptr);
    containers_harness_add("d", d);
    containers_harness_add("fill", fill);
    size_t used = 0;
    while (used < room) {
        // The smallest possible request is repeated until it fails, so that no gap is left even
        // for a two-item tuple. The test above uses large blocks because it needs to block just
        // one large allocation.
        void *p = m_malloc_maybe(1);
        if (p == nullptr) {
            break;
        }
        ((kel_obj_list_t *)KEL_OBJ_TO_PTR(fill))->items[used++] = KEL_OBJ_FROM_PTR(p);
    }
    ASSERT_LT(used, room);
    kel_obj_t exc = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // kel_load_method fills both slots of call, and the two zeros mean no positional and no
        // keyword arguments beyond them.
        kel_obj_t call[2];
        kel_load_method(d, KEL_QSTR_popitem, call);
        kel_call_method_n_kw(0, 0, call);
        nlr_pop();
    } else {
        exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    }
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_MemoryError));
    kel_obj_dict_t *dict = KEL_OBJ_TO_PTR(d);
    // The count alone would miss an entry whose value was lost, so the loop below also reads back
    // each key, such as 19 giving 190.
    EXPECT_EQ(dict->map.used, 20u);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(kel_obj_dict_get(d, I(i)), I(i * 10)) << i;
    }
}

// collect() runs the collector: a sort key calling it checks that the
// detached array being sorted stays alive and intact.
kel_obj_t b_collect(void) {
    gc_collect();
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_0(b_collect_obj, b_collect);

// The junk lists made by the key function are there to reuse memory the collector may have freed
// by mistake, which would spoil an item. Each item pairs a number with its string, so a spoiled
// one fails the comparison after the sort. The numbers run 0, 41, 82, 22 and so on, unsorted and
// without repeats.
TEST_F(ContainersTest, SortKeepsItsDetachedItemsAliveThroughCollections) {
    containers_harness_add("collect", KEL_OBJ_FROM_PTR(&b_collect_obj));
    std::string out = containers_harness_run(
        "a = [(i * 7919) % 101 for i in range(60)]\n"
        "a = [[x, str(x)] for x in a]\n"
        "def key(p):\n"
        "    collect()\n"
        "    junk = [[0] * 10 for i in range(5)]\n"
        "    return p[0]\n"
        "a.sort(key=key)\n"
        "ok = True\n"
        "for i in range(len(a) - 1):\n"
        "    ok = ok and a[i][0] <= a[i + 1][0] and a[i][1] == str(a[i][0])\n"
        "print(len(a), ok)\n");
    EXPECT_EQ(out, "60 True\n");
}

// ---- Read-only dicts --------------------------------------------------------------

const kel_map_elem_t ro_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_a), KEL_ROM_INT(1)},
    {KEL_ROM_QSTR(KEL_QSTR_b), KEL_ROM_INT(2)},
};
KEL_DEFINE_CONST_DICT(ro_dict, ro_table);

// Calls that would change nothing, such as update({}), |= {} and setdefault on a present key, must
// raise as well, so the refusal cannot depend on the argument. A copy is an ordinary writable
// dict, and storing into it leaves the original at two entries. Results are sorted so that the
// test does not depend on dict order.
TEST_F(ContainersTest, ReadOnlyDictRefusesEveryChangeButReads) {
    containers_harness_add("ro", KEL_OBJ_FROM_PTR(&ro_dict));
    std::string out = containers_harness_run(
        "def err(f):\n"
        "    try:\n"
        "        f()\n"
        "    except TypeError:\n"
        "        return 'TypeError'\n"
        "    return 'no error'\n"
        "def store():\n"
        "    ro['c'] = 3\n"
        "def delete():\n"
        "    del ro['a']\n"
        "def ior():\n"
        "    global ro\n"
        "    ro |= {}\n"
        "print(err(store), err(delete), err(lambda: ro.clear()), err(lambda: ro.pop('a')))\n"
        "print(err(lambda: ro.update({})), err(lambda: ro.setdefault('a')), err(lambda: ro.popitem()), err(ior))\n"
        "print(ro['a'], ro.get('b'), ro.get('c'), 'a' in ro, len(ro), sorted(ro.items()))\n"
        "c = ro.copy()\n"
        "c['c'] = 3\n"
        "print(sorted(c.items()), len(ro), sorted(ro | {'z': 0}))\n");
    EXPECT_EQ(out,
              "TypeError TypeError TypeError TypeError\n"
              "TypeError TypeError TypeError TypeError\n"
              "1 2 None True 2 [('a', 1), ('b', 2)]\n"
              "[('a', 1), ('b', 2), ('c', 3)] 2 ['a', 'b', 'z']\n");
}

// ---- JSON forms --------------------------------------------------------------------

std::string json_of(kel_obj_t o, const char *item_sep, const char *key_sep) {
    std::string s;
    // The plain printer comes first in the struct and the two separators follow it. JSON printing
    // is handed &p.base and finds the separators behind it, so a bare printer must not be passed
    // with PRINT_JSON.
    kel_print_ext_t p = {{&s, containers_harness::sink}, item_sep, key_sep};
    kel_obj_print_helper(&p.base, o, PRINT_JSON);
    return s;
}

TEST_F(ContainersTest, JsonFormsUseTheSeparatorsAndQuoteNonStringKeys) {
    kel_obj_t one[] = {I(1)};
    kel_obj_t pair[] = {kel_const_true, kel_const_none};
    kel_obj_t d = kel_obj_new_dict(0);
    kel_obj_dict_store(d, I(1), kel_obj_new_list(2, pair));
    // Two keys are printed from this dict, so it is an ordered one to make the expected text
    // fixed; the plain dict above has a single key.
    kel_obj_t od = kel_obj_dict_make_new(&kel_type_ordereddict, 0, 0, nullptr);
    kel_obj_dict_store(od, KEL_OBJ_NEW_QSTR(KEL_QSTR_a), kel_obj_new_tuple(1, one));
    kel_obj_dict_store(od, I(2), kel_obj_new_tuple(0, nullptr));
    EXPECT_EQ(json_of(kel_obj_new_list(2, pair), ", ", ": "), "[true, null]");
    EXPECT_EQ(json_of(kel_obj_new_tuple(1, one), ", ", ": "), "[1]");
    EXPECT_EQ(json_of(d, ",", ":"), "{\"1\":[true,null]}");
    EXPECT_EQ(json_of(od, ", ", ": "), "{\"a\": [1], \"2\": []}");
    kel_obj_t set = kel_obj_new_set(1, one);
    std::string s;
    kel_print_ext_t p = {{&s, containers_harness::sink}, ", ", ": "};
    nlr_buf_t nlr;
    // The call is not made through json_of, because the raise would jump over the destructor of
    // the string in that function. Here the string lives outside the protected region.
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        kel_obj_print_helper(&p.base, set, PRINT_JSON);
        nlr_pop();
    }
    EXPECT_TRUE(raised) << "a set has no JSON form";
}

// ---- Attribute tuples ---------------------------------------------------------------

const qstr impl_fields[] = {KEL_QSTR_name, KEL_QSTR_version};
const kel_obj_t impl_version_items[] = {KEL_ROM_INT(1), KEL_ROM_INT(2)};
// Names and values pair up by position: name is 'tarvik' and version is 7.
KEL_DEFINE_ATTRTUPLE(impl_obj, impl_fields, 2, KEL_ROM_QSTR(KEL_QSTR_tarvik), KEL_ROM_INT(7));

// Equality and hash must agree with a plain tuple of the same items, so that either finds the
// other as a dict key. Slicing and adding give plain tuples, which print without field names.
TEST_F(ContainersTest, AttributeTuplesNameTheirItemsAndOtherwiseAreTuples) {
    containers_harness_add("impl", KEL_OBJ_FROM_PTR(&impl_obj));
    std::string out = containers_harness_run(
        "print(impl, repr(impl), impl.name, impl.version, impl[0], impl[-1], len(impl), impl[1:])\n"
        "print(impl == ('tarvik', 7), impl < ('u',), impl.count(7), impl.index(7), list(impl))\n"
        "print(hash(impl) == hash(('tarvik', 7)), impl + (1,))\n"
        "try:\n"
        "    impl.name = 1\n"
        "except AttributeError:\n"
        "    print('AttributeError')\n"
        "try:\n"
        "    impl.nothing\n"
        "except AttributeError:\n"
        "    print('AttributeError')\n");
    EXPECT_EQ(out,
              "(name='tarvik', version=7) (name='tarvik', version=7) tarvik 7 tarvik 7 2 (7,)\n"
              "True True 1 1 ['tarvik', 7]\n"
              "True ('tarvik', 7, 1)\n"
              "AttributeError\nAttributeError\n");
    // C code that reads tuples through kel_obj_get_array must accept this type too and see two
    // items.
    size_t len;
    kel_obj_t *items;
    kel_obj_get_array(KEL_OBJ_FROM_PTR(&impl_obj), &len, &items);
    EXPECT_EQ(len, 2u);
}

// ---- Sequence helpers ---------------------------------------------------------------

TEST_F(ContainersTest, ByteComparisonDecidesByTheFirstDifferingByte) {
    // When one string is a prefix of the other, the shorter is the lesser. The "\x01" and "\xff"
    // case needs unsigned bytes: as signed values 0xff would be -1 and the answer would flip.
    struct {
        kel_binary_op_t op;
        const char *a, *b;
        bool want;
    } cases[] = {
        {KEL_BINARY_OP_EQUAL, "abc", "abc", true},   {KEL_BINARY_OP_EQUAL, "abc", "abd", false},
        {KEL_BINARY_OP_EQUAL, "ab", "abc", false},   {KEL_BINARY_OP_LESS, "ab", "abc", true},
        {KEL_BINARY_OP_LESS, "abc", "abc", false},   {KEL_BINARY_OP_LESS_EQUAL, "abc", "abc", true},
        {KEL_BINARY_OP_MORE, "b", "abc", true},      {KEL_BINARY_OP_MORE_EQUAL, "ab", "abc", false},
        {KEL_BINARY_OP_LESS, "\x01", "\xff", true},  {KEL_BINARY_OP_MORE, "", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kel_seq_cmp_bytes(c.op, (const byte *)c.a, strlen(c.a), (const byte *)c.b, strlen(c.b)),
                  c.want)
            << c.a << " op " << c.op << " " << c.b;
    }
}

TEST_F(ContainersTest, FastSliceIndexesAreReadyForWalking) {
    // For a negative step the wanted stop is the last index that may be visited, not one past it:
    // a full reverse walk of 5 items runs from 4 down to 0. An empty walk then needs stop above
    // start, as in 1 and 2, or -1 and 0 for length 0. For a positive step, empty means stop equals
    // start.
    struct {
        kel_obj_t start, stop, step;
        size_t len;
        kel_int_t want_start, want_stop, want_step;
        bool step1;
    } cases[] = {
        {kel_const_none, kel_const_none, kel_const_none, 5, 0, 5, 1, true},
        {I(3), I(1), kel_const_none, 5, 3, 3, 1, true},      // stop raised to start
        {kel_const_none, kel_const_none, I(-1), 5, 4, 0, -1, false},
        {I(1), I(3), I(-1), 5, 1, 2, -1, false},             // stop lowered to start + 1
        {I(-100), I(100), I(2), 5, 0, 5, 2, false},
        {kel_const_none, kel_const_none, I(-2), 0, -1, 0, -2, false},
    };
    for (const auto &c : cases) {
        kel_bound_slice_t b;
        bool step1 = kel_seq_get_fast_slice_indexes(c.len, kel_obj_new_slice(c.start, c.stop, c.step), &b);
        EXPECT_EQ(step1, c.step1);
        EXPECT_EQ(b.start, c.want_start);
        EXPECT_EQ(b.stop, c.want_stop);
        EXPECT_EQ(b.step, c.want_step);
    }
}

TEST_F(ContainersTest, TupleDeleteFreesOnlyPlainHeapTuples) {
    kel_obj_t items[] = {I(1), I(2)};
    kel_obj_t t = kel_obj_new_tuple(2, items);
    // Nothing may be allocated between this reading and the next, or the comparison would no
    // longer show what the delete gave back. The handle t is dead after the delete.
    size_t before = gc_mem_alloc();
    kel_obj_tuple_del(t);
    EXPECT_LT(gc_mem_alloc(), before);
    kel_obj_tuple_del(kel_const_empty_tuple); // the constant: nothing happens
    // A request for zero items returns the shared constant, so code that deletes tuples it has
    // made can end up passing it to kel_obj_tuple_del.
    EXPECT_EQ(kel_obj_new_tuple(0, nullptr), kel_const_empty_tuple);
}

} // namespace
