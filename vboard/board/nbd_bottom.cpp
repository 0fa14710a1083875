// The NBD endpoint's socket side (see nbd.h): a Unix stream socket, one
// host thread per client (a few at a time), and the wait of a client
// thread for the board's answer to a USB request. Listening counts as an
// attached client for the clock: a computer may come at any moment, so an
// idle board sleeps in real time rather than running its virtual clock out.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/board/nbd.h"
#include "vboard/host/host.h"

#define MAX_CLIENTS 8

namespace {

int listen_fd = -1;
char socket_path[108];
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
int clients;

bool sock_read(nbd_conn_t *c, void *dst, size_t n) {
    int fd = (int)(intptr_t)c->io;
    uint8_t *p = (uint8_t *)dst;
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= (size_t)r;
    }
    return true;
}

bool sock_write(nbd_conn_t *c, const void *src, size_t n) {
    int fd = (int)(intptr_t)c->io;
    const uint8_t *p = (const uint8_t *)src;
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// The board's host thread answers; the client thread waits on `answered`.
void mark_done(vb_usb_request_t *req) {
    pthread_mutex_lock(&lock);
    *(bool *)req->user = true;
    pthread_cond_broadcast(&answered);
    pthread_mutex_unlock(&lock);
}

void *client_thread(void *arg) {
    int fd = (int)(intptr_t)arg;
    nbd_conn_t c = {sock_read, sock_write, (void *)(intptr_t)fd};
    nbd_serve(&c);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    pthread_mutex_lock(&lock);
    clients--;
    pthread_mutex_unlock(&lock);
    return nullptr;
}

void *acceptor(void *) {
    for (;;) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return nullptr;
        }
        pthread_mutex_lock(&lock);
        bool room = clients < MAX_CLIENTS;
        clients += room ? 1 : 0;
        pthread_mutex_unlock(&lock);
        pthread_t t;
        if (!room || pthread_create(&t, nullptr, client_thread, (void *)(intptr_t)fd) != 0) {
            if (room) {
                pthread_mutex_lock(&lock);
                clients--;
                pthread_mutex_unlock(&lock);
            }
            close(fd); // too many computers at once
            continue;
        }
        pthread_detach(t);
    }
}

} // namespace

int nbd_usb_run(vb_usb_request_t *req) {
    bool done = false;
    req->user = &done;
    req->done = mark_done;
    vb_usb_submit(req);
    pthread_mutex_lock(&lock);
    while (!done) {
        pthread_cond_wait(&answered, &lock);
    }
    pthread_mutex_unlock(&lock);
    return req->result;
}

void nbd_nap_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

void vb_nbd_open(const char *path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        fprintf(stderr, "tarvik: NBD socket path too long: %s\n", path);
        exit(1);
    }
    strcpy(addr.sun_path, path);
    listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    unlink(path);
    if (listen_fd < 0 || bind(listen_fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(listen_fd, MAX_CLIENTS) != 0) {
        fprintf(stderr, "tarvik: NBD socket %s: %s\n", path, strerror(errno));
        exit(1);
    }
    strcpy(socket_path, path);
    vb_attach(+1);
    pthread_t t;
    pthread_create(&t, nullptr, acceptor, nullptr);
    pthread_detach(t);
}

void vb_nbd_close(void) {
    if (socket_path[0]) {
        unlink(socket_path);
    }
}
