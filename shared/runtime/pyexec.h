// Running a piece of source and reporting how it ended.
//
// parse_compile_execute turns source (a text buffer, a file or a reader) into
// a run of the interpreter, under a handler that catches everything: syntax
// errors, import errors and any exception the code raises end here, are
// printed on the console (SystemExit and the reload excepted) and come back
// as a return code. The run cycle and the prompt are its callers.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/parse.h"
#include "py/reader.h"

// Execution flags.
#define PCE_EOF_MARKERS (0x01)       // write 0x04 after the output and after the error text
#define PCE_PROMPT_LINE (0x04)       // compile as an interactive line (values are printed)
#define PCE_FROM_BUFFER (0x10)       // source is a const vstr_t * holding the text
#define PCE_FROM_FILE (0x20)         // source is a const char * file name
#define PCE_FROM_READER (0x40)       // source is a kel_reader_t * (closed on error)
#define PCE_NO_INTERRUPT_CHAR (0x80) // do not arm ctrl-C while the code runs

// Return codes. SystemExit ORs its status (0..255, as process statuses are)
// into RESULT_SYSTEM_EXIT. The run cycle tests RESULT_RELOAD first, then
// non-zero, then RESULT_SYSTEM_EXIT.
#define RESULT_NORMAL (0)
#define RESULT_EXCEPTION (1)
#define RESULT_KEYBOARD_INTERRUPT (0x82)
#define RESULT_SYSTEM_EXIT (0x100)
#define RESULT_EXCEPTION_FLAG (0x200)
#define RESULT_RELOAD (0x800)

// How a run ended.
typedef struct {
    int return_code;
    kel_obj_t exception;       // the exception that ended it, or NULL
    int exception_line;        // line of its innermost traceback entry, -1 when unknown
    char exception_filename[33]; // that entry's file, at most 32 characters
} pyexec_result_t;

// result may be NULL.
int parse_compile_execute(const void *source, kel_parse_input_kind_t input_kind, int exec_flags,
                          pyexec_result_t *result);
// Runs a file as a module (file input).
int pyexec_file(const char *filename, pyexec_result_t *result);
