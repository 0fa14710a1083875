// The collector: block accounting, first fit, free and realloc, what keeps
// an allocation alive (the C stack and registers, the interpreter state, the
// Python stack, root hooks; only pointers to a block's start), growth into
// new areas and their return, finalisers, and the statistics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "py/gc.h"
#include "py/gc_internal.h"
#include "py/kelconfig.h"
#include "py/nlr.h"
#include "py/pystack.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// The collector is conservative: any word on the stack or in a preserved
// register that equals a block's address keeps it alive. So test bodies never
// hold the address of a block that is meant to die; they hold it hidden
// (complemented) and reach the block only through the small noinline helpers
// below, whose registers are restored and whose frames are scrubbed before
// each collection.
__attribute__((noinline)) uintptr_t hide(void *p) {
    return ~(uintptr_t)p;
}
__attribute__((noinline)) void *unhide(uintptr_t h) {
    return (void *)~h;
}

// Allocates a block and returns only its hidden address.
__attribute__((noinline)) uintptr_t alloc_hidden(size_t n, unsigned int flags = 0) {
    return hide(gc_alloc(n, flags));
}

// *slot = the block.
__attribute__((noinline)) void put(void **slot, uintptr_t h) {
    *slot = unhide(h);
}

// Word i of block from = block to (or NULL for h == 0).
__attribute__((noinline)) void link(uintptr_t from, size_t i, uintptr_t to) {
    ((void **)unhide(from))[i] = to == 0 ? NULL : unhide(to);
}

// The hidden value of word i of a block.
__attribute__((noinline)) uintptr_t word_of(uintptr_t h, size_t i) {
    return hide(((void **)unhide(h))[i]);
}

// Inlined, so that the scrub also clears the slots that collect's own frame
// would otherwise leave holding stale words of earlier calls.
__attribute__((always_inline)) inline void collect() {
    test_scrub_stack();
    gc_collect();
}

__attribute__((noinline)) bool alive(uintptr_t h) {
    return gc_nbytes(unhide(h)) != 0;
}

size_t area_count() {
    size_t n = 0;
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        n++;
    }
    return n;
}

class Gc : public VmMemoryTest {};

// ---- Layout and allocation -------------------------------------------------------

TEST_F(Gc, BlockCountsFollowTheRequestSize) {
    struct {
        size_t bytes, blocks;
    } cases[] = {{1, 1}, {15, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {100, 7}};
    for (auto c : cases) {
        void *p = gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr) << c.bytes;
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16) << c.bytes;
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        gc_free(p);
    }
}

TEST_F(Gc, ZeroBytesIsNull) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
}

TEST_F(Gc, MemoryIsZeroFilledEvenAfterReuse) {
    uint8_t *p = (uint8_t *)gc_alloc(64, 0);
    memset(p, 0xFF, 64);
    gc_free(p);
    uint8_t *q = (uint8_t *)gc_alloc(64, 0);
    ASSERT_EQ(p, q);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(q[i], 0) << i;
    }
}

TEST_F(Gc, FreeThenAllocSameSizeReturnsSameAddress) {
    void *a = gc_alloc(40, 0);
    void *b = gc_alloc(40, 0);
    gc_free(a);
    EXPECT_EQ(gc_alloc(40, 0), a);
    (void)b;
}

TEST_F(Gc, FirstFitSkipsHolesThatAreTooSmall) {
    // Placement alone: no collection (the stress build's, on every
    // allocation) may reclaim a or c, which the body does not keep visible.
    gc_set_auto_collect(false);
    void *a = gc_alloc(16, 0);
    void *b = gc_alloc(16, 0);
    void *c = gc_alloc(16, 0);
    gc_free(b); // a one-block hole between a and c
    void *d = gc_alloc(32, 0);
    EXPECT_GT((uintptr_t)d, (uintptr_t)c);
    EXPECT_EQ(gc_alloc(16, 0), b);
    (void)a;
}

TEST_F(Gc, AreaLayoutMatchesTheTableArithmetic) {
    kel_state_mem_area_t *a = &KEL_STATE_MEM(area);
    size_t atb = a->gc_alloc_table_byte_len;
    EXPECT_EQ(atb, ((size_t)(a->gc_pool_end - a->gc_alloc_table_start) - 1) * 8 / 528);
    EXPECT_EQ(a->gc_finaliser_table_start, a->gc_alloc_table_start + atb + 1);
    EXPECT_EQ(a->gc_collect_table_start, a->gc_finaliser_table_start + (4 * atb + 7) / 8);
    EXPECT_EQ(a->gc_pool_end - a->gc_pool_start, (ptrdiff_t)(64 * atb));
    EXPECT_EQ((uintptr_t)a->gc_pool_end % 16, 0u);
    EXPECT_LE(a->gc_collect_table_start + (4 * atb + 7) / 8, a->gc_pool_start);
}

TEST(GcSizing, ComputeHeapSizeHoldsTheBlocksAtAnyAlignment) {
    static uint8_t mem[64 * 1024 + 64];
    for (size_t n : {1u, 3u, 4u, 5u, 17u, 100u, 1000u, 3000u}) {
        size_t size = compute_heap_size(n);
        for (size_t misalign = 0; misalign < 16; misalign += 4) {
            memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
            static uint8_t first[256];
            gc_init(first, first + sizeof(first));
            uint8_t *start = (uint8_t *)(((uintptr_t)mem + 15) & ~(uintptr_t)15) + misalign;
            gc_add(start, start + size);
            kel_state_mem_area_t *added = KEL_STATE_MEM(area).next;
            ASSERT_NE(added, nullptr);
            EXPECT_GE(gc_area_blocks(added), n) << n << " at +" << misalign;
            EXPECT_LE(added->gc_pool_end, start + size);
        }
    }
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
}

TEST_F(Gc, FinaliserAndScanFlagsAreRecordedOnTheHead) {
    void *f = gc_alloc(20, GC_ALLOC_FLAG_HAS_FINALISER);
    void *n = gc_alloc(20, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    kel_state_mem_area_t *a = &KEL_STATE_MEM(area);
    EXPECT_TRUE(gc_bit_get(a->gc_finaliser_table_start, gc_ptr_block(a, f)));
    EXPECT_TRUE(gc_bit_get(a->gc_collect_table_start, gc_ptr_block(a, f)));
    EXPECT_FALSE(gc_bit_get(a->gc_finaliser_table_start, gc_ptr_block(a, n)));
    EXPECT_FALSE(gc_bit_get(a->gc_collect_table_start, gc_ptr_block(a, n)));
}

TEST_F(Gc, LockedHeapRefusesToAllocate) {
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(Gc, HugeRequestsFailCleanly) {
    EXPECT_EQ(gc_alloc(SIZE_MAX, 0), nullptr);
    EXPECT_EQ(gc_alloc(SIZE_MAX - 8, 0), nullptr);
    EXPECT_EQ(gc_alloc((size_t)1 << 31, 0), nullptr);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

// ---- Realloc ------------------------------------------------------------------------

TEST_F(Gc, ReallocGrowsInPlaceWhenFollowedByFreeBlocks) {
    uint8_t *p = (uint8_t *)gc_alloc(16, 0);
    memset(p, 7, 16);
    uint8_t *q = (uint8_t *)gc_realloc(p, 64, false);
    ASSERT_EQ(q, p);
    EXPECT_EQ(gc_nbytes(q), 64u);
    EXPECT_EQ(q[15], 7);
    for (int i = 16; i < 64; i++) {
        ASSERT_EQ(q[i], 0);
    }
}

TEST_F(Gc, ReallocBlockedByALiveNeighbour) {
    uint8_t *p = (uint8_t *)gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    void *neighbour = gc_alloc(16, 0);
    memset(p, 9, 16);
    EXPECT_EQ(gc_realloc(p, 48, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 16u);
    EXPECT_EQ(p[0], 9);
    uint8_t *moved = (uint8_t *)gc_realloc(p, 48, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_EQ(moved[15], 9);
    EXPECT_EQ(gc_nbytes(p), 0u); // the old block is gone
    kel_state_mem_area_t *a = &KEL_STATE_MEM(area);
    EXPECT_FALSE(gc_bit_get(a->gc_collect_table_start, gc_ptr_block(a, moved))) << "flags move too";
    (void)neighbour;
}

TEST_F(Gc, ReallocShrinksInPlaceAndFreesTheSurplus) {
    void *p = gc_alloc(64, 0);
    void *after = gc_alloc(16, 0);
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    // The freed tail is reused.
    void *q = gc_alloc(32, 0);
    EXPECT_EQ((uint8_t *)q, (uint8_t *)p + 32);
    (void)after;
}

TEST_F(Gc, ReallocEdgeCases) {
    void *p = gc_realloc(NULL, 10, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_realloc(p, 16, false), p); // same block count
    EXPECT_EQ(gc_realloc(p, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

// ---- What keeps blocks alive -------------------------------------------------------

TEST_F(Gc, UnreferencedBlocksAreReclaimed) {
    uintptr_t h = alloc_hidden(48);
    ASSERT_TRUE(alive(h));
    collect();
    EXPECT_FALSE(alive(h));
}

// Allocates a block held only in a local of this frame, collects, reports.
__attribute__((noinline)) bool survives_on_stack(uintptr_t *h) {
    void *volatile on_stack = gc_alloc(48, 0);
    *h = hide(on_stack);
    collect();
    return alive(*h);
}

TEST_F(Gc, BlocksReferencedFromTheMachineStackSurvive) {
    uintptr_t h;
    EXPECT_TRUE(survives_on_stack(&h));
    collect();
    EXPECT_FALSE(alive(h));
}

// A pointer held only in a register across the collection.
__attribute__((noinline)) bool survives_in_register() {
    void *p = gc_alloc(32, 0);
    uintptr_t h = hide(p);
    collect();
    // p is used after the call, so the compiler kept it in a preserved
    // register or a stack slot: both are scanned.
    __asm__ volatile("" : : "r"(p));
    return alive(h);
}

TEST_F(Gc, BlocksReferencedFromRegistersSurvive) {
    EXPECT_TRUE(survives_in_register());
}

TEST_F(Gc, BlocksReferencedFromTheStateSurvive) {
    uintptr_t h1 = alloc_hidden(32), h2 = alloc_hidden(32);
    uintptr_t h3 = alloc_hidden(32, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    uintptr_t h4 = alloc_hidden(32);
    put((void **)&KEL_STATE_THREAD(dict_locals), h1);
    put((void **)&KEL_STATE_THREAD(dict_globals), h4);
    put((void **)&KEL_STATE_VM(last_pool), h2);
    put((void **)&KEL_STATE_VM(qstr_last_chunk), h3);
    collect();
    EXPECT_TRUE(alive(h1));
    EXPECT_TRUE(alive(h2));
    EXPECT_TRUE(alive(h3)) << "the root block keeps the fresh qstr chunk";
    EXPECT_TRUE(alive(h4));
    KEL_STATE_THREAD(dict_locals) = NULL;
    KEL_STATE_THREAD(dict_globals) = NULL;
    KEL_STATE_VM(last_pool) = NULL;
    KEL_STATE_VM(qstr_last_chunk) = NULL;
    collect();
    EXPECT_FALSE(alive(h1));
    EXPECT_FALSE(alive(h2));
    EXPECT_FALSE(alive(h3));
    EXPECT_FALSE(alive(h4));
}

TEST_F(Gc, TheMemoryPartOfTheStateIsNotARoot) {
    // The mark stack keeps indices and area pointers, never block addresses;
    // but nothing there may keep a block alive either.
    uintptr_t h = alloc_hidden(16);
    put((void **)&KEL_STATE_MEM(gc_area_stack)[0], h);
    collect();
    EXPECT_FALSE(alive(h));
}

TEST_F(Gc, BlocksReferencedFromThePystackSurvive) {
    void **frame = (void **)kel_pystack_alloc(16);
    uintptr_t h = alloc_hidden(64);
    put(&frame[1], h);
    collect();
    EXPECT_TRUE(alive(h));
    kel_pystack_free_all(); // the slot is above pystack_cur now: not a root
    collect();
    EXPECT_FALSE(alive(h));
}

TEST_F(Gc, OnlyAPointerToTheFirstByteKeepsABlockAlive) {
    gc_set_auto_collect(false); // built unrooted: no collection (nor stress) midway
    uintptr_t interior = alloc_hidden(64);
    uintptr_t tail = alloc_hidden(64);
    uintptr_t head = alloc_hidden(64);
    void **root = (void **)kel_pystack_alloc(16);
    put(&root[0], interior - 4); // 4 bytes into the head block
    put(&root[1], tail - 16);    // start of the first tail block
    put(&root[2], head);
    collect();
    EXPECT_FALSE(alive(interior));
    EXPECT_FALSE(alive(tail));
    EXPECT_TRUE(alive(head));
}

TEST_F(Gc, ChildrenOfScannedBlocksSurviveButUnscannedBlocksHoldNothing) {
    gc_set_auto_collect(false); // built unrooted: no collection (nor stress) midway
    uintptr_t parent = alloc_hidden(32);
    uintptr_t text = alloc_hidden(32, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    uintptr_t child = alloc_hidden(16);
    uintptr_t fake = alloc_hidden(16);
    link(parent, 0, text);
    link(parent, 3, child);
    link(text, 0, fake); // looks like a pointer, but text is never scanned
    void **root = (void **)kel_pystack_alloc(8);
    put(&root[0], parent);
    collect();
    EXPECT_TRUE(alive(child));
    EXPECT_TRUE(alive(text));
    EXPECT_FALSE(alive(fake));
}

// Builds a 200-node chain and a node with 400 children, rooted in root[0..1].
__attribute__((noinline)) void build_deep_and_wide(void **root, std::vector<uintptr_t> *hidden) {
    uintptr_t head = alloc_hidden(16), node = head;
    for (int i = 0; i < 200; i++) {
        uintptr_t next = alloc_hidden(16);
        link(node, 0, next);
        hidden->push_back(next);
        node = next;
    }
    uintptr_t wide = alloc_hidden(16 * 100);
    for (size_t i = 0; i < 400; i++) {
        uintptr_t c = alloc_hidden(16);
        link(wide, i, c);
        hidden->push_back(c);
    }
    put(&root[0], head);
    put(&root[1], wide);
}

TEST_F(Gc, DeepAndWideStructuresOverflowTheMarkStackAndStillSurvive) {
    gc_set_auto_collect(false); // built unrooted: no collection (nor stress) midway
    std::vector<uintptr_t> hidden;
    void **root = (void **)kel_pystack_alloc(16);
    build_deep_and_wide(root, &hidden);
    collect();
    for (size_t i = 0; i < hidden.size(); i++) {
        ASSERT_TRUE(alive(hidden[i])) << i;
    }
    kel_pystack_free_all();
    collect();
    for (size_t i = 0; i < hidden.size(); i++) {
        ASSERT_FALSE(alive(hidden[i])) << i;
    }
}

TEST_F(Gc, CyclesAreReclaimed) {
    gc_set_auto_collect(false); // built unrooted: no collection (nor stress) midway
    uintptr_t a = alloc_hidden(16), b = alloc_hidden(16);
    link(a, 0, b);
    link(b, 0, a);
    collect();
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(b));
}

void *hooked_root;
void root_hook() {
    gc_collect_ptr(hooked_root);
}

TEST_F(Gc, RootHooksAddRootsToEveryCollection) {
    uintptr_t h = alloc_hidden(32);
    put(&hooked_root, h);
    ASSERT_TRUE(gc_register_root_hook(root_hook));
    ASSERT_TRUE(gc_register_root_hook(root_hook)); // once only
    collect();
    EXPECT_TRUE(alive(h));
    collect();
    EXPECT_TRUE(alive(h));
    gc_unregister_root_hook(root_hook);
    collect();
    EXPECT_FALSE(alive(h));
    hooked_root = NULL;
}

TEST_F(Gc, RootHookTableHasALimit) {
    gc_root_hook_t hooks[] = {[] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] {}};
    size_t ok = 0;
    for (auto h : hooks) {
        ok += gc_register_root_hook(h);
    }
    EXPECT_EQ(ok, (size_t)KEL_GC_MAX_ROOT_HOOKS);
    for (auto h : hooks) {
        gc_unregister_root_hook(h);
    }
    EXPECT_TRUE(gc_register_root_hook(root_hook));
    gc_unregister_root_hook(root_hook);
}

// ---- Growth ---------------------------------------------------------------------------

TEST(GcGrowth, AreasGrowOnDemandAndEmptyOnesAreReturned) {
    test_vm_memory_start(2048);
    size_t base_blocks = test_port_heap_stats().outstanding_blocks;
    EXPECT_EQ(area_count(), 1u);
    // Fill well past the first area, holding everything from the pystack.
    void **keep = (void **)kel_pystack_alloc(200 * sizeof(void *));
    for (int i = 0; i < 200; i++) {
        uintptr_t h = alloc_hidden(64);
        ASSERT_NE(h, hide(NULL)) << i;
        put(&keep[i], h);
    }
    size_t areas = area_count();
    EXPECT_GT(areas, 1u);
    EXPECT_EQ(test_port_heap_stats().outstanding_blocks, base_blocks + areas - 1);
    collect();
    EXPECT_EQ(area_count(), areas) << "live objects keep their areas";
    kel_pystack_free_all();
    collect();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(test_port_heap_stats().outstanding_blocks, base_blocks);
    test_vm_memory_end();
}

TEST(GcGrowth, OneLiveBlockAtTheStartOfAnAreaKeepsIt) {
    test_vm_memory_start(1024);
    // Exhaust the first area with garbage, so that the next allocation goes
    // to the first block of a new area.
    gc_set_auto_collect(false);
    uintptr_t last = 0;
    while (area_count() == 1) {
        last = alloc_hidden(16);
        ASSERT_NE(last, hide(NULL));
    }
    EXPECT_EQ(last, hide(KEL_STATE_MEM(area).next->gc_pool_start));
    void **root = (void **)kel_pystack_alloc(8);
    put(&root[0], last);
    gc_set_auto_collect(true);
    collect();
    ASSERT_EQ(area_count(), 2u);
    EXPECT_TRUE(alive(last));
    root[0] = NULL;
    collect();
    EXPECT_EQ(area_count(), 1u);
    test_vm_memory_end();
}

TEST(GcGrowth, EachGrowthAboutDoublesTheHeap) {
    test_vm_memory_start(4096);
    gc_set_auto_collect(false);
    void **root = (void **)kel_pystack_alloc(8);
    void **chain = NULL;
    std::vector<size_t> totals;
    for (int i = 0; i < 2000 && totals.size() < 4; i++) {
        void **n = (void **)gc_alloc(32, 0);
        n[0] = chain;
        chain = n;
        root[0] = chain;
        gc_info_t info;
        gc_info(&info);
        if (totals.empty() || info.total != totals.back()) {
            totals.push_back(info.total);
        }
    }
    ASSERT_GE(totals.size(), 3u);
    for (size_t i = 1; i < totals.size(); i++) {
        EXPECT_GE(totals[i], totals[i - 1] * 19 / 10) << i;
    }
    test_vm_memory_end();
}

TEST(GcGrowth, NoGrowthBeyondWhatThePortHeapOffers) {
    test_vm_memory_start(2048);
    size_t used = test_port_heap_stats().outstanding_bytes;
    test_port_heap_set_cap(used + 3000);
    void **keep = (void **)kel_pystack_alloc(400 * sizeof(void *));
    int n = 0;
    while (n < 400 && (keep[n] = gc_alloc(64, 0)) != NULL) {
        n++;
    }
    EXPECT_LT(n, 400);
    EXPECT_GT(n, 20);
    EXPECT_LE(test_port_heap_stats().outstanding_bytes, used + 3000);
    // A request bigger than anything the port heap could add fails at once.
    EXPECT_EQ(gc_alloc(100000, 0), nullptr);
    test_vm_memory_end();
}

TEST(GcGrowth, WithCollectionDisabledTheHeapGrowsWithoutCollecting) {
    test_vm_memory_start(1024);
    gc_set_auto_collect(false);
    EXPECT_FALSE(gc_get_auto_collect());
    uintptr_t garbage = alloc_hidden(16);
    void *big = gc_alloc(4000, 0);
    EXPECT_NE(big, nullptr);
    EXPECT_GT(area_count(), 1u);
    EXPECT_TRUE(alive(garbage)) << "no collection ran";
    test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes);
    EXPECT_EQ(gc_alloc(100000, 0), nullptr);
    test_vm_memory_end();
}

TEST(GcGrowth, AnAllocationCollectsBeforeGrowing) {
    test_vm_memory_start(2048);
    test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes); // no growth possible
    for (int i = 0; i < 500; i++) {
        ASSERT_NE(alloc_hidden(48), hide(NULL)) << "garbage must be collected, at " << i;
    }
    EXPECT_EQ(area_count(), 1u);
    test_vm_memory_end();
}

// ---- Finalisers ------------------------------------------------------------------------

std::vector<uintptr_t> finalised; // hidden addresses
uintptr_t resurrect_to;
void **resurrect_slot;
void record_finaliser(void *obj) {
    finalised.push_back(hide(obj));
    if (resurrect_slot != NULL && hide(obj) == resurrect_to) {
        *resurrect_slot = obj; // __del__ storing self somewhere reachable
    }
}

const int fake_type = 1;

// An object with a finaliser and its type word set; hidden address.
__attribute__((noinline)) uintptr_t new_finalisable(size_t n = 32) {
    void **o = (void **)gc_alloc(n, GC_ALLOC_FLAG_HAS_FINALISER);
    o[0] = (void *)&fake_type;
    return hide(o);
}

class GcFinaliser : public VmMemoryTest {
  protected:
    void SetUp() override {
        VmMemoryTest::SetUp();
        finalised.clear();
        resurrect_to = 0;
        resurrect_slot = NULL;
        gc_set_finaliser(record_finaliser);
    }
    void TearDown() override {
        VmMemoryTest::TearDown();
        gc_set_finaliser(NULL);
    }
};

TEST_F(GcFinaliser, RunsOnceForAnUnreachableObjectWhichTheNextCollectionFrees) {
    uintptr_t h = new_finalisable();
    collect();
    ASSERT_EQ(finalised.size(), 1u);
    EXPECT_EQ(finalised[0], h);
    collect();
    EXPECT_FALSE(alive(h));
    EXPECT_EQ(finalised.size(), 1u);
}

TEST_F(GcFinaliser, ReachableObjectsAreNotFinalised) {
    void **root = (void **)kel_pystack_alloc(8);
    put(&root[0], new_finalisable());
    collect();
    EXPECT_TRUE(finalised.empty());
}

TEST_F(GcFinaliser, WithoutATypeWordNoFinaliserRuns) {
    uintptr_t h = alloc_hidden(32, GC_ALLOC_FLAG_HAS_FINALISER);
    collect();
    EXPECT_TRUE(finalised.empty());
    EXPECT_FALSE(alive(h));
}

TEST_F(GcFinaliser, ExplicitFreeDoesNotFinalise) {
    gc_free(unhide(new_finalisable()));
    collect();
    EXPECT_TRUE(finalised.empty());
}

TEST_F(GcFinaliser, AFinaliserThatStoresSelfLeavesNoDanglingPointer) {
    gc_set_auto_collect(false); // built unrooted: no collection (nor stress) midway
    void **slot = (void **)kel_pystack_alloc(8);
    slot[0] = NULL;
    // The object references a child; both must stay valid once revived.
    uintptr_t obj = new_finalisable();
    uintptr_t child = alloc_hidden(16);
    link(obj, 1, child);
    resurrect_to = obj;
    resurrect_slot = &slot[0];
    collect();
    ASSERT_EQ(finalised.size(), 1u);
    ASSERT_EQ(hide(slot[0]), obj);
    // The revived object is alive and intact across later collections, and
    // new allocations do not land on it.
    collect();
    collect();
    EXPECT_TRUE(alive(obj));
    EXPECT_TRUE(alive(child));
    EXPECT_EQ(word_of(obj, 1), child);
    for (int i = 0; i < 50; i++) {
        uintptr_t p = alloc_hidden(16);
        ASSERT_NE(p, obj);
        ASSERT_NE(p, child);
    }
    EXPECT_EQ(finalised.size(), 1u) << "a finaliser runs once";
    // Dropped again: now it goes, without a second finaliser call.
    slot[0] = NULL;
    collect();
    EXPECT_FALSE(alive(obj));
    EXPECT_FALSE(alive(child));
    EXPECT_EQ(finalised.size(), 1u);
}

TEST_F(GcFinaliser, WhatAFinaliserCanReachStaysValidUntilItHasRun) {
    gc_set_auto_collect(false); // built unrooted: no collection (nor stress) midway
    // a (finaliser) -> b (finaliser): a runs first and may still use b; b is
    // finalised by a later collection, and both are eventually freed.
    uintptr_t a = new_finalisable(), b = new_finalisable();
    link(a, 1, b);
    collect();
    EXPECT_EQ(finalised.size(), 1u);
    EXPECT_TRUE(alive(b));
    collect();
    collect();
    EXPECT_EQ(finalised.size(), 2u);
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(b));
}

void raising_finaliser(void *obj) {
    finalised.push_back(hide(obj));
    nlr_jump(obj);
}

TEST_F(GcFinaliser, AFinaliserThatRaisesDoesNotStopTheCollection) {
    gc_set_finaliser(raising_finaliser);
    uintptr_t h1 = new_finalisable();
    uintptr_t h2 = new_finalisable();
    uintptr_t plain = alloc_hidden(16);
    collect();
    EXPECT_EQ(finalised.size(), 2u);
    EXPECT_FALSE(alive(plain));
    EXPECT_FALSE(gc_is_locked());
    EXPECT_EQ(KEL_STATE_THREAD(nlr_top), nullptr);
    collect();
    EXPECT_FALSE(alive(h1));
    EXPECT_FALSE(alive(h2));
}

void allocating_finaliser(void *obj) {
    finalised.push_back(hide(obj));
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr) << "finalisers run with the heap locked";
    gc_collect(); // a nested request is ignored, not fatal
}

TEST_F(GcFinaliser, FinalisersCannotAllocateOrCollect) {
    gc_set_finaliser(allocating_finaliser);
    new_finalisable();
    collect();
    EXPECT_EQ(finalised.size(), 1u);
    EXPECT_FALSE(gc_is_locked());
}

TEST(GcTeardown, DeinitRunsEveryFinaliserAndReturnsEveryArea) {
    test_vm_memory_start(1024);
    finalised.clear();
    gc_set_finaliser(record_finaliser);
    size_t base = test_port_heap_stats().outstanding_blocks;
    void **keep = (void **)kel_pystack_alloc(100 * sizeof(void *));
    for (int i = 0; i < 100; i++) {
        void **o = (void **)gc_alloc(32, GC_ALLOC_FLAG_HAS_FINALISER);
        o[0] = (void *)&fake_type;
        keep[i] = o;
    }
    EXPECT_GT(test_port_heap_stats().outstanding_blocks, base);
    gc_deinit();
    EXPECT_EQ(finalised.size(), 100u);
    EXPECT_EQ(test_port_heap_stats().outstanding_blocks, base);
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_FALSE(gc_ptr_on_heap(keep[0]));
    gc_set_finaliser(NULL);
    test_vm_memory_end();
}

TEST(GcTeardown, AllocatingWithoutAHeapIsASafeModeReset) {
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_DEATH(gc_alloc(16, 0), "GC_ALLOC_OUTSIDE_VM");
}

TEST_F(Gc, FreeingSomethingThatIsNotAHeadIsFatal) {
    uint8_t *p = (uint8_t *)gc_alloc(64, 0);
    static int not_heap;
    EXPECT_DEATH(gc_free(p + 16), "");
    EXPECT_DEATH(gc_free(p + 4), "");
    EXPECT_DEATH(gc_free(&not_heap), "");
    EXPECT_DEATH(gc_realloc(p + 16, 100, true), "");
}

TEST_F(Gc, StressBuildsCollectOnEveryAllocation) {
    if (!KEL_GC_STRESS) {
        GTEST_SKIP() << "only with TARVIK_GC_STRESS";
    }
    uintptr_t h = alloc_hidden(16);
    test_scrub_stack();
    // The unrooted first block is collected by the second allocation, which
    // then gets the same place.
    EXPECT_EQ(alloc_hidden(16), h);
}

// ---- Statistics --------------------------------------------------------------------------

TEST_F(Gc, InfoAgreesWithTheHeap) {
    gc_set_auto_collect(false); // built unrooted: no collection (nor stress) midway
    gc_info_t info;
    gc_info(&info);
    size_t pool = (size_t)(KEL_STATE_MEM(area).gc_pool_end - KEL_STATE_MEM(area).gc_pool_start);
    EXPECT_EQ(info.total, pool);
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.free, pool);
    EXPECT_EQ(info.max_free, pool / 16);
    void *a = gc_alloc(16, 0);
    void *b = gc_alloc(32, 0);
    void *c = gc_alloc(100, 0); // 7 blocks
    void *d = gc_alloc(16, 0);
    gc_free(b);
    gc_info(&info);
    EXPECT_EQ(info.used, (1 + 7 + 1) * 16u);
    EXPECT_EQ(info.free + info.used, info.total);
    EXPECT_EQ(info.num_1block, 2u);
    EXPECT_EQ(info.num_2block, 0u);
    EXPECT_EQ(info.max_block, 7u);
    EXPECT_EQ(info.max_free, pool / 16 - 11); // the run after d
    EXPECT_EQ(gc_mem_alloc(), info.used);
    EXPECT_EQ(gc_mem_free(), info.free + info.max_new_split);
    EXPECT_EQ(info.max_new_split, gc_get_max_new_split());
    (void)a, (void)c, (void)d;
}

TEST_F(Gc, MemFreeCountsTheRoomThePortHeapCanStillAdd) {
    test_port_heap_set_max_split(12345);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(gc_mem_free(), info.free + 12345);
    EXPECT_NE(gc_mem_free() + gc_mem_alloc(), info.total);
}

TEST_F(Gc, PtrOnHeap) {
    void *p = gc_alloc(16, 0);
    int local;
    EXPECT_TRUE(gc_ptr_on_heap(p));
    EXPECT_TRUE(gc_ptr_on_heap((uint8_t *)p + 3));
    EXPECT_FALSE(gc_ptr_on_heap(&local));
    EXPECT_FALSE(gc_ptr_on_heap(NULL));
}

} // namespace
