// The hidden entry of getpass; see __init__.h.
#include "shared-module/getpass/__init__.h"

#include "py/kelhal.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

// Collects one line from the console a byte at a time, echoing nothing, and turns it into a str
// when carriage return arrives. Control codes are sorted out before anything is stored: some
// raise, some erase, and the other values below 0x20 are dropped.
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_BS (8)
#define CHAR_CR (13)
#define CHAR_DEL (127)

[[noreturn]] static void raise_bare(const kel_obj_type_t *type) {
    nlr_jump(KEL_OBJ_TO_PTR(kel_obj_new_exception(type)));
}

// Backspace takes the whole last character, continuation bytes and all,
// so the entry never holds half a character.
static void remove_last_char(vstr_t *entry) {
    // For "é" (C3 A9) this drops A9, a continuation byte, then C3, a lead byte, and stops; an
    // empty entry stays empty.
    while (entry->len > 0) {
        uint8_t b = (uint8_t)entry->buf[--entry->len];
        if ((b & 0xC0) != 0x80) {
            break;
        }
    }
}

kel_obj_t shared_module_getpass_getpass(const char *prompt, const kel_print_t *print) {
    kel_print_str(print, prompt);
    vstr_t entry;
    vstr_init(&entry, 16);
    for (;;) {
        int c = kel_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            raise_bare(&kel_type_KeyboardInterrupt);
        } else if (c == CHAR_CTRL_D) {
            // Once something has been typed, ctrl-D is ignored and reading goes on.
            if (entry.len == 0) {
                raise_bare(&kel_type_EOFError);
            }
        } else if (c == CHAR_BS || c == CHAR_DEL) {
            remove_last_char(&entry);
        } else if (c == CHAR_CR) {
            kel_hal_stdout_tx_str("\r\n");
            return kel_obj_new_str_from_utf8_vstr(&entry);
        } else if (c >= 0x20) {
            vstr_add_byte(&entry, (byte)c);
        }
    }
}
