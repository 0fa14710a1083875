// Automatic reload and the run reason; see reload.h.
#include "supervisor/shared/reload.h"

#include <cstdint>

#include "ports/zephyr-tarvik/common-hal/microcontroller/interrupt_lock.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/vm_hooks.h"

static volatile bool enabled;
static volatile uint32_t suspend_mask;
static volatile uint32_t last_trigger_ms; // 0: no trigger pending
static volatile supervisor_run_reason_t run_reason;

void reload_initiate(supervisor_run_reason_t reason) {
    run_reason = reason;
    // Only a live interpreter gets the exception; between runs the run
    // cycle sees the reason and the pending trigger instead.
    supervisor_vm_schedule_reload();
    port_wake_main_task();
}

void autoreload_enable(void) {
    enabled = true;
    last_trigger_ms = 0;
}

void autoreload_disable(void) { enabled = false; }

bool autoreload_is_enabled(void) { return enabled; }

// The main thread and the USB thread both change the mask: each change is
// one read-modify-write under the interrupt lock, so neither loses a bit.
void autoreload_suspend(uint32_t reason) {
    common_hal_mcu_disable_interrupts();
    suspend_mask = suspend_mask | reason;
    common_hal_mcu_enable_interrupts();
}

void autoreload_resume(uint32_t reason) {
    common_hal_mcu_disable_interrupts();
    suspend_mask = suspend_mask & ~reason;
    common_hal_mcu_enable_interrupts();
}

void autoreload_trigger(void) {
    if (!enabled || suspend_mask != 0) {
        return;
    }
    bool was_pending = last_trigger_ms != 0;
    uint32_t now = supervisor_ticks_ms32();
    last_trigger_ms = now ? now : 1;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready(void) {
    uint32_t last = last_trigger_ms;
    if (last == 0 || suspend_mask != 0) {
        return false;
    }
    // Modulo 2^32, so right across a wrap of the counter. A trigger at 0 ms
    // is stored as 1: read back at 0 ms it is no time ago, not 2^32 - 1 ms.
    uint32_t elapsed = supervisor_ticks_ms32() - last;
    if (elapsed == UINT32_MAX) {
        elapsed = 0;
    }
    return elapsed > AUTORELOAD_DELAY_MS;
}

bool autoreload_pending(void) { return last_trigger_ms != 0; }

uint32_t autoreload_ms_until_ready(void) {
    uint32_t last = last_trigger_ms;
    if (last == 0) {
        return 0;
    }
    uint32_t elapsed = supervisor_ticks_ms32() - last;
    if (elapsed == UINT32_MAX) {
        elapsed = 0;
    }
    return elapsed > AUTORELOAD_DELAY_MS ? 0 : AUTORELOAD_DELAY_MS + 1 - elapsed;
}

void autoreload_reset(void) { last_trigger_ms = 0; }

supervisor_run_reason_t supervisor_get_run_reason(void) { return run_reason; }

void supervisor_set_run_reason(supervisor_run_reason_t reason) { run_reason = reason; }
