// k_mutex: recursive, owned by a thread; released to the longest-waiting
// thread of the highest priority. No priority inheritance.
#include "vboard/kernel/kernel_internal.h"

int k_mutex_init(struct k_mutex *m) {
    m->owner = nullptr;
    m->lock_count = 0;
    m->z_wait_q.head = nullptr;
    return 0;
}

int k_mutex_lock(struct k_mutex *m, k_timeout_t timeout) {
    if (!m->owner) {
        m->owner = z_current;
        m->lock_count = 1;
        return 0;
    }
    if (m->owner == z_current) {
        m->lock_count++;
        return 0;
    }
    if (z_is_no_wait(timeout)) {
        return -EBUSY;
    }
    // The unlocker hands the mutex over before waking us.
    return z_pend_curr(&m->z_wait_q, timeout, -EAGAIN);
}

int k_mutex_unlock(struct k_mutex *m) {
    if (!m->owner) {
        return -EINVAL;
    }
    if (m->owner != z_current) {
        return -EPERM;
    }
    if (--m->lock_count > 0) {
        return 0;
    }
    struct k_thread *next = m->z_wait_q.head;
    if (next) {
        m->owner = next;
        m->lock_count = 1;
        z_ready_thread(next, 0);
    } else {
        m->owner = nullptr;
    }
    z_reschedule();
    return 0;
}
