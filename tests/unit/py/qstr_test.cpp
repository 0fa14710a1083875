// Interned strings: the hash, the two built-in pools, lookup (including the
// bisection of the sorted pool), interning identity, dynamic pool growth,
// the 255-byte limit and behaviour when the heap runs out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// Runs f and returns the type of the exception it raised, or nullptr if it returned normally.
// nlr_push gives 0 on the first pass; a raise comes back here a second time with a nonzero result
// and the exception object in ret_val. The jump skips destructors, so f must not hold C++ objects
// that need them when it raises.
template <typename F> const kel_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return ((kel_obj_base_t *)nlr.ret_val)->type;
}

class Qstr : public VmMemoryTest {
  protected:
    void SetUp() override {
        VmMemoryTest::SetUp();
        qstr_init();
    }
};

// Measures with strlen, so it suits only texts without NUL bytes.
size_t hash_of(const char *s) {
    return qstr_compute_hash((const byte *)s, strlen(s));
}

TEST(QstrHash, WorkedValuesAndTheReservedZero) {
    // The start value 5381 is 0x1505, and with no bytes to mix in, its low byte 5 is the result.
    EXPECT_EQ(hash_of(""), 5u);
    // The low byte can be followed on its own: 5 * 33 ^ '_' gives 0xFA, the second '_' gives 0x65,
    // and the last one ends at 0x7A.
    EXPECT_EQ(hash_of("__dir__"), 0x7Au);
    // h = 5381, h = h * 33 ^ c, low byte; a raw 0 becomes 1.
    size_t zeros = 0;
    // Two bytes give 65536 texts, few enough to compare every one with a separate calculation of
    // the hash.
    for (int a = 0; a < 256; a++) {
        for (int b = 0; b < 256; b++) {
            byte t[2] = {(byte)a, (byte)b};
            uint32_t h = 5381;
            h = (h * 33) ^ t[0];
            h = (h * 33) ^ t[1];
            size_t got = qstr_compute_hash(t, 2);
            ASSERT_EQ(got, (h & 0xFF) ? (h & 0xFF) : 1u);
            zeros += (h & 0xFF) == 0;
        }
    }
    EXPECT_GT(zeros, 0u) << "some text must hit the reserved value";
}

TEST(QstrPools, StaticTableIsFixed) {
    // An id is a position in the pools, so adding, removing or moving a static name shifts the ids
    // after it. These checks pin both ends of the table and some names between.
    EXPECT_EQ(KEL_QSTRnull, 0u);
    EXPECT_EQ(KEL_QSTR_, 1u);
    EXPECT_EQ(KEL_QSTR___dir__, 2u);
    EXPECT_EQ(KEL_QSTR__0x0a_, 3u);
    EXPECT_EQ(KEL_QSTR__space_, 4u);
    EXPECT_EQ(KEL_QSTR__star_, 5u);
    EXPECT_EQ(KEL_QSTR__slash_, 6u);
    EXPECT_EQ(KEL_QSTR__lt_module_gt_, 7u);
    EXPECT_EQ(KEL_QSTR__, 8u);
    EXPECT_EQ(KEL_QSTR___call__, 9u);
    EXPECT_EQ(KEL_QSTR___setitem__, 28u);
    EXPECT_EQ(KEL_QSTR___xor__, 216u);
    EXPECT_EQ(KEL_QSTRnumber_of_static, 217u);
    const qstr_pool_t &st = kel_qstr_const_pool_static;
    EXPECT_EQ(st.prev, nullptr);
    EXPECT_EQ(st.total_prev_len, 0u);
    EXPECT_EQ(st.len, 217u);
    EXPECT_EQ(st.alloc, 10u);
    EXPECT_FALSE(st.is_sorted);
    // The hash function never returns 0, so the null entry's hash can't equal that of a real text.
    EXPECT_EQ(st.hashes[0], 0) << "the null qstr has hash 0";
    EXPECT_EQ(st.lengths[0], 0);
    EXPECT_EQ(st.hashes[1], 5);
    EXPECT_STREQ(st.qstrs[3], "\n");
    // Starts at 1 because the null entry breaks the rule on purpose: hashing its zero length would
    // give 5, not the stored 0. The strlen check also shows that no static text contains a NUL.
    for (size_t i = 1; i < st.len; i++) {
        EXPECT_EQ(st.hashes[i], qstr_compute_hash((const byte *)st.qstrs[i], st.lengths[i])) << i;
        EXPECT_EQ(st.lengths[i], strlen(st.qstrs[i])) << i;
    }
}

TEST(QstrPools, BuiltInPoolIsSortedAndFollowsTheStaticOne) {
    const qstr_pool_t &p = kel_qstr_const_pool;
    EXPECT_EQ(p.prev, &kel_qstr_const_pool_static);
    // Ids continue from pool to pool: an entry's id is total_prev_len plus its index, so this pool
    // starts at 217.
    EXPECT_EQ(p.total_prev_len, 217u);
    EXPECT_TRUE(p.is_sorted);
    EXPECT_EQ(p.alloc, 10u);
    EXPECT_EQ(217 + p.len, (size_t)KEL_QSTRnumber_of);
    ASSERT_GT(p.len, 2u);
    // Bisection relies on this order. Strictly less, rather than less or equal, also rules out
    // duplicates.
    for (size_t i = 1; i < p.len; i++) {
        EXPECT_LT(strcmp(p.qstrs[i - 1], p.qstrs[i]), 0) << p.qstrs[i];
    }
}

// Goes from id to text and back to the id. A text present twice would fail here, as the lookup can
// return only one of its ids. Id 0 is left out because it is the answer for "not found".
TEST_F(Qstr, EveryBuiltInTextIsFoundAtItsId) {
    for (qstr q = 1; q < KEL_QSTRnumber_of; q++) {
        size_t len;
        const byte *data = qstr_data(q, &len);
        ASSERT_EQ(qstr_find_strn((const char *)data, len), q) << (const char *)data;
        EXPECT_EQ(qstr_len(q), len);
        EXPECT_EQ(qstr_hash(q), qstr_compute_hash(data, len));
        EXPECT_STREQ(qstr_str(q), (const char *)data);
    }
}

TEST_F(Qstr, FindingTextsThatAreAbsent) {
    EXPECT_EQ(qstr_find_strn("", 0), (qstr)KEL_QSTR_) << "the empty text is id 1, not 0";
    EXPECT_EQ(qstr_find_strn("__di", 4), (qstr)KEL_QSTRnull) << "a prefix is not a match";
    EXPECT_EQ(qstr_find_strn("__dir__x", 8), (qstr)KEL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("\xff\xff", 2), (qstr)KEL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("!", 1), (qstr)KEL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("__dir__", 4), (qstr)KEL_QSTRnull) << "only len bytes count";
}

TEST_F(Qstr, InterningGivesIdentity) {
    EXPECT_EQ(qstr_from_strn("", 0), (qstr)KEL_QSTR_);
    EXPECT_EQ(qstr_from_str("__dir__"), (qstr)KEL_QSTR___dir__) << "built-in names are not copied";
    qstr a = qstr_from_str("tarvik_dynamic_name");
    // Holds only because the fixture starts with fresh pools and the two calls above matched
    // built-in texts, so neither used up an id.
    EXPECT_EQ(a, (qstr)KEL_QSTRnumber_of) << "the first dynamic id follows the built-in ones";
    EXPECT_EQ(qstr_from_str("tarvik_dynamic_name"), a);
    // A second buffer with the same letters shows that identity comes from the contents, not from
    // the pointer.
    std::string copy = "tarvik_dynamic_name";
    EXPECT_EQ(qstr_from_strn(copy.data(), copy.size()), a);
    EXPECT_EQ(qstr_find_strn(copy.data(), copy.size()), a);
    EXPECT_STREQ(qstr_str(a), "tarvik_dynamic_name");
    EXPECT_EQ(qstr_hash(a), hash_of("tarvik_dynamic_name"));
    // The length is passed explicitly, so the NUL is an ordinary byte of the name and "a\0b" stays
    // distinct from "a".
    qstr with_nul = qstr_from_strn("a\0b", 3);
    EXPECT_NE(with_nul, qstr_from_strn("a", 1));
    EXPECT_EQ(qstr_len(with_nul), 3u);
    EXPECT_EQ(qstr_find_strn("a\0b", 3), with_nul);
}

TEST_F(Qstr, DynamicPoolsDoubleInCapacity) {
    qstr first = 0;
    for (int i = 1; i <= 61; i++) {
        std::string name = "dyn" + std::to_string(i);
        qstr q = qstr_from_strn(name.data(), name.size());
        if (i == 1) {
            first = q;
        }
        EXPECT_EQ(q, first + i - 1);
        // The first pool holds 20 names, so the 21st opens one of 40. Those two are full after 60,
        // and the 61st opens one of 80.
        size_t expect_alloc = i <= 20 ? 20 : i <= 60 ? 40 : 80;
        EXPECT_EQ(KEL_STATE_VM(last_pool)->alloc, expect_alloc) << i;
    }
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    // The newest pool starts after the built-in ids and the 20 + 40 names of the two older dynamic
    // pools.
    EXPECT_EQ(pool->total_prev_len, (size_t)KEL_QSTRnumber_of + 60);
    // Three steps back, through the pools of 80, 40 and 20, lead to the built-in pool.
    EXPECT_EQ(pool->prev->prev->prev, &kel_qstr_const_pool);
    for (int i = 1; i <= 61; i++) {
        std::string name = "dyn" + std::to_string(i);
        EXPECT_EQ(qstr_find_strn(name.data(), name.size()), first + i - 1);
        EXPECT_EQ(std::string(qstr_str(first + i - 1)), name);
        // The inline hash walk finds the entry's pool like the checked one,
        // in the newest pool and in every older one.
        EXPECT_EQ(qstr_hash(first + i - 1), qstr_hash_dynamic(first + i - 1)) << name;
        EXPECT_EQ(qstr_hash(first + i - 1), hash_of(name.c_str())) << name;
    }
    size_t n_pool, n_qstr, n_data, n_total;
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    // Only the dynamic pools and their names are counted, not the two built-in ones.
    EXPECT_EQ(n_pool, 3u);
    EXPECT_EQ(n_qstr, 61u);
}

// The strings are created outside the lambdas, so a raise crosses no destructor. The rejected name
// must also leave no trace: looking it up afterwards still finds nothing.
TEST_F(Qstr, NamesUpTo255Bytes) {
    std::string ok(255, 'x');
    qstr q = KEL_QSTRnull;
    EXPECT_EQ(raised([&] { q = qstr_from_strn(ok.data(), ok.size()); }), nullptr);
    EXPECT_EQ(qstr_len(q), 255u);
    std::string too_long(256, 'y');
    EXPECT_EQ(raised([&] { qstr_from_strn(too_long.data(), too_long.size()); }), &kel_type_RuntimeError);
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), (qstr)KEL_QSTRnull);
}

TEST_F(Qstr, ResetForgetsTheRunsNames) {
    qstr q = qstr_from_str("forgotten_after_reset");
    EXPECT_EQ(qstr_find_strn("forgotten_after_reset", 21), q);
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("forgotten_after_reset", 21), (qstr)KEL_QSTRnull);
    // Dynamic pools hang in front of the built-in one, so pointing last_pool back at it drops them
    // all at once. The current text chunk goes with them, while built-in names stay reachable.
    EXPECT_EQ(KEL_STATE_VM(last_pool), &kel_qstr_const_pool);
    EXPECT_EQ(KEL_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn("__dir__", 7), (qstr)KEL_QSTR___dir__);
}

TEST_F(Qstr, ShortNamesShareTextChunks) {
    for (int i = 0; i < 10; i++) {
        std::string name = "c" + std::to_string(i);
        qstr_from_strn(name.data(), name.size());
    }
    const char *first = qstr_str(KEL_QSTRnumber_of);
    const char *last = qstr_str(KEL_QSTRnumber_of + 9);
    // Each text takes 3 bytes, two characters and a NUL, so the tenth starts 27 bytes after the
    // first.
    EXPECT_EQ(last - first, 9 * 3) << "texts sit back to back in one chunk";
    EXPECT_GE(KEL_STATE_VM(qstr_last_alloc), 128u);
}

// ---- The hash indexes ------------------------------------------------------------------

// Whatever the text, a lookup gives NULL or an id whose text it is.
void expect_find_is_exact(const std::string &text) {
    qstr q = qstr_find_strn(text.data(), text.size());
    if (q != KEL_QSTRnull) {
        size_t len;
        const byte *data = qstr_data(q, &len);
        ASSERT_EQ(std::string((const char *)data, len), text) << "found id " << q;
    }
}

TEST_F(Qstr, BuiltInLookalikesAreNotFound) {
    // Texts of the same length and hash byte as a built-in one: the last two
    // bytes changed (a one-byte change always changes the hash byte).
    size_t cases = 0;
    // Every third id is enough, as each one tried costs seven values of c1 times 256 of c2.
    for (qstr q = 2; q < KEL_QSTRnumber_of; q += 3) {
        size_t len;
        const byte *data = qstr_data(q, &len);
        // A text shorter than two bytes has no second-last byte, and len - 2 would wrap around.
        if (len < 2) {
            continue;
        }
        std::string text((const char *)data, len);
        for (int c1 = 0; c1 < 256; c1 += 37) {
            std::string other = text;
            other[len - 2] = (char)c1;
            for (int c2 = 0; c2 < 256; c2++) {
                other[len - 1] = (char)c2;
                // The last byte is XORed in at the very end, so for each c1 some c2 brings the
                // hash byte back to the original. The unchanged text itself is skipped, since it
                // is rightly found.
                if (other != text &&
                    qstr_compute_hash((const byte *)other.data(), len) == qstr_hash(q)) {
                    expect_find_is_exact(other);
                    cases++;
                }
            }
        }
    }
    // Guards against a loop that quietly tests nothing because the hash filter matched too rarely.
    EXPECT_GT(cases, 1000u);
    // Texts interned now are dynamic, even those that look like built-ins.
    qstr q = qstr_from_str("__init_");
    EXPECT_GE(q, (qstr)KEL_QSTRnumber_of);
    EXPECT_EQ(qstr_from_str("__init__"), (qstr)KEL_QSTR___init__);
}

// A roomier heap for the cases that intern thousands of names.
class QstrManyNames : public ::testing::Test {
  protected:
    void SetUp() override {
        test_vm_memory_start(256 * 1024);
        qstr_init();
    }
    void TearDown() override { test_vm_memory_end(); }
};

TEST_F(QstrManyNames, ThousandsOfNamesOverManyPools) {
    const int n = 1500;
    char buf[32];
    for (int i = 0; i < n; i++) {
        // Short names that differ in one or two bytes, and some with NUL bytes.
        int len = snprintf(buf, sizeof(buf), "v%d", i);
        if (i % 7 == 0) {
            buf[0] = '\0';
        }
        // Consecutive ids prove that each name was taken as new and not confused with an earlier
        // one.
        ASSERT_EQ(qstr_from_strn(buf, (size_t)len), (qstr)(KEL_QSTRnumber_of + i)) << i;
    }
    size_t n_pool, n_qstr, n_data, n_total;
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    // Six pools hold 20 + 40 + ... + 640 = 1260 names, too few for 1500, so the seventh, of 1280,
    // is needed.
    EXPECT_EQ(n_pool, 7u) << "pools of 20, 40 ... 1280 entries";
    size_t slots, covered;
    qstr_index_info(&slots, &covered);
    // Coverage is counted in ids from 0, so the built-in ones are included.
    EXPECT_EQ(covered, (size_t)KEL_QSTRnumber_of + n) << "the index covers every name";
    // At most three quarters of the slots may be taken: 1500 names need at least 2000.
    EXPECT_GE(slots * 3 / 4, (size_t)n);
    for (int i = 0; i < n; i++) {
        int len = snprintf(buf, sizeof(buf), "v%d", i);
        if (i % 7 == 0) {
            buf[0] = '\0';
        }
        ASSERT_EQ(qstr_find_strn(buf, (size_t)len), (qstr)(KEL_QSTRnumber_of + i)) << i;
        // Interning a known name again must return the old id and add nothing.
        ASSERT_EQ(qstr_from_strn(buf, (size_t)len), (qstr)(KEL_QSTRnumber_of + i)) << i;
    }
    // These have the same shape as the interned names but higher numbers, so they share many hash
    // bytes with them and still must not be found.
    for (int i = n; i < n + 300; i++) {
        int len = snprintf(buf, sizeof(buf), "v%d", i);
        ASSERT_EQ(qstr_find_strn(buf, (size_t)len), (qstr)KEL_QSTRnull) << i;
    }
    EXPECT_EQ(qstr_find_strn("v1", 1), (qstr)KEL_QSTRnull) << "a prefix is not a match";
    EXPECT_EQ(qstr_find_strn("v12345", 6), (qstr)KEL_QSTRnull);
}

TEST_F(QstrManyNames, AFewNamesNeedNoIndex) {
    for (int i = 0; i < 10; i++) {
        std::string name = "few" + std::to_string(i);
        qstr_from_strn(name.data(), name.size());
    }
    size_t slots, covered;
    qstr_index_info(&slots, &covered);
    EXPECT_EQ(slots, 0u) << "a scan of ten hash bytes is as quick";
    EXPECT_EQ(qstr_find_strn("few9", 4), (qstr)KEL_QSTRnumber_of + 9);
}

TEST_F(QstrManyNames, ResetAndReplacedPoolsForgetTheIndex) {
    for (int i = 0; i < 200; i++) {
        std::string name = "gone" + std::to_string(i);
        qstr_from_strn(name.data(), name.size());
    }
    size_t slots, covered;
    qstr_index_info(&slots, &covered);
    // Makes sure that 200 names really built an index; without one, the checks after the reset
    // would prove nothing.
    ASSERT_GT(slots, 0u);
    qstr_reset();
    qstr_index_info(&slots, &covered);
    EXPECT_EQ(slots, 0u);
    EXPECT_EQ(qstr_find_strn("gone5", 5), (qstr)KEL_QSTRnull);
    for (int i = 0; i < 200; i++) {
        std::string name = "back" + std::to_string(i);
        // The new names reuse the ids of the "gone" ones, so entries left over from the old index
        // would point at the wrong texts.
        EXPECT_EQ(qstr_from_strn(name.data(), name.size()), (qstr)(KEL_QSTRnumber_of + i));
    }
    // The pools are dropped without a reset (as a new heap would): the old
    // index no longer fits them and is not used.
    KEL_STATE_VM(last_pool) = &kel_qstr_const_pool;
    EXPECT_EQ(qstr_find_strn("back5", 5), (qstr)KEL_QSTRnull);
    EXPECT_EQ(qstr_from_str("fresh"), (qstr)KEL_QSTRnumber_of);
    EXPECT_EQ(qstr_find_strn("fresh", 5), (qstr)KEL_QSTRnumber_of);
}

// When the heap cannot hold a larger index, names go on being interned and
// found: those beyond the index are scanned in their pools.
TEST(QstrIndexWithoutMemory, NamesBeyondTheIndexAreFound) {
    bool saw_partial = false;
    // Whether an index exists but can't grow any more depends on how the heap happens to fill, so
    // several sizes are tried and one hit is enough.
    for (size_t heap : {6 * 1024, 8 * 1024, 12 * 1024, 16 * 1024}) {
        test_vm_memory_start(heap);
        // Set after the heap has started and before any name is made: the cap equals what is
        // already in use, so the port can hand out nothing more.
        test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes); // no growth
        qstr_init();
        // Volatile because it changes between nlr_push and the jump back; a value kept in a
        // register could be lost.
        volatile int made = 0;
        const kel_obj_type_t *exc = raised([&] {
            char name[16];
            for (int i = 0; i < 100000; i++) {
                int n = snprintf(name, sizeof(name), "m%d", i);
                qstr_from_strn(name, (size_t)n);
                // Updated only after the call has returned, so the name that failed isn't counted.
                made = i + 1;
            }
        });
        EXPECT_EQ(exc, &kel_type_MemoryError);
        size_t slots, covered;
        qstr_index_info(&slots, &covered);
        // Partial means that there are slots but the covered ids stop short of the last name.
        saw_partial = saw_partial || (slots > 0 && covered < (size_t)KEL_QSTRnumber_of + made);
        // The heap is exhausted at this point, so these lookups also have to work without new
        // memory.
        for (int i = 0; i < made; i++) {
            std::string name = "m" + std::to_string(i);
            ASSERT_EQ(qstr_find_strn(name.data(), name.size()), (qstr)(KEL_QSTRnumber_of + i))
                << heap << " " << i;
        }
        // Every pass starts its own heap, so this one has to be ended first.
        test_vm_memory_end();
    }
    EXPECT_TRUE(saw_partial) << "some heap size must leave names outside the index";
}

// Exhausting the heap raises MemoryError and leaves every name interned so
// far intact.
class QstrSmallHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        test_vm_memory_start(4096);
        test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes); // no growth
        qstr_init();
    }
    void TearDown() override { test_vm_memory_end(); }
};

TEST_F(QstrSmallHeap, ExhaustionRaisesMemoryErrorAndKeepsTheNames) {
    volatile int made = 0;
    // A plain buffer: a non-local exit must not cross objects with destructors.
    const kel_obj_type_t *exc = raised([&] {
        char name[64];
        for (int i = 0; i < 100000; i++) {
            // The tail of 40 letters makes each name at least 42 bytes long, so the 4096-byte heap
            // fills after few names. The longest is 46 characters and fits the buffer.
            int n = snprintf(name, sizeof(name), "n%d%s", i, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
            qstr_from_strn(name, (size_t)n);
            made = i + 1;
        }
    });
    EXPECT_EQ(exc, &kel_type_MemoryError);
    // Without at least one interned name the loop below would check nothing and still pass.
    ASSERT_GT(made, 0);
    for (int i = 0; i < made; i++) {
        // Rebuilds the text made above, so both tails must keep the same length.
        std::string name = "n" + std::to_string(i) + std::string(40, 'z');
        ASSERT_EQ(qstr_find_strn(name.data(), name.size()), (qstr)(KEL_QSTRnumber_of + i)) << i;
    }
}

} // namespace
