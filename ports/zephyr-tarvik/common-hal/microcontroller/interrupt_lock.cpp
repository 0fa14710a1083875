// The nested interrupt lock; see interrupt_lock.h.
#include "ports/zephyr-tarvik/common-hal/microcontroller/interrupt_lock.h"

#include <zephyr/kernel.h>

#include "supervisor/shared/safe_mode.h"

// Interrupts at this priority and below wait while the lock is held.
#define LOCK_PRIORITY 0x10u

static volatile uint32_t nesting;
static uint32_t saved_mask;

void common_hal_mcu_disable_interrupts(void) {
    if (nesting == 0) {
        if (!k_is_in_isr()) {
            k_sched_lock();
        }
        uint32_t old = __get_BASEPRI();
        __set_BASEPRI(LOCK_PRIORITY);
        saved_mask = old;
    }
    nesting = nesting + 1;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting = nesting - 1;
    if (nesting == 0) {
        __set_BASEPRI(saved_mask);
        if (!k_is_in_isr()) {
            k_sched_unlock();
        }
    }
}
