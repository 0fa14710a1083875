// The control socket: a Unix stream socket that takes one controller at a
// time. Each line is a command (control.cpp), run on the board's thread in
// order; each reply is one line back. The clock is held from boot until a
// controller has come, and while one is connected.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/host/host.h"

namespace {

int listen_fd = -1;
char socket_path[108];

// The longest command line a controller may send.
constexpr size_t CONTROL_LINE_MAX = 4096;

struct line_work {
    vb_host_work_t work;
    int fd;
    char text[];
};

void reply_line(void *client, const char *text) {
    int fd = (int)(intptr_t)client;
    size_t n = strlen(text);
    char *line = (char *)malloc(n + 1);
    memcpy(line, text, n);
    line[n] = '\n';
    const char *p = line;
    size_t left = n + 1;
    while (left > 0) {
        ssize_t w = send(fd, p, left, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            break; // the controller left
        }
        p += w;
        left -= (size_t)w;
    }
    free(line);
}

void run_line(vb_host_work_t *w) {
    // reset and quit never return here, so the line is freed before it runs.
    line_work *l = (line_work *)w;
    char text[CONTROL_LINE_MAX + 1];
    snprintf(text, sizeof text, "%s", l->text);
    int fd = l->fd;
    free(l);
    vb_control_execute(text, reply_line, (void *)(intptr_t)fd);
}

void post_line(int fd, const char *text, size_t n) {
    line_work *l = (line_work *)malloc(sizeof(line_work) + n + 1);
    l->work = vb_host_work_t{run_line, nullptr, false};
    l->fd = fd;
    memcpy(l->text, text, n);
    l->text[n] = 0;
    vb_host_post(&l->work);
}

void hold_on(vb_host_work_t *) { vb_clock_hold(true); }
void hold_off(vb_host_work_t *) { vb_clock_hold(false); }
vb_host_work_t hold_work = {hold_on, nullptr, false};
vb_host_work_t release_work = {hold_off, nullptr, false};

void serve(int fd) {
    vb_host_post(&hold_work);
    char buf[CONTROL_LINE_MAX];
    size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        have += (size_t)n;
        size_t start = 0;
        for (size_t i = 0; i < have; i++) {
            if (buf[i] == '\n') {
                post_line(fd, buf + start, i - start);
                start = i + 1;
            }
        }
        memmove(buf, buf + start, have - start);
        have -= start;
        if (have == sizeof buf) {
            have = 0; // an overlong line is dropped
        }
    }
    vb_host_post(&release_work);
    // Replies still queued for this controller go nowhere once it is closed.
    shutdown(fd, SHUT_RDWR);
}

void *acceptor(void *) {
    for (;;) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;
        }
        serve(fd);
    }
}

} // namespace

void vb_control_open(const char *path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        fprintf(stderr, "tarvik: control socket path too long: %s\n", path);
        exit(1);
    }
    strcpy(addr.sun_path, path);
    strcpy(socket_path, path);
    listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    unlink(path);
    if (listen_fd < 0 || bind(listen_fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(listen_fd, 1) != 0) {
        fprintf(stderr, "tarvik: control socket %s: %s\n", path, strerror(errno));
        exit(1);
    }
    // Held from boot, so that a controller that connects a moment later
    // finds the board at time 0.
    vb_clock_hold(true);
    vb_attach(+1);
    pthread_t t;
    pthread_create(&t, nullptr, acceptor, nullptr);
    pthread_detach(t);
}

void vb_control_close(void) {
    if (socket_path[0]) {
        unlink(socket_path);
    }
}
