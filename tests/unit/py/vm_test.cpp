// The interpreter end to end: source is compiled and run, and what it
// printed (through a test `print`) is compared with what CPython 3.11 prints
// for the same program (where this system behaves the same; the few
// deliberate differences say so next to the case).
//
// The test builtins, installed through the builtins override dict:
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
//   the exception types the programs use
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

// ---- Control flow ---------------------------------------------------------------

const Case kControlFlow[] = {
    {"while_break_continue_else",
     "i = 0\n"
     "while i < 10:\n"
     "    i += 1\n"
     "    if i == 2:\n"
     "        continue\n"
     "    if i == 5:\n"
     "        break\n"
     "    print(i)\n"
     "else:\n"
     "    print('no')\n"
     "while i < 7:\n"
     "    i += 1\n"
     "else:\n"
     "    print('else', i)\n",
     "1\n3\n4\nelse 7\n"},
    {"for_list_break_else",
     "for x in [1, 2, 3]:\n"
     "    if x == 2:\n"
     "        continue\n"
     "    print(x)\n"
     "else:\n"
     "    print('done')\n"
     "for x in [1, 2, 3]:\n"
     "    if x == 2:\n"
     "        break\n"
     "else:\n"
     "    print('not here')\n"
     "print(x)\n",
     "1\n3\ndone\n2\n"},
    {"for_empty_list",
     "for x in []:\n"
     "    print(x)\n"
     "print('after')\n",
     "after\n"},
    {"nested_loops",
     "for a in [1, 2]:\n"
     "    for b in [10, 20, 30]:\n"
     "        if b == 30:\n"
     "            break\n"
     "        print(a, b)\n",
     "1 10\n1 20\n2 10\n2 20\n"},
    {"stop_iteration_from_next_ends_loop",
     "for x in count(3):\n"
     "    print(x)\n"
     "print('end')\n",
     "0\n1\n2\nend\n"},
    {"and_or",
     "print(1 and 2, 0 and 2, 1 or 2, 0 or 2, not 0)\n",
     "2 0 1 2 True\n"},
};
INSTANTIATE_TEST_SUITE_P(ControlFlow, VmCases, ::testing::ValuesIn(kControlFlow), CaseName);

const Case kUnwinding[] = {
    {"try_except_else_finally",
     "def f(x):\n"
     "    try:\n"
     "        if x:\n"
     "            raise ValueError('bad')\n"
     "        print('body')\n"
     "    except ValueError as e:\n"
     "        print('except', e)\n"
     "    else:\n"
     "        print('else')\n"
     "    finally:\n"
     "        print('finally')\n"
     "f(0)\n"
     "f(1)\n",
     "body\n"
     "else\n"
     "finally\n"
     "except bad\n"
     "finally\n"},
    {"except_tuple_and_order",
     "for exc in [KeyError, IndexError, ZeroDivisionError]:\n"
     "    try:\n"
     "        raise exc()\n"
     "    except (KeyError, IndexError) as e:\n"
     "        print('lookup', tname(e))\n"
     "    except Exception as e:\n"
     "        print('other', tname(e))\n",
     "lookup KeyError\n"
     "lookup IndexError\n"
     "other ZeroDivisionError\n"},
    {"return_in_try_runs_finally",
     "def f():\n"
     "    try:\n"
     "        return 1\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "fin\n"
     "1\n"},
    {"return_in_finally_replaces",
     "def f():\n"
     "    try:\n"
     "        return 1\n"
     "    finally:\n"
     "        return 2\n"
     "print(f())\n"
     "def g():\n"
     "    try:\n"
     "        raise ValueError\n"
     "    finally:\n"
     "        return 3\n"
     "print(g())\n",
     "2\n"
     "3\n"},
    {"nested_finally_return",
     "def f():\n"
     "    try:\n"
     "        try:\n"
     "            return 'a'\n"
     "        finally:\n"
     "            print('inner')\n"
     "    finally:\n"
     "        print('outer')\n"
     "print(f())\n",
     "inner\n"
     "outer\n"
     "a\n"},
    {"break_continue_through_finally",
     "for i in [1, 2, 3, 4]:\n"
     "    try:\n"
     "        if i == 2:\n"
     "            continue\n"
     "        if i == 4:\n"
     "            break\n"
     "        print('body', i)\n"
     "    finally:\n"
     "        print('fin', i)\n"
     "print('end')\n",
     "body 1\n"
     "fin 1\n"
     "fin 2\n"
     "body 3\n"
     "fin 3\n"
     "fin 4\n"
     "end\n"},
    {"break_in_finally_cancels_exception",
     "for i in [1, 2]:\n"
     "    try:\n"
     "        raise ValueError\n"
     "    finally:\n"
     "        print('fin', i)\n"
     "        break\n"
     "print('swallowed')\n",
     "fin 1\n"
     "swallowed\n"},
    {"continue_in_finally_cancels_return",
     "def f():\n"
     "    for i in [1, 2]:\n"
     "        try:\n"
     "            return i\n"
     "        finally:\n"
     "            print('fin', i)\n"
     "            if i == 1:\n"
     "                continue\n"
     "    return 'loop done'\n"
     "print(f())\n",
     "fin 1\n"
     "fin 2\n"
     "2\n"},
    {"return_in_for_inside_try_finally",
     "def f():\n"
     "    try:\n"
     "        for x in [5, 6]:\n"
     "            for y in [7]:\n"
     "                return x + y\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "fin\n"
     "12\n"},
    {"return_from_except",
     "def f():\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError:\n"
     "        return 'from except'\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "fin\n"
     "from except\n"},
    {"break_from_except_in_loop",
     "def f():\n"
     "    for i in [1, 2, 3]:\n"
     "        try:\n"
     "            raise ValueError(i)\n"
     "        except ValueError as e:\n"
     "            if i == 2:\n"
     "                break\n"
     "            print('caught', e)\n"
     "    return i\n"
     "print(f())\n",
     "caught 1\n"
     "2\n"},
    {"exception_in_except_propagates",
     "def f():\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        raise ValueError('v')\n"
     "try:\n"
     "    f()\n"
     "except ValueError as e:\n"
     "    print(tname(e), tname(e.__context__))\n",
     "ValueError KeyError\n"},
    {"reraise_bare",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        print('handling')\n"
     "        raise\n"
     "except KeyError as e:\n"
     "    print('outer', tname(e))\n",
     "handling\n"
     "outer KeyError\n"},
    {"bare_raise_without_active",
     "try:\n"
     "    raise\n"
     "except RuntimeError as e:\n"
     "    print(tname(e))\n",
     "RuntimeError\n"},
    {"raise_non_exception",
     "try:\n"
     "    raise 5\n"
     "except TypeError as e:\n"
     "    print(tname(e))\n",
     "TypeError\n"},
    {"raise_class_instantiates",
     "try:\n"
     "    raise ValueError\n"
     "except ValueError as e:\n"
     "    print(tname(e), e.args)\n",
     "ValueError ()\n"},
    {"unmatched_except_reraises",
     "def f():\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except ValueError:\n"
     "        print('no')\n"
     "try:\n"
     "    f()\n"
     "except KeyError:\n"
     "    print('outer caught')\n",
     "outer caught\n"},
    {"finally_runs_on_exception",
     "def f():\n"
     "    try:\n"
     "        1 // 0\n"
     "    finally:\n"
     "        print('fin')\n"
     "try:\n"
     "    f()\n"
     "except ZeroDivisionError:\n"
     "    print('caught')\n",
     "fin\n"
     "caught\n"},
    {"deep_nesting",
     "def f(n):\n"
     "    try:\n"
     "        if n == 0:\n"
     "            raise ValueError(n)\n"
     "        return f(n - 1)\n"
     "    finally:\n"
     "        print('fin', n)\n"
     "try:\n"
     "    f(3)\n"
     "except ValueError:\n"
     "    print('done')\n",
     "fin 0\n"
     "fin 1\n"
     "fin 2\n"
     "fin 3\n"
     "done\n"},
    {"unbound_local",
     "def f():\n"
     "    print(x)\n"
     "    x = 1\n"
     "try:\n"
     "    f()\n"
     "except NameError:\n"
     "    print('NameError')\n"
     "def g():\n"
     "    y = 1\n"
     "    del y\n"
     "    del y\n"
     "try:\n"
     "    g()\n"
     "except NameError:\n"
     "    print('NameError')\n"
     "def h():\n"
     "    def inner():\n"
     "        return z\n"
     "    r = inner()\n"
     "    z = 1\n"
     "try:\n"
     "    h()\n"
     "except NameError:\n"
     "    print('NameError')\n",
     "NameError\n"
     "NameError\n"
     "NameError\n"},
    {"handler_stays_usable_in_loop",
     "n = 0\n"
     "for i in [1, 2, 3, 4, 5]:\n"
     "    try:\n"
     "        if i % 2:\n"
     "            raise ValueError\n"
     "        n += 10\n"
     "    except ValueError:\n"
     "        n += 1\n"
     "print(n)\n",
     "23\n"},
    {"raise_in_finally_during_return",
     "def f():\n"
     "    try:\n"
     "        return 1\n"
     "    finally:\n"
     "        raise ValueError\n"
     "try:\n"
     "    f()\n"
     "except ValueError as e:\n"
     "    print(tname(e), e.__context__)\n",
     "ValueError None\n"},
    {"recursion_limit",
     "def r(n):\n"
     "    return r(n + 1)\n"
     "try:\n"
     "    r(0)\n"
     "except RuntimeError:\n"
     "    print('deep')\n"
     "print(r.__name__)\n",
     "deep\n"
     "r\n"},
    {"while_else_with_try",
     "i = 0\n"
     "while i < 3:\n"
     "    try:\n"
     "        i += 1\n"
     "        if i == 2:\n"
     "            continue\n"
     "    finally:\n"
     "        print('fin', i)\n"
     "else:\n"
     "    print('else')\n",
     "fin 1\n"
     "fin 2\n"
     "fin 3\n"
     "else\n"},
};
INSTANTIATE_TEST_SUITE_P(Unwinding, VmCases, ::testing::ValuesIn(kUnwinding), CaseName);

const Case kWith[] = {
    {"with_normal",
     "with Ctx('a') as v:\n"
     "    print('body', v)\n"
     "print('after')\n",
     "enter a\n"
     "body a\n"
     "exit a None\n"
     "after\n"},
    {"with_exception_not_swallowed",
     "try:\n"
     "    with Ctx('a'):\n"
     "        raise ValueError\n"
     "except ValueError:\n"
     "    print('propagated')\n",
     "enter a\n"
     "exit a ValueError\n"
     "propagated\n"},
    {"with_exception_swallowed",
     "with Ctx('a', True):\n"
     "    raise ValueError\n"
     "print('swallowed')\n",
     "enter a\n"
     "exit a ValueError\n"
     "swallowed\n"},
    {"with_return",
     "def f():\n"
     "    with Ctx('a'):\n"
     "        return 'ret'\n"
     "print(f())\n",
     "enter a\n"
     "exit a None\n"
     "ret\n"},
    {"with_break_in_for",
     "for x in [1, 2, 3]:\n"
     "    with Ctx(x):\n"
     "        if x == 2:\n"
     "            break\n"
     "print('after', x)\n",
     "enter 1\n"
     "exit 1 None\n"
     "enter 2\n"
     "exit 2 None\n"
     "after 2\n"},
    {"with_continue",
     "for x in [1, 2]:\n"
     "    with Ctx(x):\n"
     "        continue\n"
     "    print('no')\n"
     "print('end')\n",
     "enter 1\n"
     "exit 1 None\n"
     "enter 2\n"
     "exit 2 None\n"
     "end\n"},
    {"nested_with",
     "with Ctx('a'), Ctx('b'):\n"
     "    print('body')\n",
     "enter a\n"
     "enter b\n"
     "body\n"
     "exit b None\n"
     "exit a None\n"},
    {"with_inside_finally_return",
     "def f():\n"
     "    try:\n"
     "        with Ctx('a'):\n"
     "            return 1\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "enter a\n"
     "exit a None\n"
     "fin\n"
     "1\n"},
    {"with_exit_sees_exception_type",
     "try:\n"
     "    with Ctx('a'):\n"
     "        with Ctx('b', True):\n"
     "            raise KeyError\n"
     "        raise IndexError\n"
     "except IndexError:\n"
     "    print('index')\n",
     "enter a\n"
     "enter b\n"
     "exit b KeyError\n"
     "exit a IndexError\n"
     "index\n"},
};
INSTANTIATE_TEST_SUITE_P(With, VmCases, ::testing::ValuesIn(kWith), CaseName);

const Case kGenerators[] = {
    {"simple_generator",
     "def gen(n):\n"
     "    for i in [1, 2, 3]:\n"
     "        if i > n:\n"
     "            return\n"
     "        yield i\n"
     "print([x for x in gen(2)])\n"
     "g = gen(5)\n"
     "print(next(g), next(g), next(g))\n"
     "try:\n"
     "    next(g)\n"
     "except StopIteration:\n"
     "    print('stop')\n",
     "[1, 2]\n"
     "1 2 3\n"
     "stop\n"},
    {"send",
     "def acc():\n"
     "    total = 0\n"
     "    while True:\n"
     "        x = yield total\n"
     "        if x is None:\n"
     "            break\n"
     "        total += x\n"
     "    return total\n"
     "g = acc()\n"
     "print(g.send(None))\n"
     "print(g.send(5))\n"
     "print(g.send(7))\n"
     "try:\n"
     "    g.send(None)\n"
     "except StopIteration as e:\n"
     "    print('returned', e.value)\n",
     "0\n"
     "5\n"
     "12\n"
     "returned 12\n"},
    {"send_non_none_to_new",
     "def g():\n"
     "    yield 1\n"
     "try:\n"
     "    g().send(1)\n"
     "except TypeError:\n"
     "    print('TypeError')\n",
     "TypeError\n"},
    {"throw_caught_inside",
     "def g():\n"
     "    while True:\n"
     "        try:\n"
     "            yield 1\n"
     "        except ValueError as e:\n"
     "            print('got', e)\n"
     "            yield 'recovered'\n"
     "it = g()\n"
     "print(next(it))\n"
     "print(it.throw(ValueError('x')))\n"
     "print(next(it))\n",
     "1\n"
     "got x\n"
     "recovered\n"
     "1\n"},
    {"throw_uncaught",
     "def g():\n"
     "    yield 1\n"
     "    print('never')\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    it.throw(KeyError)\n"
     "except KeyError:\n"
     "    print('propagated')\n"
     "print(list(it))\n",
     "propagated\n"
     "[]\n"},
    {"throw_type_and_value",
     "def g():\n"
     "    try:\n"
     "        yield\n"
     "    except ValueError as e:\n"
     "        print('caught', e)\n"
     "        yield 2\n"
     "it = g()\n"
     "next(it)\n"
     "print(it.throw(ValueError, ValueError('v')))\n",
     "caught v\n"
     "2\n"},
    {"close_runs_finally",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "        yield 2\n"
     "    finally:\n"
     "        print('cleanup')\n"
     "it = g()\n"
     "print(next(it))\n"
     "print(it.close())\n"
     "print(it.close())\n"
     "print(list(it))\n",
     "1\n"
     "cleanup\n"
     "None\n"
     "None\n"
     "[]\n"},
    {"close_unstarted_and_finished",
     "def g():\n"
     "    yield 1\n"
     "a = g()\n"
     "print(a.close())\n"
     "b = g()\n"
     "print(list(b), b.close())\n",
     "None\n"
     "[1] None\n"},
    {"close_ignored",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "    finally:\n"
     "        yield 2\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    it.close()\n"
     "except RuntimeError:\n"
     "    print('RuntimeError')\n",
     "RuntimeError\n"},
    {"close_catches_generatorexit",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "    except GeneratorExit:\n"
     "        print('exiting')\n"
     "        raise\n"
     "it = g()\n"
     "next(it)\n"
     "print(it.close())\n",
     "exiting\n"
     "None\n"},
    {"yield_from",
     "def inner():\n"
     "    x = yield 'i1'\n"
     "    print('inner got', x)\n"
     "    yield 'i2'\n"
     "    return 'inner-ret'\n"
     "def outer():\n"
     "    r = yield from inner()\n"
     "    print('r =', r)\n"
     "    yield 'o1'\n"
     "g = outer()\n"
     "print(next(g))\n"
     "print(g.send('hello'))\n"
     "print(next(g))\n"
     "print(list(g))\n",
     "i1\n"
     "inner got hello\n"
     "i2\n"
     "r = inner-ret\n"
     "o1\n"
     "[]\n"},
    {"yield_from_list",
     "def g():\n"
     "    yield from [1, 2]\n"
     "    yield from []\n"
     "    yield 3\n"
     "print(list(g()))\n",
     "[1, 2, 3]\n"},
    {"yield_from_iterator_stopiteration",
     "def g():\n"
     "    r = yield from count(2)\n"
     "    print('r', r)\n"
     "print(list(g()))\n",
     "r None\n"
     "[0, 1]\n"},
    {"yield_from_throw_forwarded",
     "def inner():\n"
     "    try:\n"
     "        yield 1\n"
     "    except ValueError:\n"
     "        print('inner caught')\n"
     "        yield 2\n"
     "def outer():\n"
     "    yield from inner()\n"
     "    yield 3\n"
     "g = outer()\n"
     "print(next(g))\n"
     "print(g.throw(ValueError))\n"
     "print(next(g))\n",
     "1\n"
     "inner caught\n"
     "2\n"
     "3\n"},
    {"yield_from_close_forwarded",
     "def inner():\n"
     "    try:\n"
     "        yield 1\n"
     "    finally:\n"
     "        print('inner closed')\n"
     "def outer():\n"
     "    try:\n"
     "        yield from inner()\n"
     "    finally:\n"
     "        print('outer closed')\n"
     "g = outer()\n"
     "next(g)\n"
     "g.close()\n",
     "inner closed\n"
     "outer closed\n"},
    {"yield_from_inner_swallows_generatorexit",
     "def inner():\n"
     "    try:\n"
     "        yield 1\n"
     "    except GeneratorExit:\n"
     "        print('inner swallows')\n"
     "def outer():\n"
     "    try:\n"
     "        yield from inner()\n"
     "        print('not reached')\n"
     "    except GeneratorExit:\n"
     "        print('outer sees GeneratorExit')\n"
     "        raise\n"
     "g = outer()\n"
     "next(g)\n"
     "g.close()\n"
     "print('closed')\n",
     "inner swallows\n"
     "outer sees GeneratorExit\n"
     "closed\n"},
    {"stopiteration_in_body_becomes_runtimeerror",
     "def g():\n"
     "    yield 1\n"
     "    raise StopIteration\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    next(it)\n"
     "except RuntimeError as e:\n"
     "    print('RuntimeError')\n",
     "RuntimeError\n"},
    {"next_from_inside_generator",
     "def g():\n"
     "    next(it)\n"
     "    yield 1\n"
     "it = g()\n"
     "try:\n"
     "    next(it)\n"
     "except ValueError:\n"
     "    print('ValueError')\n",
     "ValueError\n"},
    {"generator_with_args_and_state",
     "def g(a, b=10, *rest, k=100):\n"
     "    yield a\n"
     "    yield b\n"
     "    yield rest\n"
     "    yield k\n"
     "print(list(g(1)))\n"
     "print(list(g(1, 2, 3, 4, k=5)))\n",
     "[1, 10, (), 100]\n"
     "[1, 2, (3, 4), 5]\n"},
    {"generator_expression",
     "print(list(x * 2 for x in [1, 2, 3] if x != 2))\n",
     "[2, 6]\n"},
    {"generator_in_try_in_loop",
     "def g():\n"
     "    for i in [1, 2, 3]:\n"
     "        try:\n"
     "            yield i\n"
     "        finally:\n"
     "            print('fin', i)\n"
     "it = g()\n"
     "for x in it:\n"
     "    if x == 2:\n"
     "        break\n"
     "print('after break')\n"
     "it.close()\n"
     "print('closed')\n",
     "fin 1\n"
     "after break\n"
     "fin 2\n"
     "closed\n"},
    {"yield_inside_with",
     "def g():\n"
     "    with Ctx('g'):\n"
     "        yield 1\n"
     "        yield 2\n"
     "for x in g():\n"
     "    print(x)\n",
     "enter g\n"
     "1\n"
     "2\n"
     "exit g None\n"},
    {"coroutine_await",
     "async def inner():\n"
     "    return 3\n"
     "async def outer():\n"
     "    v = await inner()\n"
     "    return v + 1\n"
     "co = outer()\n"
     "try:\n"
     "    co.send(None)\n"
     "except StopIteration as e:\n"
     "    print(e.value)\n",
     "4\n"},
    {"generator_return_value_via_next",
     "def g():\n"
     "    yield 1\n"
     "    return 'r'\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    next(it)\n"
     "except StopIteration as e:\n"
     "    print(e.value)\n",
     "r\n"},
};
INSTANTIATE_TEST_SUITE_P(Generators, VmCases, ::testing::ValuesIn(kGenerators), CaseName);

const Case kArguments[] = {
    {"defaults",
     "def f(a, b=2):\n"
     "    return (a, b)\n"
     "print(f(1), f(1, 3), f(b=5, a=4))\n"
     "for args in [(), (1, 2, 3)]:\n"
     "    try:\n"
     "        f(*args)\n"
     "    except TypeError:\n"
     "        print('TypeError', len(args))\n",
     "(1, 2) (1, 3) (4, 5)\n"
     "TypeError 0\n"
     "TypeError 3\n"},
    {"keyword_only",
     "def f(a, *, k):\n"
     "    return (a, k)\n"
     "print(f(1, k=2))\n"
     "try:\n"
     "    f(1)\n"
     "except TypeError:\n"
     "    print('missing kwonly')\n"
     "try:\n"
     "    f(1, 2)\n"
     "except TypeError:\n"
     "    print('too many')\n"
     "def g(a, *, k=5, j):\n"
     "    return (a, k, j)\n"
     "print(g(1, j=2), g(1, j=3, k=4))\n"
     "try:\n"
     "    g(1)\n"
     "except TypeError:\n"
     "    print('missing j')\n",
     "(1, 2)\n"
     "missing kwonly\n"
     "too many\n"
     "(1, 5, 2) (1, 4, 3)\n"
     "missing j\n"},
    {"keyword_errors",
     "def f(a, b=1):\n"
     "    return (a, b)\n"
     "try:\n"
     "    f(1, a=1)\n"
     "except TypeError:\n"
     "    print('multiple values')\n"
     "try:\n"
     "    f(1, z=3)\n"
     "except TypeError:\n"
     "    print('unexpected')\n"
     "try:\n"
     "    f(b=3)\n"
     "except TypeError:\n"
     "    print('missing a')\n",
     "multiple values\n"
     "unexpected\n"
     "missing a\n"},
    {"star_args",
     "def f(*args):\n"
     "    return args\n"
     "print(f(), f(1), f(1, 2))\n"
     "def g(a, *args):\n"
     "    return (a, args)\n"
     "print(g(1), g(1, 2, 3))\n"
     "print(g(*[1, 2]), g(0, *(3, 4)))\n",
     "() (1,) (1, 2)\n"
     "(1, ()) (1, (2, 3))\n"
     "(1, (2,)) (0, (3, 4))\n"},
    {"double_star",
     "def f(a, **kw):\n"
     "    return (a, kw)\n"
     "print(f(1))\n"
     "print(f(1, z=3))\n"
     "print(f(a=2, y=4))\n"
     "try:\n"
     "    f(1, **{'a': 2})\n"
     "except TypeError:\n"
     "    print('multiple a')\n"
     "def g(**kw):\n"
     "    return kw\n"
     "print(g(**{'x': 1}))\n",
     "(1, {})\n"
     "(1, {'z': 3})\n"
     "(2, {'y': 4})\n"
     "multiple a\n"
     "{'x': 1}\n"},
    {"all_kinds",
     "def f(a, b=2, *args, c, d=4, **kw):\n"
     "    return (a, b, args, c, d, kw)\n"
     "print(f(1, c=3))\n"
     "print(f(1, 5, 6, 7, c=3, e=8))\n"
     "print(f(*[1, 2, 3], **{'c': 9, 'd': 10}))\n",
     "(1, 2, (), 3, 4, {})\n"
     "(1, 5, (6, 7), 3, 4, {'e': 8})\n"
     "(1, 2, (3,), 9, 10, {})\n"},
    {"lambda_and_defaults_evaluated_once",
     "def mk(x=[]):\n"
     "    append(x, 1)\n"
     "    return x\n"
     "print(mk(), mk())\n"
     "sq = lambda v, p=2: v ** p\n"
     "print(sq(3), sq(2, 3))\n",
     "[1, 1] [1, 1]\n"
     "9 8\n"},
    {"native_methods_and_bound_methods",
     "c = Ctx('m')\n"
     "print(c.__enter__())\n"
     "m = c.__enter__\n"
     "print(m())\n"
     "print(m == c.__enter__, m == Ctx('n').__enter__)\n"
     "print(c.__exit__(None, None, None))\n",
     "enter m\n"
     "m\n"
     "enter m\n"
     "m\n"
     "True False\n"
     "exit m None\n"
     "False\n"},
    {"recursion",
     "def fib(n):\n"
     "    if n < 2:\n"
     "        return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "print(fib(15))\n",
     "610\n"},
    {"star_empty_is_shared_empty_tuple",
     "def f(*a):\n"
     "    return a\n"
     "empty = ()\n"
     "print(f() is empty)\n",
     "True\n"},
    {"native_call_errors",
     "for call in [lambda: tname(), lambda: tname(1, 2), lambda: tname(x=1), lambda: Ctx()]:\n"
     "    try:\n"
     "        call()\n"
     "    except TypeError:\n"
     "        print('TypeError')\n",
     "TypeError\n"
     "TypeError\n"
     "TypeError\n"
     "TypeError\n"},
    {"calls_through_names",
     "def f(a, b, c=3, *, d=4):\n"
     "    return a + b + c + d\n"
     "g = f\n"
     "print(g(1, 2), g(1, 2, d=0), g(c=0, b=1, a=2))\n",
     "10 6 7\n"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, VmCases, ::testing::ValuesIn(kArguments), CaseName);

const Case kClosures[] = {
    {"closure_reads",
     "def outer(x):\n"
     "    def inner(y):\n"
     "        return x + y\n"
     "    return inner\n"
     "add5 = outer(5)\n"
     "print(add5(1), add5(2))\n",
     "6 7\n"},
    {"nonlocal",
     "def counter():\n"
     "    n = 0\n"
     "    def inc():\n"
     "        nonlocal n\n"
     "        n += 1\n"
     "        return n\n"
     "    return inc\n"
     "c = counter()\n"
     "print(c(), c(), c())\n"
     "c2 = counter()\n"
     "print(c2(), c())\n",
     "1 2 3\n"
     "1 4\n"},
    {"closure_over_argument_cell",
     "def f(a, b):\n"
     "    def g():\n"
     "        return a * b\n"
     "    a = a + 1\n"
     "    return g\n"
     "print(f(2, 3)())\n",
     "9\n"},
    {"closure_many_args",
     "def f(a, b, c):\n"
     "    def g(d, e, f2, h):\n"
     "        return a + b + c + d + e + f2 + h\n"
     "    return g\n"
     "print(f(1, 2, 3)(4, 5, 6, 7))\n",
     "28\n"},
    {"nested_closures",
     "def a():\n"
     "    x = 1\n"
     "    def b():\n"
     "        y = 2\n"
     "        def c():\n"
     "            return x + y\n"
     "        return c\n"
     "    return b\n"
     "print(a()()())\n",
     "3\n"},
    {"global_statement",
     "g = 1\n"
     "def f():\n"
     "    global g\n"
     "    g = 2\n"
     "f()\n"
     "print(g)\n",
     "2\n"},
    {"late_binding",
     "fs = []\n"
     "for i in [1, 2, 3]:\n"
     "    append(fs, lambda: i)\n"
     "print([f() for f in fs])\n"
     "def mk():\n"
     "    r = []\n"
     "    for j in [1, 2]:\n"
     "        def h(j=j):\n"
     "            return j\n"
     "        append(r, h)\n"
     "    return r\n"
     "print([f() for f in mk()])\n",
     "[3, 3, 3]\n"
     "[1, 2]\n"},
    {"closure_in_generator",
     "def g():\n"
     "    x = 10\n"
     "    def add(v):\n"
     "        return v + x\n"
     "    for i in [1, 2]:\n"
     "        yield add(i)\n"
     "        x += 100\n"
     "print(list(g()))\n",
     "[11, 112]\n"},
    {"globals_rebound_deleted_and_grown",
     "def f():\n"
     "    return g()\n"
     "def g():\n"
     "    return 1\n"
     "print(f())\n"
     "def g():\n"
     "    return 2\n"
     "print(f())\n"
     "del g\n"
     "try:\n"
     "    f()\n"
     "except NameError:\n"
     "    print('gone')\n"
     "g = lambda: 3\n"
     "print(f())\n"
     "v0 = 0\n"
     "v1 = 1\n"
     "v2 = 2\n"
     "v3 = 3\n"
     "v4 = 4\n"
     "v5 = 5\n"
     "v6 = 6\n"
     "v7 = 7\n"
     "v8 = 8\n"
     "v9 = 9\n"
     "v10 = 10\n"
     "v11 = 11\n"
     "v12 = 12\n"
     "v13 = 13\n"
     "v14 = 14\n"
     "v15 = 15\n"
     "v16 = 16\n"
     "v17 = 17\n"
     "v18 = 18\n"
     "v19 = 19\n"
     "v20 = 20\n"
     "v21 = 21\n"
     "v22 = 22\n"
     "v23 = 23\n"
     "v24 = 24\n"
     "v25 = 25\n"
     "v26 = 26\n"
     "v27 = 27\n"
     "v28 = 28\n"
     "v29 = 29\n"
     "v30 = 30\n"
     "v31 = 31\n"
     "v32 = 32\n"
     "v33 = 33\n"
     "v34 = 34\n"
     "v35 = 35\n"
     "v36 = 36\n"
     "v37 = 37\n"
     "v38 = 38\n"
     "v39 = 39\n"
     "v40 = 40\n"
     "v41 = 41\n"
     "v42 = 42\n"
     "v43 = 43\n"
     "v44 = 44\n"
     "v45 = 45\n"
     "v46 = 46\n"
     "v47 = 47\n"
     "v48 = 48\n"
     "v49 = 49\n"
     "v50 = 50\n"
     "v51 = 51\n"
     "v52 = 52\n"
     "v53 = 53\n"
     "v54 = 54\n"
     "v55 = 55\n"
     "v56 = 56\n"
     "v57 = 57\n"
     "v58 = 58\n"
     "v59 = 59\n"
     "g = lambda: 4\n"
     "print(f(), v59)\n",
     "1\n"
     "2\n"
     "gone\n"
     "3\n"
     "4 59\n"},
};
INSTANTIATE_TEST_SUITE_P(Closures, VmCases, ::testing::ValuesIn(kClosures), CaseName);

const Case kChaining[] = {
    {"context_explicit_raise",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        raise ValueError('v')\n"
     "except ValueError as e:\n"
     "    print(tname(e.__context__), e.__cause__, e.__suppress_context__)\n",
     "KeyError None False\n"},
    {"context_implicit_raise",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        1 // 0\n"
     "except ZeroDivisionError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_implicit_raise_leaving_function",
     "def f():\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        1 // 0\n"
     "try:\n"
     "    f()\n"
     "except ZeroDivisionError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_implicit_raise_in_finally",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    finally:\n"
     "        1 // 0\n"
     "except ZeroDivisionError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_from_callee_raise",
     "def f():\n"
     "    raise IndexError\n"
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError:\n"
     "        f()\n"
     "except IndexError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_kept_from_callee_handler",
     "def f():\n"
     "    try:\n"
     "        raise TypeError\n"
     "    except TypeError:\n"
     "        raise IndexError\n"
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError:\n"
     "        f()\n"
     "except IndexError as e:\n"
     "    print(tname(e.__context__))\n",
     "TypeError\n"},
    {"nested_handler_context",
     "try:\n"
     "    raise KeyError\n"
     "except KeyError:\n"
     "    try:\n"
     "        1 // 0\n"
     "    except ZeroDivisionError as e:\n"
     "        print(tname(e.__context__))\n",
     "KeyError\n"},
    {"no_context_outside_handler",
     "try:\n"
     "    raise KeyError\n"
     "except KeyError:\n"
     "    pass\n"
     "try:\n"
     "    raise ValueError\n"
     "except ValueError as e:\n"
     "    print(e.__context__)\n",
     "None\n"},
    {"raise_from",
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError as k:\n"
     "        raise ValueError from k\n"
     "except ValueError as e:\n"
     "    print(tname(e.__cause__), tname(e.__context__), e.__suppress_context__)\n"
     "try:\n"
     "    raise ValueError from None\n"
     "except ValueError as e:\n"
     "    print(e.__cause__, e.__suppress_context__)\n"
     "try:\n"
     "    raise ValueError from IndexError\n"
     "except ValueError as e:\n"
     "    print(tname(e.__cause__))\n",
     "KeyError KeyError True\n"
     "None True\n"
     "IndexError\n"},
    {"reraise_keeps_itself",
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError as e:\n"
     "        raise e\n"
     "except KeyError as e:\n"
     "    print(e.__context__)\n",
     "None\n"},
    {"generator_stopiteration_cause",
     "def g():\n"
     "    raise StopIteration\n"
     "    yield\n"
     "try:\n"
     "    next(g())\n"
     "except RuntimeError as e:\n"
     "    print(tname(e.__cause__))\n",
     "StopIteration\n"},
    {"context_in_with_exit",
     "try:\n"
     "    with Ctx('a'):\n"
     "        raise KeyError\n"
     "except KeyError as e:\n"
     "    print(e.__context__)\n",
     "enter a\n"
     "exit a KeyError\n"
     "None\n"},
};
INSTANTIATE_TEST_SUITE_P(Chaining, VmCases, ::testing::ValuesIn(kChaining), CaseName);

// ---- Cases with no CPython counterpart (expected output written by hand) -------

const Case kInterpreterOnly[] = {
    // ctrl-C: the pending exception is delivered at the next polling point
    // (a jump or a method call), not at once: "reached" is still printed.
    {"interrupt_at_backward_jump",
     "try:\n"
     "    interrupt()\n"
     "    print('reached')\n"
     "    while True:\n"
     "        pass\n"
     "except KeyboardInterrupt:\n"
     "    print('caught')\n",
     "reached\ncaught\n"},
    {"interrupt_after_method_call",
     "c = Ctx('m')\n"
     "try:\n"
     "    interrupt()\n"
     "    c.__enter__()\n"
     "    print('not reached')\n"
     "except KeyboardInterrupt:\n"
     "    print('caught')\n",
     "enter m\ncaught\n"},
    {"interrupt_uncaught_runs_finally",
     "def f():\n"
     "    try:\n"
     "        interrupt()\n"
     "        while True:\n"
     "            pass\n"
     "    finally:\n"
     "        print('fin')\n"
     "f()\n",
     "fin\n!KeyboardInterrupt: \n"},
    // pend_throw (no CPython counterpart): the queued exception replaces
    // what the next resumption brings.
    {"pend_throw",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "    except ValueError as e:\n"
     "        print('got', e)\n"
     "        yield 2\n"
     "it = g()\n"
     "print(next(it))\n"
     "print(it.pend_throw(ValueError('p')))\n"
     "print(next(it))\n"
     "fresh = g()\n"
     "print(fresh.pend_throw(KeyError('a')))\n"
     "print(tname(fresh.pend_throw(KeyError('b'))))\n"
     "try:\n"
     "    next(fresh)\n"
     "except KeyError as e:\n"
     "    print('KeyError', e)\n",
     "1\nNone\ngot p\n2\nNone\nKeyError\nKeyError b\n"},
    {"pend_throw_while_running",
     "def g():\n"
     "    it.pend_throw(ValueError())\n"
     "    yield 1\n"
     "it = g()\n"
     "try:\n"
     "    next(it)\n"
     "except ValueError:\n"
     "    print('ValueError')\n",
     "ValueError\n"},
    // Exceptions escape with their type and message.
    {"uncaught_exception_message",
     "def f(a):\n"
     "    pass\n"
     "f(1, 2)\n",
     "!TypeError: function takes 1 positional arguments but 2 were given\n"},
};
INSTANTIATE_TEST_SUITE_P(InterpreterOnly, VmCases, ::testing::ValuesIn(kInterpreterOnly), CaseName);

// ---- Tracebacks ------------------------------------------------------------------

// The (file, line, block) triples of the exception that escaped.
std::vector<std::string> traceback_of(kel_obj_t exc) {
    size_t n = 0;
    size_t *values = nullptr;
    kel_obj_exception_get_traceback(exc, &n, &values);
    std::vector<std::string> frames;
    for (size_t i = 0; i + 2 < n; i += 3) {
        frames.push_back(std::string(qstr_str(values[i])) + ":" + std::to_string(values[i + 1]) + ":" +
                         qstr_str(values[i + 2]));
    }
    return frames;
}

TEST_F(VmTest, TracebackHasOneEntryPerFrameWithItsLine) {
    run("def f():\n"
        "    x = 1\n"
        "    raise ValueError\n"
        "def g():\n"
        "    f()\n"
        "g()\n");
    std::vector<std::string> want = {"test.py:3:f", "test.py:5:g", "test.py:6:<module>"};
    EXPECT_EQ(traceback_of(last_exc), want);
}

TEST_F(VmTest, ReraiseAddsNoEntry) {
    // A bare raise, a non-matching except and the end of a finally re-raise
    // the same exception: each frame appears once, at the original line.
    run("def f():\n"
        "    try:\n"
        "        raise KeyError\n"
        "    except KeyError:\n"
        "        raise\n"
        "def g():\n"
        "    try:\n"
        "        f()\n"
        "    except ValueError:\n"
        "        pass\n"
        "def h():\n"
        "    try:\n"
        "        g()\n"
        "    finally:\n"
        "        pass\n"
        "h()\n");
    std::vector<std::string> want = {"test.py:3:f", "test.py:8:g", "test.py:13:h", "test.py:16:<module>"};
    EXPECT_EQ(traceback_of(last_exc), want);
}

TEST_F(VmTest, WithExitReturningFalseReraisesWithoutNewEntry) {
    run("with Ctx('a'):\n"
        "    raise KeyError\n");
    std::vector<std::string> want = {"test.py:2:<module>"};
    EXPECT_EQ(traceback_of(last_exc), want);
}

TEST_F(VmTest, BareRaiseWithoutActiveExceptionHasItsEntry) {
    run("x = 1\n"
        "raise\n");
    EXPECT_EQ(kel_obj_get_type(last_exc), &kel_type_RuntimeError);
    std::vector<std::string> want = {"test.py:2:<module>"};
    EXPECT_EQ(traceback_of(last_exc), want);
}

// ---- Unknown opcodes ---------------------------------------------------------------

TEST_F(VmTest, UnknownOpcodeEndsTheActivationPastItsHandlers) {
    run("def f():\n"
        "    try:\n"
        "        x = 47\n"
        "    except:\n"
        "        print('caught')\n"
        "    return 1\n");
    kel_obj_t f = kel_obj_dict_get(KEL_OBJ_FROM_PTR(KEL_STATE_VM(dict_main)), KEL_OBJ_NEW_QSTR(KEL_QSTR_f));
    ASSERT_NE(f, KEL_OBJ_NULL);
    // 47 is the one-byte opcode 0xAF; 0xD4 is unassigned.
    kel_obj_fun_bc_t *fun = KEL_OBJ_TO_PTR(f);
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(fun->bytecode, &prelude);
    byte *p = const_cast<byte *>(prelude.bytecode);
    while (*p != 0xAF) {
        p++;
    }
    *p = 0xD4;
    g_out.clear();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_call_function_0(f);
        nlr_pop();
        FAIL() << "no exception";
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_NotImplementedError);
    EXPECT_EQ(g_out, "");
    EXPECT_TRUE(traceback_of(exc).empty());
}

// ---- Calls that allocate nothing ------------------------------------------------------

kel_obj_t main_global(qstr name) {
    return kel_obj_dict_get(KEL_OBJ_FROM_PTR(KEL_STATE_VM(dict_main)), KEL_OBJ_NEW_QSTR(name));
}

// Calls fun(args) with the heap locked: any allocation raises MemoryError.
kel_obj_t call_heap_locked(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    volatile kel_obj_t ret = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    gc_lock();
    if (nlr_push(&nlr) == 0) {
        ret = kel_call_function_n_kw(fun, n_args, n_kw, args);
        nlr_pop();
    } else {
        ADD_FAILURE() << "raised " << qstr_str(kel_obj_get_type_qstr(KEL_OBJ_FROM_PTR(nlr.ret_val)));
    }
    gc_unlock();
    return ret;
}

TEST_F(VmTest, CallsThatFitThePythonStackAllocateNothing) {
    ASSERT_EQ(run("def add(a, b, c=3, *, d=4):\n"
                  "    return a + b + c + d\n"
                  "def outer(n):\n"
                  "    t = 0\n"
                  "    i = 0\n"
                  "    while i < 3:\n"
                  "        i += 1\n"
                  "        t = t + add(i, n, d=i)\n"
                  "    return t\n"
                  "def mk():\n"
                  "    k = 100\n"
                  "    def small(a):\n"
                  "        return a + k\n"
                  "    def big(a, b, c, d, e, f):\n"
                  "        return a + b + c + d + e + f + k\n"
                  "    return small, big\n"
                  "small, big = mk()\n"
                  "c = Ctx('m')\n"),
              "");
    kel_obj_t args[8] = {KEL_OBJ_NEW_SMALL_INT(1), KEL_OBJ_NEW_SMALL_INT(2)};
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_add), 2, 0, args), KEL_OBJ_NEW_SMALL_INT(10));
    args[1] = KEL_OBJ_NEW_QSTR(KEL_QSTR_d);
    args[2] = KEL_OBJ_NEW_SMALL_INT(0);
    kel_obj_t kw_args[4] = {KEL_OBJ_NEW_SMALL_INT(1), KEL_OBJ_NEW_SMALL_INT(2), KEL_OBJ_NEW_QSTR(KEL_QSTR_d),
                            KEL_OBJ_NEW_SMALL_INT(0)};
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_add), 2, 1, kw_args), KEL_OBJ_NEW_SMALL_INT(6));
    args[0] = KEL_OBJ_NEW_SMALL_INT(10);
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_outer), 1, 0, args), KEL_OBJ_NEW_SMALL_INT(51));
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_small), 1, 0, args), KEL_OBJ_NEW_SMALL_INT(110));
    for (int i = 0; i < 6; i++) {
        args[i] = KEL_OBJ_NEW_SMALL_INT(i);
    }
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_big), 6, 0, args), KEL_OBJ_NEW_SMALL_INT(115));
    // A native method bound to its object.
    kel_obj_t meth[2];
    kel_load_method(main_global(KEL_QSTR_c), KEL_QSTR___enter__, meth);
    kel_obj_t bound = kel_obj_new_bound_meth(meth[0], meth[1]);
    g_out.clear();
    EXPECT_EQ(call_heap_locked(bound, 0, 0, nullptr), KEL_OBJ_NEW_QSTR(KEL_QSTR_m));
    EXPECT_EQ(g_out, "enter m\n");
}

// ---- Native signatures, the argument parser and the validators -------------------------

// The type of the exception f raised, or NULL when it returned.
template <typename F> const kel_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return kel_obj_get_type(KEL_OBJ_FROM_PTR(nlr.ret_val));
}

// The message of the exception f raised ("" when none).
template <typename F> std::string raised_message(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return "";
    }
    std::string s;
    kel_print_t p = {&s, out_strn};
    kel_obj_print_helper(&p, KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_STR);
    return s;
}

TEST_F(VmTest, SignatureChecks) {
    struct {
        size_t n_args, n_kw;
        uint32_t sig;
        const char *message; // "" when the call fits
    } cases[] = {
        {1, 0, KEL_OBJ_FUN_MAKE_SIG(1, 1, false), ""},
        {0, 0, KEL_OBJ_FUN_MAKE_SIG(1, 1, false), "function takes 1 positional arguments but 0 were given"},
        {1, 1, KEL_OBJ_FUN_MAKE_SIG(1, 1, false), "function doesn't take keyword arguments"},
        {1, 1, KEL_OBJ_FUN_MAKE_SIG(1, 3, true), ""},
        {0, 0, KEL_OBJ_FUN_MAKE_SIG(1, 3, false), "function missing 1 required positional arguments"},
        {4, 0, KEL_OBJ_FUN_MAKE_SIG(1, 3, false), "function expected at most 3 arguments, got 4"},
        {3, 0, KEL_OBJ_FUN_MAKE_SIG(1, 3, false), ""},
        {70000, 0, KEL_OBJ_FUN_MAKE_SIG(0, KEL_OBJ_FUN_ARGS_MAX, false), "function expected at most 65535 arguments, got 70000"},
    };
    for (auto &c : cases) {
        std::string m = raised_message([&] { kel_arg_check_num_sig(c.n_args, c.n_kw, c.sig); });
        EXPECT_EQ(m, c.message) << c.n_args << " " << c.n_kw;
        if (*c.message) {
            EXPECT_EQ(raised([&] { kel_arg_check_num_sig(c.n_args, c.n_kw, c.sig); }), &kel_type_TypeError);
        }
    }
}

const kel_arg_t kAllowed[] = {
    {KEL_QSTR_baudrate, KEL_ARG_INT | KEL_ARG_REQUIRED, {.u_int = 0}},
    {KEL_QSTR_bits, KEL_ARG_INT, {.u_int = 8}},
    {KEL_QSTR_invert, KEL_ARG_BOOL, {.u_bool = false}},
    {KEL_QSTR_timeout, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
};

TEST_F(VmTest, ArgParseAllFillsDefaultsAndConverts) {
    kel_arg_val_t vals[4];
    kel_obj_t args[] = {KEL_OBJ_NEW_SMALL_INT(9600), KEL_OBJ_NEW_QSTR(KEL_QSTR_invert), kel_const_true,
                        KEL_OBJ_NEW_QSTR(KEL_QSTR_timeout), KEL_OBJ_NEW_SMALL_INT(5)};
    kel_arg_parse_all_kw_array(1, 2, args, 4, kAllowed, vals);
    EXPECT_EQ(vals[0].u_int, 9600);
    EXPECT_EQ(vals[1].u_int, 8);
    EXPECT_TRUE(vals[2].u_bool);
    EXPECT_EQ(vals[3].u_obj, KEL_OBJ_NEW_SMALL_INT(5));
    // Positionals only: the keyword-only entry keeps its default.
    kel_obj_t pos[] = {KEL_OBJ_NEW_SMALL_INT(300), KEL_OBJ_NEW_SMALL_INT(7), KEL_OBJ_NEW_SMALL_INT(0)};
    kel_arg_parse_all(3, pos, nullptr, 4, kAllowed, vals);
    EXPECT_EQ(vals[0].u_int, 300);
    EXPECT_EQ(vals[1].u_int, 7);
    EXPECT_FALSE(vals[2].u_bool);
    EXPECT_EQ(vals[3].u_obj, kel_const_none);
}

TEST_F(VmTest, ArgParseAllErrors) {
    kel_arg_val_t vals[4];
    kel_obj_t one = KEL_OBJ_NEW_SMALL_INT(1);
    struct {
        const char *what;
        size_t n_pos, n_kw;
        std::vector<kel_obj_t> args;
        const char *message;
    } cases[] = {
        {"required missing", 0, 0, {}, "'baudrate' argument required"},
        {"keyword-only given by position", 4, 0, {one, one, one, one}, "extra positional arguments given"},
        {"too many positionals", 5, 0, {one, one, one, one, one}, "extra positional arguments given"},
        {"unknown keyword", 1, 1, {one, KEL_OBJ_NEW_QSTR(KEL_QSTR_parity), one}, "unexpected keyword argument 'parity'"},
        {"keyword for a positional already given", 1, 1, {one, KEL_OBJ_NEW_QSTR(KEL_QSTR_baudrate), one},
         "unexpected keyword argument 'baudrate'"},
        {"int expected", 1, 1, {one, KEL_OBJ_NEW_QSTR(KEL_QSTR_bits), kel_const_none}, "can't convert NoneType to int"},
    };
    for (auto &c : cases) {
        auto call = [&] { kel_arg_parse_all_kw_array(c.n_pos, c.n_kw, c.args.data(), 4, kAllowed, vals); };
        EXPECT_EQ(raised(call), &kel_type_TypeError) << c.what;
        EXPECT_EQ(raised_message(call), c.message) << c.what;
    }
}

TEST_F(VmTest, Validators) {
    qstr n = KEL_QSTR_bits;
    EXPECT_EQ(kel_arg_validate_int_range(5, 1, 8, n), 5);
    EXPECT_EQ(kel_arg_validate_int_min(5, 5, n), 5);
    EXPECT_EQ(kel_arg_validate_length(3, 3, n), 3u);
    EXPECT_EQ(kel_arg_validate_index_range(0, 0, 0, n), 0);
    EXPECT_EQ(kel_arg_validate_type_int(kel_const_true, n), 1);
    EXPECT_FLOAT_EQ(kel_arg_validate_type_float(KEL_OBJ_NEW_SMALL_INT(2), n), 2.0f);
    EXPECT_FLOAT_EQ(kel_arg_validate_obj_float_non_negative(KEL_OBJ_NULL, 1.5f, n), 1.5f);
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    EXPECT_EQ(kel_arg_validate_type(list, &kel_type_list, n), list);
    EXPECT_EQ(kel_arg_validate_type_or_none(kel_const_none, &kel_type_list, n), kel_const_none);

    struct {
        std::function<void()> f;
        const kel_obj_type_t *type;
        const char *message;
    } cases[] = {
        {[&] { kel_arg_validate_int_range(9, 1, 8, n); }, &kel_type_ValueError, "bits must be 1-8"},
        {[&] { kel_arg_validate_int_range(0, 1, 8, n); }, &kel_type_ValueError, "bits must be 1-8"},
        {[&] { kel_arg_validate_int_min(4, 5, n); }, &kel_type_ValueError, "bits must be >= 5"},
        {[&] { kel_arg_validate_int_max(6, 5, n); }, &kel_type_ValueError, "bits must be <= 5"},
        {[&] { kel_arg_validate_int(6, 5, n); }, &kel_type_ValueError, "bits must be 5"},
        {[&] { kel_arg_validate_float_range(2.5f, 0, 2, n); }, &kel_type_ValueError, "bits must be 0-2"},
        {[&] { kel_arg_validate_float_range(kel_obj_float_get(KEL_OBJ_FLOAT_NAN_WORD), 0, 2, n); },
         &kel_type_ValueError, "bits must be 0-2"},
        {[&] { kel_arg_validate_type_float(kel_const_none, n); }, &kel_type_TypeError,
         "bits must be of type float, not NoneType"},
        {[&] { kel_arg_validate_obj_float_non_negative(kel_obj_new_float(-1.0f), 0, n); }, &kel_type_ValueError,
         "bits must be >= 0"},
        {[&] { kel_arg_validate_length_min(1, 2, n); }, &kel_type_ValueError, "bits length must be >= 2"},
        {[&] { kel_arg_validate_length_max(3, 2, n); }, &kel_type_ValueError, "bits length must be <= 2"},
        {[&] { kel_arg_validate_length(3, 2, n); }, &kel_type_ValueError, "bits length must be 2"},
        {[&] { kel_arg_validate_length_range(5, 1, 4, n); }, &kel_type_ValueError, "bits length must be 1-4"},
        {[&] { kel_arg_validate_index_range(3, 0, 2, n); }, &kel_type_IndexError, "bits out of range"},
        {[&] { kel_arg_validate_type(kel_obj_new_tuple(0, nullptr), &kel_type_list, n); }, &kel_type_TypeError,
         "bits must be of type list, not tuple"},
        {[&] { kel_arg_validate_type_or_none(kel_const_true, &kel_type_list, n); }, &kel_type_TypeError,
         "bits must be of type list or None, not bool"},
        {[&] { kel_arg_validate_type_string(KEL_OBJ_NEW_SMALL_INT(1), n); }, &kel_type_TypeError,
         "bits must be of type str, not int"},
        {[&] { kel_arg_validate_type_int(kel_const_none, n); }, &kel_type_TypeError,
         "bits must be of type int, not NoneType"},
        {[&] { kel_arg_validate_not_none(kel_const_none, n); }, &kel_type_TypeError, "bits cannot be None"},
        {[&] { kel_arg_error_invalid(n); }, &kel_type_ValueError, "invalid bits"},
        {[&] { kel_arg_error_unimpl_kw(); }, &kel_type_NotImplementedError,
         "keyword argument(s) not implemented - use normal args instead"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(raised(c.f), c.type) << c.message;
        EXPECT_EQ(raised_message(c.f), c.message);
    }
}

} // namespace
