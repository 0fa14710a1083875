// Ticks, the tick timer and delays; see tick.h.
#include "supervisor/shared/tick.h"

#include "ports/zephyr-tarvik/common-hal/microcontroller/interrupt_lock.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/external.h"
#include "supervisor/shared/vm_hooks.h"

static background_callback_t tick_callback;
static volatile uint64_t last_finished_tick;
static uint32_t tick_enable_count;

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_background_tick(void *) {
    port_start_background_tick();
    displayio_background();
    filesystem_background();
    port_background_tick();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

uint64_t supervisor_last_background_tick(void) { return last_finished_tick; }

void supervisor_enable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    // An unmatched disable is ignored rather than wrapping the count, which
    // would leave the timer off for good.
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

uint64_t supervisor_ticks_ms64(void) { return (port_get_raw_ticks(nullptr) * 1000) >> 10; }

uint32_t supervisor_ticks_ms32(void) { return (uint32_t)supervisor_ticks_ms64(); }

// Now in 1/32768 s units.
static uint64_t now_subticks(void) {
    uint8_t sub;
    uint64_t raw = port_get_raw_ticks(&sub);
    return raw * 32 + sub;
}

void kel_hal_delay_ms(uint32_t ms) {
    uint64_t end = now_subticks() + (uint64_t)ms * 32768 / 1000;
    for (;;) {
        if (supervisor_vm_exception_pending()) {
            return;
        }
        background_callback_run_all();
        if (supervisor_vm_exception_pending()) {
            return;
        }
        uint64_t now = now_subticks();
        if (now >= end) {
            return;
        }
        uint64_t remaining = end - now;
        if (remaining >= 32) {
            port_interrupt_after_ticks((uint32_t)(remaining / 32));
        } else {
            // Sleep out the last fraction of a raw tick too, rather than
            // spinning through it.
            port_interrupt_at_subticks(end);
        }
        port_idle_until_interrupt();
    }
}
