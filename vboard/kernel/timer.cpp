// k_timer: one event on the board clock per timer; the expiry function runs
// in interrupt context. Periodic timers are rescheduled from their previous
// deadline, so they do not drift.
#include "vboard/kernel/kernel_internal.h"

// Runs timers as events embedded in their records, from which this function recovers the timer.
// k_timer_start arms the event, timer_expired counts the expiry in z_status, calls the expiry
// function and wakes waiters, and k_timer_stop cancels it. k_timer_init has to come first, because
// starting a timer cancels its event before arming it.
static struct k_timer *timer_of(vb_event_t *ev) {
    return (struct k_timer *)((char *)ev - offsetof(struct k_timer, z_expiry));
}

static void timer_expired(vb_event_t *ev) {
    struct k_timer *t = timer_of(ev);
    if (t->z_period > 0) {
        // Due at 100 ms but handled at 103, a 10 ms timer is next due at 110, not 113. Rearming
        // before expiry_fn also lets that function stop or restart the timer.
        vb_event_schedule(&t->z_expiry, ev->when + t->z_period * VB_NS_PER_TICK);
    }
    t->z_status++;
    if (t->expiry_fn) {
        t->expiry_fn(t);
    }
    z_unpend_all(&t->z_wait_q, 0);
}

void k_timer_init(struct k_timer *t, void (*expiry_fn)(struct k_timer *),
                  void (*stop_fn)(struct k_timer *)) {
    // The record may be uninitialised memory: nothing in it is trusted.
    t->z_expiry = vb_event_t{};
    t->expiry_fn = expiry_fn;
    t->stop_fn = stop_fn;
    t->z_period = 0;
    t->z_status = 0;
    t->user_data = nullptr;
    t->z_wait_q.head = nullptr;
}

void k_timer_start(struct k_timer *t, k_timeout_t duration, k_timeout_t period) {
    vb_event_cancel(&t->z_expiry);
    t->z_status = 0;
    // A zero, forever or negative period is stored as 0, which timer_expired takes as no repeat.
    bool one_shot = z_is_no_wait(period) || period.ticks == K_TICKS_FOREVER || period.ticks < 0;
    t->z_period = one_shot ? 0 : period.ticks;
    if (duration.ticks == K_TICKS_FOREVER) {
        return;
    }
    t->z_expiry.fire = timer_expired;
    t->z_expiry.board_owned = true;
    vb_event_schedule(&t->z_expiry, z_timeout_deadline(duration));
}

void k_timer_stop(struct k_timer *t) {
    // Read before the cancel, so that stop_fn runs only if the timer was still armed.
    bool running = t->z_expiry.queued;
    vb_event_cancel(&t->z_expiry);
    if (running && t->stop_fn) {
        t->stop_fn(t);
    }
    z_unpend_all(&t->z_wait_q, 0);
    z_reschedule();
}

uint32_t k_timer_status_get(struct k_timer *t) {
    uint32_t s = t->z_status;
    t->z_status = 0;
    return s;
}

uint32_t k_timer_status_sync(struct k_timer *t) {
    // Blocks only if no expiry is waiting to be read and one is still to come; an idle timer would
    // have nothing to end the wait.
    if (t->z_status == 0 && t->z_expiry.queued && !k_is_in_isr()) {
        z_pend_curr(&t->z_wait_q, K_FOREVER, 0);
    }
    return k_timer_status_get(t);
}

k_ticks_t k_timer_remaining_ticks(const struct k_timer *t) {
    if (!t->z_expiry.queued) {
        return 0;
    }
    int64_t left = t->z_expiry.when - vb_now();
    // Rounds up, so half a tick left reports 1, not 0.
    return left <= 0 ? 0 : (left + VB_NS_PER_TICK - 1) / VB_NS_PER_TICK;
}
