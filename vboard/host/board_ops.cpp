// What happens when the board reboots, stops or faults. The executable
// installs the real behaviour; a unit test, which has no board loop, gets a
// clear failure instead.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vboard/host/host.h"

static const vb_board_ops_t *ops;
static void (*quit_fn)(int status);

void vb_board_set_ops(const vb_board_ops_t *o) { ops = o; }

void vb_board_set_quit(void (*quit)(int status)) { quit_fn = quit; }

void vb_panic(const char *fmt, ...) {
    vb_cdc_flush();
    if (ops && ops->before_panic) {
        ops->before_panic();
    }
    va_list ap;
    va_start(ap, fmt);
    fputs("tarvik: board fault: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    fflush(stderr);
    abort();
}

void vb_board_reboot(int type) {
    if (ops && ops->reboot) {
        ops->reboot(type);
    }
    vb_panic("sys_reboot(%d) without a board loop (unit test)", type);
}

void vb_board_main_returned(int value) {
    if (ops && ops->main_returned) {
        ops->main_returned(value);
    }
    vb_panic("main() returned %d without a board loop (unit test)", value);
}

void vb_board_halted(const char *why) {
    if (ops && ops->halted) {
        ops->halted(why);
    }
    vb_panic("deadlock: %s", why);
}

void vb_board_quit(int status) {
    if (quit_fn) {
        quit_fn(status);
    }
    vb_cdc_flush();
    exit(status);
}
