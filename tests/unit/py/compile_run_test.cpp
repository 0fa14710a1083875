// Compiled programs run by the interpreter: each case compiles a module,
// calls it with fresh globals and checks the values it left there. The
// programs use no built-in names, so they exercise only the compiler's
// output and the interpreter.
#include <gtest/gtest.h>

#include <cstring>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objdict.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// Each test gets its own interpreter, because SetUp starts VM memory before kel_init and TearDown
// ends it. A test calls run() first. The script's module-level names land in the dict held in
// globals, and global() and int_global() read them back afterwards.
class CompileRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_vm_memory_start(512 * 1024, 16 * 1024);
        kel_init();
    }
    void TearDown() override { test_vm_memory_end(); }

    // Compiles and runs src in new globals; false if anything raised.
    bool run(const char *src) {
        nlr_buf_t nlr;
        // nlr_push gives 0 on the first pass. A raise from the lexer, parser, compiler or running
        // program comes back here with a nonzero result, so control falls to the lines after the
        // block with the exception in nlr.ret_val.
        if (nlr_push(&nlr) == 0) {
            globals = kel_obj_new_dict(0);
            // Globals and locals are one dict, as at module level, so plain assignments and stores
            // through a global statement both end up where global() looks.
            kel_globals_set((kel_obj_dict_t *)globals);
            kel_locals_set((kel_obj_dict_t *)globals);
            qstr file = qstr_from_str("run.py");
            kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src, strlen(src), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            // Compiling only builds the module's function; no statement of src runs until the call
            // below. The false means not a REPL, so expression statements are not printed.
            kel_obj_t module_fun = kel_compile(&tree, file, false);
            kel_call_function_0(module_fun);
            // nlr lives in this stack frame, so it must be popped before returning, or a later
            // raise would jump into a dead frame.
            nlr_pop();
            return true;
        }
        raised = KEL_OBJ_FROM_PTR(nlr.ret_val);
        return false;
    }

    // The global name's value, or NULL.
    kel_obj_t global(const char *name) {
        return kel_obj_dict_get(globals, KEL_OBJ_NEW_QSTR(qstr_from_str(name)));
    }

    kel_int_t int_global(const char *name) {
        kel_obj_t v = global(name);
        // EXPECT is used because ASSERT cannot be used in a function that returns a value.
        // Execution goes on after a failure, so the return repeats the check before decoding and
        // otherwise gives a sentinel that the tests do not expect.
        EXPECT_TRUE(v != KEL_OBJ_NULL && kel_obj_is_small_int(v)) << name;
        return v != KEL_OBJ_NULL && kel_obj_is_small_int(v) ? kel_obj_small_int_value(v) : -999999;
    }

    // What the last failed run raised, for failure messages.
    const char *raised_type() { return raised ? kel_obj_get_type_str(raised) : "nothing"; }

    kel_obj_t globals = KEL_OBJ_NULL;
    // Set only when a run fails; a later successful run does not clear it.
    kel_obj_t raised = KEL_OBJ_NULL;
};

TEST_F(CompileRunTest, RangeLoopEvaluatesStartBeforeEnd) {
    // Each call appends a digit to log: a() makes it 1, then b() makes it 12. Evaluating the end
    // first would leave 21.
    ASSERT_TRUE(run("log = 0\n"
                    "def a():\n"
                    "    global log\n"
                    "    log = log * 10 + 1\n"
                    "    return 2\n"
                    "def b():\n"
                    "    global log\n"
                    "    log = log * 10 + 2\n"
                    "    return 5\n"
                    "total = 0\n"
                    "for i in range(a(), b()):\n"
                    "    total += i\n"
                    "down = 0\n"
                    "for j in range(10, 0, -3):\n"
                    "    down = down * 100 + j\n"
                    "else:\n"
                    "    down = down * 10\n"
                    "never = 0\n"
                    "for k in range(3, 3):\n"
                    "    never = 1\n"));
    EXPECT_EQ(int_global("log"), 12);
    EXPECT_EQ(int_global("total"), 2 + 3 + 4);
    // The loop variable keeps the last value it was given, not the end value 5.
    EXPECT_EQ(int_global("i"), 4);
    // Each pass shifts by two digits: 10, 1007, 100704, 10070401. The else block adds the final
    // zero, so skipping it would show.
    EXPECT_EQ(int_global("down"), 100704010); // 10, 7, 4, 1, then the else block
    EXPECT_EQ(int_global("never"), 0);
    EXPECT_EQ(global("k"), KEL_OBJ_NULL); // a loop that never runs binds nothing
}

TEST_F(CompileRunTest, ClosuresCellsAndDefaults) {
    // n and c must outlive the calls that created them, and the three inc() calls must share one c
    // to reach 3.
    ASSERT_TRUE(run("def make(n):\n"
                    "    def add(x, y=10, *, z=100):\n"
                    "        return x + y + z + n\n"
                    "    return add\n"
                    "r1 = make(1)(2)\n"
                    "r2 = make(1)(2, 3, z=4)\n"
                    "def counter():\n"
                    "    c = 0\n"
                    "    def inc():\n"
                    "        nonlocal c\n"
                    "        c += 1\n"
                    "        return c\n"
                    "    inc()\n"
                    "    inc()\n"
                    "    return inc()\n"
                    "r3 = counter()\n"
                    "f = lambda a, b=5: a * b\n"
                    "r4 = f(3)\n"));
    EXPECT_EQ(int_global("r1"), 2 + 10 + 100 + 1);
    EXPECT_EQ(int_global("r2"), 2 + 3 + 4 + 1);
    EXPECT_EQ(int_global("r3"), 3);
    EXPECT_EQ(int_global("r4"), 15);
}

TEST_F(CompileRunTest, UnwindingThroughFinally) {
    // In g the finally block runs for three continues and one break, giving trace 4. In h the
    // return in finally replaces the pending 1.
    ASSERT_TRUE(run("trace = 0\n"
                    "def g():\n"
                    "    global trace\n"
                    "    for i in range(10):\n"
                    "        try:\n"
                    "            if i == 3:\n"
                    "                break\n"
                    "            continue\n"
                    "        finally:\n"
                    "            trace = trace + 1\n"
                    "    return i\n"
                    "r1 = g()\n"
                    "def h():\n"
                    "    try:\n"
                    "        return 1\n"
                    "    finally:\n"
                    "        return 2\n"
                    "r2 = h()\n"
                    "def nested():\n"
                    "    n = 0\n"
                    "    while True:\n"
                    "        try:\n"
                    "            try:\n"
                    "                n += 1\n"
                    "                if n == 5:\n"
                    "                    return n * 10\n"
                    "            finally:\n"
                    "                n += 100\n"
                    "        finally:\n"
                    "            n -= 100\n"
                    "r3 = nested()\n"));
    EXPECT_EQ(int_global("r1"), 3);
    EXPECT_EQ(int_global("trace"), 4);
    EXPECT_EQ(int_global("r2"), 2);
    // Each pass adds 1, then 100, then takes 100 away, so n reaches 5. The return value 50 is
    // computed before the finally blocks run; computed after the inner one, it would be 1050.
    EXPECT_EQ(int_global("r3"), 50);
}

TEST_F(CompileRunTest, GeneratorsAndComprehensions) {
    ASSERT_TRUE(run("def gen(n):\n"
                    "    i = 0\n"
                    "    while i < n:\n"
                    "        got = yield i\n"
                    "        i += 1\n"
                    "def outer():\n"
                    "    yield 100\n"
                    "    yield from gen(3)\n"
                    "s = 0\n"
                    "for v in outer():\n"
                    "    s = s * 10 + v\n"
                    "squares = [x * x for x in (1, 2, 3) if x != 2]\n"
                    "pairs = [a * 10 + b for a in (1, 2) for b in (3, 4)]\n"
                    "g = sum_ = 0\n"
                    "for t in (y + 1 for y in (5, 6)):\n"
                    "    sum_ += t\n"
                    "last = 0\n"
                    "seen = [last := w for w in (7, 8, 9)]\n"));
    // outer yields 100, then 0, 1, 2 through yield from, so s goes 100, 1000, 10001, 100012.
    EXPECT_EQ(int_global("s"), ((100 * 10 + 0) * 10 + 1) * 10 + 2);
    size_t n;
    kel_obj_t *items;
    kel_obj_get_array(global("squares"), &n, &items);
    // Stops the test before items is indexed past a list of the wrong length.
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(items[0], kel_obj_new_small_int(1));
    EXPECT_EQ(items[1], kel_obj_new_small_int(9));
    kel_obj_get_array(global("pairs"), &n, &items);
    ASSERT_EQ(n, 4u);
    // The first for varies slowest, giving 13, 14, 23, 24.
    EXPECT_EQ(items[3], kel_obj_new_small_int(24));
    EXPECT_EQ(int_global("sum_"), 13);
    // The walrus target binds in the scope around the comprehension, so it is visible as a module
    // global.
    EXPECT_EQ(int_global("last"), 9);
}

TEST_F(CompileRunTest, CallsWithStarsAndUnpacking) {
    // The three calls reach a, b, c = 1, 2, 3 by different routes. In r2 the spare 4 goes to rest;
    // in r3 the starred tuple fills a and b although it follows the keyword.
    ASSERT_TRUE(run("def f(a, b, c, *rest, **kw):\n"
                    "    return a * 100 + b * 10 + c\n"
                    "t = (1, 2)\n"
                    "r1 = f(*t, 3)\n"
                    "r2 = f(1, *(2, 3, 4))\n"
                    "r3 = f(c=3, *t)\n"
                    "first, *middle, final = (1, 2, 3, 4)\n"
                    "x, y = 1, 2\n"
                    "x, y = y, x\n"
                    "chain = 1 < 2 < 3\n"
                    "broken = 1 < 3 < 2\n"
                    "cond = 5 if chain else 6\n"))
        << raised_type();
    EXPECT_EQ(int_global("r1"), 123);
    EXPECT_EQ(int_global("r2"), 123);
    EXPECT_EQ(int_global("r3"), 123);
    EXPECT_EQ(int_global("first"), 1);
    EXPECT_EQ(int_global("final"), 4);
    // The right side is read in full before either store, so the values swap.
    EXPECT_EQ(int_global("x"), 2);
    EXPECT_EQ(int_global("y"), 1);
    EXPECT_EQ(global("chain"), kel_const_true);
    // Chaining means 1 < 3 and 3 < 2, which is false. Grouping as (1 < 3) < 2 would compare True
    // with 2 and give true.
    EXPECT_EQ(global("broken"), kel_const_false);
    EXPECT_EQ(int_global("cond"), 5);
}

} // namespace
