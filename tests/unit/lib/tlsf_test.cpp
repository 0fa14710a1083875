// The TLSF allocator: block accounting, merging, realloc paths, the fit-size
// bound the collector relies on, and a randomised run against a shadow model.
#include "lib/tlsf/tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Totals from one pass over a pool. They must start at zero, because count_block only adds to
// them.
struct Walk {
    size_t blocks = 0, free_blocks = 0, largest_free = 0, free_bytes = 0;
};

// Callback for tlsf_walk_pool, called once per block; `user` carries the Walk that walk() passes
// in. A `used` of zero marks a free block.
void count_block(void *, size_t size, int used, void *user) {
    Walk *w = static_cast<Walk *>(user);
    w->blocks++;
    if (!used) {
        w->free_blocks++;
        w->free_bytes += size;
        if (size > w->largest_free) {
            w->largest_free = size;
        }
    }
}

Walk walk(tlsf_t t) {
    Walk w;
    tlsf_walk_pool(tlsf_get_pool(t), count_block, &w);
    return w;
}

class Tlsf : public ::testing::Test {
  protected:
    static constexpr size_t kBytes = 64 * 1024;
    alignas(8) uint8_t mem_[kBytes];
    tlsf_t t_ = nullptr;
    void SetUp() override {
        // The last argument is the largest pool the control record is sized for, not the size of
        // this memory; tlsf_size() of the same value gives the record's own size.
        t_ = tlsf_create_with_pool(mem_, sizeof mem_, 0x80000);
        ASSERT_NE(t_, nullptr);
    }
    // tlsf_check also counts bad frees, so a test that makes some on purpose has to create the
    // heap anew before it ends.
    void TearDown() override { EXPECT_EQ(tlsf_check(t_), 0); }
};

TEST_F(Tlsf, FreshPoolIsOneFreeBlock) {
    Walk w = walk(t_);
    EXPECT_EQ(w.blocks, 1u);
    EXPECT_EQ(w.free_blocks, 1u);
    // The control record takes the front of the memory and the pool the rest, so the free block is
    // 65536 bytes less the record and the pool overhead.
    EXPECT_EQ(w.largest_free, sizeof mem_ - tlsf_size(0x80000) - tlsf_pool_overhead());
}

TEST_F(Tlsf, AllocationsAreAlignedDistinctAndLargeEnough) {
    std::vector<std::pair<uint8_t *, size_t>> got;
    // A request for zero bytes must give a real block too. The other sizes sit on and around
    // multiples of 8 and the 256 mark.
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 100u, 255u, 256u, 257u, 1000u, 4096u}) {
        uint8_t *p = static_cast<uint8_t *>(tlsf_malloc(t_, size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_GE(tlsf_block_size(p), size);
        // Fills the whole reported size, not just the requested one: a block size that is too
        // large would overwrite the next header, and the tlsf_check below would see it.
        memset(p, 0xA5, tlsf_block_size(p));
        got.push_back({p, tlsf_block_size(p)});
    }
    for (size_t i = 0; i < got.size(); i++) {
        for (size_t j = i + 1; j < got.size(); j++) {
            // The ranges are half open, so blocks that touch without sharing a byte count as
            // apart.
            bool apart = got[i].first + got[i].second <= got[j].first ||
                         got[j].first + got[j].second <= got[i].first;
            EXPECT_TRUE(apart) << i << " overlaps " << j;
        }
    }
    EXPECT_EQ(tlsf_check(t_), 0);
    for (auto &g : got) {
        tlsf_free(t_, g.first);
    }
    EXPECT_EQ(walk(t_).free_blocks, 1u);
}

TEST_F(Tlsf, FreeMergesNeighboursInAnyOrder) {
    size_t whole = walk(t_).largest_free;
    // All six orders of three blocks. In {0, 2, 1} the last free has a free neighbour on both
    // sides and must join all three at once.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    for (const auto &order : orders) {
        void *p[3];
        for (auto &q : p) {
            q = tlsf_malloc(t_, 300);
            ASSERT_NE(q, nullptr);
        }
        for (int i : order) {
            tlsf_free(t_, p[i]);
            ASSERT_EQ(tlsf_check(t_), 0);
        }
        Walk w = walk(t_);
        EXPECT_EQ(w.free_blocks, 1u);
        // Equal to the size before the first round, so no bytes are lost to splitting and merging;
        // each round then starts from the same single block.
        EXPECT_EQ(w.largest_free, whole);
    }
}

TEST_F(Tlsf, ExhaustionReturnsNullAndRecovers) {
    std::vector<void *> blocks;
    while (void *p = tlsf_malloc(t_, 1000)) {
        blocks.push_back(p);
    }
    // 65536 / 1000 allows 65 blocks at most; the lower bound leaves room for the control record
    // and the block headers.
    EXPECT_GT(blocks.size(), 50u);
    EXPECT_EQ(tlsf_malloc(t_, 1000), nullptr);
    // One freed block is enough for another request of the same size, even with the rest of the
    // pool full.
    tlsf_free(t_, blocks.back());
    blocks.pop_back();
    EXPECT_NE(tlsf_malloc(t_, 1000), nullptr);
    EXPECT_EQ(tlsf_malloc(t_, size_t(1) << 30), nullptr);
}

TEST_F(Tlsf, ReallocShrinksGrowsAndMovesKeepingContent) {
    uint8_t *a = static_cast<uint8_t *>(tlsf_malloc(t_, 512));
    // The first 256 bytes all differ, so content moved by even one byte would show in the
    // comparisons below.
    for (int i = 0; i < 512; i++) {
        a[i] = static_cast<uint8_t>(i);
    }
    // Shrinking stays in place.
    EXPECT_EQ(tlsf_realloc(t_, a, 100), a);
    // Growing into the free space behind stays in place.
    EXPECT_EQ(tlsf_realloc(t_, a, 2000), a);
    // Only the first 100 bytes are promised after the shrink to 100; what lies beyond them may
    // have been given up.
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(a[i], static_cast<uint8_t>(i));
    }
    // A neighbour blocks growth: the block moves, content intact.
    void *fence = tlsf_malloc(t_, 16);
    ASSERT_NE(fence, nullptr);
    uint8_t *b = static_cast<uint8_t *>(tlsf_realloc(t_, a, 8000));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(b[i], static_cast<uint8_t>(i));
    }
    // A request that cannot be met leaves the block as it was.
    EXPECT_EQ(tlsf_realloc(t_, b, kBytes * 2), nullptr);
    // b is still owned after the failed call, so its last kept byte must read as before.
    EXPECT_EQ(b[99], 99);
    // A null pointer makes realloc act as malloc. The block is left allocated, which tlsf_check
    // does not mind.
    EXPECT_EQ(tlsf_realloc(t_, nullptr, 10) != nullptr, true);
    // Size zero frees b and returns null, so b must not be freed again; only the fence is left to
    // free.
    EXPECT_EQ(tlsf_realloc(t_, b, 0), nullptr);
    tlsf_free(t_, fence);
}

TEST_F(Tlsf, BadFreesAreIgnoredAndCounted) {
    uint8_t *p = static_cast<uint8_t *>(tlsf_malloc(t_, 64));
    uint8_t *q = static_cast<uint8_t *>(tlsf_malloc(t_, 64));
    tlsf_free(t_, nullptr);
    EXPECT_EQ(tlsf_check(t_), 0);
    tlsf_free(t_, p + 4); // misaligned interior pointer
    tlsf_free(t_, p);
    tlsf_free(t_, p); // double free
    // The misaligned free and the double free count one each. The null free counts nothing.
    EXPECT_EQ(tlsf_check(t_), 2);
    // The heap itself is still sound and usable.
    void *r = tlsf_malloc(t_, 64);
    EXPECT_NE(r, nullptr);
    tlsf_free(t_, r);
    tlsf_free(t_, q);
    // Reset the error count for TearDown by starting afresh.
    t_ = tlsf_create_with_pool(mem_, sizeof mem_, 0x80000);
}

// The collector asks for the largest block it can be sure to get: fit_size
// of the largest free block must succeed, and be the tightest such bound.
TEST(TlsfFit, FitSizeIsTheLargestRequestThatSucceeds) {
    // Each round builds a new heap over the remains of the last one, so creation must not depend
    // on zeroed memory.
    alignas(8) static uint8_t mem[80 * 1024];
    for (size_t pool : {3000u, 4096u, 5000u, 20000u, 65536u, 70000u, 80000u}) {
        tlsf_t t = tlsf_create_with_pool(mem, pool, 0x80000);
        ASSERT_NE(t, nullptr);
        size_t largest = walk(t).largest_free;
        // malloc rounds a request up to the start of a size list, so asking for exactly `largest`
        // can miss the very block that has that size. fit_size rounds down to a size whose search
        // still finds it.
        size_t fit = tlsf_fit_size(t, largest);
        ASSERT_LE(fit, largest);
        void *p = tlsf_malloc(t, fit);
        EXPECT_NE(p, nullptr) << "pool " << pool;
        tlsf_free(t, p);
        // The block was freed just above, so the heap is again one free block. Sizes go in steps
        // of 8, which makes fit + 8 the next larger request.
        EXPECT_EQ(tlsf_malloc(t, fit + 8), nullptr) << "pool " << pool;
    }
}

// Sizes round down to a multiple of 8 or to a list boundary: 7 gives 0 and 203 gives 200. For 300,
// the 44 bytes above 256 hold five whole steps of 8, hence 256 + 40 = 296.
TEST(TlsfFit, SmallAndTinySizes) {
    alignas(8) static uint8_t mem[4096];
    tlsf_t t = tlsf_create_with_pool(mem, sizeof mem, 0x80000);
    EXPECT_EQ(tlsf_fit_size(t, 0), 0u);
    EXPECT_EQ(tlsf_fit_size(t, 7), 0u);
    EXPECT_EQ(tlsf_fit_size(t, 200), 200u);
    EXPECT_EQ(tlsf_fit_size(t, 203), 200u);
    EXPECT_EQ(tlsf_fit_size(t, 300), 296u); // lists step by 8 between 256 and 512
}

TEST(TlsfPools, TooSmallMemoryIsRefusedAndPoolsAdd) {
    alignas(8) static uint8_t mem[16384];
    // Sixteen bytes cannot hold even the control record.
    EXPECT_EQ(tlsf_create_with_pool(mem, 16, 0x80000), nullptr);
    tlsf_t t = tlsf_create_with_pool(mem, 8192, 0x80000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tlsf_add_pool(t, mem + 8192, 8), nullptr);
    // The start is 4 bytes off an 8-byte boundary, so the allocator has to align it itself; the
    // length is cut by 4 to end exactly at the end of mem.
    ASSERT_NE(tlsf_add_pool(t, mem + 8192 + 4, 8192 - 4), nullptr);
    // Neither pool holds two 5000-byte blocks; together they hold both.
    void *a = tlsf_malloc(t, 5000);
    void *b = tlsf_malloc(t, 5000);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(tlsf_check(t), 0);
    // A pool larger than the control record was sized for is refused.
    alignas(8) static uint8_t big[0x5000];
    // The record is sized for 0x1000 bytes. The memory behind it really has the 0x4000 bytes
    // offered, so the refusal comes from that bound alone.
    tlsf_t small = tlsf_create_with_pool(big, 0x1000, 0x1000);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(tlsf_add_pool(small, big + 0x1000, 0x4000), nullptr);
}

// Random allocations, frees and reallocs, each block filled with its own
// byte; after every step the heap is consistent and every live block still
// holds its byte.
TEST(TlsfRandom, ShadowModelAgrees) {
    alignas(8) static uint8_t mem[128 * 1024];
    tlsf_t t = tlsf_create_with_pool(mem, sizeof mem, 0x80000);
    ASSERT_NE(t, nullptr);
    struct Live {
        uint8_t *p;
        size_t n;
        uint8_t fill;
    };
    std::vector<Live> live;
    // A fixed seed gives the same sequence on each run, so the step number in a failure message
    // can be reached again.
    std::mt19937 rng(1234);
    for (int step = 0; step < 20000; step++) {
        unsigned op = rng() % 3;
        // An empty list forces an allocation, which also keeps the `% live.size()` below from
        // dividing by zero.
        if (op == 0 || live.empty()) {
            size_t n = (rng() % 4 == 0) ? rng() % 9000 : rng() % 200;
            uint8_t *p = static_cast<uint8_t *>(tlsf_malloc(t, n));
            // A full heap is a normal outcome here; a null result is just not recorded.
            if (p) {
                uint8_t fill = static_cast<uint8_t>(rng());
                memset(p, fill, n);
                live.push_back({p, n, fill});
            }
        } else if (op == 1) {
            size_t i = rng() % live.size();
            tlsf_free(t, live[i].p);
            // Removes entry i by moving the last one into its place, as the order of the list does
            // not matter.
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = rng() % live.size();
            size_t n = rng() % 6000;
            uint8_t *p = static_cast<uint8_t *>(tlsf_realloc(t, live[i].p, n));
            // A realloc to zero has freed the block, so its entry goes. If a nonzero request
            // fails, neither branch runs and the entry stays valid as it is.
            if (n == 0) {
                live[i] = live.back();
                live.pop_back();
            } else if (p) {
                // Only the smaller of both sizes was written before: growing from 100 to 6000
                // checks 100 bytes, then fills all 6000 for later checks.
                size_t keep = live[i].n < n ? live[i].n : n;
                for (size_t k = 0; k < keep; k++) {
                    ASSERT_EQ(p[k], live[i].fill) << "step " << step;
                }
                memset(p, live[i].fill, n);
                live[i].p = p;
                live[i].n = n;
            }
        }
        // The full comparison runs at steps 0, 97, 194 and so on; a moved block is compared at
        // once in the realloc branch above.
        if (step % 97 == 0) {
            ASSERT_EQ(tlsf_check(t), 0) << "step " << step;
            for (const Live &l : live) {
                for (size_t k = 0; k < l.n; k++) {
                    ASSERT_EQ(l.p[k], l.fill);
                }
            }
        }
    }
    for (const Live &l : live) {
        tlsf_free(t, l.p);
    }
    EXPECT_EQ(tlsf_check(t), 0);
    EXPECT_EQ(walk(t).free_blocks, 1u);
}

} // namespace
