// Threads and the scheduler: a ready list ordered by priority, wait queues,
// time-outs, and switching between coroutine contexts.
//
// Only one thread runs at a time and switches happen only inside kernel
// calls. When the running thread blocks and no other is ready, the CPU idles
// on the blocked thread's own stack: it takes interrupts and moves the clock
// until some thread is ready again (z_idle_once).
#include <cstring>

#include <board/memory_map.h>

#include "vboard/kernel/kernel_internal.h"

// Schedules threads from one list sorted by z_prio, lowest number first, in which the running
// thread stays while it is ready. To block, z_pend_curr takes the thread off that list, queues it
// on the object, arms its time-out and enters z_swap; z_ready_thread or timeout_fired puts it
// back. z_reschedule handles preemption, comparing the list's head with z_current. A thread's
// z_state has to agree with the list it is on, since the wake and abort paths choose their action
// by it. z_threads_init must come before any other call here, and z_sched_start opens switching on
// a normal boot.
struct k_thread *z_current;

static struct k_thread z_main_thread;
static struct k_thread *ready_head;
// False while a boot sets the kernel up on the host's stack: threads created
// then start once main runs.
static bool sched_started;

int64_t z_timeout_deadline(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return INT64_MAX;
    }
    if (timeout.ticks < K_TICKS_FOREVER) {
        // Values below K_TICKS_FOREVER (-1) encode an absolute time in ticks since the board's
        // start: -102 gives -1 - 1 + 102 = 100. Adding the epoch turns that into host time.
        k_ticks_t abs = K_TICKS_FOREVER - 1 - timeout.ticks;
        return vb_board_epoch() + abs * VB_NS_PER_TICK;
    }
    return vb_now() + timeout.ticks * VB_NS_PER_TICK;
}

// ---- Ready list and wait queues --------------------------------------------------

bool z_resched_hint;

// Keeps the list sorted, first come first served within a priority: a 5 inserted into 3, 5, 7
// lands between the 5 and the 7. The thread must not be on the list already, or its link would be
// overwritten.
static void ready_insert(struct k_thread *t) {
    z_resched_hint = true;
    // Walking the links instead of the nodes makes insertion at the head the same as anywhere
    // else.
    struct k_thread **link = &ready_head;
    while (*link && (*link)->z_prio <= t->z_prio) {
        link = &(*link)->z_next_ready;
    }
    t->z_next_ready = *link;
    *link = t;
}

// Finds the thread by address, not by priority, so it works even after z_prio has changed. A
// thread that is not on the list is left as it is.
static void ready_remove(struct k_thread *t) {
    for (struct k_thread **link = &ready_head; *link; link = &(*link)->z_next_ready) {
        if (*link == t) {
            *link = t->z_next_ready;
            t->z_next_ready = nullptr;
            return;
        }
    }
}

static void wait_insert(_wait_q_t *wq, struct k_thread *t) {
    struct k_thread **link = &wq->head;
    while (*link && (*link)->z_prio <= t->z_prio) {
        link = &(*link)->z_next_wait;
    }
    t->z_next_wait = *link;
    *link = t;
    // Lets a time-out, an abort or a priority change find the queue without knowing which object
    // the thread waits on.
    t->z_waiting_on = wq;
}

static void wait_remove(struct k_thread *t) {
    _wait_q_t *wq = t->z_waiting_on;
    // Null for a thread that only sleeps, since k_sleep blocks without a queue.
    if (!wq) {
        return;
    }
    for (struct k_thread **link = &wq->head; *link; link = &(*link)->z_next_wait) {
        if (*link == t) {
            *link = t->z_next_wait;
            break;
        }
    }
    t->z_next_wait = nullptr;
    t->z_waiting_on = nullptr;
}

// ---- Switching ---------------------------------------------------------------------

static void switch_to(struct k_thread *next) {
    struct k_thread *prev = z_current;
    // The interrupt masks belong to the thread: each gets back the values it had when it was
    // switched out.
    prev->z_basepri = __get_BASEPRI();
    prev->z_primask = __get_PRIMASK();
    // Must precede the context switch: a new thread begins in thread_trampoline, which reads
    // z_current to find itself, and the code after the switch runs only when prev is resumed.
    z_current = next;
    __set_BASEPRI(next->z_basepri);
    __set_PRIMASK(next->z_primask);
    vb_ctx_switch(prev->z_arch, next->z_arch);
}

// Runs the highest-priority ready thread; idles while there is none. Returns
// once the calling thread is the one chosen again.
static void z_swap(void) {
    for (;;) {
        struct k_thread *next = ready_head;
        if (next) {
            // The head can be the caller itself, when an interrupt taken while idling on its stack
            // made it ready again. It then just returns, with no switch.
            if (next != z_current) {
                switch_to(next);
            }
            if (z_current->z_state == Z_THREAD_READY) {
                return;
            }
            continue;
        }
        z_idle_once();
    }
}

void z_reschedule(void) {
    if (!sched_started || z_isr_depth || z_current->z_sched_locked || !ready_head) {
        return;
    }
    z_resched_hint = false;
    // The comparison is strict, so a thread of equal priority does not preempt; it waits until the
    // running one blocks or yields.
    if (ready_head != z_current && ready_head->z_prio < z_current->z_prio) {
        // The current thread stays ready, behind the preempting one.
        switch_to(ready_head);
    }
}

// ---- Blocking and waking -----------------------------------------------------------

static void timeout_fired(vb_event_t *ev) {
    // The event is embedded in the thread record, so stepping back by its offset gives the thread.
    struct k_thread *t =
        (struct k_thread *)((char *)ev - offsetof(struct k_thread, z_timeout));
    if (t->z_state != Z_THREAD_PENDING) {
        return;
    }
    wait_remove(t);
    t->z_state = Z_THREAD_READY;
    // No result is written here: z_pend_curr stored timeout_retval before blocking, and it still
    // stands.
    ready_insert(t);
}

int z_pend_curr(_wait_q_t *wq, k_timeout_t timeout, int timeout_retval) {
    if (z_isr_depth) {
        vb_panic("a blocking kernel call in interrupt context");
    }
    struct k_thread *t = z_current;
    // Stored in advance as the time-out's answer; z_ready_thread overwrites it when a waker comes
    // first.
    t->z_swap_retval = timeout_retval;
    ready_remove(t);
    t->z_state = Z_THREAD_PENDING;
    if (wq) {
        wait_insert(wq, t);
    }
    int64_t deadline = z_timeout_deadline(timeout);
    // A K_FOREVER wait arms no event, so only a waker can end it.
    if (deadline != INT64_MAX) {
        t->z_timeout.fire = timeout_fired;
        t->z_timeout.board_owned = true;
        vb_event_schedule(&t->z_timeout, deadline);
    }
    z_swap();
    return t->z_swap_retval;
}

void z_ready_thread(struct k_thread *t, int retval) {
    // Ignores a thread that is ready or dead, which keeps a second wake from inserting it in the
    // ready list twice.
    if (t->z_state != Z_THREAD_PENDING) {
        return;
    }
    wait_remove(t);
    // Without this the old time-out could fire during a later wait of the same thread and end it
    // early.
    vb_event_cancel(&t->z_timeout);
    t->z_swap_retval = retval;
    t->z_state = Z_THREAD_READY;
    ready_insert(t);
}

// Leaves the thread pending and off the ready list. A z_ready_thread call is still needed to let
// it run, and it sets the return value.
struct k_thread *z_unpend_first(_wait_q_t *wq) {
    struct k_thread *t = wq->head;
    if (t) {
        wait_remove(t);
        vb_event_cancel(&t->z_timeout);
    }
    return t;
}

void z_unpend_all(_wait_q_t *wq, int retval) {
    // Ends because z_ready_thread unlinks the head on each pass.
    while (wq->head) {
        z_ready_thread(wq->head, retval);
    }
}

// ---- Thread calls --------------------------------------------------------------------

k_tid_t k_current_get(void) { return z_current; }

void k_thread_priority_set(k_tid_t t, int prio) {
    t->z_prio = prio;
    if (t->z_state == Z_THREAD_READY) {
        // Taking the thread out and putting it back restores the sort order, and places it behind
        // others of its new priority.
        ready_remove(t);
        ready_insert(t);
    } else if (t->z_waiting_on) {
        _wait_q_t *wq = t->z_waiting_on;
        wait_remove(t);
        wait_insert(wq, t);
    }
    z_reschedule();
}

int k_thread_priority_get(k_tid_t t) { return t->z_prio; }

// First code on a new thread's stack. An entry function that returns ends its thread through
// k_thread_abort, so control never falls off the end of the trampoline.
static void thread_trampoline(void) {
    struct k_thread *t = z_current;
    t->z_entry(t->z_p1, t->z_p2, t->z_p3);
    k_thread_abort(t);
}

static void delayed_start(vb_event_t *ev) {
    struct k_thread *t =
        (struct k_thread *)((char *)ev - offsetof(struct k_thread, z_timeout));
    t->z_state = Z_THREAD_READY;
    ready_insert(t);
}

k_tid_t k_thread_create(struct k_thread *t, k_thread_stack_t *stack, size_t stack_size,
                        k_thread_entry_t entry, void *p1, void *p2, void *p3, int prio,
                        uint32_t options, k_timeout_t delay) {
    (void)options;
    // Wipes links, state and time-out, so the record must not belong to a live thread. The zeroed
    // masks also mean that the thread starts with interrupts open.
    memset(t, 0, sizeof *t);
    t->stack_info.start = (uintptr_t)stack;
    t->stack_info.size = stack_size;
    t->z_prio = prio;
    t->z_entry = entry;
    t->z_p1 = p1;
    t->z_p2 = p2;
    t->z_p3 = p3;
    vb_ctx_init(t->z_arch, stack, stack_size, thread_trampoline);
    if (delay.ticks == K_TICKS_FOREVER) {
        t->z_state = Z_THREAD_PENDING; // never started
        return t;
    }
    if (!z_is_no_wait(delay)) {
        t->z_state = Z_THREAD_PENDING;
        t->z_timeout.fire = delayed_start;
        t->z_timeout.board_owned = true;
        vb_event_schedule(&t->z_timeout, z_timeout_deadline(delay));
        return t;
    }
    t->z_state = Z_THREAD_READY;
    ready_insert(t);
    // A new thread of higher priority than the caller runs here, before the caller gets the handle
    // back.
    z_reschedule();
    return t;
}

int k_thread_name_set(k_tid_t t, const char *name) {
    (t ? t : z_current)->z_name = name;
    return 0;
}

const char *k_thread_name_get(k_tid_t t) { return t->z_name; }

void k_thread_abort(k_tid_t t) {
    if (t->z_state == Z_THREAD_DEAD) {
        return;
    }
    if (t->z_state == Z_THREAD_READY) {
        ready_remove(t);
    } else {
        wait_remove(t);
    }
    vb_event_cancel(&t->z_timeout);
    t->z_state = Z_THREAD_DEAD;
    // Joiners are woken with 0 only after the state is DEAD; a later k_thread_join sees that state
    // and returns at once.
    z_unpend_all(&t->z_joiners, 0);
    if (t == z_current && !z_isr_depth) {
        z_swap(); // never chosen again
        vb_panic("a dead thread resumed");
    }
    z_reschedule();
}

int k_thread_join(struct k_thread *t, k_timeout_t timeout) {
    if (t->z_state == Z_THREAD_DEAD) {
        return 0;
    }
    if (z_is_no_wait(timeout)) {
        return -EBUSY;
    }
    return z_pend_curr(&t->z_joiners, timeout, -EAGAIN);
}

void k_yield(void) {
    if (z_isr_depth) {
        return;
    }
    // Removing and reinserting is what moves the thread behind its equals: with A running and B
    // ready at the same priority, the order becomes B, A.
    ready_remove(z_current);
    // Behind every ready thread of the same priority.
    ready_insert(z_current);
    if (ready_head != z_current) {
        switch_to(ready_head);
    }
}

int32_t k_sleep(k_timeout_t timeout) {
    if (z_is_no_wait(timeout)) {
        k_yield();
        return 0;
    }
    // With no queue to be woken from, the time-out is the normal end, so its return value is 0 and
    // not an error.
    z_pend_curr(nullptr, timeout, 0);
    return 0;
}

int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }

int32_t k_usleep(int32_t us) { return k_sleep(K_USEC(us)); }

void k_sched_lock(void) { z_current->z_sched_locked++; }

void k_sched_unlock(void) {
    if (z_current->z_sched_locked > 0) {
        z_current->z_sched_locked--;
    }
    z_reschedule();
}

// Does what z_pend_curr does without a queue, but takes a host time directly instead of a
// k_timeout_t.
void z_vboard_main_sleep_until(int64_t when) {
    if (when <= vb_now()) {
        // A time already past does not block, yet due interrupts and higher-priority threads still
        // get their turn.
        z_vboard_deliver_interrupts();
        z_reschedule();
        return;
    }
    struct k_thread *t = z_current;
    t->z_swap_retval = 0;
    ready_remove(t);
    t->z_state = Z_THREAD_PENDING;
    t->z_timeout.fire = timeout_fired;
    t->z_timeout.board_owned = true;
    vb_event_schedule(&t->z_timeout, when);
    z_swap();
}

// ---- Boot ----------------------------------------------------------------------------

void z_threads_init(bool unit_test) {
    ready_head = nullptr;
    memset(&z_main_thread, 0, sizeof z_main_thread);
    z_main_thread.z_name = "main";
    z_main_thread.z_prio = CONFIG_MAIN_THREAD_PRIORITY;
    if (unit_test) {
        // The test's own host thread is the main thread; its context is
        // captured the first time it switches away.
        vb_host_stack(&z_main_thread.stack_info.start, &z_main_thread.stack_info.size);
    } else {
        z_main_thread.stack_info.start = BOARD_MAIN_STACK_START;
        z_main_thread.stack_info.size = BOARD_MAIN_STACK_SIZE;
        vb_ctx_init(z_main_thread.z_arch, (void *)(uintptr_t)BOARD_MAIN_STACK_START,
                    BOARD_MAIN_STACK_SIZE, z_vboard_main_entry);
    }
    z_current = &z_main_thread;
    ready_insert(&z_main_thread);
    // In a unit test main is already running, so threads may switch at once. Otherwise this holds
    // z_reschedule back until z_sched_start.
    sched_started = unit_test;
}

void z_sched_start(void) { sched_started = true; }

// The main thread's context record, for the host to start it.
void *z_vboard_main_context(void) { return z_main_thread.z_arch; }
