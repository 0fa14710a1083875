// The virtual clock, its event queue and the policy for waits (see host.h).
#include <atomic>
#include <climits>

#include "vboard/host/host.h"

static bool realtime;
static int64_t wall_origin;
static int64_t now_ns;
static int64_t epoch_ns;
static uint64_t next_seq;
static vb_event_t *head, *tail;

static bool held;
static int64_t horizon;
static std::atomic<int> attached{0};

// Polls without a wait since the last one; every POLL_QUANTUM of them count
// as POLL_COST of time, so code that vb_poll_count the clock in a loop sees it move.
unsigned vb_poll_count;
#define POLL_QUANTUM 1000u
#define POLL_COST 1000000 // 1 ms
// See hal.h: kept equal to what refresh_quiet_limit computes by calling it
// wherever the event queue, the clock or its mode changes.
unsigned vb_poll_quiet_limit;

// A free board (nobody attached, no controller) whose console has been quiet
// this long in virtual time can never be reached again: the wait phase would
// blink the LED for ever at full speed. It stops instead. A program that
// prints now and then keeps it going, however long it sleeps between.
static int64_t free_quiet_ns;
#define FREE_QUIET_LIMIT_NS (3600LL * 1000000000LL) // an hour of virtual time

int64_t vb_now(void) { return realtime ? vb_wall_ns() - wall_origin : now_ns; }

int64_t vb_board_epoch(void) { return epoch_ns; }

// While no event is due and the clock is virtual, time moves only at the
// end of a quantum or through the calls here, so up to then a poll has
// nothing to look at.
static void refresh_quiet_limit(void) {
    vb_poll_quiet_limit = (realtime || (head && head->when <= now_ns)) ? 0 : POLL_QUANTUM;
}

static void set_now(int64_t t) {
    if (t > now_ns) {
        now_ns = t;
        refresh_quiet_limit();
    }
}

void vb_clock_set_realtime(bool on) {
    int64_t current = vb_now();
    realtime = on;
    wall_origin = vb_wall_ns() - current;
    now_ns = current;
    refresh_quiet_limit();
}

bool vb_clock_is_realtime(void) { return realtime; }

void vb_clock_reset(void) {
    free_quiet_ns = 0;
    while (head) {
        vb_event_cancel(head);
    }
    now_ns = 0;
    epoch_ns = 0;
    wall_origin = vb_wall_ns();
    next_seq = 0;
    vb_poll_count = 0;
    held = false;
    horizon = 0;
    refresh_quiet_limit();
}

void vb_clock_board_reset(void) {
    for (vb_event_t *ev = head; ev;) {
        vb_event_t *next = ev->next;
        if (ev->board_owned) {
            vb_event_cancel(ev);
        }
        ev = next;
    }
    epoch_ns = vb_now();
    vb_poll_count = 0;
    refresh_quiet_limit();
}

void vb_clock_hold(bool on) {
    held = on;
    if (on && horizon < vb_now()) {
        horizon = vb_now();
    }
}

bool vb_clock_held(void) { return held; }

void vb_clock_allow_until(int64_t when) {
    if (when > horizon) {
        horizon = when;
    }
}

void vb_attach(int delta) { attached += delta; }

void vb_clock_note_console_activity(void) { free_quiet_ns = 0; }

int vb_attached(void) { return attached; }

// ---- Events ----------------------------------------------------------------------------

void vb_event_schedule(vb_event_t *ev, int64_t when) {
    if (ev->queued) {
        vb_event_cancel(ev);
    }
    ev->when = when;
    ev->seq = ++next_seq;
    // Most new events are the latest, so search from the tail.
    vb_event_t *after = tail;
    while (after && after->when > when) {
        after = after->prev;
    }
    ev->prev = after;
    ev->next = after ? after->next : head;
    if (ev->next) {
        ev->next->prev = ev;
    } else {
        tail = ev;
    }
    if (after) {
        after->next = ev;
    } else {
        head = ev;
    }
    ev->queued = true;
    refresh_quiet_limit();
}

void vb_event_cancel(vb_event_t *ev) {
    if (!ev->queued) {
        return;
    }
    if (ev->prev) {
        ev->prev->next = ev->next;
    } else {
        head = ev->next;
    }
    if (ev->next) {
        ev->next->prev = ev->prev;
    } else {
        tail = ev->prev;
    }
    ev->next = ev->prev = nullptr;
    ev->queued = false;
    refresh_quiet_limit();
}

int64_t vb_next_event_time(void) { return head ? head->when : INT64_MAX; }

bool vb_events_due(void) { return head && head->when <= vb_now(); }

bool vb_run_due_events(void) {
    bool ran = false;
    while (head && head->when <= vb_now()) {
        vb_event_t *ev = head;
        vb_event_cancel(ev);
        ev->fire(ev);
        ran = true;
    }
    return ran;
}

// ---- Waiting ------------------------------------------------------------------------------

void vb_cpu_wait(int64_t next) {
    int64_t now = vb_now();
    if (next <= now) {
        return;
    }
    vb_poll_count = 0;
    int64_t span = next == INT64_MAX ? -1 : next - now;
    if (next == INT64_MAX && attached == 0 && !held) {
        vb_board_halted("the board waits for input, and nothing can send any");
    }
    if (realtime) {
        vb_host_wait(span);
        return;
    }
    if (held) {
        if (next <= horizon) {
            set_now(next);
        } else {
            vb_host_wait(-1); // the controller moves the horizon or sends input
        }
        return;
    }
    if (attached > 0) {
        int64_t start = vb_wall_ns();
        if (!vb_host_wait(span)) {
            set_now(next);
            return;
        }
        int64_t waited = vb_wall_ns() - start;
        set_now(span < 0 || waited < span ? now + waited : next);
        return;
    }
    free_quiet_ns += next - now;
    if (free_quiet_ns > FREE_QUIET_LIMIT_NS) {
        vb_board_halted("the board waits for input, and nothing can send any");
    }
    set_now(next);
}

// The end-of-quantum part of a poll already counted.
static void poll_counted(void) {
    if (realtime) {
        vb_poll_count = 0; // busy time is the wall's
        return;
    }
    if (vb_poll_count < POLL_QUANTUM) {
        return;
    }
    vb_poll_count = 0;
    int64_t target = now_ns + POLL_COST;
    if (held && target > horizon) {
        target = horizon;
    }
    set_now(target);
}

void vb_cpu_poll(void) {
    ++vb_poll_count;
    poll_counted();
}

bool vb_cpu_poll_due(void) {
    poll_counted();
    refresh_quiet_limit();
    return vb_host_work_pending() || vb_events_due();
}

void vb_cpu_busy(int64_t ns) {
    if (realtime) {
        int64_t end = vb_wall_ns() + ns;
        while (vb_wall_ns() < end) {
        }
        return;
    }
    set_now(now_ns + ns);
}
