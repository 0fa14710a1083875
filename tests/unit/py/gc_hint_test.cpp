// The allocator's search hints. They only make the search start later; they
// must never change what it finds. So after any sequence of allocations,
// frees, reallocations, growth and collections, over several areas:
// - no block below an area's one-block hint is free;
// - every area before the search-start area is full;
// - no free run of a class's shortest length starts below that class's hint;
// - no free run is longer than an area's longest-run bound;
// - no block above an area's last used block is in use;
// and every allocation returns the first fit a plain search from the first
// block of the first area would find.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "py/gc.h"
#include "py/gc_internal.h"
#include "py/pystack.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// The shortest run of each run-length class: 2, 3, 5, 9, ... 129.
size_t class_min_run(size_t c) {
    return c == 0 ? 2 : ((size_t)1 << c) + 1;
}

// First fit of n blocks by a plain walk: the address, or NULL.
void *plain_first_fit(size_t n) {
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        size_t run = 0;
        for (size_t b = 0; b < gc_area_blocks(a); b++) {
            run = gc_atb_get(a, b) == GC_AT_FREE ? run + 1 : 0;
            if (run == n) {
                return gc_block_ptr(a, b + 1 - n);
            }
        }
    }
    return NULL;
}

// Every hint invariant of the file comment; the first one broken, or "".
std::string broken_hint(void) {
    bool before_start = true;
    size_t k = 0;
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next, k++) {
        if (a == KEL_STATE_MEM(gc_last_free_area)) {
            before_start = false;
        }
        size_t n = gc_area_blocks(a);
        for (size_t b = 0; b < n; b++) {
            bool free = gc_atb_get(a, b) == GC_AT_FREE;
            if (free && before_start) {
                return "area " + std::to_string(k) +
                       " is before the search start but has a free block";
            }
            if (free && b < a->gc_last_free_atb_index * GC_BLOCKS_PER_ATB) {
                return "area " + std::to_string(k) + ": block " + std::to_string(b) +
                       " is free below the hint";
            }
            if (!free && b > a->gc_last_used_block) {
                return "area " + std::to_string(k) + ": block " + std::to_string(b) +
                       " is used above the last used";
            }
        }
        size_t longest = 0, run = 0;
        for (size_t b = 0; b < n; b++) {
            run = gc_atb_get(a, b) == GC_AT_FREE ? run + 1 : 0;
            longest = run > longest ? run : longest;
        }
        if (k < KEL_GC_HINT_AREAS && KEL_STATE_MEM(gc_run_bound)[k] < longest) {
            return "area " + std::to_string(k) + ": a free run of " + std::to_string(longest) +
                   " is longer than the bound " + std::to_string(KEL_STATE_MEM(gc_run_bound)[k]);
        }
        for (size_t c = 0; c < KEL_GC_RUN_CLASSES && k < KEL_GC_HINT_AREAS; c++) {
            size_t run = 0, min = class_min_run(c);
            for (size_t b = 0; b < n; b++) {
                run = gc_atb_get(a, b) == GC_AT_FREE ? run + 1 : 0;
                if (run == min && b + 1 - min < KEL_STATE_MEM(gc_run_hint)[k][c]) {
                    return "area " + std::to_string(k) + ": a run of " + std::to_string(min) +
                           " starts at " + std::to_string(b + 1 - min) + ", below its class hint " +
                           std::to_string(KEL_STATE_MEM(gc_run_hint)[k][c]);
                }
            }
        }
    }
    return "";
}

size_t area_count(void) {
    size_t n = 0;
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        n++;
    }
    return n;
}

// A small deterministic generator, so that a failure repeats.
struct Rng {
    uint32_t s;
    uint32_t next(uint32_t bound) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % bound;
    }
};

// Request sizes in bytes, mostly small, some spanning many ATB bytes.
size_t random_size(Rng &r) {
    switch (r.next(8)) {
    case 0:
    case 1:
    case 2:
        return 1 + r.next(16);
    case 3:
        return 17 + r.next(48);
    case 4:
    case 5:
        return 65 + r.next(200);
    case 6:
        return 265 + r.next(1000);
    default:
        return 1300 + r.next(3000);
    }
}

class GcHints : public ::testing::Test {
  protected:
    void SetUp() override { test_vm_memory_start(2048); }
    void TearDown() override { test_vm_memory_end(); }
};

// What a run of the mixed workload reached.
struct WorkStats {
    size_t max_areas, collections, moved;
};

// The mixed workload: a root table on the Python stack holds what is live;
// some blocks are freed explicitly, some dropped for the collector. Every
// allocation is checked against the plain first fit, every step against the
// hint invariants.
void random_work(uint32_t seed, int steps, WorkStats *stats) {
    const size_t slots = 160;
    void **live = (void **)kel_pystack_alloc(slots * sizeof(void *));
    memset(live, 0, slots * sizeof(void *));
    gc_set_auto_collect(false); // collections only where the test says
    Rng r{seed};
    *stats = WorkStats{1, 0, 0};
    for (int step = 0; step < steps; step++) {
        size_t i = r.next(slots);
        uint32_t op = r.next(100);
        if (op < 50 && live[i] == NULL) {
            size_t bytes = random_size(r);
            void *expected = plain_first_fit((bytes + 15) / 16);
            void *p = gc_alloc(bytes, r.next(2) ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0);
            ASSERT_NE(p, nullptr) << "step " << step;
            if (expected != NULL) {
                ASSERT_EQ(p, expected) << "step " << step << ", " << bytes << " bytes";
            }
            live[i] = p;
        } else if (op < 75 && live[i] != NULL) {
            gc_free(live[i]);
            live[i] = NULL;
        } else if (op < 90 && live[i] != NULL) {
            size_t bytes = random_size(r);
            void *p = gc_realloc(live[i], bytes, r.next(2) != 0);
            if (p != NULL) {
                stats->moved += p != live[i];
                live[i] = p;
            }
        } else if (op < 97 && live[i] != NULL) {
            live[i] = NULL; // garbage for the next collection
        } else if (op >= 99) {
            test_scrub_stack();
            gc_collect();
            stats->collections++;
        }
        std::string why = broken_hint();
        ASSERT_EQ(why, "") << "after step " << step << " (op " << op << ")";
        if (area_count() > stats->max_areas) {
            stats->max_areas = area_count();
        }
    }
    for (size_t i = 0; i < slots; i++) {
        if (live[i] != NULL) {
            EXPECT_NE(gc_nbytes(live[i]), 0u) << "a rooted block survives every collection";
        }
    }
}

TEST_F(GcHints, RandomWorkOverSeveralAreasKeepsEveryHintAndFindsThePlainFirstFit) {
    WorkStats stats;
    random_work(12345, 6000, &stats);
    // The workload did reach what it is meant to test.
    EXPECT_GE(stats.max_areas, 3u);
    EXPECT_GE(stats.collections, 20u);
    EXPECT_GT(stats.moved, 0u);
}

// Small areas, so that the chain grows past the areas that keep class hints
// and bounds: those further on are searched from their one-block hint.
TEST_F(GcHints, RandomWorkOverManySmallAreas) {
    test_port_heap_set_max_split(6000);
    WorkStats stats;
    random_work(777, 4000, &stats);
    test_port_heap_set_max_split(0);
    EXPECT_GT(stats.max_areas, (size_t)KEL_GC_HINT_AREAS + 2);
}

// A free next to a hole too short for a request makes a run long enough,
// starting before the freed block: the class hint must go back for it.
TEST_F(GcHints, AFreeThatLengthensAShortHoleIsFound) {
    gc_set_auto_collect(false);
    void *b[8];
    for (void *&p : b) {
        p = gc_alloc(16, 0);
    }
    gc_free(b[2]);
    gc_free(b[3]); // a hole of two blocks
    void *three = gc_alloc(48, 0);
    EXPECT_GT((uintptr_t)three, (uintptr_t)b[7]) << "the hole is too short";
    gc_free(b[4]); // now three long, starting two blocks before the freed one
    EXPECT_EQ(gc_alloc(48, 0), b[2]);
    EXPECT_EQ(broken_hint(), "");
}

// The same through a shrinking reallocation, which frees its surplus tail
// in front of a hole.
TEST_F(GcHints, AShrinkThatLengthensAHoleIsFound) {
    gc_set_auto_collect(false);
    void *a = gc_alloc(16, 0);
    uint8_t *big = (uint8_t *)gc_alloc(64, 0); // four blocks
    void *hole = gc_alloc(32, 0);
    void *after = gc_alloc(16, 0);
    gc_free(hole);
    void *far = gc_alloc(48, 0); // three blocks do not fit the hole of two
    EXPECT_GT((uintptr_t)far, (uintptr_t)after);
    ASSERT_EQ(gc_realloc(big, 16, false), big); // three blocks freed before the hole
    EXPECT_EQ(broken_hint(), "");
    EXPECT_EQ(gc_alloc(48, 0), big + 16);
    (void)a;
}

// After a sweep the hints start again from the first free block, in every
// area: blocks freed by the collector are found, in the first area first.
TEST_F(GcHints, TheSweepResetsTheHintsOfEveryArea) {
    void **root = (void **)kel_pystack_alloc(4 * sizeof(void *));
    gc_set_auto_collect(false);
    // Fill the first area and part of a second with garbage, keeping one
    // block at the start of the first area alive.
    root[0] = gc_alloc(16, 0);
    while (area_count() < 2) {
        ASSERT_NE(gc_alloc(100, 0), nullptr);
    }
    ASSERT_NE(gc_alloc(16, 0), nullptr);
    test_scrub_stack();
    gc_collect();
    EXPECT_EQ(broken_hint(), "");
    EXPECT_EQ(KEL_STATE_MEM(gc_last_free_area), &KEL_STATE_MEM(area));
    void *expected = plain_first_fit(3);
    EXPECT_EQ(gc_alloc(48, 0), expected);
    EXPECT_EQ(broken_hint(), "");
}

// A free in an earlier area sends the search back to the first area, even
// after one-block allocations have moved it on.
TEST_F(GcHints, AFreeInAnEarlierAreaIsFoundAgain) {
    gc_set_auto_collect(false);
    void **root = (void **)kel_pystack_alloc(512 * sizeof(void *));
    size_t n = 0;
    while (area_count() < 3 && n < 512) {
        root[n++] = gc_alloc(16, 0);
    }
    ASSERT_EQ(area_count(), 3u);
    EXPECT_NE(KEL_STATE_MEM(gc_last_free_area), &KEL_STATE_MEM(area));
    gc_free(root[5]);
    EXPECT_EQ(broken_hint(), "");
    EXPECT_EQ(gc_alloc(16, 0), root[5]);
    gc_free(root[6]);
    gc_free(root[7]);
    EXPECT_EQ(gc_alloc(32, 0), root[6]);
    EXPECT_EQ(broken_hint(), "");
}

} // namespace
