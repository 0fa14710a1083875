// Compiled module files: writing and loading .kel files.
//
// - Round trips: compiled modules written and loaded back list the same and
//   write the same bytes again; programs run from the loaded form print what
//   they print from source.
// - The host tool: kel-cross (64-bit) and this 32-bit build write the same
//   bytes for every script of tests/py.
// - Hostile files: a table of malformed files, every truncation of real ones
//   and a random-mutation loop; each is refused with ValueError (never a
//   crash, never a read past the end).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// Holds raw file bytes, zero bytes included. Built from a plain string literal it stops at the
// first zero byte, so the helpers below append '\0' as a char or go through B().
typedef std::string bytes_t;

// ---- Output capture ----

std::string g_out;

// A print callback whose data pointer is the std::string to append to. The same function therefore
// serves the shared g_out and the local strings of save(), listing() and load_error().
void string_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Bound to g_out for good, so whoever wants the output of one run has to clear g_out first, as
// run() and SetUp() do.
const kel_print_t g_print = {&g_out, string_strn};

// print(*args, sep=' ', end='\n') into g_out.
kel_obj_t test_print(size_t n_args, const kel_obj_t *args, kel_map_t *kw) {
    // KEL_OBJ_NULL stands for "keyword not given". An explicit None is treated the same way
    // further down and also selects the default text.
    kel_obj_t sep = KEL_OBJ_NULL, end = KEL_OBJ_NULL;
    if (kw != nullptr) {
        kel_map_elem_t *e = kel_map_lookup(kw, KEL_OBJ_NEW_QSTR(KEL_QSTR_sep), KEL_MAP_LOOKUP);
        sep = e != nullptr ? e->value : KEL_OBJ_NULL;
        e = kel_map_lookup(kw, KEL_OBJ_NEW_QSTR(KEL_QSTR_end), KEL_MAP_LOOKUP);
        end = e != nullptr ? e->value : KEL_OBJ_NULL;
    }
    for (size_t i = 0; i < n_args; i++) {
        // The separator goes before each argument except the first, so a call with no arguments
        // prints just the end text.
        if (i > 0) {
            if (sep != KEL_OBJ_NULL && sep != kel_const_none) {
                kel_obj_print_helper(&g_print, sep, PRINT_STR);
            } else {
                g_out += " ";
            }
        }
        kel_obj_print_helper(&g_print, args[i], PRINT_STR);
    }
    if (end != KEL_OBJ_NULL && end != kel_const_none) {
        kel_obj_print_helper(&g_print, end, PRINT_STR);
    } else {
        g_out += "\n";
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(test_print_obj, 0, test_print);

// ---- Building files by hand ----

bytes_t uint_bytes(size_t v) {
    uint8_t b[8];
    // The encoding puts seven bits in a byte, highest group first, with the top bit set on all but
    // the last byte: 1000 becomes 0x87 0x68. A 32-bit value takes five bytes at most, which fits
    // the buffer.
    size_t n = kel_encode_uint_buf(b, v);
    return bytes_t((const char *)b, n);
}

bytes_t header(uint8_t magic = 'T', uint8_t version = 6, uint8_t features = 3,
               uint8_t bits = 31) {
    // The defaults form a header that the loader accepts. A test that wants a refusal changes one
    // field and leaves the others as they are.
    return bytes_t{(char)magic, (char)version, (char)features, (char)bits};
}

bytes_t qstr_text(const std::string &s) {
    // The low bit of the length says what follows: 0 for text, 1 for a static id without text.
    // "mod.py" gives 6 << 1 = 12, then the six characters and a zero byte that the length does not
    // count.
    return uint_bytes(s.size() << 1) + s + '\0';
}

bytes_t obj_counted(uint8_t type, const std::string &s, bool zero) {
    // The count covers s alone, not the zero byte. Strings and bytes objects end in that byte
    // while the number texts do not, so the caller has to pass the right value of zero for the
    // type.
    return bytes_t(1, (char)type) + uint_bytes(s.size()) + s + (zero ? bytes_t(1, '\0') : "");
}

bytes_t obj_int(const std::string &digits) {
    return obj_counted(KEL_PERSISTENT_OBJ_INT, digits, false);
}

// Describes the prelude of one code block. The defaults give a three-byte prelude that loads: one
// state slot, no arguments, and a name taken from entry 1 of the qstr table. Nothing is checked
// for consistency, which lets a test ask for an impossible combination.
struct block_spec_t {
    size_t n_state = 1;
    size_t n_exc_stack = 0;
    unsigned flags = 0;
    size_t n_pos = 0;
    size_t n_kwonly = 0;
    size_t n_def = 0;
    // An index into the file's qstr table, not a qstr. In kQstrs entry 1 is "<module>", so a file
    // built with the default needs at least two names.
    size_t name = 1;
    // The qstr table index of each argument name. It is independent of n_pos and n_kwonly, so
    // whoever sets those counts has to fill this list to match.
    std::vector<size_t> args;
    // Line entries, already encoded. They are copied in after the argument names and count towards
    // the info size.
    bytes_t lines;
    // One byte for each cell, holding the state slot it applies to. The bytes lie after the info
    // part and are counted separately from it.
    bytes_t cells;
};

// A code block: prelude from spec, then the bytecode.
bytes_t block(const block_spec_t &s, const bytes_t &bc) {
    kel_bytecode_sig_t sig = {s.n_state, s.n_exc_stack, s.flags, s.n_pos, s.n_kwonly, s.n_def};
    // Used twice, first for the signature and then for the sizes. That works because out has
    // copied the signature before the second encoding overwrites it.
    uint8_t buf[KEL_BC_PRELUDE_MAX_BYTES];
    bytes_t out((const char *)buf, kel_bytecode_encode_sig(buf, &sig));
    // The name, the argument names and the line entries form one part whose length is stored in
    // front of it.
    bytes_t info = uint_bytes(s.name);
    for (size_t a : s.args) {
        info += uint_bytes(a);
    }
    info += s.lines;
    // The sizes can be encoded only once info is complete, because they record its length along
    // with the number of cells.
    out += bytes_t((const char *)buf, kel_bytecode_encode_size(buf, info.size(), s.cells.size()));
    return out + info + s.cells + bc;
}

bytes_t raw(const bytes_t &code, const std::vector<bytes_t> &children = {}) {
    // The code length sits above three low bits, one of which says that children follow. A default
    // block with two bytes of bytecode is five bytes long, so without children k is 5 << 3 = 40.
    size_t k = (code.size() << 3) | (children.empty() ? 0 : KEL_PERSISTENT_HAS_CHILDREN);
    bytes_t out = uint_bytes(k) + code;
    // The child count is written only when the flag is set. A zero count is never written, since a
    // reader that saw no flag would take it for the next part of the file.
    if (!children.empty()) {
        out += uint_bytes(children.size());
        for (const bytes_t &c : children) {
            out += c;
        }
    }
    return out;
}

bytes_t kel_file(const std::vector<bytes_t> &qstrs, const std::vector<bytes_t> &objs,
                 const bytes_t &root, const bytes_t &head = header()) {
    // Both counts come before either table, and the tables come before the root code. A reader
    // thus knows all the index limits before it meets the first instruction.
    bytes_t out = head + uint_bytes(qstrs.size()) + uint_bytes(objs.size());
    for (const bytes_t &q : qstrs) {
        out += q;
    }
    for (const bytes_t &o : objs) {
        out += o;
    }
    return out + root;
}

bytes_t B(std::initializer_list<int> b) {
    bytes_t out;
    for (int x : b) {
        // The cast keeps the low eight bits, so values from 0x80 to 0xFF may be written as plain
        // ints even where char is signed.
        out += (char)x;
    }
    return out;
}

// Tests refer to these names by position: 1 for the module block, 2 for the function in the base
// file, and 4 as the first index that is out of range. Adding or moving a name changes what those
// cases test.
const std::vector<bytes_t> kQstrs = {qstr_text("mod.py"), qstr_text("<module>"), qstr_text("f"),
                                     qstr_text("x")};

// x = 'hello'; def f(): return 123456789012345678901234567890; return None
bytes_t base_root(const bytes_t &module_bc, const bytes_t &child_bc) {
    block_spec_t m;
    m.n_state = 2;
    block_spec_t f;
    // Entry 2 of kQstrs is "f". The module block keeps the default name, entry 1.
    f.name = 2;
    return raw(block(m, module_bc), {raw(block(f, child_bc))});
}

// The operands are positions in the tables that base_file() supplies and in the child list of
// base_root(). Reordering either one changes what this code does or makes it invalid.
const bytes_t kModuleBc = B({0x23, 0x00, 0x16, 0x03, 0x32, 0x00, 0x16, 0x02, 0x51, 0x63});
const bytes_t kChildBc = B({0x23, 0x01, 0x63});

bytes_t base_file() {
    // The smallest file here that has a string, a big integer and a child function at once. It
    // serves as the known good input for the truncation, mutation and reader tests.
    return kel_file(kQstrs,
                    {obj_counted(KEL_PERSISTENT_OBJ_STR, "hello", true),
                     obj_int("123456789012345678901234567890")},
                    base_root(kModuleBc, kChildBc));
}

// ---- Files on disk ----

std::string read_file(const std::string &path, bool *ok = nullptr) {
    // Binary mode keeps the bytes as they are on disk, which the comparison of .kel files depends
    // on. A file that cannot be opened reads as an empty string, so a caller that must tell it
    // from an empty file passes ok.
    std::ifstream f(path, std::ios::binary);
    if (ok != nullptr) {
        *ok = f.good();
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The scripts of tests/py (relative to the source tree), as listed by the
// manifest of the kel-cross fixtures; none when kel-cross is not built.
std::vector<std::string> corpus_scripts() {
    // The list stays empty when the macro is not defined, and the callers have to handle that by
    // skipping, not by passing with nothing tested.
    std::vector<std::string> out;
#ifdef KEL_CROSS_FIXTURE_DIR
    std::istringstream m(read_file(std::string(KEL_CROSS_FIXTURE_DIR) + "/manifest.txt"));
    // Each line is one path relative to the source tree. Blank lines are dropped, because
    // otherwise they would be taken for a script.
    for (std::string line; std::getline(m, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
#endif
    return out;
}

// ---- The fixture ----

class PersistentCodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Memory has to be up before kel_init(), and both have to precede the dict below, which is
        // allocated from it.
        test_vm_memory_start(4 * 1024 * 1024, 32 * 1024);
        kel_init();
        kel_obj_t d = kel_obj_new_dict(1);
        kel_obj_dict_store(d, KEL_OBJ_NEW_QSTR(KEL_QSTR_print), KEL_OBJ_FROM_PTR(&test_print_obj));
        // Overriding the builtins sends each print() in a compiled program to test_print, so its
        // output lands in g_out where a test can compare it.
        KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(d);
        g_out.clear();
    }
    void TearDown() override { test_vm_memory_end(); }

    static kel_module_context_t *new_context() {
        // Each compile and each load gets a context of its own. The two forms of one program
        // therefore have separate globals, and running the first cannot change what the second
        // sees.
        kel_module_context_t *c = m_new_obj(kel_module_context_t);
        c->module.base.type = &kel_type_module;
        c->module.globals = KEL_OBJ_TO_PTR(kel_obj_new_dict(1));
        // With __name__ set to __main__, a script that guards its main part with a test of that
        // name still runs it.
        kel_obj_dict_store(KEL_OBJ_FROM_PTR(c->module.globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___name__),
                           KEL_OBJ_NEW_QSTR(KEL_QSTR___main__));
        return c;
    }

    // Compiles src; false (with the error in *err) when it raises.
    bool compile(const std::string &src, kel_compiled_module_t *cm, const char *file = "mod.py",
                 std::string *err = nullptr) {
        nlr_buf_t nlr;
        // nlr_push() returns 0 at first. A raise anywhere below comes back to this point with a
        // nonzero result, leaving the exception in nlr.ret_val and skipping the rest of the block.
        // On the normal path nlr_pop() has to run before the return, because the buffer lives in
        // this stack frame.
        if (nlr_push(&nlr) == 0) {
            // The file name becomes part of the compiled module, so two compiles of the same
            // source under different names do not write the same bytes.
            qstr name = qstr_from_str(file);
            kel_lexer_t *lex = kel_lexer_new_from_str_len(name, src.data(), src.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            kel_module_context_t *context = new_context();
            kel_globals_set(context->module.globals);
            *cm = kel_compile_to_raw_code(&tree, name, false, context);
            nlr_pop();
            return true;
        }
        if (err != nullptr) {
            kel_print_t p = {err, string_strn};
            // Prints the full exception, not just its type and message, because the host tool test
            // compares this text with the tool's own error file.
            kel_obj_print_exception(&p, KEL_OBJ_FROM_PTR(nlr.ret_val));
        }
        return false;
    }

    kel_compiled_module_t compile_ok(const std::string &src) {
        kel_compiled_module_t cm = {};
        std::string err;
        // This has to be EXPECT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. After a failed compile the caller goes on with a zeroed
        // module.
        EXPECT_TRUE(compile(src, &cm, "mod.py", &err)) << err << src;
        return cm;
    }

    // The file written for cm ("" and a test failure if writing raises).
    static bytes_t save(const kel_compiled_module_t &cm) {
        bytes_t out;
        kel_print_t p = {&out, string_strn};
        nlr_buf_t nlr;
        // Bytes already written when a raise occurs are dropped: the caller gets "" and a recorded
        // failure, never half a file.
        if (nlr_push(&nlr) == 0) {
            kel_raw_code_save(&cm, &p);
            nlr_pop();
            return out;
        }
        std::string err;
        kel_print_t e = {&err, string_strn};
        kel_obj_print_helper(&e, KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
        ADD_FAILURE() << "writing raised " << err;
        return "";
    }

    // Loads file; returns the exception raised, or NULL.
    static kel_obj_t load(const bytes_t &file, kel_compiled_module_t *cm) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            // The context has to be in place before loading, because the loader puts the qstr and
            // object tables into it. After a raise cm still has this context but is not fit for
            // use, so callers look at the result first.
            cm->context = new_context();
            kel_raw_code_load_mem((const byte *)file.data(), file.size(), cm);
            nlr_pop();
            return KEL_OBJ_NULL;
        }
        return KEL_OBJ_FROM_PTR(nlr.ret_val);
    }

    // "Type: message" of what loading file raised, "" when it loaded.
    static std::string load_error(const bytes_t &file) {
        // Loads into a module of its own and throws it away. That lets a test stream this into an
        // assertion message: the second load happens only when the assertion fails and leaves the
        // test's own module alone.
        kel_compiled_module_t cm = {};
        kel_obj_t exc = load(file, &cm);
        if (exc == KEL_OBJ_NULL) {
            return "";
        }
        std::string s;
        kel_print_t p = {&s, string_strn};
        kel_obj_print_helper(&p, exc, PRINT_EXC);
        return s;
    }

    static std::string listing(const kel_compiled_module_t &cm) {
        std::string s;
        kel_print_t p = {&s, string_strn};
        // The listing is the readable form in which tests compare two modules. It is made from cm
        // alone, so a compiled and a loaded module can be set side by side.
        kel_raw_code_print_module(&p, &cm);
        return s;
    }

    // Runs the module body in its own globals: what it printed, then its
    // uncaught exception with the traceback.
    static std::string run(const kel_compiled_module_t &cm) {
        // Clearing first makes the result belong to this run only. The module's globals are not
        // reset, so a second run of the same cm would start with the names the first one left.
        g_out.clear();
        nlr_buf_t nlr;
        kel_obj_dict_t *globals = cm.context->module.globals;
        if (nlr_push(&nlr) == 0) {
            kel_globals_set(globals);
            kel_locals_set(globals);
            // The root code takes no arguments and is run like any function, with the module dict
            // as both globals and locals so that top-level assignments land in it.
            kel_obj_t fun = kel_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
            kel_call_function_0(fun);
            nlr_pop();
        } else {
            // The mark separates normal output from the exception text, so printing some text and
            // raising with that text do not compare equal.
            g_out += "!";
            kel_obj_print_exception(&g_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
        }
        return g_out;
    }
};

// ---- Round trips ----

std::vector<std::string> round_trip_sources() {
    std::string big = "def big(x):\n    if x:\n";
    for (int i = 0; i < 300; i++) {
        // All 300 assignments sit inside the if, so the jump over them is too long for one byte.
        // The largest constant is 299 * 1000003 = 299000897, which still fits an int.
        big += "        x = x + " + std::to_string(i * 1000003) + "\n";
    }
    // The empty lines put a large step in line number between two neighbouring instructions. The
    // return stands outside the if and is where the long jump lands.
    big += "\n\n\n\n\n\n\n\n\n\n    return x\n";
    return {
    "x = 1\n",
    // every kind of constant the compiler stores
    "a = 'a string longer than ten bytes'\n"
    "b = b''\n"
    "c = b'\\x00\\xff bytes'\n"
    "d = 1.5, -0.0, 1e30, 1e-30, 3.14159, 1e999, -1e999\n"
    "e = 2j, 1.5j, 1e-7j, 1e999j, 0j\n"
    "f = 10 ** 20, -(2 ** 70), 1073741823, 1073741824, -1073741824, -1073741825\n"
    "g = ..., None, True, False\n"
    "h = 'caf\\u00e9 \\u2603', '\\x00 nul inside'\n",
    // scopes: functions, closures, lambdas, comprehensions, classes, generators
    "def outer(a, b=2, *args, c, d=4, **kw):\n"
    "    n = a\n"
    "    def inner(x):\n"
    "        nonlocal n\n"
    "        n += x\n"
    "        return n\n"
    "    return inner, [i * b for i in args], {k: v for k, v in kw.items()}, lambda: c + d\n"
    "class A:\n"
    "    z = 3\n"
    "    def m(self):\n"
    "        return super().m()\n"
    "def gen(n):\n"
    "    for i in range(n):\n"
    "        yield i\n"
    "    yield from range(3)\n"
    "async def co():\n"
    "    await gen(1)\n",
    // control flow: handlers, unwinding, with, loops
    "def f(xs):\n"
    "    for x in xs:\n"
    "        try:\n"
    "            if x:\n"
    "                break\n"
    "            continue\n"
    "        except ValueError as e:\n"
    "            raise RuntimeError() from e\n"
    "        finally:\n"
    "            pass\n"
    "    while True:\n"
    "        with open('f') as g, open('h'):\n"
    "            return g\n",
        // a long body: two-byte jumps and line entries
        big,
    };
}

TEST_F(PersistentCodeTest, WrittenModulesLoadListAndWriteBackTheSame) {
    for (const std::string &src : round_trip_sources()) {
        SCOPED_TRACE(src);
        kel_compiled_module_t cm = compile_ok(src);
        // Taken before save(), so that the comparison below would also show a writer that changed
        // the module it was given.
        std::string before = listing(cm);
        bytes_t file = save(cm);
        kel_compiled_module_t back = {};
        kel_obj_t exc = load(file, &back);
        // Stops the test here, since the lines below would otherwise use a module that was never
        // completely loaded.
        ASSERT_EQ(exc, KEL_OBJ_NULL) << load_error(file);
        EXPECT_EQ(listing(back), before);
        // A stricter check than the listing: anything the listing does not show but the format
        // stores still has to survive the load.
        EXPECT_EQ(save(back), file);
        EXPECT_EQ(back.n_qstr, cm.n_qstr);
        EXPECT_EQ(back.n_obj, cm.n_obj);
    }
}

TEST_F(PersistentCodeTest, OptimisedCodeWithoutLineNumbersRoundTrips) {
    // Must be set before the compile, which is the step it affects. The blank lines in the source
    // would normally need line entries, so this module shows that a block without them is written
    // and read as well.
    KEL_STATE_VM(kel_optimise_value) = 3;
    kel_compiled_module_t cm = compile_ok("def f(a):\n    return a + 1\n\n\n\nx = f(2)\n");
    bytes_t file = save(cm);
    kel_compiled_module_t back = {};
    ASSERT_EQ(load(file, &back), KEL_OBJ_NULL) << load_error(file);
    EXPECT_EQ(listing(back), listing(cm));
}

TEST_F(PersistentCodeTest, ProgramsRunFromKelAsFromSource) {
    std::vector<std::string> scripts = corpus_scripts();
    if (scripts.empty()) {
        GTEST_SKIP() << "no fixture manifest (kel-cross not configured)";
    }
    size_t ran = 0;
    for (const std::string &rel : scripts) {
        SCOPED_TRACE(rel);
        std::string src = read_file(std::string(TARVIK_SOURCE_DIR) + "/" + rel);
        kel_compiled_module_t cm = {};
        if (!compile(src, &cm)) {
            continue; // a script about compile errors: nothing to load
        }
        // Written before the first run, so nothing that running does to the module can reach the
        // file.
        bytes_t file = save(cm);
        std::string from_source = run(cm);
        kel_compiled_module_t back = {};
        ASSERT_EQ(load(file, &back), KEL_OBJ_NULL) << load_error(file);
        EXPECT_EQ(run(back), from_source);
        ++ran;
    }
    // Scripts that do not compile are passed over, so without this the test could succeed after
    // comparing nothing.
    EXPECT_GT(ran, 0u);
}

// Constants the compiler does not make today but the format holds.
TEST_F(PersistentCodeTest, TupleConstantsNestAndEmptyBytesIsShared) {
    // A tuple is its type byte, a count and then that many complete objects, which may be tuples
    // themselves. Here inner is the first of the three items of outer, and the last is a tuple of
    // count 0.
    bytes_t inner = bytes_t(1, KEL_PERSISTENT_OBJ_TUPLE) + uint_bytes(2) + obj_int("-5") +
                    obj_counted(KEL_PERSISTENT_OBJ_FLOAT, "2.5", false);
    bytes_t outer = bytes_t(1, KEL_PERSISTENT_OBJ_TUPLE) + uint_bytes(3) + inner +
                    bytes_t(1, KEL_PERSISTENT_OBJ_NONE) +
                    bytes_t(1, KEL_PERSISTENT_OBJ_TUPLE) + uint_bytes(0);
    bytes_t empty = obj_counted(KEL_PERSISTENT_OBJ_BYTES, "", true);
    block_spec_t m;
    m.n_state = 1;
    bytes_t file = kel_file({qstr_text("t.py"), qstr_text("<module>")}, {outer, empty},
                            raw(block(m, B({0x23, 0x00, 0x63}))));
    kel_compiled_module_t cm = {};
    ASSERT_EQ(load(file, &cm), KEL_OBJ_NULL) << load_error(file);
    // Compares identity, not contents: the loader has to hand out the one shared empty bytes
    // object instead of making another.
    EXPECT_EQ(cm.context->constants.obj_table[1], kel_const_empty_bytes);
    std::string s;
    kel_print_t p = {&s, string_strn};
    kel_obj_print_helper(&p, cm.context->constants.obj_table[0], PRINT_REPR);
    EXPECT_EQ(s, "((-5, 2.5), None, ())");
    // An empty result means that the body printed nothing and raised nothing, because an exception
    // would have added at least the "!" mark.
    EXPECT_EQ(run(cm), "");
    // And they are written back the same way.
    EXPECT_EQ(save(cm), file);
}

TEST_F(PersistentCodeTest, OddQstrEntriesNameTheStaticPool) {
    // The default name index is 1, so the prelude of this block itself depends on the static entry
    // being resolved.
    block_spec_t m;
    // Entry 1 is static id 7, "<module>": no text follows it.
    bytes_t file = kel_file({qstr_text("s.py"), uint_bytes((7 << 1) | 1)}, {},
                            raw(block(m, B({0x51, 0x63}))));
    kel_compiled_module_t cm = {};
    ASSERT_EQ(load(file, &cm), KEL_OBJ_NULL) << load_error(file);
    // The entry is the single byte (7 << 1) | 1 = 15. The table has to hold the static qstr
    // itself, with no new name made from text.
    EXPECT_EQ(cm.context->constants.qstr_table[1], (qstr_short_t)KEL_QSTR__lt_module_gt_);
    EXPECT_STREQ(qstr_str(cm.context->constants.qstr_table[0]), "s.py");
}

TEST_F(PersistentCodeTest, ChildrenAreNumberedInFileOrder) {
    kel_compiled_module_t cm = compile_ok("def a(): return 1\n"
                                          "def b(): return 2\n"
                                          "class C:\n"
                                          "    def d(self): return 4\n");
    kel_compiled_module_t back = {};
    ASSERT_EQ(load(save(cm), &back), KEL_OBJ_NULL);
    // Just the direct children count here: a, b and C. The method d belongs to the code of C,
    // which the last check of this test confirms.
    ASSERT_EQ(back.rc->n_children, 3u);
    const char *names[] = {"a", "b", "C"};
    for (size_t i = 0; i < 3; i++) {
        kel_bytecode_prelude_t pr;
        const kel_raw_code_t *child = back.rc->children[i];
        // An assertion, because pr is not initialised and must not be read if decoding fails.
        ASSERT_TRUE(kel_bytecode_prelude_decode_checked(child->fun_data, child->fun_data_len, &pr));
        // The prelude stores a position in the module's qstr table, so the name takes two steps:
        // the index first, then the qstr found there.
        EXPECT_STREQ(qstr_str(back.context->constants.qstr_table[pr.name_index]), names[i]);
    }
    EXPECT_EQ(back.rc->children[2]->n_children, 1u);
}

TEST_F(PersistentCodeTest, GeneratorAndAsyncBitsComeFromTheSignature) {
    kel_compiled_module_t cm = compile_ok("def g():\n    yield 1\n"
                                          "async def c():\n    pass\n"
                                          "def f():\n    pass\n");
    kel_compiled_module_t back = {};
    ASSERT_EQ(load(save(cm), &back), KEL_OBJ_NULL);
    // The children follow the source order: 0 is g, 1 is c and 2 is f.
    EXPECT_TRUE(back.rc->children[0]->is_generator);
    EXPECT_FALSE(back.rc->children[0]->is_async);
    EXPECT_TRUE(back.rc->children[1]->is_async);
    EXPECT_FALSE(back.rc->children[2]->is_generator);
    EXPECT_FALSE(back.rc->children[2]->is_async);
}

// ---- Number texts ----

// Float objects keep 30 bits, complex parts all 32: both come back exactly.
TEST_F(PersistentCodeTest, FloatAndComplexTextsRoundTripExactly) {
    // The module only serves as a carrier. Its object table is replaced below by one made of test
    // values, which avoids having to write them as source text.
    kel_compiled_module_t cm = compile_ok("pass\n");
    const size_t n = 2000;
    kel_obj_t *objs = m_new(kel_obj_t, n);
    // A fixed seed makes each run use the same numbers, so a failing index can be reproduced.
    uint32_t seed = 12345;
    std::vector<uint32_t> bits(2 * n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        uint32_t a = seed;
        seed = seed * 1103515245u + 12345u;
        uint32_t b = seed;
        // Cover zeros, denormals, infinities and ordinary values.
        if (i < 8) {
            // These replace only the first number of a pair. Even positions go into complex values
            // (0, 1, 0x7F800000, 0x7F7FFFFF) and odd ones into floats (0x80000000, 0x007FFFFF,
            // 0xFF800000, 0x00800000).
            const uint32_t special[] = {0, 0x80000000u, 1, 0x007FFFFFu, 0x7F800000u, 0xFF800000u,
                                        0x7F7FFFFFu, 0x00800000u};
            a = special[i];
        }
        bits[2 * i] = a;
        bits[2 * i + 1] = b;
        float fa, fb;
        memcpy(&fa, &a, 4);
        memcpy(&fb, &b, 4);
        // A text such as "nan" cannot carry the exact bits of a NaN, so it could not pass a
        // comparison by bits. The value and its entry in bits are replaced together, as the check
        // below reads the bits: 1.0f is 0x3F800000.
        if (std::isnan(fa)) {
            fa = 1.0f;
            bits[2 * i] = 0x3F800000u;
        }
        if (std::isnan(fb)) {
            fb = -2.0f;
            bits[2 * i + 1] = 0xC0000000u;
        }
        objs[i] = (i % 2) ? kel_obj_new_float(fa) : kel_obj_new_complex(fa, fb);
    }
    cm.context->constants.obj_table = objs;
    // The count has to match the new table, since it tells the writer how many objects to write.
    cm.n_obj = n;
    bytes_t file = save(cm);
    kel_compiled_module_t back = {};
    ASSERT_EQ(load(file, &back), KEL_OBJ_NULL) << load_error(file);
    for (size_t i = 0; i < n; i++) {
        kel_obj_t o = back.context->constants.obj_table[i];
        if (i % 2) {
            // Compared with the object and not with bits[2 * i], because making the object has
            // already dropped two of the 32 bits.
            EXPECT_EQ(o, objs[i]) << "float " << i;
        } else {
            kel_float_t re, im;
            kel_obj_complex_get(o, &re, &im);
            uint32_t r, m;
            // Comparing the bits tells -0.0 from 0.0, which a comparison of the float values would
            // call equal.
            memcpy(&r, &re, 4);
            memcpy(&m, &im, 4);
            EXPECT_EQ(r, bits[2 * i]) << "complex " << i;
            EXPECT_EQ(m, bits[2 * i + 1]) << "complex " << i;
        }
    }
}

// The texts the writer uses, as a reader of the format would see them.
TEST_F(PersistentCodeTest, NumberTextsAreReadable) {
    struct {
        const char *src;
        const char *text;
    } cases[] = {
        {"1.5", "1.5"},          {"-0.0", "-0.0"},     {"1e30", "1e+30"},
        {"1e999", "inf"},        {"2j", "2j"},         {"1.5j", "1.5j"},
        {"1e999j", "infj"},      {"10**20", "100000000000000000000"},
        {"-(2**40)", "-1099511627776"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        kel_compiled_module_t cm = compile_ok(std::string("x = ") + c.src + "\n");
        // The whole expression has to end up as one stored constant. For cases such as 10**20 or
        // -(2**40) this means that the compiler worked out the value.
        ASSERT_EQ(cm.n_obj, 1u);
        bytes_t file = save(cm);
        // Searching for the count together with the text pins down the full length: for "1.5" it
        // looks for the byte 3 and then the three characters. The text alone could also match the
        // start of a longer number.
        EXPECT_NE(file.find(uint_bytes(strlen(c.text)) + c.text), bytes_t::npos) << file;
    }
}

// ---- Headers ----

TEST_F(PersistentCodeTest, HeaderChecks) {
    block_spec_t m;
    // A valid file without its first four bytes. It is the same for each case, so a different
    // result can come only from the header.
    bytes_t rest = uint_bytes(2) + uint_bytes(0) + qstr_text("h.py") + qstr_text("<module>") +
                   raw(block(m, B({0x51, 0x63})));
    // The table also fixes which check wins. A 'K' gives its own message even when all the other
    // fields are wrong. The native code message needs the rest to be acceptable: features 3 | (1
    // << 2) gives it with 31 bits, but with 32 bits, or with 2 in place of 3, the file is just
    // incompatible.
    struct {
        bytes_t head;
        const char *error; // "" when the file loads
    } cases[] = {
        {header('T', 6, 3, 31), ""},
        {header('T', 6, 0, 31), ""}, // the sub-version of bytecode is not examined
        {header('T', 6, 2, 16), ""}, // fewer small-int bits are fine
        {header('K', 6, 3, 31), "ValueError: compiled module is for another interpreter"},
        {header('K', 0, 0, 0), "ValueError: compiled module is for another interpreter"},
        {header('T', 5, 3, 31), "ValueError: incompatible .kel file"},
        {header('t', 6, 3, 31), "ValueError: incompatible .kel file"},
        {header('T', 6, 3 | (1 << 2), 31), "ValueError: native code in .kel file not supported"},
        {header('T', 6, 3 | 0x80, 31), "ValueError: native code in .kel file not supported"},
        {header('T', 6, 2 | (1 << 2), 31), "ValueError: incompatible .kel file"},
        {header('T', 6, 3 | (1 << 2), 32), "ValueError: incompatible .kel file"},
        {header('T', 6, 3 | 0x40, 31), "ValueError: incompatible .kel file"},
        {header('T', 6, 3, 32), "ValueError: incompatible .kel file"},
    };
    for (const auto &c : cases) {
        // The headers contain unprintable bytes, so the trace shows them escaped.
        SCOPED_TRACE(testing::PrintToString(c.head));
        EXPECT_EQ(load_error(c.head + rest), c.error);
    }
}

// ---- Malformed files ----

struct bad_case_t {
    const char *name;
    bytes_t file;
    // The whole expected text of load_error(), or "" for a file that has to load.
    const char *error;
};

// These have to match the loader's messages character for character, since the cases compare whole
// strings.
const char kTruncated[] = "ValueError: truncated .kel file";
const char kInvalid[] = "ValueError: invalid .kel file";
const char kIncompatible[] = "ValueError: incompatible .kel file";
const char kBadIndex[] = "ValueError: invalid index in .kel file";
const char kBadCode[] = "ValueError: invalid bytecode in .kel file";

// A module block (n_state 2) with bytecode bc and no children.
bytes_t module_with(const bytes_t &bc, const std::vector<bytes_t> &objs = {},
                    block_spec_t m = block_spec_t()) {
    // Raises the default of one slot to two, so the limit for locals is the same in most cases. A
    // spec that asks for exactly one slot cannot be expressed through this helper.
    if (m.n_state == 1) {
        m.n_state = 2;
    }
    return kel_file(kQstrs, objs, raw(block(m, bc)));
}

std::vector<bad_case_t> bad_cases() {
    block_spec_t gen;
    // Used with the same bytecode as the case of a yield outside a generator, so the flag is the
    // sole difference between refusal and success.
    gen.flags = KEL_SCOPE_FLAG_GENERATOR;
    block_spec_t args3;
    // Three arguments need three slots, and there are two.
    args3.n_state = 2;
    args3.n_pos = 3;
    args3.args = {1, 1, 1};
    block_spec_t defs;
    // Four slots are ample, which leaves the two defaults for a single argument as the fault to be
    // found.
    defs.n_state = 4;
    defs.n_pos = 1;
    defs.n_def = 2;
    defs.args = {1};
    block_spec_t bad_arg_name;
    bad_arg_name.n_state = 2;
    bad_arg_name.n_pos = 1;
    // The file has four names, so index 9 is beyond the table.
    bad_arg_name.args = {9};
    block_spec_t bad_cell;
    bad_cell.n_state = 2;
    // The block has two slots, so a cell in slot 5 lies outside.
    bad_cell.cells = B({5});
    block_spec_t bad_lines;
    // The entry announces a second byte, but it is the last byte of the info part. Reading on
    // would take a byte that belongs to the bytecode.
    bad_lines.lines = B({0x85});
    block_spec_t handlers;
    // One handler slot lets the handler and unwind cases fail on their operands and not on the
    // lack of any handler.
    handlers.n_exc_stack = 1;
    // The expected message shows which check caught a file. Several files have an empty root: the
    // loader reads in file order and has to refuse the bad table entry before it finds the code
    // missing. In the var-uint case the groups add up to 16 << 28, which is 2 to the power 32 and
    // one more than fits.
    std::vector<bad_case_t> c = {
        {"empty file", "", kTruncated},
        {"header only", header(), kTruncated},
        {"qstr count beyond the file", header() + uint_bytes(1000) + uint_bytes(0), kTruncated},
        {"object count beyond the file",
         header() + uint_bytes(1) + uint_bytes(0x0FFFFFFF) + qstr_text("a"), kTruncated},
        {"huge counts", header() + B({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}),
         kTruncated},
        {"var-uint over 32 bits", header() + B({0x90, 0x80, 0x80, 0x80, 0x00}), kInvalid},
        {"no qstrs", header() + uint_bytes(0) + uint_bytes(0) + B({0x10, 0x51, 0x63}), kInvalid},
        {"qstr text past the end", header() + uint_bytes(1) + uint_bytes(0) + uint_bytes(40) + "ab",
         kTruncated},
        {"qstr without its zero byte",
         kel_file({uint_bytes(4) + "ab!"}, {}, raw(block(block_spec_t(), B({0x51, 0x63})))),
         kInvalid},
        {"qstr longer than a name", kel_file({qstr_text(std::string(256, 'q'))}, {}, ""), kInvalid},
        {"qstr not UTF-8", kel_file({qstr_text("a\xff")}, {}, ""), kInvalid},
        {"static qstr beyond the pool", kel_file({uint_bytes((217 << 1) | 1)}, {}, ""), kBadIndex},
        {"static qstr 0", kel_file({uint_bytes(1)}, {}, ""), kBadIndex},
        {"object type 0", module_with(B({0x51, 0x63}), {B({0})}), kInvalid},
        {"object type 11", module_with(B({0x51, 0x63}), {B({11})}), kInvalid},
        {"str not UTF-8",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_STR, "\xc3", true)}),
         kInvalid},
        {"str without its zero byte",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_STR, "ab", false) + "x"}),
         kInvalid},
        {"bytes past the end", kel_file(kQstrs, {B({6, 100}) + "abc"}, ""), kTruncated},
        {"int with a letter", module_with(B({0x51, 0x63}), {obj_int("12a")}), kInvalid},
        {"empty int", module_with(B({0x51, 0x63}), {obj_int("")}), kInvalid},
        {"int with leading zeros", module_with(B({0x51, 0x63}), {obj_int("007")}), kInvalid},
        {"int with a plus sign", module_with(B({0x51, 0x63}), {obj_int("+1")}), kInvalid},
        {"int minus zero", module_with(B({0x51, 0x63}), {obj_int("-0")}), kInvalid},
        {"int spaces", module_with(B({0x51, 0x63}), {obj_int(" 1")}), kInvalid},
        {"float garbage",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_FLOAT, "1.5x", false)}),
         kInvalid},
        {"float empty",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_FLOAT, "", false)}),
         kInvalid},
        {"float with underscores",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_FLOAT, "1_0.5", false)}),
         kInvalid},
        {"complex without j",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_COMPLEX, "1.5", false)}),
         kInvalid},
        {"complex with two signs",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_COMPLEX, "1+-2j", false)}),
         kInvalid},
        {"complex bare j",
         module_with(B({0x51, 0x63}), {obj_counted(KEL_PERSISTENT_OBJ_COMPLEX, "j", false)}),
         kInvalid},
        {"tuple count beyond the file", module_with("", {B({10, 0x7F})}), kTruncated},
        {"tuples nested too deep", module_with(B({0x51, 0x63}), {[] {
                                                   bytes_t t;
                                                   // Each round adds a tuple of one item, so 70 of them
                                                   // enclose the last object. The bytes are complete
                                                   // and well formed, which leaves the depth as the
                                                   // reason to refuse them.
                                                   for (int i = 0; i < 70; i++) {
                                                       t += B({10, 1});
                                                   }
                                                   return t + B({1});
                                               }()}),
         kInvalid},
        {"native code kind", kel_file(kQstrs, {}, uint_bytes((2 << 3) | 1) + B({0x00, 0x63})),
         kIncompatible},
        {"code length beyond the file", kel_file(kQstrs, {}, uint_bytes(1000 << 3) + B({0, 0})),
         kTruncated},
        {"trailing bytes", base_file() + bytes_t(1, '\0'), kInvalid},
        {"missing child raw code",
         kel_file(kQstrs, {}, uint_bytes((4 << 3) | 4) + block(block_spec_t(), B({0x63})) + B({1})),
         kTruncated},
        {"children flag with count beyond the file",
         kel_file(kQstrs, {}, uint_bytes((4 << 3) | 4) + block(block_spec_t(), B({0x63})) + B({50})),
         kTruncated},
        {"raw codes nested too deep", kel_file(kQstrs, {}, [] {
             bytes_t r = raw(block(block_spec_t(), B({0x51, 0x63})));
             // Built from the inside out: each round wraps the previous code as the single child
             // of a new block, so the result is 71 codes deep while each block is valid by itself.
             for (int i = 0; i < 70; i++) {
                 r = raw(block(block_spec_t(), B({0x51, 0x63})), {r});
             }
             return r;
         }()),
         kInvalid},
        // Preludes.
        {"prelude longer than the block", kel_file(kQstrs, {}, uint_bytes(1 << 3) + B({0x80})),
         kInvalid},
        {"simple name index out of range", kel_file(kQstrs, {}, raw([] {
                                                        block_spec_t s;
                                                        // The valid indexes are 0 to 3, so this is the first
                                                        // one beyond the table.
                                                        s.name = 4;
                                                        return block(s, B({0x51, 0x63}));
                                                    }())),
         kBadIndex},
        {"argument name index out of range", module_with(B({0x51, 0x63}), {}, bad_arg_name),
         kBadIndex},
        {"arguments beyond the state", module_with(B({0x51, 0x63}), {}, args3), kInvalid},
        {"more defaults than arguments", module_with(B({0x51, 0x63}), {}, defs), kInvalid},
        {"cell beyond the state", module_with(B({0x51, 0x63}), {}, bad_cell), kBadIndex},
        {"two-byte line entry cut short", module_with(B({0x51, 0x63}), {}, bad_lines), kInvalid},
        {"state of 0 slots (the signature wraps)",
         kel_file(kQstrs, {}, raw(B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0x30, 0x02, 0x02, 0x51, 0x63}))),
         kInvalid},
        {"no bytecode", kel_file(kQstrs, {}, raw(block(block_spec_t(), ""))), kBadCode},
        // Bytecode.
        {"qstr index out of range", module_with(B({0x11, 0x04, 0x59, 0x51, 0x63})), kBadIndex},
        {"object index out of range", module_with(B({0x23, 0x00, 0x59, 0x51, 0x63})), kBadIndex},
        {"child index out of range", module_with(B({0x32, 0x00, 0x59, 0x51, 0x63})), kBadIndex},
        {"local beyond the state", module_with(B({0x24, 0x02, 0x59, 0x51, 0x63})), kBadIndex},
        {"one-byte local beyond the state", module_with(B({0xC5, 0x51, 0x63})), kBadIndex},
        {"deref beyond the state", module_with(B({0x25, 0x09, 0x59, 0x51, 0x63})), kBadIndex},
        {"unassigned opcode", module_with(B({0x41, 0x00, 0x51, 0x63})), kBadCode},
        {"unassigned opcode 0x00", module_with(B({0x00, 0x51, 0x63})), kBadCode},
        {"unassigned unary op", module_with(B({0xD4, 0x51, 0x63})), kBadCode},
        {"unassigned binary op", module_with(B({0xFA, 0x51, 0x63})), kBadCode},
        {"operand runs off the end", module_with(B({0x51, 0x63, 0x11})), kBadCode},
        {"var-uint operand runs off the end", module_with(B({0x51, 0x63, 0x23, 0x80})), kBadCode},
        {"small int out of range", module_with(B({0x22, 0x84, 0x80, 0x80, 0x80, 0x00, 0x59, 0x51, 0x63})),
         kBadCode},
        {"small int operand over five bytes",
         module_with(B({0x22, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x59, 0x51, 0x63})), kBadCode},
        {"jump past the end", module_with(B({0x42, 0x45, 0x51, 0x63})), kBadCode},
        {"jump before the start", module_with(B({0x42, 0x3D, 0x51, 0x63})), kBadCode},
        {"jump into an instruction",
         module_with(B({0x42, 0x41, 0x23, 0x00, 0x51, 0x63}), {B({1})}), kBadCode},
        {"two-byte jump cut short", module_with(B({0x51, 0x63, 0x42, 0x80})), kBadCode},
        {"handler out of range", module_with(B({0x48, 0x7F, 0x51, 0x63}), {}, handlers), kBadCode},
        {"unwind without a depth byte", module_with(B({0x51, 0x63, 0x40, 0x3E})), kBadCode},
        {"unwind of zero handlers", module_with(B({0x40, 0x40, 0x00, 0x51, 0x63}), {}, handlers),
         kBadCode},
        {"unwind of more handlers than exist",
         module_with(B({0x40, 0x40, 0x02, 0x51, 0x63}), {}, handlers), kBadCode},
        {"closure without its cell count",
         kel_file(kQstrs, {}, raw(block(block_spec_t(), B({0x51, 0x63, 0x20, 0x00})),
                                  {raw(block(block_spec_t(), B({0x51, 0x63})))})),
         kBadCode},
        {"slice of four parts", module_with(B({0x2E, 0x04, 0x51, 0x63})), kBadCode},
        {"comprehension store of kind 3", module_with(B({0x2F, 0x07, 0x51, 0x63})), kBadCode},
        {"yield outside a generator", module_with(B({0x51, 0x67, 0x59, 0x51, 0x63})), kBadCode},
        {"code that runs off its end", module_with(B({0x51, 0x59})), kBadCode},
        {"code that ends in a conditional jump", module_with(B({0x51, 0x44, 0x3E})), kBadCode},
    };
    // A generator may yield.
    c.push_back({"yield in a generator", module_with(B({0x51, 0x67, 0x59, 0x51, 0x63}), {}, gen),
                 ""});
    // The accepted files are a control. If the helpers themselves built something wrong, the
    // refusals above would prove little, and these entries would fail.
    c.push_back({"the base file", base_file(), ""});
    return c;
}

TEST_F(PersistentCodeTest, MalformedFilesAreRefused) {
    for (const bad_case_t &c : bad_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_error(c.file), c.error);
    }
}

// Every strict prefix of a good file is refused, each as a truncated or
// otherwise invalid file.
TEST_F(PersistentCodeTest, EveryTruncationIsRefused) {
    // Entry 2 is the source with closures, classes and generators, so its file has nested
    // children. Changing the order of round_trip_sources() changes what is tested here.
    kel_compiled_module_t cm = compile_ok(round_trip_sources()[2]);
    for (const bytes_t &file : {base_file(), save(cm)}) {
        // The whole file has to load first. Otherwise its prefixes might be refused for a fault
        // that has nothing to do with the cut.
        ASSERT_EQ(load_error(file), "");
        for (size_t n = 0; n < file.size(); n++) {
            std::string err = load_error(file.substr(0, n));
            // rfind() with position 0 tests whether the text starts this way. A prefix that loaded
            // gives "" and fails too, so this also catches a cut that went unnoticed.
            EXPECT_EQ(err.rfind("ValueError: ", 0), 0u) << "prefix " << n << ": " << err;
        }
    }
}

// Random damage: one to four bytes changed, inserted or removed, or the file
// cut. Loading either succeeds (and the result can be listed) or raises
// ValueError; nothing else.
TEST_F(PersistentCodeTest, RandomMutationsNeverCrash) {
    kel_compiled_module_t cm = compile_ok(round_trip_sources()[2]);
    const bytes_t good[] = {save(cm), base_file()};
    uint32_t seed = 2024;
    auto next = [&seed](uint32_t n) {
        // The low bits of such a generator repeat after a short period, so the result is taken
        // from bit 8 upwards. n must not be 0, because it is used as a divisor.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    size_t loaded = 0;
    for (int iter = 0; iter < 3000; iter++) {
        bytes_t f = good[iter % 2];
        // The number of changes, 1 to 4, is drawn once at the start. The loop ends early when the
        // data has become empty, since next() could not pick a position in it.
        for (uint32_t k = 0, n = 1 + next(4); k < n && !f.empty(); k++) {
            size_t at = next((uint32_t)f.size());
            switch (next(5)) {
                case 0: f[at] = (char)next(256); break;
                case 1: f[at] = (char)(f[at] ^ (1 << next(8))); break;
                case 2: f.insert(f.begin() + at, (char)next(256)); break;
                case 3: f.erase(f.begin() + at); break;
                // Cuts the file at the chosen position. Position 0 leaves nothing, which the loop
                // condition then notices.
                default: f.resize(at); break;
            }
        }
        kel_compiled_module_t m = {};
        kel_obj_t exc = load(f, &m);
        if (exc == KEL_OBJ_NULL) {
            ++loaded;
            // A damaged file that still loads is listed but not run, because a changed program may
            // do something entirely different. Listing it makes the printer walk through the
            // loaded code.
            EXPECT_FALSE(listing(m).empty());
        } else {
            // The type has to be exactly ValueError; running out of memory or an index error would
            // count as a failure.
            EXPECT_TRUE(kel_obj_get_type(exc) == &kel_type_ValueError) << load_error(f);
        }
    }
    // Some damage (a changed name, a constant's digit) still makes a file.
    EXPECT_GT(loaded, 0u);
}

// ---- The reader ----

struct counting_reader_t {
    kel_reader_t inner;
    int closes;
};

uintptr_t counting_readbyte(void *data) {
    counting_reader_t *r = static_cast<counting_reader_t *>(data);
    return r->inner.readbyte(r->inner.data);
}

void counting_close(void *data) {
    counting_reader_t *r = static_cast<counting_reader_t *>(data);
    r->closes++;
    // The close is passed on so that the inner reader can still clean up after itself.
    r->inner.close(r->inner.data);
}

TEST_F(PersistentCodeTest, TheReaderIsClosedOnceWhateverHappens) {
    // The first file loads and the second raises. Its 20 bytes are the header and counts (6),
    // "mod.py" with its length and zero byte (8), and six bytes of the next entry, so the data
    // ends in the middle of "<module>".
    for (const bytes_t &file : {base_file(), base_file().substr(0, 20)}) {
        counting_reader_t cr;
        cr.closes = 0;
        kel_reader_new_mem(&cr.inner, (const uint8_t *)file.data(), file.size(), 0);
        kel_reader_t reader = {&cr, counting_readbyte, counting_close};
        kel_compiled_module_t cm = {};
        cm.context = new_context();
        nlr_buf_t nlr;
        // Starts as true, because a raise jumps past the assignment below. Only a load that
        // returned normally sets it to false.
        bool raised = true;
        if (nlr_push(&nlr) == 0) {
            // The loader takes over closing the reader whether it returns or raises. The test
            // never closes it, so a count of 0 or 2 would be the loader's doing.
            kel_raw_code_load(&reader, &cm);
            nlr_pop();
            raised = false;
        }
        EXPECT_EQ(raised, file.size() == 20);
        EXPECT_EQ(cr.closes, 1);
    }
}

// ---- Host tool ----

// kel-cross, built for 64 bits, writes exactly what the board's compiler
// and writer make of the same source, and its file loads and lists as the
// board's compile; where the source does not compile, both refuse it with
// the same error.
TEST_F(PersistentCodeTest, KelCrossWritesTheBoardsBytes) {
#ifndef KEL_CROSS_FIXTURE_DIR
    GTEST_SKIP() << "kel-cross is not part of this build";
#else
    std::vector<std::string> scripts = corpus_scripts();
    ASSERT_FALSE(scripts.empty());
    for (const std::string &rel : scripts) {
        SCOPED_TRACE(rel);
        std::string src = read_file(std::string(TARVIK_SOURCE_DIR) + "/" + rel);
        // Removes the three characters of ".py", so that "tests/py/a.py" leads to "tests/py/a.kel"
        // and "tests/py/a.err" under the fixture directory. Each path in the manifest therefore
        // has to end in a suffix of that length.
        std::string base = std::string(KEL_CROSS_FIXTURE_DIR) + "/" +
                           rel.substr(0, rel.size() - 3);
        // Compiled under the bare file name, because the name is stored in the file and the bytes
        // would differ with a longer path. Without a slash, rfind() gives npos and adding 1 wraps
        // to 0, which keeps the whole string.
        std::string name = rel.substr(rel.rfind('/') + 1);
        kel_compiled_module_t cm = {};
        std::string err;
        bool ok = compile(src, &cm, name.c_str(), &err);
        bool have_kel = false;
        bytes_t host = read_file(base + ".kel", &have_kel);
        if (!ok) {
            // A .kel file for a source that does not compile here would mean that the two
            // compilers disagree about the language, so its mere presence is a failure.
            EXPECT_FALSE(have_kel);
            EXPECT_EQ(read_file(base + ".err"), err);
            continue;
        }
        // When the file is missing, the message shows the error that the host tool recorded.
        ASSERT_TRUE(have_kel) << read_file(base + ".err");
        EXPECT_EQ(save(cm), host);
        // And the host's file loads here and lists as the board's compile.
        kel_compiled_module_t back = {};
        ASSERT_EQ(load(host, &back), KEL_OBJ_NULL) << load_error(host);
        EXPECT_EQ(listing(back), listing(cm));
    }
#endif
}

} // namespace
