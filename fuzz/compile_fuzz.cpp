// Fuzz target: the lexer, parser and compiler on arbitrary source.
//
// The input is a module's source (or, when its first byte is 1 or 2, the rest
// is a line typed at the prompt or an expression for eval). Compiling may
// raise SyntaxError (IndentationError is one), RuntimeError (nesting too
// deep for the machine stack) or MemoryError. What compiles must also make a
// sound compiled file: its code blocks are written as a .kel file and loaded
// back, and the loader's verifier must accept every block the compiler made.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/vstr.h"

static void stderr_strn(void *data, const char *str, size_t len) {
    (void)data;
    fwrite(str, 1, len, stderr);
}

static kel_module_context_t *new_context(void) {
    kel_module_context_t *context = m_new_obj(kel_module_context_t);
    context->module.base.type = &kel_type_module;
    context->module.globals = kel_globals_get();
    return context;
}

// The compiled file must load: anything but MemoryError is a finding.
static void reload(const vstr_t *file) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_compiled_module_t back = {new_context(), nullptr, 0, 0};
        kel_raw_code_load_mem((const byte *)file->buf, file->len, &back);
        nlr_pop();
        return;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    if (kel_obj_exception_match(exc, &kel_type_MemoryError)) {
        return;
    }
    kel_print_t print = {nullptr, stderr_strn};
    fprintf(stderr, "fuzz: the compiler's own output does not load:\n");
    kel_obj_print_exception(&print, exc);
    abort();
}

// Writing may refuse a constant the file format cannot hold (ValueError).
static bool save(const kel_compiled_module_t *cm, vstr_t *file) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_print_t print;
        vstr_init_print(file, 256, &print);
        kel_raw_code_save(cm, &print);
        nlr_pop();
        return true;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    if (!kel_obj_exception_match(exc, &kel_type_ValueError)) {
        nlr_jump(nlr.ret_val);
    }
    return false;
}

static void body(const uint8_t *data, size_t size) {
    kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT;
    if (size > 0 && (data[0] == 1 || data[0] == 2)) {
        kind = data[0] == 1 ? KEL_PARSE_SINGLE_INPUT : KEL_PARSE_EVAL_INPUT;
        data++;
        size--;
    }
    kel_lexer_t *lex = kel_lexer_new_from_str_len(KEL_QSTR__lt_stdin_gt_, (const char *)data, size, 0);
    kel_parse_tree_t tree = kel_parse(lex, kind);
    kel_compiled_module_t cm =
        kel_compile_to_raw_code(&tree, KEL_QSTR__lt_stdin_gt_, kind == KEL_PARSE_SINGLE_INPUT, new_context());
    vstr_t file;
    if (save(&cm, &file)) {
        reload(&file);
    }
}

static const kel_obj_type_t *const allowed[] = {&kel_type_SyntaxError, &kel_type_RuntimeError, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_run(data, size, body, allowed);
    return 0;
}
