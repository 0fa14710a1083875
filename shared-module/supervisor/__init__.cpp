// The next-code record, the kept traceback and the wrapped tick count; see
// __init__.h.
#include "shared-module/supervisor/__init__.h"

#include <cstring>

#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/tick.h"

// Holds two port-heap blocks, the next-code record and the last traceback's text, each reached
// through one global pointer that is null when nothing is kept. Setting a record frees the old
// block first, while keeping a traceback builds the new text before freeing the old. A traceback
// is printed twice, once to count its bytes and once into a block of that size.
supervisor_next_code_info_t *next_code_configuration;
char *prev_traceback_string;

// ---- Next code --------------------------------------------------------------------------

void supervisor_next_code_clear(void) {
    port_free(next_code_configuration);
    next_code_configuration = nullptr;
}

bool supervisor_next_code_set(const char *filename, const char *working_directory,
                              uint8_t options, size_t *size) {
    // The old record is freed before the arguments are read, so neither string may point into it.
    // When the next test returns early, *size is left unwritten.
    supervisor_next_code_clear();
    size_t name_len = strlen(filename);
    if (options == 0 && name_len == 0) {
        return true;
    }
    size_t dir_len = working_directory != nullptr ? strlen(working_directory) : 0;
    *size = sizeof(supervisor_next_code_info_t) + name_len + 1 +
            (working_directory != nullptr ? dir_len + 1 : 0);
    supervisor_next_code_info_t *info = (supervisor_next_code_info_t *)port_malloc(*size, false);
    if (info == nullptr) {
        return false;
    }
    char *text = (char *)(info + 1);
    memcpy(text, filename, name_len + 1);
    info->filename = text;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        char *dir = text + name_len + 1;
        memcpy(dir, working_directory, dir_len + 1);
        info->working_directory = dir;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return true;
}

// ---- The last traceback -------------------------------------------------------------------

static void count_strn(void *data, const char *, size_t len) { *(size_t *)data += len; }

// A fixed buffer that takes what fits and drops the rest.
typedef struct {
    char *buf;
    size_t len;
    size_t cap;
} bounded_text_t;

// len never passes cap, so room cannot wrap below zero. With cap 10 and len 8, a piece of 5 bytes
// has 2 copied, and later pieces add nothing.
static void bounded_strn(void *data, const char *str, size_t len) {
    bounded_text_t *t = (bounded_text_t *)data;
    size_t room = t->cap - t->len;
    size_t n = len < room ? len : room;
    memcpy(t->buf + t->len, str, n);
    t->len += n;
}

// Prints exc through print; false when the printing raised.
static bool print_protected(const kel_print_t *print, kel_obj_t exc) {
    nlr_buf_t nlr;
    // A raise lands back here with a nonzero result and its buffer already unlinked, so only the
    // normal path pops.
    if (nlr_push(&nlr) == 0) {
        kel_obj_print_exception(print, exc);
        nlr_pop();
        return true;
    }
    return false;
}

void supervisor_forget_traceback(void) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
}

void supervisor_keep_traceback(kel_obj_t exc) {
    size_t n = 0;
    kel_print_t counter = {&n, count_strn};
    // A failed measurement or allocation drops the older text too, so it cannot be taken for this
    // exception's traceback.
    if (!print_protected(&counter, exc)) {
        supervisor_forget_traceback();
        return;
    }
    char *text = (char *)port_malloc(n + 1, false);
    if (text == nullptr) {
        supervisor_forget_traceback();
        return;
    }
    // The cap is n although the block has n + 1 bytes, which leaves room for the final NUL even
    // when the text fills it.
    bounded_text_t fixed = {text, 0, n};
    kel_print_t printer = {&fixed, bounded_strn};
    print_protected(&printer, exc);
    text[fixed.len] = 0;
    supervisor_forget_traceback();
    prev_traceback_string = text;
}

kel_obj_t supervisor_previous_traceback_obj(void) {
    if (prev_traceback_string == nullptr || prev_traceback_string[0] == 0) {
        return kel_const_none;
    }
    kel_obj_str_t *s = (kel_obj_str_t *)kel_obj_malloc_helper(sizeof(kel_obj_str_t), &kel_type_str);
    s->hash = 0;
    s->len = strlen(prev_traceback_string);
    s->data = (const byte *)prev_traceback_string;
    return KEL_OBJ_FROM_PTR(s);
}

// ---- Ticks ----------------------------------------------------------------------------------

uint32_t supervisor_ticks_ms_wrapped(void) {
    // The offset makes the first wrap come early: the count starts at 0x1FFF0000 and returns to 0
    // after 65536 ms, about 65 seconds.
    return (uint32_t)((supervisor_ticks_ms64() + 0x1FFF0000u) % (1u << 29));
}
