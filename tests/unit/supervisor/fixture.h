// A fresh virtual board with the port started, for the supervisor's tests.
// Everything runs in virtual time: waits take no real time.
#pragma once

#include <gtest/gtest.h>

#include <vboard/control.h>

#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/vm_hooks.h"

class Board : public ::testing::Test {
  protected:
    void SetUp() override {
        vboard_test_reset();
        supervisor_vm_detach();
        port_init();
        // Leave no queued callback or reload state from an earlier test.
        background_callback_run_all();
        autoreload_resume(0xFFFFFFFFu);
        autoreload_disable();
        autoreload_reset();
    }
};

// A stand-in interpreter: a pending-exception word and a heap range.
struct FakeVm {
    static inline volatile int pending = 0; // 0 none, 1 keyboard, 2 reload
    alignas(16) static inline char heap[256];
    static bool exception_pending() { return pending != 0; }
    static void schedule_reload() { pending = 2; }
    static bool ptr_on_heap(const void *p) {
        const char *c = static_cast<const char *>(p);
        return c >= heap && c < heap + sizeof heap;
    }
    static inline void **roots[8];
    static inline size_t root_count = 0;
    static void collect_roots(void **ptrs, size_t len) {
        for (size_t i = 0; i < len && root_count < 8; i++) {
            roots[root_count++] = &ptrs[i];
        }
    }
    static inline void *freed_on_heap = nullptr;
    static void heap_free(void *p) { freed_on_heap = p; }
    static const supervisor_vm_hooks_t *hooks() {
        static const supervisor_vm_hooks_t h = {exception_pending, schedule_reload, ptr_on_heap,
                                                collect_roots, heap_free};
        return &h;
    }
};
