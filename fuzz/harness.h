// What the fuzz targets share: a fresh interpreter for every input, and the
// rule that decides what is a finding.
//
// A target turns the input into a call (json.loads(data), a compile, ...)
// and names the exception types the input may legitimately raise: bad data
// is reported as an error, never a crash, a hang or a wrong kind of error.
// Any other exception, a sanitizer report, a fault or a time-out is a
// finding; the harness aborts on the first two, libFuzzer catches the rest.
//
// The same targets build two ways (fuzz/CMakeLists.txt): with the libFuzzer
// engine for fuzzing runs, and in every ordinary build with a replay driver
// that ctest runs over the seed corpus and the regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"

// The heap every input gets: what the board gives a program.
#define FUZZ_HEAP_BYTES (256 * 1024)
#define FUZZ_PYSTACK_BYTES (16 * 1024)

typedef void (*fuzz_body_t)(const uint8_t *data, size_t size);

// Starts an interpreter, runs body(data, size) under an exception handler
// and tears the interpreter down. An exception that is not an instance of
// one of `allowed` (a NULL-terminated list; MemoryError is always allowed)
// is printed with its traceback and aborts the process.
void fuzz_run(const uint8_t *data, size_t size, fuzz_body_t body, const kel_obj_type_t *const *allowed);

// module.name(*args).
kel_obj_t fuzz_call(const kel_obj_module_t *module, qstr name, size_t n_args, const kel_obj_t *args);

// Aborts with a message (a finding that is not an exception: a wrong result).
[[noreturn]] void fuzz_fail(const char *what);
