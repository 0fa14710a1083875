// k_sem: a counting semaphore with a limit.
#include "vboard/kernel/kernel_internal.h"

// Counts available units up to a limit and blocks takers on a wait queue while there are none. A
// give goes to the first waiter if there is one and raises the count otherwise, while a reset
// fails the waiters with -EAGAIN.
int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) {
        return -EINVAL;
    }
    sem->count = initial_count;
    sem->limit = limit;
    sem->z_wait_q.head = nullptr;
    return 0;
}

int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    if (sem->count > 0) {
        sem->count--;
        return 0;
    }
    if (z_is_no_wait(timeout)) {
        return -EBUSY;
    }
    return z_pend_curr(&sem->z_wait_q, timeout, -EAGAIN);
}

void k_sem_give(struct k_sem *sem) {
    if (sem->z_wait_q.head) {
        // The count stays 0: the unit passes straight to the waiter, whose k_sem_take returns 0
        // without decrementing.
        z_ready_thread(sem->z_wait_q.head, 0);
    } else if (sem->count < sem->limit) {
        sem->count++;
    }
    z_reschedule();
}

void k_sem_reset(struct k_sem *sem) {
    sem->count = 0;
    z_unpend_all(&sem->z_wait_q, -EAGAIN);
    z_reschedule();
}
