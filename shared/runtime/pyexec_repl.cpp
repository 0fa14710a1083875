// The friendly and raw prompts; see pyexec_repl.h.
#include "shared/runtime/pyexec_repl.h"

#include <cstring>

#include "py/gc.h"
#include "py/kelhal.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "shared/readline/repl.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/run_cycle.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

static const char raw_banner[] = "raw REPL; CTRL-B to exit\r\n";
static const char paste_heading[] = "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ";

#define LINE_ALLOC 32

// Prints an exception that ended a wait for input, after a line end.
static void print_read_exception(kel_obj_t exc) {
    kel_hal_stdout_tx_str("\r\n");
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_print_exception(&kel_plat_print, exc);
        nlr_pop();
    }
}

// ---- Friendly prompt ---------------------------------------------------------------------

// readline under a handler: an exception while waiting (a pending one the
// input wait delivered, no memory for the line) is printed, and the text
// typed so far counts as entered.
static int readline_protected(vstr_t *line, const char *prompt) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int r = readline(line, prompt);
        nlr_pop();
        return r;
    }
    print_read_exception(KEL_OBJ_FROM_PTR(nlr.ret_val));
    return READLINE_LINE;
}

// One console byte under a handler; -1 after an exception (printed).
static int read_char_protected(void) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int c = kel_hal_stdin_rx_chr();
        nlr_pop();
        return c;
    }
    print_read_exception(KEL_OBJ_FROM_PTR(nlr.ret_val));
    return -1;
}

// Appends a byte; false (exception printed) when memory is short.
static bool add_byte_protected(vstr_t *line, byte b) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(line, b);
        nlr_pop();
        return true;
    }
    print_read_exception(KEL_OBJ_FROM_PTR(nlr.ret_val));
    return false;
}

static int execute_typed(vstr_t *line, kel_parse_input_kind_t kind) {
    return parse_compile_execute(line, kind, PCE_FROM_BUFFER | PCE_PROMPT_LINE, nullptr);
}

// Paste mode: every byte is taken as typed until ctrl-D runs the block (as
// a file) or ctrl-C drops it. Returns the run's exit code, 0 when dropped.
static int paste_mode(vstr_t *line) {
    kel_hal_stdout_tx_str(paste_heading);
    vstr_reset(line);
    for (;;) {
        int c = read_char_protected();
        if (c == CHAR_CTRL_C || c < 0) {
            kel_hal_stdout_tx_str("\r\n");
            return 0;
        }
        if (c == CHAR_CTRL_D) {
            kel_hal_stdout_tx_str("\r\n");
            return execute_typed(line, KEL_PARSE_FILE_INPUT);
        }
        if (!add_byte_protected(line, (byte)c)) {
            return 0;
        }
        if (c == '\r') {
            kel_hal_stdout_tx_str("\r\n=== ");
        } else {
            char b = (char)c;
            kel_hal_stdout_tx_strn(&b, 1);
        }
    }
}

// Reads the "... " lines a statement still needs. False when ctrl-C
// dropped it.
static bool read_continuation(vstr_t *line) {
    while (kel_repl_continue_with_input(vstr_null_terminated_str(line))) {
        if (!add_byte_protected(line, (byte)'\n')) {
            return false;
        }
        int r = readline_protected(line, "... ");
        if (r == CHAR_CTRL_C) {
            kel_hal_stdout_tx_str("\r\n");
            return false;
        }
        if (r == CHAR_CTRL_D) {
            break;
        }
    }
    return true;
}

static void write_banner(void) {
    kel_hal_stdout_tx_str("\r\n");
    kel_hal_stdout_tx_str(TARVIK_BANNER);
    kel_hal_stdout_tx_str("\r\n");
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, LINE_ALLOC);
    write_banner();
    for (;;) {
        if (gc_is_locked()) {
            gc_unlock();
        }
        vstr_reset(&line);
        int r = readline_protected(&line, ">>> ");
        int code = 0;
        switch (r) {
            case CHAR_CTRL_A:
                kel_hal_stdout_tx_str("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            case CHAR_CTRL_B:
                kel_hal_stdout_tx_str("\r\n");
                write_banner();
                continue;
            case CHAR_CTRL_C:
                kel_hal_stdout_tx_str("\r\n");
                continue;
            case CHAR_CTRL_D:
                kel_hal_stdout_tx_str("\r\n");
                return RESULT_SYSTEM_EXIT;
            case CHAR_CTRL_E:
                code = paste_mode(&line);
                break;
            default:
                if (line.len == 0) {
                    continue;
                }
                if (!read_continuation(&line)) {
                    continue;
                }
                code = execute_typed(&line, KEL_PARSE_SINGLE_INPUT);
                break;
        }
        if (code & (RESULT_SYSTEM_EXIT | RESULT_RELOAD)) {
            return code;
        }
    }
}

// ---- Raw paste -------------------------------------------------------------------------------

static uintptr_t stdin_readbyte(void *data) {
    kel_reader_stdin_t *r = (kel_reader_stdin_t *)data;
    if (r->eof) {
        return KEL_READER_EOF;
    }
    int c = kel_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        r->eof = true;
        kel_hal_stdout_tx_strn("\x04", 1);
        if (c == CHAR_CTRL_C) {
            kel_obj_exception_t *kbd = &KEL_STATE_VM(kel_kbd_exception);
            kbd->traceback = (kel_obj_traceback_t *)&kel_const_empty_traceback_obj;
            nlr_jump(kbd);
        }
        return KEL_READER_EOF;
    }
    if (--r->window_remain == 0) {
        kel_hal_stdout_tx_strn("\x01", 1);
        r->window_remain = r->window_max;
    }
    return (uintptr_t)c;
}

// The compiler is done with the input (or gave up). Unless the host already
// ended it, tell it to stop and swallow what it still sends up to its end
// mark. A second close (the exception path after the parser's) does
// nothing, so it never waits for an end mark that will not come.
static void stdin_close(void *data) {
    kel_reader_stdin_t *r = (kel_reader_stdin_t *)data;
    if (r->eof) {
        return;
    }
    r->eof = true;
    kel_hal_stdout_tx_strn("\x04", 1);
    for (;;) {
        int c = kel_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            break;
        }
    }
}

void kel_reader_new_stdin(kel_reader_t *reader, kel_reader_stdin_t *stdin_reader,
                          uint16_t window) {
    stdin_reader->eof = false;
    stdin_reader->window_max = window;
    stdin_reader->window_remain = window;
    reader->data = stdin_reader;
    reader->readbyte = stdin_readbyte;
    reader->close = stdin_close;
}

// Accepts the raw paste and runs what the host sends.
static int raw_paste(void) {
    static const char accept[] = {'R', 0x01, (char)(RAW_PASTE_WINDOW & 0xFF),
                                  (char)(RAW_PASTE_WINDOW >> 8), 0x01};
    kel_hal_stdout_tx_strn(accept, sizeof accept);
    kel_reader_stdin_t stdin_reader;
    kel_reader_t reader;
    kel_reader_new_stdin(&reader, &stdin_reader, RAW_PASTE_WINDOW);
    return parse_compile_execute(&reader, KEL_PARSE_FILE_INPUT, PCE_FROM_READER | PCE_EOF_MARKERS,
                                 nullptr);
}

// ---- Raw prompt --------------------------------------------------------------------------------

// What ended the collection of a raw command.
typedef enum { RAW_RUN, RAW_NEW_PASS, RAW_RESTART, RAW_LEAVE, RAW_PASTED } raw_event_t;

// Collects bytes into line until ctrl-D (run it) or a control byte that
// changes mode. *code gets the exit code of a raw paste.
static raw_event_t raw_collect(vstr_t *line, int *code) {
    for (;;) {
        int c = read_char_protected();
        if (c < 0) {
            return RAW_NEW_PASS;
        }
        switch (c) {
            case CHAR_CTRL_A:
                if (line->len == 2 && line->buf[0] == CHAR_CTRL_E) {
                    if (line->buf[1] == 'A') {
                        *code = raw_paste();
                        return RAW_PASTED;
                    }
                    kel_hal_stdout_tx_strn("R\x00", 2);
                    vstr_reset(line);
                    kel_hal_stdout_tx_str(">");
                    continue;
                }
                return RAW_RESTART;
            case CHAR_CTRL_B:
                return RAW_LEAVE;
            case CHAR_CTRL_C:
                vstr_reset(line);
                continue;
            case CHAR_CTRL_D:
                return RAW_RUN;
            default:
                if (!add_byte_protected(line, (byte)c)) {
                    return RAW_NEW_PASS;
                }
                continue;
        }
    }
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, LINE_ALLOC);
    kel_hal_stdout_tx_str(raw_banner);
    for (;;) {
        vstr_reset(&line);
        kel_hal_stdout_tx_str(">");
        int code = 0;
        switch (raw_collect(&line, &code)) {
            case RAW_RESTART:
                kel_hal_stdout_tx_str(raw_banner);
                continue;
            case RAW_LEAVE:
                kel_hal_stdout_tx_str("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            case RAW_NEW_PASS:
                continue;
            case RAW_PASTED:
                if (code & RESULT_SYSTEM_EXIT) {
                    return code;
                }
                continue;
            case RAW_RUN:
                break;
        }
        kel_hal_stdout_tx_str("OK");
        if (line.len == 0) {
            kel_hal_stdout_tx_str("\r\n");
            return RESULT_SYSTEM_EXIT;
        }
        code = parse_compile_execute(&line, KEL_PARSE_FILE_INPUT, PCE_FROM_BUFFER | PCE_EOF_MARKERS,
                                     nullptr);
        if (code & (RESULT_SYSTEM_EXIT | RESULT_RELOAD)) {
            return code;
        }
    }
}
