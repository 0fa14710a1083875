// k_event: a 32-bit set of flags that threads wait on.
#include "vboard/kernel/kernel_internal.h"

// Readies every waiter whose condition the current set meets; the waiter's
// call returns the events that matched.
static void wake_matching(struct k_event *e) {
    struct k_thread *t = e->z_wait_q.head;
    while (t) {
        // Read before the wake, because z_ready_thread unlinks t through wait_remove, which nulls
        // z_next_wait.
        struct k_thread *next = t->z_next_wait;
        uint32_t match = e->events & t->z_wait_events;
        // With 0x2 set and a waiter asking for 0x6, match is 0x2: enough for an any-wait, not for
        // an all-wait.
        bool met = t->z_wait_all ? match == t->z_wait_events : match != 0;
        if (met) {
            // The request field doubles as the result: wait() returns it once z_pend_curr gives 0,
            // so it must hold the matched bits by then.
            t->z_wait_events = match;
            z_ready_thread(t, 0);
        }
        t = next;
    }
    // Left until the walk is over, so that no woken thread can change the set or the queue halfway
    // through.
    z_reschedule();
}

void k_event_init(struct k_event *e) {
    e->events = 0;
    e->z_wait_q.head = nullptr;
}

uint32_t k_event_post(struct k_event *e, uint32_t events) {
    uint32_t prev = e->events;
    e->events |= events;
    wake_matching(e);
    return prev;
}

uint32_t k_event_set(struct k_event *e, uint32_t events) {
    uint32_t prev = e->events;
    e->events = events;
    wake_matching(e);
    return prev;
}

uint32_t k_event_set_masked(struct k_event *e, uint32_t events, uint32_t mask) {
    uint32_t prev = e->events;
    // Bits outside mask survive: a set of 0xC with events 0x3 and mask 0x6 becomes 0x8 | 0x2 =
    // 0xA.
    e->events = (e->events & ~mask) | (events & mask);
    wake_matching(e);
    return prev;
}

uint32_t k_event_clear(struct k_event *e, uint32_t events) {
    uint32_t prev = e->events;
    // Removing bits cannot complete a wait, so no waiter is looked at.
    e->events &= ~events;
    return prev;
}

static uint32_t wait(struct k_event *e, uint32_t events, bool reset, bool all,
                     k_timeout_t timeout) {
    if (reset) {
        // Only the requested bits are dropped, and before the test, so an earlier post of them
        // cannot satisfy this call.
        e->events &= ~events;
    }
    uint32_t match = e->events & events;
    if (all ? match == events : match != 0) {
        return match;
    }
    if (z_is_no_wait(timeout)) {
        return 0;
    }
    struct k_thread *t = z_current;
    t->z_wait_events = events;
    t->z_wait_all = all;
    int r = z_pend_curr(&e->z_wait_q, timeout, -EAGAIN);
    // After a time-out z_wait_events still holds the request, not a match, hence the 0.
    return r == 0 ? t->z_wait_events : 0;
}

uint32_t k_event_wait(struct k_event *e, uint32_t events, bool reset, k_timeout_t timeout) {
    return wait(e, events, reset, false, timeout);
}

uint32_t k_event_wait_all(struct k_event *e, uint32_t events, bool reset, k_timeout_t timeout) {
    return wait(e, events, reset, true, timeout);
}
