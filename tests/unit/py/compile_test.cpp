// The compiler, end to end from source: golden disassembly listings per
// construct family (tests/unit/py/golden/compile/*.golden), direct checks of
// a few exact encodings, the SyntaxError cases with their lines, and the
// limits the bytecode encodings impose.
//
// A golden file holds a "-- source" section and a "-- listing" section; the
// listing is the disassembly (py/showbc.h) of the compiled source. Run with
// TARVIK_UPDATE_GOLDEN=1 to rewrite the listings after a deliberate change,
// then review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/showbc.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// A print sink appending to a std::string.
void string_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

struct CompileResult {
    bool ok;
    std::string listing;        // when ok
    const kel_obj_type_t *type; // when not ok: the exception's type
    size_t line;                // when not ok: the line of its first traceback entry
    qstr block;                 // when not ok: that entry's block name
    kel_compiled_module_t cm;
};

class CompileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_vm_memory_start(1024 * 1024, 16 * 1024);
        qstr_init();
        KEL_STATE_VM(kel_optimise_value) = 0;
    }
    void TearDown() override { test_vm_memory_end(); }

    // Parses and compiles src; on success disassembles it.
    CompileResult compile(const std::string &src, bool is_repl = false,
                          kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT) {
        CompileResult r = {};
        qstr file = qstr_from_str("test.py");
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, kind);
            kel_module_context_t *context = m_new_obj(kel_module_context_t);
            r.cm = kel_compile_to_raw_code(&tree, file, is_repl, context);
            nlr_pop();
            r.ok = true;
        } else {
            kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
            r.type = kel_obj_get_type(exc);
            if (r.type == &kel_type_SyntaxError) {
                size_t n = 0;
                size_t *tb = nullptr;
                kel_obj_exception_get_traceback(exc, &n, &tb);
                r.line = n >= 3 ? tb[1] : 0;
                r.block = n >= 3 ? tb[2] : 0;
            }
            return r;
        }
        kel_print_t print = {&r.listing, string_strn};
        kel_bytecode_print(&print, r.cm.rc, &r.cm.context->constants);
        return r;
    }

    // The listing of src, failing the test if it does not compile.
    std::string listing(const std::string &src, bool is_repl = false) {
        CompileResult r = compile(src, is_repl);
        EXPECT_TRUE(r.ok) << "line " << r.line << " of:\n" << src;
        return r.listing;
    }

    // Expects a SyntaxError at line for src.
    void expect_syntax_error(const std::string &src, size_t line) {
        CompileResult r = compile(src);
        ASSERT_FALSE(r.ok) << src;
        EXPECT_EQ(r.type, &kel_type_SyntaxError) << src;
        EXPECT_EQ(r.line, line) << src;
    }
};

// ---- Golden listings ----

std::string golden_path(const char *name) {
    return std::string(TARVIK_SOURCE_DIR) + "/tests/unit/py/golden/compile/" + name + ".golden";
}

const char kSourceMark[] = "-- source\n";
const char kListingMark[] = "-- listing\n";

bool read_golden(const char *name, std::string *source, std::string *expected) {
    std::ifstream in(golden_path(name));
    if (!in) {
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    size_t s = all.find(kSourceMark);
    size_t l = all.find(kListingMark);
    if (s == std::string::npos || l == std::string::npos || l < s) {
        return false;
    }
    *source = all.substr(s + sizeof(kSourceMark) - 1, l - s - (sizeof(kSourceMark) - 1));
    *expected = all.substr(l + sizeof(kListingMark) - 1);
    return true;
}

void write_golden(const char *name, const std::string &source, const std::string &listing) {
    std::ofstream out(golden_path(name));
    out << kSourceMark << source << kListingMark << listing;
}

class GoldenTest : public CompileTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(GoldenTest, ListingMatches) {
    const char *name = GetParam();
    std::string source, expected;
    ASSERT_TRUE(read_golden(name, &source, &expected)) << golden_path(name);
    std::string actual = listing(source);
    if (std::getenv("TARVIK_UPDATE_GOLDEN") != nullptr) {
        write_golden(name, source, actual);
        return;
    }
    EXPECT_EQ(actual, expected) << "golden " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Compile, GoldenTest,
    ::testing::Values("statements", "assignment", "loops", "range_loops", "imports", "functions",
                      "closures", "classes", "comprehensions", "try_finally", "with", "generators",
                      "async", "calls", "expressions", "fstrings", "constants"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// ---- Exact encodings ----

// The code block of the module, as bytes.
std::vector<uint8_t> module_block(const CompileResult &r) {
    const kel_raw_code_t *rc = r.cm.rc;
    return std::vector<uint8_t>(rc->fun_data, rc->fun_data + rc->fun_data_len);
}

TEST_F(CompileTest, ModuleAssignmentBytes) {
    CompileResult r = compile("x = 1\n");
    ASSERT_TRUE(r.ok);
    // Signature 00, size 02, name <module> (index 1); 81 = 1, STORE_NAME x
    // (index 2), LOAD_CONST_NONE, RETURN_VALUE.
    EXPECT_EQ(module_block(r),
              std::vector<uint8_t>({0x00, 0x02, 0x01, 0x81, 0x16, 0x02, 0x51, 0x63}));
    const qstr_short_t *qt = r.cm.context->constants.qstr_table;
    EXPECT_STREQ(qstr_str(qt[0]), "test.py");
    EXPECT_STREQ(qstr_str(qt[1]), "<module>");
    EXPECT_STREQ(qstr_str(qt[2]), "x");
}

TEST_F(CompileTest, EmptySourcesReturnNone) {
    const std::vector<uint8_t> none = {0x00, 0x02, 0x01, 0x51, 0x63};
    for (const char *src : {"", "\n", "# comment\n\n", "'''doc'''\n"}) {
        CompileResult r = compile(src);
        ASSERT_TRUE(r.ok) << src;
        EXPECT_EQ(module_block(r), none) << src;
    }
    // A blank line at the prompt.
    CompileResult r = compile("\n", true, KEL_PARSE_SINGLE_INPUT);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(module_block(r), none);
}

TEST_F(CompileTest, ReplPrintsExpressionsFilesDoNot) {
    std::string file = listing("1 + 1\n");
    EXPECT_EQ(file.find("__repl_print__"), std::string::npos);
    EXPECT_EQ(file.find("CALL_FUNCTION"), std::string::npos);
    CompileResult rr = compile("1 + 1\n", true, KEL_PARSE_SINGLE_INPUT);
    ASSERT_TRUE(rr.ok);
    std::string repl = rr.listing;
    EXPECT_NE(repl.find("LOAD_NAME __repl_print__"), std::string::npos);
    EXPECT_NE(repl.find("LOAD_CONST_SMALL_INT 2"), std::string::npos);
    EXPECT_NE(repl.find("CALL_FUNCTION n=1 nkw=0"), std::string::npos);
}

TEST_F(CompileTest, EvalInputReturnsTheExpression) {
    CompileResult r = compile("a + 1\n", false, KEL_PARSE_EVAL_INPUT);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.listing.find("BINARY_OP ADD\n"), std::string::npos);
    EXPECT_EQ(r.listing.find("LOAD_CONST_NONE"), std::string::npos);
}

TEST_F(CompileTest, OptimisationLevelDropsAssertsAndLines) {
    KEL_STATE_VM(kel_optimise_value) = 1;
    std::string l1 = listing("assert x\ny = 2\n");
    EXPECT_EQ(l1.find("AssertionError"), std::string::npos);
    KEL_STATE_VM(kel_optimise_value) = 3;
    CompileResult r = compile("a = 1\nb = 2\nc = 3\n");
    ASSERT_TRUE(r.ok);
    kel_bytecode_prelude_t pr;
    kel_bytecode_prelude_decode(r.cm.rc->fun_data, &pr);
    EXPECT_EQ(pr.line_info, pr.line_info_top);
    KEL_STATE_VM(kel_optimise_value) = 0;
}

TEST_F(CompileTest, ConstantsAreSharedOnlyWhenInterchangeable) {
    CompileResult r =
        compile("a = 1.5\nb = 1.5\nc = 0.0\nd = -0.0\n"
                "e = 'a string too long to intern'\nf = 'a string too long to intern'\n"
                "g = (1, 2)\nh = (1, 2)\ni = (1.0, 2)\n");
    ASSERT_TRUE(r.ok);
    // Nine loads of six distinct constants, in first-use order: 0.0 and
    // -0.0 stay apart, and so do (1, 2) and (1.0, 2).
    size_t n = 0;
    for (size_t p = r.listing.find("LOAD_CONST_OBJ"); p != std::string::npos;
         p = r.listing.find("LOAD_CONST_OBJ", p + 1)) {
        n++;
    }
    EXPECT_EQ(n, 9u);
    const kel_obj_t *objs = r.cm.context->constants.obj_table;
    EXPECT_EQ(objs[0], kel_obj_new_float(1.5f));
    EXPECT_EQ(objs[1], kel_obj_new_float(0.0f));
    EXPECT_EQ(objs[2], kel_obj_new_float(-0.0f));
    EXPECT_TRUE(kel_obj_is_type(objs[3], &kel_type_str));
    ASSERT_TRUE(kel_obj_is_type(objs[4], &kel_type_tuple));
    ASSERT_TRUE(kel_obj_is_type(objs[5], &kel_type_tuple));
    const kel_obj_tuple_t *t4 = (const kel_obj_tuple_t *)objs[4];
    const kel_obj_tuple_t *t5 = (const kel_obj_tuple_t *)objs[5];
    EXPECT_EQ(t4->items[0], kel_obj_new_small_int(1));
    EXPECT_EQ(t5->items[0], kel_obj_new_float(1.0f));
    // Every LOAD_CONST_OBJ operand lies inside the table.
    EXPECT_EQ(r.listing.find("23 06"), std::string::npos);
}

// ---- Errors ----

TEST_F(CompileTest, SyntaxErrorsReportTheirLine) {
    struct {
        const char *src;
        size_t line;
    } cases[] = {
        {"x = 1\nreturn 5\n", 2},
        {"class C:\n    return 1\n", 2},
        {"f = lambda: (yield)\nyield 1\n", 2},
        {"\nawait x\n", 2},
        {"async def f():\n    yield from g()\n", 2},
        {"def f():\n    async for x in y:\n        pass\n", 2},
        {"def f():\n    async with a:\n        pass\n", 2},
        {"break\n", 1},
        {"if x:\n    continue\n", 2},
        {"while x:\n    pass\nelse:\n    break\n", 4},
        {"x = 1\n1 = x\n", 2},
        {"f() = 1\n", 1},
        {"(a, b) += 1\n", 1},
        {"[x for x in y] = 1\n", 1},
        {"() = x\n", 1},
        {"del 1\n", 1},
        {"del f()\n", 1},
        {"del [a, b]\n", 1},
        {"del ()\n", 1},
        {"a, *b, *c = d\n", 1},
        {"y = *a\n", 1},
        {"f(x=1, 2)\n", 1},
        {"f(**k, 2)\n", 1},
        {"f(**k, *a)\n", 1},
        {"f(1 + 2=3)\n", 1},
        {"def f(a, a):\n    pass\n", 1},
        {"def f(*a, *b):\n    pass\n", 1},
        {"def f(**a, b):\n    pass\n", 1},
        {"def f(a=1, b):\n    pass\n", 1},
        {"def f():\n    x = 1\n    global x\n", 3},
        {"nonlocal x\n", 1},
        {"def f():\n    x = 1\n    nonlocal x\n", 3},
        {"def f():\n    nonlocal x\n", 2},
        {"def f():\n    from m import *\n", 2},
        {"class C:\n    from m import *\n", 2},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n", 3},
        {"x = {1: 2, 3}\n", 1},
        {"x = {1, 2: 3}\n", 1},
        {"def f():\n    return super().g()\n", 2},
        {"@kel.native\ndef f():\n    pass\n", 1},
        {"@kel\ndef f():\n    pass\n", 1},
        {"print(1 := 2)\n", 1},
        {"x = [(a.b := 1) for a in y]\n", 1},
        {"for i in range(3):\n    pass\nx = 1\ndef g():\n    yield from 1\n    return\n\n"
         "async def h():\n    yield from x\n",
         9},
    };
    for (auto &c : cases) {
        expect_syntax_error(c.src, c.line);
    }
}

TEST_F(CompileTest, SyntaxErrorNamesFileAndScope) {
    CompileResult r = compile("def outer():\n    def inner():\n        return\n    break\n");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.line, 4u);
    EXPECT_STREQ(qstr_str(r.block), "outer");
    r = compile("x = [y for y in z]\nclass C:\n    return 1\n");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.line, 3u);
    EXPECT_STREQ(qstr_str(r.block), "C");
}

TEST_F(CompileTest, ValidSourceThatIsNotAnError) {
    // The mirror images of some errors: each must compile.
    const char *ok[] = {
        "f(*a, b)\n",
        "f(a=1, *b)\n",
        "def f(a, *, b, c=1, **d):\n    pass\n",
        "def f():\n    x = 1\n    def g():\n        nonlocal x\n        x = 2\n",
        "global g\ng = 1\n",
        "try:\n    pass\nexcept E:\n    pass\nexcept:\n    pass\n",
        "class C:\n    def m(self):\n        return super().m()\n",
        "@kel.bytecode\ndef f():\n    pass\n",
        "total = 0\nx = [total := total + v for v in values]\n",
        "del (a, b.c, d[1])\n",
        "[] = ()\n",
    };
    for (const char *src : ok) {
        CompileResult r = compile(src);
        EXPECT_TRUE(r.ok) << src << " (line " << r.line << ")";
    }
}

// ---- Limits of the encodings: refused, never mis-encoded ----

std::string call_with_args(size_t n) {
    std::string s = "f(";
    for (size_t i = 0; i < n; i++) {
        s += "a,";
    }
    return s + ")\n";
}

std::string names(const char *prefix, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
    }
    return s;
}

TEST_F(CompileTest, CallArgumentCountsMustFitAByte) {
    EXPECT_TRUE(compile(call_with_args(255)).ok);
    expect_syntax_error(call_with_args(256), 1);
    // Keywords count in their own byte.
    std::string kw = "f(";
    for (size_t i = 0; i < 256; i++) {
        kw += "k" + std::to_string(i) + "=1,";
    }
    expect_syntax_error("x = 1\n" + kw + ")\n", 2);
    // A class's bases come after its body function and name.
    std::string bases = "class C(" + names("b", 254) + "):\n    pass\n";
    expect_syntax_error(bases, 1);
}

TEST_F(CompileTest, StarArgumentPositionLimit) {
    std::string s = "f(" + names("a", 29) + ", *x)\n";
    EXPECT_TRUE(compile(s).ok);
    expect_syntax_error("f(" + names("a", 30) + ", *x)\n", 1);
}

TEST_F(CompileTest, UnpackTargetsAroundAStarMustFitAByte) {
    EXPECT_TRUE(compile(names("a", 255) + ", *s, " + names("b", 255) + " = x\n").ok);
    expect_syntax_error(names("a", 256) + ", *s = x\n", 1);
    expect_syntax_error("*s, " + names("b", 256) + " = x\n", 1);
    // Without a star any count is fine.
    EXPECT_TRUE(compile(names("a", 300) + " = x\n").ok);
}

// n nested try/finally blocks around a break.
std::string nested_finally_break(size_t n) {
    std::string s = "while x:\n";
    std::string indent = "    ";
    for (size_t i = 0; i < n; i++) {
        s += indent + "try:\n";
        indent += "    ";
    }
    s += indent + "break\n";
    for (size_t i = n; i-- > 0;) {
        indent.resize(indent.size() - 4);
        s += indent + "finally:\n" + indent + "    pass\n";
    }
    return s;
}

TEST_F(CompileTest, UnwindDepthMustFitSevenBits) {
    CompileResult r = compile(nested_finally_break(127));
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_NE(r.listing.find("UNWIND_JUMP"), std::string::npos);
    EXPECT_NE(r.listing.find("depth 127\n"), std::string::npos);
    expect_syntax_error(nested_finally_break(128), 130);
}

// A function with n locals captured by a lambda (so that no other local
// takes a slot before the cells).
std::string closure_over(size_t n) {
    return "def f():\n    " + names("v", n) + " = x\n    return lambda: (" + names("v", n) + ")\n";
}

TEST_F(CompileTest, ClosureCellCountMustFitAByte) {
    CompileResult ok = compile(closure_over(255));
    ASSERT_TRUE(ok.ok);
    EXPECT_NE(ok.listing.find("MAKE_CLOSURE child 0, 255 cells"), std::string::npos);
    CompileResult r = compile(closure_over(256));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.type, &kel_type_SyntaxError);
    EXPECT_EQ(r.line, 3u); // the lambda
}

TEST_F(CompileTest, CapturedLocalNumberMustFitAByte) {
    // 300 plain locals, then one that an inner function captures: its slot
    // number does not fit the cell list.
    std::string s = "def f():\n    " + names("v", 300) + " = x\n    c = 1\n" +
                    "    def g():\n        return c\n    return g\n";
    CompileResult r = compile(s);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.type, &kel_type_SyntaxError);
    EXPECT_EQ(r.line, 1u);
    // A captured parameter keeps its own low slot.
    std::string s2 = "def f(c):\n    " + names("v", 300) + " = x\n" +
                     "    def g():\n        return c\n    return g\n";
    EXPECT_TRUE(compile(s2).ok);
}

TEST_F(CompileTest, StateBeyondSixteenBitsIsRefused) {
    // An activation's slot count is 16 bits: a display of 65600 items
    // would need a deeper value stack than that.
    test_vm_memory_end();
    test_vm_memory_start(8 * 1024 * 1024, 16 * 1024);
    qstr_init();
    std::string s = "x = (";
    for (size_t i = 0; i < 65600; i++) {
        s += "a,";
    }
    CompileResult r = compile(s + ")\n");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.type, &kel_type_RuntimeError);
}

TEST_F(CompileTest, DeepNestingRaisesInsteadOfOverflowing) {
    // A machine stack of 64 KiB for this test: the compiler recurses once
    // or twice per nesting level.
    test_vm_memory_end();
    test_vm_memory_start(2 * 1024 * 1024, 16 * 1024, 64 * 1024);
    qstr_init();
    std::string s = "x = " + std::string(4000, '[') + std::string(4000, ']') + "\n";
    CompileResult r = compile(s);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.type, &kel_type_RuntimeError);
}

} // namespace
