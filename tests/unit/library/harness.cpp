// The library tests' interpreter (see harness.h).
#include "tests/unit/library/harness.h"

#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/library/board_double.h"
#include "tests/unit/py/support/heap_fixture.h"

// The heap must exist before kel_init, which sets up the interpreter on it.
void library_harness_start(size_t heap_bytes, size_t stack_limit) {
    test_board_reset();
    test_vm_memory_start(heap_bytes, 32 * 1024, stack_limit);
    kel_init();
}

void library_harness_end(void) {
    test_vm_memory_end();
}

static void out_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Globals and locals are both dict_main, so names bound by one run, an import for example, are
// still there in the next until the harness ends.
std::string library_harness_run(const std::string &src) {
    std::string err;
    // Text still buffered from before would otherwise land in this run's capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    nlr_buf_t nlr;
    // nlr_push returns 0 at first; a raise comes back here with a nonzero result and its record
    // already removed, so only the normal path pops.
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str("script.py");
        kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src.data(), src.size(), 0);
        kel_parse_compile_execute(lex, KEL_PARSE_FILE_INPUT, KEL_STATE_VM(dict_main), KEL_STATE_VM(dict_main));
        nlr_pop();
    } else {
        kel_print_t p = {&err, out_strn};
        // Kept apart from stdout so that it follows all the printed output.
        err += "!";
        kel_obj_print_helper(&p, KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
        err += "\n";
    }
    fflush(stdout);
    return testing::internal::GetCapturedStdout() + err;
}

void library_harness_set_global(const char *name, kel_obj_t obj) {
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(KEL_STATE_VM(dict_main)), KEL_OBJ_NEW_QSTR(qstr_from_str(name)), obj);
}

void library_harness_set_bytes(const char *name, const std::string &data) {
    library_harness_set_global(name, kel_obj_new_bytes((const byte *)data.data(), data.size()));
}
