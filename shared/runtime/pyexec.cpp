// parse_compile_execute: lexer, parser, compiler and call under one handler,
// then the report of how the code ended (see pyexec.h).
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/kelhal.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/vstr.h"

// A reader handed to a lexer belongs to it from then on (freeing the lexer
// closes it); until then the exception path closes it.
static kel_lexer_t *make_lexer(const void *source, int exec_flags, bool *reader_taken) {
    if (exec_flags & PCE_FROM_BUFFER) {
        const vstr_t *text = (const vstr_t *)source;
        return kel_lexer_new_from_str_len(KEL_QSTR__lt_stdin_gt_, text->buf, text->len, 0);
    }
    if (exec_flags & PCE_FROM_READER) {
        kel_lexer_t *lex = kel_lexer_new(KEL_QSTR__lt_stdin_gt_, *(const kel_reader_t *)source);
        *reader_taken = true;
        return lex;
    }
    return kel_lexer_new_from_file(qstr_from_str((const char *)source));
}

// Parses, compiles and calls the code; raises whatever it raises.
static void run(const void *source, kel_parse_input_kind_t input_kind, int exec_flags,
                bool *reader_taken) {
    kel_lexer_t *lex = make_lexer(source, exec_flags, reader_taken);
    qstr source_name = lex->source_name;
    if (input_kind == KEL_PARSE_FILE_INPUT) {
        kel_store_global(KEL_QSTR___file__, KEL_OBJ_NEW_QSTR(source_name));
    }
    kel_parse_tree_t tree = kel_parse(lex, input_kind);
    kel_obj_t module_fun = kel_compile(&tree, source_name, (exec_flags & PCE_PROMPT_LINE) != 0);
    if (input_kind == KEL_PARSE_FILE_INPUT) {
        gc_collect(); // the parse tree is garbage now
    }
    if (!(exec_flags & PCE_NO_INTERRUPT_CHAR)) {
        kel_hal_set_interrupt_char(3);
    }
    kel_call_function_0(module_fun);
    kel_hal_set_interrupt_char(-1);
    kel_handle_pending(true);
}

// The SystemExit status: None is 0, an integer is taken modulo 256 as
// process statuses are (so no status can reach the flag bits above), and
// anything else is printed and counts as 1.
static int system_exit_status(kel_obj_t exc) {
    kel_obj_t value = kel_obj_exception_get_value(exc);
    if (value == kel_const_none) {
        return 0;
    }
    kel_int_t status;
    if (kel_obj_is_small_int_or_bool(value) || kel_obj_is_type(value, &kel_type_int)) {
        status = kel_obj_is_small_int_or_bool(value) ? kel_obj_get_int(value)
                                                      : kel_obj_int_get_truncated(value);
        return (int)(status & 0xFF);
    }
    kel_obj_print_helper(&kel_plat_print, value, PRINT_STR);
    kel_hal_stdout_tx_strn_cooked("\n", 1);
    return 1;
}

static void record_result(pyexec_result_t *result, int code, kel_obj_t exc) {
    result->return_code = code;
    result->exception = exc;
    result->exception_line = -1;
    result->exception_filename[0] = 0;
    if (!kel_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n, *values;
    kel_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        result->exception_line = (int)values[1];
        size_t len;
        const byte *name = qstr_data((qstr)values[0], &len);
        len = KEL_MIN(len, sizeof result->exception_filename - 1);
        memcpy(result->exception_filename, name, len);
        result->exception_filename[len] = 0;
    }
}

// The exception path: how the code ended, printed as the console shows it.
static int report_exception(kel_obj_t exc, int exec_flags) {
    if (exec_flags & PCE_EOF_MARKERS) {
        kel_hal_stdout_tx_strn("\x04", 1);
    }
    if (kel_obj_exception_match(exc, &kel_type_SystemExit)) {
        return RESULT_SYSTEM_EXIT | system_exit_status(exc);
    }
    if (exc == KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception))) {
        return RESULT_RELOAD;
    }
    kel_obj_print_exception(&kel_plat_print, exc);
    if (kel_obj_exception_match(exc, &kel_type_KeyboardInterrupt)) {
        return RESULT_KEYBOARD_INTERRUPT;
    }
    return RESULT_EXCEPTION;
}

// Runs the code; the exception that ended it, or NULL.
static kel_obj_t run_protected(const void *source, kel_parse_input_kind_t input_kind, int exec_flags,
                               bool *reader_taken) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        run(source, input_kind, exec_flags, reader_taken);
        nlr_pop();
        return KEL_OBJ_NULL;
    }
    return KEL_OBJ_FROM_PTR(nlr.ret_val);
}

// Printing runs user code (__str__, __repr__), which may raise in turn.
static int report_protected(kel_obj_t exc, int exec_flags) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int code = report_exception(exc, exec_flags);
        nlr_pop();
        return code;
    }
    return RESULT_EXCEPTION;
}

int parse_compile_execute(const void *source, kel_parse_input_kind_t input_kind, int exec_flags,
                          pyexec_result_t *result) {
    bool reader_taken = false;
    kel_obj_t exc = run_protected(source, input_kind, exec_flags, &reader_taken);
    int code = RESULT_NORMAL;
    if (exc == KEL_OBJ_NULL) {
        if (exec_flags & PCE_EOF_MARKERS) {
            kel_hal_stdout_tx_strn("\x04", 1);
        }
    } else {
        // A ctrl-C that arrives late must not leak into what follows.
        kel_hal_set_interrupt_char(-1);
        kel_handle_pending(false);
        if ((exec_flags & PCE_FROM_READER) && !reader_taken) {
            const kel_reader_t *reader = (const kel_reader_t *)source;
            reader->close(reader->data);
        }
        code = report_protected(exc, exec_flags);
    }
    if (result != nullptr) {
        record_result(result, code, exc);
    }
    if (exec_flags & PCE_EOF_MARKERS) {
        kel_hal_stdout_tx_strn("\x04", 1);
    }
    return code;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, KEL_PARSE_FILE_INPUT, PCE_FROM_FILE, result);
}
