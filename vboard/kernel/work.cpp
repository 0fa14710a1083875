// Work queues: a thread per queue runs submitted items in order. Submitting
// is interrupt-safe and idempotent while the item waits. The system work
// queue starts at boot.
#include "vboard/kernel/kernel_internal.h"

// Runs submitted items one at a time on a thread per queue, in the order they were submitted.
// k_work_submit_to_queue appends to a linked list and wakes the thread if it is blocked on z_idle;
// work_thread takes items off the head and calls their handlers. An item's z_pending flag says
// whether it is on a list, which is what keeps its single z_next link from being used twice.
static struct k_work_q sys_work_q;
K_THREAD_STACK_DEFINE(sys_work_q_stack, 16384);

static void work_thread(void *p1, void *, void *) {
    struct k_work_q *q = (struct k_work_q *)p1;
    for (;;) {
        struct k_work *w = q->z_head;
        if (!w) {
            // The wake carries no item, so the loop goes back to read the head again.
            z_pend_curr(&q->z_idle, K_FOREVER, 0);
            continue;
        }
        q->z_head = w->z_next;
        if (!q->z_head) {
            q->z_tail = nullptr;
        }
        w->z_next = nullptr;
        // Cleared before the handler runs, so the handler can submit its own item again. The loop
        // does not touch the item after the call.
        w->z_pending = false;
        w->handler(w);
    }
}

void k_work_init(struct k_work *work, k_work_handler_t handler) {
    work->handler = handler;
    work->z_next = nullptr;
    work->z_queue = nullptr;
    work->z_pending = false;
}

void k_work_queue_init(struct k_work_q *q) {
    q->z_head = q->z_tail = nullptr;
    q->z_idle.head = nullptr;
}

void k_work_queue_start(struct k_work_q *q, k_thread_stack_t *stack, size_t stack_size, int prio,
                        const struct k_work_queue_config *cfg) {
    // Must come before the thread exists, since with K_NO_WAIT it may run and read the list before
    // k_thread_create returns.
    k_work_queue_init(q);
    k_thread_create(&q->thread, stack, stack_size, work_thread, q, nullptr, nullptr, prio, 0,
                    K_NO_WAIT);
    if (cfg && cfg->name) {
        // Set after creation, which zeroes the whole thread record.
        k_thread_name_set(&q->thread, cfg->name);
    }
}

int k_work_submit_to_queue(struct k_work_q *q, struct k_work *w) {
    // An item already waiting keeps its place and its queue, even if q is a different one.
    if (w->z_pending) {
        return 0;
    }
    w->z_pending = true;
    w->z_queue = q;
    w->z_next = nullptr;
    if (q->z_tail) {
        q->z_tail->z_next = w;
    } else {
        q->z_head = w;
    }
    q->z_tail = w;
    if (q->z_idle.head) {
        z_ready_thread(q->z_idle.head, 0);
    }
    z_reschedule();
    return 1;
}

int k_work_submit(struct k_work *w) { return k_work_submit_to_queue(&sys_work_q, w); }

int k_work_cancel(struct k_work *w) {
    // An item whose handler has begun is no longer pending, so cancelling neither stops it nor
    // waits for it.
    if (!w->z_pending) {
        return 0;
    }
    struct k_work_q *q = w->z_queue;
    struct k_work *prev = nullptr;
    for (struct k_work *it = q->z_head; it; prev = it, it = it->z_next) {
        if (it == w) {
            if (prev) {
                prev->z_next = w->z_next;
            } else {
                q->z_head = w->z_next;
            }
            if (q->z_tail == w) {
                // For a sole item prev is null, which leaves head and tail both null, the empty
                // state that submission tests for.
                q->z_tail = prev;
            }
            break;
        }
    }
    w->z_next = nullptr;
    w->z_pending = false;
    return 0;
}

void z_work_init(void) {
    static const struct k_work_queue_config cfg = {"sysworkq", false};
    // Priority -1 puts this thread ahead of those at 0 and above.
    k_work_queue_start(&sys_work_q, sys_work_q_stack, sizeof sys_work_q_stack, -1, &cfg);
}
