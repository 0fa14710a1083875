// The library tests' interpreter: a fresh heap and interpreter per test, the
// real built-ins (print writes to the console double, whose output a test
// captures), the library modules in the module table, and a virtual board
// clock (board_double.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/obj.h"

// Binds name in __main__ to obj.
void library_harness_set_global(const char *name, kel_obj_t obj);

// A fresh board clock, heap and interpreter.
// stack_limit: bytes of machine stack the interpreter may use (0: most of
// the thread's stack).
void library_harness_start(size_t heap_bytes = 2 * 1024 * 1024, size_t stack_limit = 0);
void library_harness_end(void);

// Runs src as a module in __main__; returns what it printed, followed by
// "!TYPE: message\n" when an exception ended it.
std::string library_harness_run(const std::string &src);

// Binds name in __main__ to a bytes object holding data (for corpus data too
// large to write as a literal).
void library_harness_set_bytes(const char *name, const std::string &data);
