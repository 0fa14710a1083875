// Shared by the kernel's files: the scheduler's state and its primitives for
// blocking and waking. Not for firmware code.
#pragma once

#include <zephyr/kernel.h>

#include "vboard/host/hal.h"

enum {
    Z_THREAD_READY = 0,
    Z_THREAD_PENDING = 1, // waiting on an object or a time-out
    Z_THREAD_DEAD = 2,
};

extern struct k_thread *z_current;
extern unsigned int z_isr_depth;

// Host time of a time-out's end; INT64_MAX for K_FOREVER.
int64_t z_timeout_deadline(k_timeout_t timeout);
static inline bool z_is_no_wait(k_timeout_t t) { return t.ticks == 0; }

// Blocks the current thread on wq (NULL: only the time-out can end it).
// Returns what the waker passed, or timeout_retval when the time ran out.
// Must not be called in interrupt context.
int z_pend_curr(_wait_q_t *wq, k_timeout_t timeout, int timeout_retval);
// Takes the first waiter off wq and cancels its time-out; NULL when none.
struct k_thread *z_unpend_first(_wait_q_t *wq);
// Makes a pending thread ready; its blocking call returns retval.
void z_ready_thread(struct k_thread *thread, int retval);
// Wakes every waiter of wq with retval.
void z_unpend_all(_wait_q_t *wq, int retval);
// Lets a higher-priority ready thread run now, unless the current thread
// has the scheduler locked or an interrupt is being handled.
void z_reschedule(void);
// Set whenever a thread joins the ready list, cleared by a z_reschedule that
// got to compare priorities: while clear, rescheduling cannot switch.
extern bool z_resched_hint;

// The CPU's idle step: takes interrupts (with the idle thread's open masks)
// and, when none were pending and no thread is ready, waits for the next.
void z_idle_once(void);

void z_isr_enter(void);
void z_isr_exit(void);

// Boot steps.
void z_threads_init(bool unit_test);
// Main runs: from now on threads switch.
void z_sched_start(void);
void z_heap_init(void);
void z_irq_init(void);
void z_work_init(void);
void z_devices_init(void);
