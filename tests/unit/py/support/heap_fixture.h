// A fresh interpreter memory for tests, made the way the supervisor makes it
// for each run: a heap and a Python stack from the port heap, the machine
// stack's top and limit recorded. Tests that allocate call
// test_vm_memory_start() first and test_vm_memory_end() last (or use the
// gtest fixture below).
#pragma once

#include <cstddef>

#include <gtest/gtest.h>

// Sets up a heap of heap_bytes and a Python stack of pystack_bytes, with the
// machine-stack top at the real top of this thread's stack and a limit of
// stack_limit bytes (0: the thread's stack size minus 64 KiB).
void test_vm_memory_start(size_t heap_bytes = 64 * 1024, size_t pystack_bytes = 4096,
                          size_t stack_limit = 0);
// Tears the heap down (finalisers run) and returns both regions.
void test_vm_memory_end(void);

// Zeroes a stretch of stack below the caller. The collector is conservative:
// a stale copy of a block's address left in a dead frame keeps the block
// alive, so tests that check reclamation scrub before collecting.
void test_scrub_stack(void);

class VmMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override { test_vm_memory_start(); }
    void TearDown() override { test_vm_memory_end(); }
};
