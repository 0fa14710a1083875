// The RTOS console (printk): a copy kept for tests and the controller, and a
// sink (stderr or a log file) set by the executable.
#include <cstdlib>
#include <cstring>

#include "vboard/host/host.h"
#include <vboard/control.h>

static char *log_buf;
static size_t log_len, log_cap;
static void (*sink)(const char *text, size_t len);

// The copy is bounded: beyond this, the oldest half is dropped.
#define LOG_LIMIT (4u << 20)

void vb_rtos_console_set_sink(void (*s)(const char *text, size_t len)) { sink = s; }

static void keep(const char *text, size_t len) {
    if (log_len + len > LOG_LIMIT) {
        size_t drop = log_len / 2;
        memmove(log_buf, log_buf + drop, log_len - drop);
        log_len -= drop;
    }
    if (log_len + len > log_cap) {
        size_t cap = log_cap ? log_cap : 4096;
        while (cap < log_len + len) {
            cap *= 2;
        }
        char *grown = (char *)realloc(log_buf, cap);
        if (!grown) {
            return;
        }
        log_buf = grown;
        log_cap = cap;
    }
    memcpy(log_buf + log_len, text, len);
    log_len += len;
}

void vb_rtos_console_write(const char *text, size_t len) {
    keep(text, len);
    if (sink) {
        sink(text, len);
    }
}

size_t vboard_rtos_log_read(char *dst, size_t cap) {
    size_t n = log_len < cap ? log_len : cap;
    memcpy(dst, log_buf, n);
    memmove(log_buf, log_buf + n, log_len - n);
    log_len -= n;
    return n;
}

size_t vboard_rtos_log_size(void) { return log_len; }

void vboard_rtos_log_clear(void) { log_len = 0; }
