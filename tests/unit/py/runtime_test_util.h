// Helpers shared by the runtime and exception tests: a fresh interpreter
// per test, running code under a handler, and printing objects to strings.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/nlr.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "tests/unit/py/support/heap_fixture.h"

// A heap, a Python stack and a started interpreter.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_vm_memory_start(heap_bytes(), 8192);
        kel_init();
    }
    void TearDown() override { test_vm_memory_end(); }
    virtual size_t heap_bytes() const { return 64 * 1024; }
};

// A print sink into a host string: printing then needs no interpreter heap,
// so tests can print while that heap is full.
inline void string_sink(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// o printed with kind, as a std::string.
inline std::string repr_of(kel_obj_t o, kel_print_kind_t kind = PRINT_REPR) {
    std::string s;
    kel_print_t print = {&s, string_sink};
    kel_obj_print_helper(&print, o, kind);
    return s;
}

inline std::string str_of(kel_obj_t o) {
    return repr_of(o, PRINT_STR);
}

// The exception f raised (KEL_OBJ_NULL when it returned normally).
template <typename F> kel_obj_t raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return KEL_OBJ_NULL;
    }
    return KEL_OBJ_FROM_PTR(nlr.ret_val);
}

inline const kel_obj_type_t *type_of(kel_obj_t exc) {
    return exc == KEL_OBJ_NULL ? nullptr : kel_obj_get_type(exc);
}

// "Type: message" as a traceback's last line shows it.
inline std::string exc_line(kel_obj_t exc) {
    return exc == KEL_OBJ_NULL ? std::string("(no exception)") : repr_of(exc, PRINT_EXC);
}
