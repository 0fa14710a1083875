// Small helpers every core file uses: byte and code-point types, array
// counting, branch hints, and the message-text type that every raise helper
// takes. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/kelconfig.h"
#include "supervisor/shared/translate.h"

typedef uint8_t byte;
typedef uint32_t unichar;

#define KEL_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define KEL_LIKELY(x) __builtin_expect(!!(x), 1)
#define KEL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define KEL_NORETURN [[noreturn]]
#define KEL_UNUSED(x) ((void)(x))

// Round n up to a multiple of the power of two a.
#define KEL_ALIGN_UP(n, a) (((n) + ((a)-1)) & ~((size_t)(a)-1))

#define KEL_MIN(a, b) ((a) < (b) ? (a) : (b))
#define KEL_MAX(a, b) ((a) > (b) ? (a) : (b))

// An internal-consistency check: on failure the firmware stops with a
// diagnostic. Only reachable through a bug or a corrupted id, never through
// Python code.
KEL_NORETURN void kel_assert_fail(const char *expr, const char *file, int line);
#define kel_assert(e) ((e) ? (void)0 : kel_assert_fail(#e, __FILE__, __LINE__))
