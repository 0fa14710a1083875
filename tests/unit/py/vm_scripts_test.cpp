// The Python scripts of tests/py/vm run through the compiler and the
// interpreter, with the built-in module's names and a `print` that writes
// into a string, their output compared with the .exp file beside each (the
// same scripts the virtual board runs). While the built-in module is not
// complete enough for them (no `range` yet), the scripts are skipped.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/support/scripts.h"

namespace {

const char *const kScriptDir = TARVIK_SOURCE_DIR "/tests/py/vm";

std::string g_out;

void out_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// print(*args): str of each, space-separated, then a newline.
kel_obj_t script_print(size_t n_args, const kel_obj_t *args) {
    kel_print_t p = {&g_out, out_strn};
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            g_out += " ";
        }
        kel_obj_print_helper(&p, args[i], PRINT_STR);
    }
    g_out += "\n";
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR(script_print_obj, 0, script_print);

class VmScripts : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        test_vm_memory_start(1024 * 1024, 32 * 1024);
        kel_init();
        kel_obj_t d = kel_obj_new_dict(1);
        kel_obj_dict_store(d, KEL_OBJ_NEW_QSTR(KEL_QSTR_print), KEL_OBJ_FROM_PTR(&script_print_obj));
        KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(d);
    }
    void TearDown() override { test_vm_memory_end(); }

    // Runs src; returns its output, then "!TYPE: message" for an exception.
    std::string run(const std::string &src) {
        g_out.clear();
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            qstr file = qstr_from_str("script.py");
            kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            kel_call_function_0(kel_compile(&tree, file, false));
            nlr_pop();
        } else {
            kel_print_t p = {&g_out, out_strn};
            g_out += "!";
            kel_obj_print_helper(&p, KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
            g_out += "\n";
        }
        return g_out;
    }
};

TEST_P(VmScripts, OutputMatchesExpected) {
    std::string base = std::string(kScriptDir) + "/" + GetParam();
    std::string src = read_file(base + ".py");
    std::string want = read_file(base + ".py.exp");
    ASSERT_FALSE(src.empty()) << base;
    if (run("range\n").find('!') != std::string::npos) {
        GTEST_SKIP() << "the built-in module is not there yet";
    }
    EXPECT_EQ(run(src), want) << base;
}

INSTANTIATE_TEST_SUITE_P(Scripts, VmScripts, ::testing::ValuesIn(script_names(kScriptDir)),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

} // namespace
