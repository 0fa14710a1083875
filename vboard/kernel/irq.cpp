// The virtual CPU's interrupt state: the PRIMASK and BASEPRI masks, the
// interrupt nesting depth, and the points where interrupts are taken.
#include "vboard/kernel/kernel_internal.h"

unsigned int z_isr_depth;

static uint32_t basepri;
static uint32_t primask;

uint32_t __get_BASEPRI(void) { return basepri; }
void __set_BASEPRI(uint32_t value) { basepri = value & 0xFFu; }
uint32_t __get_PRIMASK(void) { return primask; }
void __set_PRIMASK(uint32_t value) { primask = value & 1u; }

unsigned int irq_lock(void) {
    unsigned int key = primask;
    primask = 1;
    return key;
}

void irq_unlock(unsigned int key) { primask = key & 1u; }

static bool irqs_masked(void) {
    return primask || (basepri != 0 && VBOARD_IRQ_PRIORITY >= basepri);
}

void z_isr_enter(void) { z_isr_depth++; }
void z_isr_exit(void) { z_isr_depth--; }

bool k_is_in_isr(void) { return z_isr_depth > 0; }

bool z_vboard_deliver_interrupts(void) {
    if (irqs_masked() || z_isr_depth) {
        return false;
    }
    bool ran = false;
    z_isr_enter();
    if (vb_host_work_pending()) {
        ran |= vb_host_run_work();
    }
    ran |= vb_run_due_events();
    z_isr_exit();
    return ran;
}

void z_idle_once(void) {
    // The idle thread runs with interrupts open, whatever the blocked
    // thread's masks; they come back when that thread resumes.
    uint32_t saved_basepri = basepri, saved_primask = primask;
    basepri = 0;
    primask = 0;
    if (!z_vboard_deliver_interrupts()) {
        vb_cpu_wait(vb_next_event_time());
        z_vboard_deliver_interrupts();
    }
    basepri = saved_basepri;
    primask = saved_primask;
}

// As on the board, idling unmasks interrupts for good (the wait-for-interrupt
// sequence ends with them enabled).
void arch_cpu_idle(void) {
    basepri = 0;
    primask = 0;
    if (!z_vboard_deliver_interrupts()) {
        vb_cpu_wait(vb_next_event_time());
        z_vboard_deliver_interrupts();
    }
    z_reschedule();
}

// Runs at every polling point of busy code, so the usual case (nothing due,
// the ready list unchanged since the last reschedule) is a few tests in line.
void arch_interrupt_window(void) {
    if (z_isr_depth) {
        return;
    }
    if (__builtin_expect(++vb_poll_count < vb_poll_quiet_limit, 1) &&
        !vb_host_pending.load(std::memory_order_relaxed)) {
        if (z_resched_hint) {
            z_reschedule();
        }
        return;
    }
    if (vb_cpu_poll_due()) {
        z_vboard_deliver_interrupts();
        z_reschedule();
    } else if (z_resched_hint) {
        z_reschedule();
    }
}

void z_irq_init(void) {
    z_isr_depth = 0;
    basepri = 0;
    primask = 0;
}
