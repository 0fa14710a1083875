// The interpreter tests' harness: compile-and-run of a source string with
// test builtins (installed through the builtins override dict) and printed
// output captured into a string.
//
// The test builtins:
//   print(*args)        str of each argument, space-separated, then a newline
//   tname(x)            the name of x's type
//   Ctx(name[, swallow]) a context manager: __enter__ prints "enter NAME" and
//                       returns NAME; __exit__ prints "exit NAME TYPE" (TYPE
//                       the exception's type name, or None) and returns swallow
//   count(n)            an iterator of 0 .. n-1 whose __next__ then raises
//                       StopIteration (as a Python-level __next__ does)
//   interrupt()         schedules a keyboard interrupt, as ctrl-C does
//   next, list, len     as the builtins (they come with the builtins module)
//   append(list, v)     list.append (list methods come with the list type)
//   __build_class__, isinstance, object, super, staticmethod, classmethod,
//   property and the exception types the programs use
//
// Included by one test program each (the definitions are its own).
#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "py/argcheck.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

std::string g_out;

void out_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}
const kel_print_t g_print = {&g_out, out_strn};

// ---- Test builtins ------------------------------------------------------------

kel_obj_t test_print(size_t n_args, const kel_obj_t *args) {
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            g_out += " ";
        }
        kel_obj_print_helper(&g_print, args[i], PRINT_STR);
    }
    g_out += "\n";
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR(test_print_obj, 0, test_print);

kel_obj_t test_tname(kel_obj_t x) {
    return KEL_OBJ_NEW_QSTR(kel_obj_get_type_qstr(x));
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_tname_obj, test_tname);

kel_obj_t test_next(kel_obj_t it) {
    kel_obj_t v = kel_iternext_allow_raise(it);
    if (v == KEL_OBJ_STOP_ITERATION) {
        kel_raise_StopIteration(KEL_STATE_THREAD(stop_iteration_arg));
    }
    return v;
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_next_obj, test_next);

kel_obj_t test_list(kel_obj_t iterable) {
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    kel_obj_t it = kel_getiter(iterable, nullptr);
    for (kel_obj_t v; (v = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION;) {
        kel_obj_list_append(list, v);
    }
    return list;
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_list_obj, test_list);

kel_obj_t test_append(kel_obj_t list, kel_obj_t v) {
    kel_obj_list_append(list, v);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(test_append_obj, test_append);

kel_obj_t test_len(kel_obj_t x) {
    return kel_obj_len(x);
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_len_obj, test_len);

kel_obj_t test_interrupt(void) {
    kel_sched_keyboard_interrupt();
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_0(test_interrupt_obj, test_interrupt);

// Ctx: a native context manager that reports its protocol calls.
struct ctx_obj_t {
    kel_obj_base_t base;
    kel_obj_t name;
    bool swallow;
};
extern const kel_obj_type_t ctx_type;

kel_obj_t ctx_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 2, false));
    ctx_obj_t *o = (ctx_obj_t *)kel_obj_malloc_helper(sizeof(ctx_obj_t), type);
    o->name = args[0];
    o->swallow = n_args > 1 && kel_obj_is_true(args[1]);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t ctx_enter(kel_obj_t self_in) {
    ctx_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    g_out += "enter ";
    kel_obj_print_helper(&g_print, self->name, PRINT_STR);
    g_out += "\n";
    return self->name;
}
KEL_DEFINE_CONST_FUN_OBJ_1(ctx_enter_obj, ctx_enter);

kel_obj_t ctx_exit(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    ctx_obj_t *self = KEL_OBJ_TO_PTR(args[0]);
    g_out += "exit ";
    kel_obj_print_helper(&g_print, self->name, PRINT_STR);
    g_out += " ";
    g_out += args[2] == kel_const_none ? "None" : qstr_str(kel_obj_get_type_qstr(args[2]));
    g_out += "\n";
    return KEL_OBJ_NEW_BOOL(self->swallow);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ctx_exit_obj, 4, 4, ctx_exit);

const kel_map_elem_t ctx_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&ctx_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&ctx_exit_obj)},
};
KEL_DEFINE_CONST_DICT(ctx_locals_dict, ctx_locals_table);
KEL_DEFINE_CONST_OBJ_TYPE(ctx_type, KEL_QSTR_Ctx, KEL_TYPE_FLAG_NONE, make_new, ctx_make_new,
                          locals_dict, &ctx_locals_dict);

// count(n): raises StopIteration at the end instead of returning the marker.
struct count_obj_t {
    kel_obj_base_t base;
    kel_int_t cur;
    kel_int_t stop;
};
extern const kel_obj_type_t count_type;

kel_obj_t count_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 1, false));
    count_obj_t *o = (count_obj_t *)kel_obj_malloc_helper(sizeof(count_obj_t), type);
    o->stop = kel_obj_get_int(args[0]);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t count_iternext(kel_obj_t self_in) {
    count_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->cur >= self->stop) {
        kel_raise_StopIteration(KEL_OBJ_NULL);
    }
    return KEL_OBJ_NEW_SMALL_INT(self->cur++);
}
KEL_DEFINE_CONST_OBJ_TYPE(count_type, KEL_QSTR_count, KEL_TYPE_FLAG_ITER_NEXT, make_new, count_make_new,
                          iter, count_iternext);

struct builtin_t {
    qstr name;
    kel_obj_t value;
};

const builtin_t kBuiltins[] = {
    {KEL_QSTR_print, KEL_OBJ_FROM_PTR(&test_print_obj)},
    {KEL_QSTR_tname, KEL_OBJ_FROM_PTR(&test_tname_obj)},
    {KEL_QSTR_interrupt, KEL_OBJ_FROM_PTR(&test_interrupt_obj)},
    {KEL_QSTR_next, KEL_OBJ_FROM_PTR(&test_next_obj)},
    {KEL_QSTR_list, KEL_OBJ_FROM_PTR(&test_list_obj)},
    {KEL_QSTR_len, KEL_OBJ_FROM_PTR(&test_len_obj)},
    {KEL_QSTR_append, KEL_OBJ_FROM_PTR(&test_append_obj)},
    {KEL_QSTR_Ctx, KEL_OBJ_FROM_PTR(&ctx_type)},
    {KEL_QSTR_count, KEL_OBJ_FROM_PTR(&count_type)},
    {KEL_QSTR___build_class__, KEL_OBJ_FROM_PTR(&kel_builtin___build_class___obj)},
    {KEL_QSTR_isinstance, KEL_OBJ_FROM_PTR(&kel_builtin_isinstance_obj)},
    {KEL_QSTR_object, KEL_OBJ_FROM_PTR(&kel_type_object)},
    {KEL_QSTR_super, KEL_OBJ_FROM_PTR(&kel_type_super)},
    {KEL_QSTR_staticmethod, KEL_OBJ_FROM_PTR(&kel_type_staticmethod)},
    {KEL_QSTR_classmethod, KEL_OBJ_FROM_PTR(&kel_type_classmethod)},
    {KEL_QSTR_property, KEL_OBJ_FROM_PTR(&kel_type_property)},
    {KEL_QSTR_BaseException, KEL_OBJ_FROM_PTR(&kel_type_BaseException)},
    {KEL_QSTR_Exception, KEL_OBJ_FROM_PTR(&kel_type_Exception)},
    {KEL_QSTR_ValueError, KEL_OBJ_FROM_PTR(&kel_type_ValueError)},
    {KEL_QSTR_TypeError, KEL_OBJ_FROM_PTR(&kel_type_TypeError)},
    {KEL_QSTR_KeyError, KEL_OBJ_FROM_PTR(&kel_type_KeyError)},
    {KEL_QSTR_IndexError, KEL_OBJ_FROM_PTR(&kel_type_IndexError)},
    {KEL_QSTR_NameError, KEL_OBJ_FROM_PTR(&kel_type_NameError)},
    {KEL_QSTR_RuntimeError, KEL_OBJ_FROM_PTR(&kel_type_RuntimeError)},
    {KEL_QSTR_StopIteration, KEL_OBJ_FROM_PTR(&kel_type_StopIteration)},
    {KEL_QSTR_GeneratorExit, KEL_OBJ_FROM_PTR(&kel_type_GeneratorExit)},
    {KEL_QSTR_ZeroDivisionError, KEL_OBJ_FROM_PTR(&kel_type_ZeroDivisionError)},
    {KEL_QSTR_KeyboardInterrupt, KEL_OBJ_FROM_PTR(&kel_type_KeyboardInterrupt)},
    {KEL_QSTR_AttributeError, KEL_OBJ_FROM_PTR(&kel_type_AttributeError)},
};

// ---- The harness ----------------------------------------------------------------

class VmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_vm_memory_start(512 * 1024, 32 * 1024);
        kel_init();
        kel_obj_t d = kel_obj_new_dict(KEL_ARRAY_SIZE(kBuiltins));
        for (const builtin_t &b : kBuiltins) {
            kel_obj_dict_store(d, KEL_OBJ_NEW_QSTR(b.name), b.value);
        }
        KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(d);
        g_out.clear();
    }
    void TearDown() override { test_vm_memory_end(); }

    // Compiles and runs src as a module; returns what it printed, followed by
    // "!TYPE: message" when an exception escaped.
    std::string run(const std::string &src) {
        g_out.clear();
        size_t pystack_before = kel_pystack_usage();
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            qstr file = qstr_from_str("test.py");
            kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            kel_obj_t fun = kel_compile(&tree, file, false);
            kel_call_function_0(fun);
            nlr_pop();
        } else {
            last_exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
            g_out += "!";
            kel_obj_print_helper(&g_print, last_exc, PRINT_EXC);
            g_out += "\n";
        }
        EXPECT_EQ(kel_pystack_usage(), pystack_before) << "Python stack not released";
        return g_out;
    }

    kel_obj_t last_exc = KEL_OBJ_NULL;
};

struct Case {
    const char *name;
    const char *src;
    const char *out;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class VmCases : public VmTest, public ::testing::WithParamInterface<Case> {};

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

TEST_P(VmCases, Output) {
    const Case &c = GetParam();
    EXPECT_EQ(run(c.src), c.out) << c.src;
}

} // namespace
