// Test double of the supervisor's port heap: malloc underneath, with a cap on
// the bytes outstanding (so tests can make growth fail) and call counters.
// port_heap_get_largest_free_size() reports what is left under the cap.
#pragma once

#include <cstddef>

struct test_port_heap_stats_t {
    size_t mallocs;            // successful port_malloc/port_realloc-as-malloc calls
    size_t failed_mallocs;     // calls refused by the cap
    size_t frees;              // port_free calls with a non-NULL pointer
    size_t outstanding_blocks; // blocks not yet freed
    size_t outstanding_bytes;
};

// Frees nothing; forgets the counters and sets the cap (0: no cap).
void test_port_heap_reset(size_t cap_bytes);
void test_port_heap_set_cap(size_t cap_bytes);
// A ceiling on what port_heap_get_largest_free_size() reports (0: none).
void test_port_heap_set_max_split(size_t bytes);
test_port_heap_stats_t test_port_heap_stats(void);
// True when ptr is a live block handed out by the double.
bool test_port_heap_owns(const void *ptr);
