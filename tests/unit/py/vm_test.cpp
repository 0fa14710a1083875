// The interpreter end to end: programs compiled and run with the test
// harness (vm_test_harness.h), for behaviour CPython cannot show or that
// needs a look inside: loops, keyboard interrupts, pend_throw, tracebacks,
// unknown opcodes, calls that allocate nothing, native signatures, the
// argument parser and the validators. Expected output is written by hand.
#include "tests/unit/py/vm_test_harness.h"

namespace {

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
// In while_break_continue_else, i == 2 is skipped by continue and the break at 5 leaves the loop
// before its else, so 'no' is not printed. The second loop starts from that same i, counts 6 and
// 7, and ends because its condition is false, so its else prints 7.
INSTANTIATE_TEST_SUITE_P(ControlFlow, VmCases, ::testing::ValuesIn(kControlFlow), CaseName);

// ---- Cases with no CPython counterpart (expected output written by hand) -------

const Case kInterpreterOnly[] = {
    // ctrl-C: the pending exception is delivered at the next polling point
    // (a jump or a method call), not at once: the statements before it still
    // run. (Nothing is printed meanwhile: printing stops while an interrupt
    // is pending.)
    {"interrupt_at_backward_jump",
     "reached = False\n"
     "try:\n"
     "    interrupt()\n"
     "    reached = True\n"
     "    while True:\n"
     "        pass\n"
     "except KeyboardInterrupt:\n"
     "    print('caught', reached)\n",
     "caught True\n"},
    {"interrupt_after_method_call",
     "log = []\n"
     "try:\n"
     "    interrupt()\n"
     "    log.append('called')\n"
     "    log.append('not reached')\n"
     "except KeyboardInterrupt:\n"
     "    print('caught', log)\n",
     "caught ['called']\n"},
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
// A line starting with ! in the expected text stands for an exception that escaped the program. In
// pend_throw, the first call on fresh returns None because nothing was queued, and the second
// returns the KeyError('a') it displaces. So next(fresh) raises KeyError b, although the body of g
// has not yet reached its try.
INSTANTIATE_TEST_SUITE_P(InterpreterOnly, VmCases, ::testing::ValuesIn(kInterpreterOnly), CaseName);

// ---- Tracebacks ------------------------------------------------------------------

// The (file, line, block) triples of the exception that escaped.
std::vector<std::string> traceback_of(kel_obj_t exc) {
    // Both start out empty, so an exception that carries no traceback gives an empty vector.
    size_t n = 0;
    size_t *values = nullptr;
    kel_obj_exception_get_traceback(exc, &n, &values);
    std::vector<std::string> frames;
    // The array is flat, three values to a frame: file qstr, line number, block qstr. Testing i +
    // 2 < n rather than i < n - 2 keeps the unsigned arithmetic right when n is 0, and stops
    // before an incomplete triple.
    for (size_t i = 0; i + 2 < n; i += 3) {
        frames.push_back(std::string(qstr_str(values[i])) + ":" + std::to_string(values[i + 1]) + ":" +
                         qstr_str(values[i + 2]));
    }
    return frames;
}

// The entries come innermost frame first, the reverse of the order in which Python prints a
// traceback. Callers that compare against traceback_of must list them that way.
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
    // The assignment of 47 is there to be found in the bytecode and overwritten. It sits inside
    // the try, so the bare except would print 'caught' if the error were delivered like an
    // ordinary exception.
    run("def f():\n"
        "    try:\n"
        "        x = 47\n"
        "    except:\n"
        "        print('caught')\n"
        "    return 1\n");
    kel_obj_t f = kel_obj_dict_get(KEL_OBJ_FROM_PTR(KEL_STATE_VM(dict_main)), KEL_OBJ_NEW_QSTR(KEL_QSTR_f));
    // ASSERT stops the test here, before f is used as a function object below.
    ASSERT_NE(f, KEL_OBJ_NULL);
    // 47 is the one-byte opcode 0xAF; 0xD4 is unassigned.
    kel_obj_fun_bc_t *fun = KEL_OBJ_TO_PTR(f);
    kel_bytecode_prelude_t prelude;
    // The scan starts from the opcodes that the decoded prelude points to, not from fun->bytecode,
    // so a prelude byte that happens to equal 0xAF cannot be patched by mistake.
    kel_bytecode_prelude_decode(fun->bytecode, &prelude);
    byte *p = const_cast<byte *>(prelude.bytecode);
    // The loop has no bound of its own and relies on the load of 47 being present. If the constant
    // in the source changes, the byte searched for must change with it.
    while (*p != 0xAF) {
        p++;
    }
    *p = 0xD4;
    g_out.clear();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_call_function_0(f);
        // The buffer is popped before FAIL because FAIL returns from the test, and nlr must not
        // stay registered once its stack frame is gone.
        nlr_pop();
        FAIL() << "no exception";
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_NotImplementedError);
    // Empty output shows that the bare except did not run, and the empty traceback that the frame
    // added no entry, unlike the raises in the traceback tests above.
    EXPECT_EQ(g_out, "");
    EXPECT_TRUE(traceback_of(exc).empty());
}

// ---- Calls that allocate nothing ------------------------------------------------------

kel_obj_t main_global(qstr name) {
    // Top-level names of a test program end up in dict_main, so run() has to define the name
    // before this lookup.
    return kel_obj_dict_get(KEL_OBJ_FROM_PTR(KEL_STATE_VM(dict_main)), KEL_OBJ_NEW_QSTR(name));
}

// Calls fun(args) with the heap locked: any allocation raises MemoryError.
kel_obj_t call_heap_locked(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // ret lives across nlr_push, which can return a second time after a jump; volatile keeps its
    // value well defined there. When the call raises, the assignment has not happened and the
    // caller gets KEL_OBJ_NULL.
    volatile kel_obj_t ret = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    gc_lock();
    if (nlr_push(&nlr) == 0) {
        ret = kel_call_function_n_kw(fun, n_args, n_kw, args);
        nlr_pop();
    } else {
        // ADD_FAILURE records the failure and carries on. FAIL would return, which a function with
        // a result does not allow, and would skip the unlock below.
        ADD_FAILURE() << "raised " << qstr_str(kel_obj_get_type_qstr(KEL_OBJ_FROM_PTR(nlr.ret_val)));
    }
    // Both the normal and the raising path come through here; a heap left locked would make later
    // allocations in the test fail.
    gc_unlock();
    return ret;
}

TEST_F(VmTest, CallsThatFitThePythonStackAllocateNothing) {
    // Compiling, defining the functions and building the closures all need the heap, so this
    // happens before any locked call. The empty result also confirms that the setup raised
    // nothing.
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
    // 1 + 2 plus the defaults c=3 and d=4 gives 10, so filling in defaults is covered as well.
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_add), 2, 0, args), KEL_OBJ_NEW_SMALL_INT(10));
    args[1] = KEL_OBJ_NEW_QSTR(KEL_QSTR_d);
    args[2] = KEL_OBJ_NEW_SMALL_INT(0);
    // Keyword arguments follow the positionals as name, value pairs. Here n_args is 2 and n_kw is
    // 1, which makes four array items, and 1 + 2 + 3 + 0 = 6.
    kel_obj_t kw_args[4] = {KEL_OBJ_NEW_SMALL_INT(1), KEL_OBJ_NEW_SMALL_INT(2), KEL_OBJ_NEW_QSTR(KEL_QSTR_d),
                            KEL_OBJ_NEW_SMALL_INT(0)};
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_add), 2, 1, kw_args), KEL_OBJ_NEW_SMALL_INT(6));
    args[0] = KEL_OBJ_NEW_SMALL_INT(10);
    // With n = 10 a call add(i, 10, d=i) gives 2 * i + 13, so the loop sums 15 + 17 + 19 = 51.
    // This checks calls made from bytecode, not just the one made from C.
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_outer), 1, 0, args), KEL_OBJ_NEW_SMALL_INT(51));
    // The closed-over k is 100, so 10 + 100 = 110.
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_small), 1, 0, args), KEL_OBJ_NEW_SMALL_INT(110));
    for (int i = 0; i < 6; i++) {
        args[i] = KEL_OBJ_NEW_SMALL_INT(i);
    }
    // The arguments 0 to 5 sum to 15, plus k gives 115. With six parameters and the closed-over
    // variable, this closure call needs more room than small does.
    EXPECT_EQ(call_heap_locked(main_global(KEL_QSTR_big), 6, 0, args), KEL_OBJ_NEW_SMALL_INT(115));
    // A native method bound to its object.
    kel_obj_t meth[2];
    // meth receives the function and its self object. The bound method is built from them before
    // the heap is locked, so that the locked part measures the call alone.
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
    // nlr_push returns 0 the first time, and f runs in that branch. If f raises, control comes
    // back here with a nonzero result and nlr.ret_val holds the exception object.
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
    // The text is collected in a local string, not in g_out, so it cannot mix with program output.
    // PRINT_STR leaves out the type name, which is why the tests check the type separately with
    // raised().
    std::string s;
    kel_print_t p = {&s, out_strn};
    kel_obj_print_helper(&p, KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_STR);
    return s;
}

// The signature holds the minimum, the maximum and whether keywords are taken. Equal limits give
// the "takes 1" wording; differing limits give "missing" or "at most". The 70000 row guards
// against a count cut to 16 bits: it would become 4464 and pass.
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
        // An empty message means that the check returned, so there is a type to compare just for
        // the failing rows. The check is called again because raised_message gives back only the
        // text.
        if (*c.message) {
            EXPECT_EQ(raised([&] { kel_arg_check_num_sig(c.n_args, c.n_kw, c.sig); }), &kel_type_TypeError);
        }
    }
}

// The order of the entries is both the order of positional arguments and the index into the result
// array. Adding or moving one means changing the count of 4 passed by the tests and the vals
// indexes they read.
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
    // One positional and two name, value pairs make up the five items of args. bits is not among
    // them, so vals[1] takes its default of 8.
    kel_arg_parse_all_kw_array(1, 2, args, 4, kAllowed, vals);
    EXPECT_EQ(vals[0].u_int, 9600);
    EXPECT_EQ(vals[1].u_int, 8);
    EXPECT_TRUE(vals[2].u_bool);
    EXPECT_EQ(vals[3].u_obj, KEL_OBJ_NEW_SMALL_INT(5));
    // Positionals only: the keyword-only entry keeps its default.
    kel_obj_t pos[] = {KEL_OBJ_NEW_SMALL_INT(300), KEL_OBJ_NEW_SMALL_INT(7), KEL_OBJ_NEW_SMALL_INT(0)};
    // vals still holds the results of the first call, so these checks also show that old values
    // are overwritten: timeout goes from 5 back to None. The third positional, the integer 0, is
    // converted to false for the bool entry.
    kel_arg_parse_all(3, pos, nullptr, 4, kAllowed, vals);
    EXPECT_EQ(vals[0].u_int, 300);
    EXPECT_EQ(vals[1].u_int, 7);
    EXPECT_FALSE(vals[2].u_bool);
    EXPECT_EQ(vals[3].u_obj, kel_const_none);
}

// Three entries can be given by position, so a fourth positional is already refused, with the same
// message as a fifth. A keyword that names an entry already filled by position is reported as
// unexpected, just like a name that is not in the table.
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
        // The lambda is run twice per row, once for the type and once for the message, so the
        // parser must fail the same way both times on the same arguments.
        auto call = [&] { kel_arg_parse_all_kw_array(c.n_pos, c.n_kw, c.args.data(), 4, kAllowed, vals); };
        EXPECT_EQ(raised(call), &kel_type_TypeError) << c.what;
        EXPECT_EQ(raised_message(call), c.message) << c.what;
    }
}

TEST_F(VmTest, Validators) {
    // The name passed to a validator becomes the start of its message, hence "bits" in the texts
    // below.
    qstr n = KEL_QSTR_bits;
    EXPECT_EQ(kel_arg_validate_int_range(5, 1, 8, n), 5);
    EXPECT_EQ(kel_arg_validate_int_min(5, 5, n), 5);
    EXPECT_EQ(kel_arg_validate_length(3, 3, n), 3u);
    // Both limits are inclusive: index 0 is accepted when the range is 0 to 0.
    EXPECT_EQ(kel_arg_validate_index_range(0, 0, 0, n), 0);
    // True passes as the integer 1, and on the next line an integer passes where a float is
    // wanted.
    EXPECT_EQ(kel_arg_validate_type_int(kel_const_true, n), 1);
    EXPECT_FLOAT_EQ(kel_arg_validate_type_float(KEL_OBJ_NEW_SMALL_INT(2), n), 2.0f);
    // KEL_OBJ_NULL stands for an argument that was not given, so the default 1.5 comes back.
    EXPECT_FLOAT_EQ(kel_arg_validate_obj_float_non_negative(KEL_OBJ_NULL, 1.5f, n), 1.5f);
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    EXPECT_EQ(kel_arg_validate_type(list, &kel_type_list, n), list);
    EXPECT_EQ(kel_arg_validate_type_or_none(kel_const_none, &kel_type_list, n), kel_const_none);

    // std::function lets lambdas of different types share one table. The NaN row matters because
    // comparisons with NaN are false: a check written as below 0 or above 2 would let it through,
    // yet it must be refused like 2.5.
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
        // Each row is called twice, so objects such as the float -1.0 are created inside the
        // lambda and made afresh for each call.
        EXPECT_EQ(raised(c.f), c.type) << c.message;
        EXPECT_EQ(raised_message(c.f), c.message);
    }
}

} // namespace
