// Where the RTOS console goes: stderr, or a log file. On a terminal in raw
// mode (the console bridged to it) line ends need a carriage return.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/host/host.h"

static int log_fd = 2;
static bool add_cr;

static void write_all(const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(log_fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        p += w;
        n -= (size_t)w;
    }
}

static void sink(const char *text, size_t len) {
    if (!add_cr) {
        write_all(text, len);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n') {
            write_all(text + start, i - start);
            write_all("\r\n", 2);
            start = i + 1;
        }
    }
    write_all(text + start, len - start);
}

void vb_rtos_log_open(const char *path) {
    if (path) {
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) {
            fprintf(stderr, "tarvik: log file %s: %s\n", path, strerror(errno));
            exit(1);
        }
        log_fd = fd;
    } else {
        // stderr shares the terminal the console may put in raw mode.
        add_cr = isatty(2) && isatty(0);
    }
    vb_rtos_console_set_sink(sink);
}
