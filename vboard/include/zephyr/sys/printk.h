// The RTOS console: diagnostics for the developer, on the board's hardware
// UART. The virtual board sends them to stderr or a log file, and keeps a copy
// that tests can read.
#pragma once

#include <cstdarg>

void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap);
