// The console channel's connection to the outside: the terminal (raw mode,
// restored on exit; ctrl-] leaves), plain stdio byte for byte when stdin is
// a pipe or file, or a pseudo-terminal whose path is printed, for screen,
// tio, picocom or pyserial.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/host/host.h"

// Carries bytes between a pair of file descriptors and the console channel. A detached reader
// thread wraps input in heap chunks and posts them as host work, whose callbacks hand the bytes to
// the channel; output comes back through write_out, installed as the channel's sink. Connection
// changes seen by the pty reader are posted the same way, so they keep their place among the
// bytes. The descriptors and raw_tty are shared without a lock, so they must be set before the
// thread starts.
#define CONSOLE 0
#define QUIT_KEY 0x1D // ctrl-]
// Checked before a read, not after: at exactly 65536 bytes the reader still goes on, and a full
// 512-byte read brings the backlog to 66048.
#define BACKLOG_LIMIT (64 * 1024)

namespace {

int in_fd = -1, out_fd = -1;
bool raw_tty;
struct termios saved_termios;
// Set only once saved_termios holds real settings, so a restore never applies an unfilled struct.
volatile bool termios_saved;

struct rx_chunk {
    // Must stay the first member: deliver_chunk casts the work pointer back to the whole chunk.
    vb_host_work_t work;
    size_t len;
    uint8_t bytes[];
};

void deliver_chunk(vb_host_work_t *w) {
    rx_chunk *c = (rx_chunk *)w;
    vb_cdc_receive(CONSOLE, c->bytes, c->len);
    free(c);
}

void post_bytes(const uint8_t *src, size_t n) {
    // Happens when the quit key is the first byte of a read.
    if (n == 0) {
        return;
    }
    rx_chunk *c = (rx_chunk *)malloc(sizeof(rx_chunk) + n);
    c->work = vb_host_work_t{deliver_chunk, nullptr, false};
    c->len = n;
    memcpy(c->bytes, src, n);
    // Counted before the post, so the bytes are already in the backlog when delivery runs.
    vb_cdc_backlog_add(CONSOLE, (long)n);
    vb_host_post(&c->work);
}

void nap_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

// The computer side is slower than the board reads: hold back.
void wait_for_room(void) {
    while (vb_cdc_backlog(CONSOLE) > BACKLOG_LIMIT) {
        nap_ms(1);
    }
}

void quit_now(vb_host_work_t *) { vb_board_quit(0); }
vb_host_work_t quit_work = {quit_now, nullptr, false};

void nothing(vb_host_work_t *) {}
// Has no action of its own; it is posted for the sake of the post itself, after the attach count
// drops.
vb_host_work_t wake_work = {nothing, nullptr, false};

void set_connected(vb_host_work_t *) { vb_cdc_set_connected(CONSOLE, true); }
void set_disconnected(vb_host_work_t *) { vb_cdc_set_connected(CONSOLE, false); }
vb_host_work_t connected_work = {set_connected, nullptr, false};
vb_host_work_t disconnected_work = {set_disconnected, nullptr, false};

void write_out(int, const uint8_t *src, size_t len) {
    while (len > 0) {
        ssize_t w = write(out_fd, src, len);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return; // nobody reads (a pty without a client): the bytes are lost
        }
        src += w;
        len -= (size_t)w;
    }
}

void *stdio_reader(void *) {
    uint8_t buf[512];
    for (;;) {
        // Waiting before the read leaves further input in the kernel, which in turn slows the
        // sender.
        wait_for_room();
        ssize_t n = read(in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The other end is gone: nobody can type any more.
            vb_attach(-1);
            vb_host_post(&wake_work);
            return nullptr;
        }
        // In a pipe or file 0x1D is ordinary data, so only a raw terminal looks for it. Reading
        // "ab", 0x1D, "c" posts "ab", then the quit, and drops "c".
        if (raw_tty) {
            uint8_t *quit = (uint8_t *)memchr(buf, QUIT_KEY, (size_t)n);
            if (quit) {
                post_bytes(buf, (size_t)(quit - buf));
                vb_host_post(&quit_work);
                return nullptr;
            }
        }
        post_bytes(buf, (size_t)n);
    }
}

// A client has the pty open while the master does not report a hang-up.
void *pty_reader(void *) {
    uint8_t buf[512];
    bool connected = false;
    for (;;) {
        struct pollfd p = {in_fd, POLLIN, 0};
        // The timeout gives r == 0 with no events, which counts as no hang-up, so a silent client
        // is still noticed within about 200 ms.
        int r = poll(&p, 1, 200);
        if (r < 0) {
            continue;
        }
        bool hung_up = (p.revents & POLLHUP) != 0;
        if (hung_up) {
            if (connected) {
                connected = false;
                vb_host_post(&disconnected_work);
            }
            // poll returns at once while the hang-up lasts; without this nap the loop would spin.
            nap_ms(100);
            continue;
        }
        if (!connected) {
            connected = true;
            vb_host_post(&connected_work);
        }
        if (p.revents & POLLIN) {
            wait_for_room();
            ssize_t n = read(in_fd, buf, sizeof buf);
            // An empty or failed read is not the end here: the loop polls again, since a client
            // may return.
            if (n > 0) {
                post_bytes(buf, (size_t)n);
            }
        }
    }
}

void start_thread(void *(*fn)(void *)) {
    pthread_t t;
    pthread_create(&t, nullptr, fn, nullptr);
    pthread_detach(t);
}

void restore_at_exit(void) { vb_console_restore_terminal(); }

void open_stdio(void) {
    in_fd = 0;
    out_fd = 1;
    if (isatty(in_fd) && tcgetattr(in_fd, &saved_termios) == 0) {
        termios_saved = true;
        atexit(restore_at_exit);
        struct termios raw = saved_termios;
        cfmakeraw(&raw);
        tcsetattr(in_fd, TCSANOW, &raw);
        raw_tty = true;
        // Raw mode has turned off newline mapping, hence the explicit carriage return.
        fprintf(stderr, "tarvik: console on this terminal; ctrl-] quits\r\n");
    }
    vb_cdc_set_connected(CONSOLE, true);
    vb_attach(+1);
    vb_cdc_set_sink(CONSOLE, write_out);
    start_thread(stdio_reader);
}

void open_pty(void) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fprintf(stderr, "tarvik: cannot create a pseudo-terminal: %s\n", strerror(errno));
        exit(1);
    }
    // Bytes pass unchanged: no echo, no line editing, no newline mapping.
    struct termios raw;
    if (tcgetattr(master, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }
    // With a full pty buffer, write then fails at once instead of blocking the caller, and
    // write_out drops the rest.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    in_fd = out_fd = master;
    const char *name = ptsname(master);
    printf("tarvik: console on %s\n", name ? name : "?");
    // Stdout is buffered when piped, so a program waiting for the path would not see it yet.
    fflush(stdout);
    vb_cdc_set_connected(CONSOLE, false);
    vb_attach(+1);
    vb_cdc_set_sink(CONSOLE, write_out);
    start_thread(pty_reader);
}

} // namespace

void vb_console_restore_terminal(void) {
    // Also reached a second time through atexit after a normal boot; that just sets the same
    // settings again.
    if (termios_saved) {
        tcsetattr(0, TCSANOW, &saved_termios);
    }
}

void vb_console_open(vb_console_mode_t mode) {
    switch (mode) {
    case VB_CONSOLE_STDIO:
        open_stdio();
        break;
    case VB_CONSOLE_PTY:
        open_pty();
        break;
    case VB_CONSOLE_NONE:
        vb_cdc_set_connected(CONSOLE, false);
        break;
    }
}
