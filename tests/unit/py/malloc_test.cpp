// The allocation front end: flags reach the collector, failures raise
// MemoryError (or give NULL for the _maybe forms), exhaustion never breaks
// the heap, element counts cannot overflow into short blocks; and the
// Python stack's bump allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/gc_internal.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/pystack.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// Catches a raise from f; the raised object's type, or NULL when none.
template <typename F> const kel_obj_type_t *raised_type(F f) {
    // nlr_push returns 0 when it arms the buffer and non-zero when a raise jumps back to it, with
    // the raised object in ret_val. The normal path must call nlr_pop, or the buffer would stay
    // linked after this frame is gone.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return ((kel_obj_base_t *)nlr.ret_val)->type;
}

// Looks up the mark tables of the area that holds p, indexed by p's block number within that area.
// p must point into the collected heap, since the area is used without a check.
bool scanned(void *p) {
    kel_state_mem_area_t *a = gc_area_of(p);
    return gc_bit_get(a->gc_collect_table_start, gc_ptr_block(a, p));
}

bool has_finaliser(void *p) {
    kel_state_mem_area_t *a = gc_area_of(p);
    return gc_bit_get(a->gc_finaliser_table_start, gc_ptr_block(a, p));
}

class Malloc : public VmMemoryTest {};

TEST_F(Malloc, EntryPointsSetTheRightBlockFlags) {
    struct {
        const char *name;
        void *p;
        bool scan, fin;
    } cases[] = {
        {"m_malloc", m_malloc(20), true, false},
        {"m_malloc0", m_malloc0(20), true, false},
        {"m_malloc_maybe", m_malloc_maybe(20), true, false},
        {"m_malloc_without_collect", m_malloc_without_collect(20), false, false},
        {"m_malloc_maybe_without_collect", m_malloc_maybe_without_collect(20), false, false},
        {"m_malloc_with_finaliser", m_malloc_with_finaliser(20), true, true},
    };
    for (auto &c : cases) {
        ASSERT_NE(c.p, nullptr) << c.name;
        EXPECT_EQ(scanned(c.p), c.scan) << c.name;
        EXPECT_EQ(has_finaliser(c.p), c.fin) << c.name;
        // The request was 20 bytes, so gc_nbytes reports the whole blocks taken, not the size
        // asked for.
        EXPECT_EQ(gc_nbytes(c.p), 32u) << c.name;
    }
}

TEST_F(Malloc, ZeroBytesIsNullAndNeverRaises) {
    // The checks run inside the catcher, so a raise from one of them shows up as a non-null type
    // instead of escaping the test.
    EXPECT_EQ(raised_type([] {
                  EXPECT_EQ(m_malloc(0), nullptr);
                  EXPECT_EQ(m_malloc_without_collect(0), nullptr);
                  EXPECT_EQ(m_malloc_maybe(0), nullptr);
              }),
              nullptr);
}

TEST_F(Malloc, ObjectHelpersStoreTheType) {
    kel_obj_base_t *o = (kel_obj_base_t *)kel_obj_malloc_helper(24, &kel_type_MemoryError);
    EXPECT_EQ(o->type, &kel_type_MemoryError);
    EXPECT_TRUE(scanned(o));
    EXPECT_FALSE(has_finaliser(o));
    kel_obj_base_t *f = (kel_obj_base_t *)kel_obj_malloc_with_finaliser_helper(24, &kel_type_RuntimeError);
    EXPECT_EQ(f->type, &kel_type_RuntimeError);
    EXPECT_TRUE(has_finaliser(f));
}

TEST_F(Malloc, TypedMacrosAllocateWholeArrays) {
    uint32_t *a = m_new(uint32_t, 10);
    EXPECT_GE(gc_nbytes(a), 40u);
    // m_renew needs the old count as well as the new one, and its result must replace a because
    // the block may move.
    a = m_renew(uint32_t, a, 10, 100);
    EXPECT_GE(gc_nbytes(a), 400u);
    m_del(uint32_t, a, 100);
    // A size of 0 is how these tests recognise a freed block.
    EXPECT_EQ(gc_nbytes(a), 0u);
}

TEST_F(Malloc, AnOverflowingElementCountFailsInsteadOfAllocatingShort) {
    // 0x40000001 * 4 wraps to 4 in 32 bits.
    size_t n = ((size_t)1 << 30) + 1;
    // A wrapped product would ask for just 4 bytes and succeed, so NULL here shows that the count
    // itself was refused.
    EXPECT_EQ(m_new_maybe(uint32_t, n), nullptr);
    EXPECT_EQ(raised_type([n] { (void)m_new(uint32_t, n); }), &kel_type_MemoryError);
    EXPECT_EQ(raised_type([n] {
                  uint32_t *a = m_new(uint32_t, 2);
                  (void)m_renew(uint32_t, a, 2, n);
              }),
              &kel_type_MemoryError);
}

TEST_F(Malloc, ExhaustionRaisesMemoryErrorAndTheHeapStaysUsable) {
    test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes + 16 * 1024);
    // The lasting references to the blocks sit on the Python stack, so one kel_pystack_free_all
    // later drops them together.
    void **keep = (void **)kel_pystack_alloc(1024 * sizeof(void *));
    // Volatile because n changes after nlr_push and is read after the jump back, when a copy held
    // in a register could be stale.
    volatile size_t n = 0;
    const kel_obj_type_t *t = raised_type([&] {
        while (n < 1024) {
            keep[n] = m_malloc(256);
            // Counted after m_malloc has returned, so n is the number of blocks obtained and
            // keep[n] is not set when the raise comes.
            n = n + 1;
        }
    });
    EXPECT_EQ(t, &kel_type_MemoryError);
    EXPECT_GT(n, 100u);
    EXPECT_LT(n, 1024u);
    EXPECT_FALSE(gc_is_locked());
    // The maybe form says NULL where the raising one raised.
    EXPECT_EQ(m_malloc_maybe(256), nullptr);
    // Everything allocated before the failure is intact and usable.
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(gc_nbytes(keep[i]), 256u) << i;
    }
    // The references have to go before gc_collect runs. Blocks still reachable would survive it,
    // and the last allocation could fail as before.
    kel_pystack_free_all();
    test_scrub_stack();
    gc_collect();
    EXPECT_NE(m_malloc(256), nullptr);
}

TEST_F(Malloc, AllocatingWhileLockedRaisesMemoryError) {
    gc_lock();
    EXPECT_EQ(raised_type([] { (void)m_malloc(16); }), &kel_type_MemoryError);
    EXPECT_EQ(m_malloc_maybe(16), nullptr);
    gc_unlock();
}

TEST_F(Malloc, ReallocFailureRaisesAndKeepsTheOldBlock) {
    uint8_t *p = (uint8_t *)m_malloc(32);
    memset(p, 5, 32);
    // With the cap at what is already outstanding, the heap cannot grow to meet the 1 MiB requests
    // below.
    test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes);
    EXPECT_EQ(raised_type([p] { (void)m_realloc(p, 1 << 20); }), &kel_type_MemoryError);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(p[31], 5);
    EXPECT_EQ(m_realloc_maybe(p, 1 << 20, true), nullptr);
    // Size 0 frees the block and returns NULL without raising, so NULL does not mean failure here.
    EXPECT_EQ(raised_type([p] { EXPECT_EQ(m_realloc(p, 0), nullptr); }), nullptr);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

TEST_F(Malloc, FreeOfNullIsHarmless) {
    m_free(NULL);
    m_del_obj(int, NULL);
}

// ---- Python stack -------------------------------------------------------------------------

class Pystack : public ::testing::Test {
  protected:
    // The second argument is the Python stack's size in bytes, which kel_pystack_limit reports as
    // 256 below.
    void SetUp() override { test_vm_memory_start(64 * 1024, 256); }
    void TearDown() override { test_vm_memory_end(); }
};

TEST_F(Pystack, AllocationsAreRoundedToEightAndFreedLastInFirstOut) {
    uint8_t *a = (uint8_t *)kel_pystack_alloc(1);
    uint8_t *b = (uint8_t *)kel_pystack_alloc(9);
    uint8_t *c = (uint8_t *)kel_pystack_alloc(16);
    // Sizes 1, 9 and 16 take 8, 16 and 16 bytes, 40 in all. Freeing b puts the top back at b,
    // which leaves the 8 bytes of a.
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 16);
    EXPECT_EQ(kel_pystack_usage(), 40u);
    kel_pystack_free(b); // frees b and c
    EXPECT_EQ(kel_pystack_usage(), 8u);
    EXPECT_EQ(kel_pystack_alloc(4), b);
    EXPECT_EQ(kel_pystack_limit(), 256u);
}

TEST_F(Pystack, ExhaustionRaisesRuntimeErrorAndAllocatesNothing) {
    kel_pystack_alloc(200);
    size_t used = kel_pystack_usage();
    // 56 bytes are left, and 57 rounds up to 64.
    EXPECT_EQ(raised_type([] { kel_pystack_alloc(57); }), &kel_type_RuntimeError);
    EXPECT_EQ(kel_pystack_usage(), used);
    // Rounding these two sizes up by adding 7 would wrap round to a tiny number that seems to fit,
    // so the size must be checked without wrapping.
    EXPECT_EQ(raised_type([] { kel_pystack_alloc(SIZE_MAX); }), &kel_type_RuntimeError);
    EXPECT_EQ(raised_type([] { kel_pystack_alloc(SIZE_MAX - 3); }), &kel_type_RuntimeError);
    EXPECT_EQ(kel_pystack_usage(), used);
    EXPECT_NE(kel_pystack_alloc(56), nullptr); // exactly the rest
    EXPECT_EQ(kel_pystack_usage(), 256u);
}

TEST_F(Pystack, FreeingOutsideTheUsedRegionIsFatal) {
    uint8_t *a = (uint8_t *)kel_pystack_alloc(16);
    // a is the first allocation, so the used region runs from a to a + 16; one pointer lies past
    // its end and the other before its start. Each death test runs in a child process, so the
    // stack here is unchanged.
    EXPECT_DEATH(kel_pystack_free(a + 24), "");
    EXPECT_DEATH(kel_pystack_free(a - 8), "");
}

} // namespace
