// The port heap: its region and log line, the TLSF pool, and the RTOS heap
// behind it.
#include "fixture.h"

#include <board/memory_map.h>
#include <zephyr/kernel.h>

#include "supervisor/port_heap.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class PortHeap : public Board {
  protected:
    void SetUp() override {
        Board::SetUp();
        port_heap_init();
    }
    static bool in_region(const void *p) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= BOARD_STATIC_END && a < BOARD_SRAM_END;
    }
    static bool in_rtos_heap(const void *p) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= BOARD_RTOS_HEAP_START && a < BOARD_RTOS_HEAP_START + BOARD_RTOS_HEAP_SIZE;
    }
};

TEST_F(PortHeap, InitLogsTheRegion) {
    char log[256];
    size_t n = vboard_rtos_log_read(log, sizeof log);
    char want[96];
    snprintf(want, sizeof want, "Init heap at 0x%08x - 0x%08x with size %u\n", BOARD_STATIC_END,
             BOARD_SRAM_END, BOARD_SRAM_END - BOARD_STATIC_END);
    EXPECT_EQ(std::string(log, n), want);
    // The board's own layout (sanitizer builds move the addresses, not the size).
    if (BOARD_SANITIZER_STACK_EXTRA == 0) {
        EXPECT_STREQ(want, "Init heap at 0x2003c400 - 0x20080000 with size 277504\n");
    }
}

TEST_F(PortHeap, BlocksComeFromTheRegion) {
    void *a = port_malloc(1000, false);
    void *b = port_malloc(100, true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(in_region(a));
    EXPECT_TRUE(in_region(b));
    EXPECT_GE(port_heap_used(), 1100u);
    memset(a, 0x5A, 1000);
    void *c = port_realloc(a, 5000, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(c)[999], 0x5A);
    port_free(c);
    port_free(b);
    EXPECT_EQ(port_heap_used(), 0u);
    port_free(nullptr); // does nothing
    EXPECT_EQ(port_heap_used(), 0u);
    void *smallest = port_realloc(nullptr, 0, false); // like port_malloc(0)
    EXPECT_NE(smallest, nullptr);
    EXPECT_EQ(port_realloc(smallest, 0, false), nullptr); // frees it
    EXPECT_EQ(port_heap_used(), 0u);
}

TEST_F(PortHeap, TheRtosHeapTakesOverWhenThePoolIsFullAndGetsItsBlocksBack) {
    std::vector<void *> pool_blocks;
    for (;;) {
        void *p = port_malloc(8192, false);
        ASSERT_NE(p, nullptr);
        if (!in_region(p)) {
            // The pool is full: this one is the RTOS heap's.
            EXPECT_TRUE(in_rtos_heap(p));
            size_t used = port_heap_used();
            port_free(p); // returned to the RTOS heap, not the pool
            EXPECT_EQ(port_heap_used(), used);
            void *again = k_malloc(8192);
            EXPECT_EQ(again, p); // the RTOS heap has it back
            k_free(again);
            break;
        }
        pool_blocks.push_back(p);
    }
    EXPECT_GT(pool_blocks.size(), 30u);
    // Growing a pool block when the pool is full moves it to the RTOS heap.
    void *big = port_realloc(pool_blocks.back(), 20000, false);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(in_rtos_heap(big));
    pool_blocks.pop_back();
    port_free(big);
    // With both full, NULL.
    std::vector<void *> rtos_blocks;
    while (void *p = port_malloc(8192, false)) {
        rtos_blocks.push_back(p);
    }
    EXPECT_EQ(port_malloc(8192, false), nullptr);
    for (void *p : rtos_blocks) {
        port_free(p);
    }
    for (void *p : pool_blocks) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_used(), 0u);
}

TEST_F(PortHeap, LargestFreeSizeCanBeAllocated) {
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, 270000u);
    EXPECT_LT(largest, 277504u);
    void *p = port_malloc(largest, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(in_region(p));
    port_free(p);
    void *q = port_malloc(100000, false);
    size_t after = port_heap_get_largest_free_size();
    EXPECT_LT(after, largest - 90000);
    void *r = port_malloc(after, false);
    EXPECT_TRUE(in_region(r));
    port_free(r);
    port_free(q);
}

TEST_F(PortHeap, FreeingAnObjectWordGoesWhereTheObjectLives) {
    void *block = port_malloc(64, false);
    size_t used = port_heap_used();
    tarvik_free_obj(reinterpret_cast<void *>(0x1E)); // an immediate: ignored
    tarvik_free_obj(nullptr);
    EXPECT_EQ(port_heap_used(), used);
    supervisor_vm_attach(FakeVm::hooks());
    FakeVm::freed_on_heap = nullptr;
    tarvik_free_obj(FakeVm::heap + 16); // on the heap: freed there
    EXPECT_EQ(FakeVm::freed_on_heap, FakeVm::heap + 16);
    tarvik_free_obj(block); // the port heap's
    EXPECT_EQ(FakeVm::freed_on_heap, FakeVm::heap + 16);
    EXPECT_LT(port_heap_used(), used);
    supervisor_vm_detach();
}

} // namespace
