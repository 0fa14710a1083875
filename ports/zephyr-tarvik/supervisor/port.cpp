// The port layer on the RTOS: start-up, the stack, the saved word, ticks
// from the RTOS uptime, and sleeping on the main thread's event object.
#include "supervisor/port.h"

#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include <board/memory_map.h>

#include "supervisor/shared/tick.h"

#define MAIN_THREAD_PRIORITY 14
#define TICKS_PER_SECOND CONFIG_SYS_CLOCK_TICKS_PER_SEC
#define NO_DEADLINE INT64_MAX

// In RAM that a warm reset leaves alone, so a reason survives it.
#define SAVED_WORD (*(volatile uint32_t *)(uintptr_t)BOARD_NOINIT_START)

static struct k_timer tick_timer;
static K_EVENT_DEFINE(main_event);
static int64_t wake_deadline = NO_DEADLINE; // absolute RTOS ticks

static void tick_expired(struct k_timer *) { supervisor_tick(); }

safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    k_timer_init(&tick_timer, tick_expired, nullptr);
    return SAFE_MODE_NONE;
}

void reset_port(void) {}
void reset_board(void) {}
void board_init(void) {}
void port_gc_collect(void) {}

void reset_cpu(void) { sys_reboot(SYS_REBOOT_WARM); }

uint32_t port_get_saved_word(void) { return SAVED_WORD; }

void port_set_saved_word(uint32_t value) { SAVED_WORD = value; }

bool port_boot_button_pressed(void) { return false; }

uint32_t *port_stack_get_limit(void) { return (uint32_t *)k_current_get()->stack_info.start; }

uint32_t *port_stack_get_top(void) {
    const struct _thread_stack_info *s = &k_current_get()->stack_info;
    return (uint32_t *)(s->start + s->size - s->delta);
}

// ---- Ticks ------------------------------------------------------------------------------

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t u = k_uptime_ticks();
    int64_t v = u * 32768 / TICKS_PER_SECOND;
    if (subticks) {
        *subticks = (uint8_t)(v % 32);
    }
    return (uint64_t)(v / 32);
}

void port_enable_tick(void) { k_timer_start(&tick_timer, K_TICKS(10), K_TICKS(10)); }

void port_disable_tick(void) { k_timer_stop(&tick_timer); }

static void request_deadline(int64_t deadline) {
    if (deadline < wake_deadline) {
        wake_deadline = deadline;
    }
}

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t now = k_uptime_ticks();
    int64_t add = (int64_t)ticks * TICKS_PER_SECOND / 1024;
    request_deadline(add > NO_DEADLINE - now ? NO_DEADLINE - 1 : now + add);
}

void port_interrupt_at_subticks(uint64_t subticks) {
    // Rounded up: waking a little late is fine, early would spin.
    request_deadline((int64_t)((subticks * TICKS_PER_SECOND + 32767) / 32768));
}

// The wait does not clear the event; the clear comes after waking, which
// puts it before the caller's next check of its conditions. A wake-up
// posted after that check therefore ends the next wait at once instead of
// being lost.
void port_idle_until_interrupt(void) {
    k_timeout_t timeout =
        wake_deadline == NO_DEADLINE ? K_FOREVER : K_TIMEOUT_ABS_TICKS(wake_deadline);
    k_event_wait(&main_event, 0xFFFFFFFFu, false, timeout);
    k_event_clear(&main_event, 0xFFFFFFFFu);
    wake_deadline = NO_DEADLINE;
}

void port_wake_main_task(void) { k_event_set(&main_event, 1); }

// ---- Background hooks --------------------------------------------------------------------

void port_start_background_tick(void) {}
void port_background_tick(void) {}
void port_finish_background_tick(void) {}

// A polling point: where the virtual CPU takes the interrupts that are
// pending (a board takes them between any two instructions).
void port_background_task(void) { arch_interrupt_window(); }
