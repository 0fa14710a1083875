// Safe mode bookkeeping and the start-up window; see safe_mode.h.
#include "supervisor/shared/safe_mode.h"

#include <zephyr/kernel.h>

#include "supervisor/port.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"

// Carries a safe mode reason over a reset in the port's saved word and runs the start-up button
// window. At boot, wait_for_safe_mode_reset() takes a carried reason or else polls the button;
// later, reset_into_safe_mode() stores a reason and resets, so the next boot can find it. This
// variable holds the current reason and decides whether another reset is allowed.
static safe_mode_t current;

#define WINDOW_MS 1000u
#define BLINK_PERIOD_MS 250u
#define BLINK_ON_MS 125u

safe_mode_t get_safe_mode(void) { return current; }

void set_safe_mode(safe_mode_t reason) { current = reason; }

// This board cannot tell why it reset: the reason is always "unknown",
// which is one of the reasons that open the window.
static bool reset_reason_opens_window(void) { return true; }

// Sleeps until supervisor_ticks_ms64() reaches target_ms.
static void sleep_until_ms(uint64_t target_ms) {
    // Rounds up to 1/1024 s ticks so the alarm is not set early; 125 ms gives 128 ticks, or 4096
    // subticks.
    uint64_t raw = (target_ms * 1024 + 999) / 1000;
    port_interrupt_at_subticks(raw * 32);
    port_idle_until_interrupt();
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t word = port_get_saved_word();
    safe_mode_t carried = (safe_mode_t)((word >> 8) & 0xFF);
    // Both guard bytes must match before the reason counts: 0xAD0011AF carries 17, SAFE_MODE_USER.
    if ((word & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && carried != SAFE_MODE_NONE) {
        // Clears the reason but keeps the guard, so it is used for one boot only.
        port_set_saved_word(word & SAFE_MODE_DATA_GUARD_MASK);
        current = carried;
        return carried;
    }
    current = SAFE_MODE_NONE;
    if (!reset_reason_opens_window()) {
        return SAFE_MODE_NONE;
    }
    // A reset during the window starts the next boot in user safe mode.
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (SAFE_MODE_USER << 8));
    status_led_init();
    uint64_t start = supervisor_ticks_ms64();
    bool pressed = false;
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= WINDOW_MS) {
            break;
        }
        uint64_t phase = elapsed % BLINK_PERIOD_MS;
        new_status_color(phase < BLINK_ON_MS ? STATUS_LED_YELLOW : STATUS_LED_OFF);
        if (port_boot_button_pressed()) {
            pressed = true;
            break;
        }
        // Next LED change: 300 ms in, the phase is 50, so 300 - 50 + 125 = 375.
        uint64_t next = elapsed - phase + (phase < BLINK_ON_MS ? BLINK_ON_MS : BLINK_PERIOD_MS);
        sleep_until_ms(start + (next < WINDOW_MS ? next : WINDOW_MS));
    }
    new_status_color(STATUS_LED_OFF);
    status_led_deinit();
    if (pressed) {
        return SAFE_MODE_USER;
    }
    // No press: restores the earlier word, so a reset after the window does not count as one
    // within it.
    port_set_saved_word(word);
    return SAFE_MODE_NONE;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | ((uint32_t)reason << 8));
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (current == SAFE_MODE_NONE || current == SAFE_MODE_BROWNOUT || reason == SAFE_MODE_NONE ||
        reason == SAFE_MODE_BROWNOUT) {
        safe_mode_on_next_reset(reason);
        reset_cpu();
    }
    printk("Already in safe mode\n");
    printk("Reason: %d\n", reason);
    printk("Current safe mode: %d\n", current);
    for (;;) {
        arch_cpu_idle();
    }
}
