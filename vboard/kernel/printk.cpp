// printk: formatted diagnostics on the RTOS console.
#include <cstdio>

#include "vboard/kernel/kernel_internal.h"

// Formats into a fixed stack buffer and hands the text to the console, with printk as the variadic
// front end.
void vprintk(const char *fmt, va_list ap) {
    char buf[512];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the untruncated length: for 600 characters, 511 are in the buffer and are
    // written.
    size_t len = (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1;
    vb_rtos_console_write(buf, len);
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}
