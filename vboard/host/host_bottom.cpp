// Host thread services: the wall clock, the queue of work posted by host
// threads to the board's thread, and waiting for it.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <climits>

#include "vboard/host/host.h"

// Posted work forms a linked list threaded through the callers' own items, so queuing allocates
// nothing and an item must stay valid until it has run. One mutex guards the list. Posting appends
// and signals, waiting only reports that something is there, and running takes items from the
// front. The atomic flag mirrors whether the list is non-empty, so polling needs no lock.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t posted;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static vb_host_work_t *first, *last;
std::atomic<bool> vb_host_pending{false};

// Timed waits take their deadline from vb_wall_ns(), so the condition must count on the same
// monotonic clock.
static void init_cond(void) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&posted, &attr);
    pthread_condattr_destroy(&attr);
}

int64_t vb_wall_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void vb_host_post(vb_host_work_t *work) {
    pthread_once(&once, init_cond);
    pthread_mutex_lock(&lock);
    // An item already in the list keeps its place: posted twice before it runs, it runs once.
    if (!work->queued) {
        work->queued = true;
        work->next = nullptr;
        if (last) {
            last->next = work;
        } else {
            first = work;
        }
        last = work;
    }
    vb_host_pending = true;
    pthread_cond_signal(&posted);
    pthread_mutex_unlock(&lock);
}

bool vb_host_work_pending(void) { return vb_host_pending.load(std::memory_order_relaxed); }

// One item at a time, so that work which leaves the board's stack for good
// (a reset, a quit) leaves the rest queued.
bool vb_host_run_work(void) {
    bool ran = false;
    for (;;) {
        pthread_mutex_lock(&lock);
        vb_host_work_t *w = first;
        if (w) {
            first = w->next;
            if (!first) {
                last = nullptr;
            }
            w->next = nullptr;
            w->queued = false; // it may post itself again
        }
        // Updated before fn runs, so the flag stays right even if fn never returns.
        vb_host_pending = first != nullptr;
        pthread_mutex_unlock(&lock);
        if (!w) {
            return ran;
        }
        // Called unlocked, so fn may post work without deadlock.
        w->fn(w);
        ran = true;
    }
}

bool vb_host_wait(int64_t timeout_ns) {
    pthread_once(&once, init_cond);
    pthread_mutex_lock(&lock);
    if (timeout_ns < 0) {
        while (!first) {
            pthread_cond_wait(&posted, &lock);
        }
    } else if (!first) {
        int64_t end = vb_wall_ns() + timeout_ns;
        // An end of 2500000000 ns becomes 2 s and 500000000 ns.
        struct timespec ts = {(time_t)(end / 1000000000), (long)(end % 1000000000)};
        while (!first) {
            if (pthread_cond_timedwait(&posted, &lock, &ts) != 0 && vb_wall_ns() >= end) {
                break;
            }
        }
    }
    bool got = first != nullptr;
    pthread_mutex_unlock(&lock);
    return got;
}

void vb_host_work_reset(void) {
    pthread_mutex_lock(&lock);
    for (vb_host_work_t *w = first; w; w = w->next) {
        // Without this, vb_host_post() would ignore the dropped items from then on.
        w->queued = false;
    }
    first = last = nullptr;
    vb_host_pending = false;
    pthread_mutex_unlock(&lock);
}

void vb_host_stack(uintptr_t *start, size_t *size) {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t len = 0;
    // On failure the caller gets address 0 and size 0.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &len);
        pthread_attr_destroy(&attr);
    }
    *start = (uintptr_t)addr;
    *size = len;
}
