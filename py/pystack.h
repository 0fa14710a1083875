// The Python stack: a bump allocator for interpreter frames in a region the
// supervisor hands over with each fresh interpreter. Allocation and release
// are strictly last-in, first-out; a non-local exit rewinds the pointer to its
// value at the handler's push, so frames need no release on the error path.
// The used part [start, cur) is a collection root.
#pragma once

#include <cstddef>

// Every allocation is rounded up to this, keeping frames word- and float-aligned.
#define KEL_PYSTACK_ALIGN (8)

// Makes [start, end) the Python stack, empty.
void kel_pystack_init(void *start, void *end);
// n_bytes (rounded up to 8) of uninitialised stack memory; raises
// RuntimeError("pystack exhausted") and allocates nothing when it won't fit.
void *kel_pystack_alloc(size_t n_bytes);
// Frees ptr and everything allocated after it.
void kel_pystack_free(void *ptr);
// Frees everything.
void kel_pystack_free_all(void);
// Bytes in use.
size_t kel_pystack_usage(void);
// Total size of the region in bytes.
size_t kel_pystack_limit(void);
