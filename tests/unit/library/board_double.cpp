// The board's clock and random source for the library tests (see board_double.h).
#include "tests/unit/library/board_double.h"

#include <cstddef>
#include <cstring>

#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

static uint64_t now_subticks;
static uint64_t delayed_ms;
static bool random_fails;
static uint32_t random_state;
static uint64_t interrupt_at_ms; // in delayed_ms terms; 0 for none

void test_board_set_subticks(uint64_t t) { now_subticks = t; }
uint64_t test_board_subticks(void) { return now_subticks; }
uint64_t test_board_delayed_ms(void) { return delayed_ms; }
void test_board_fail_random(bool fail) { random_fails = fail; }
void test_board_interrupt_after_ms(uint64_t ms) { interrupt_at_ms = ms == 0 ? 0 : delayed_ms + ms; }

void test_board_reset(void) {
    now_subticks = 0;
    delayed_ms = 0;
    random_fails = false;
    interrupt_at_ms = 0;
    random_state = 12345;
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    if (subticks != nullptr) {
        *subticks = (uint8_t)(now_subticks % 32);
    }
    return now_subticks / 32;
}

uint64_t supervisor_ticks_ms64(void) { return (port_get_raw_ticks(nullptr) * 1000) >> 10; }
uint32_t supervisor_ticks_ms32(void) { return (uint32_t)supervisor_ticks_ms64(); }

// A delay takes no host time: it moves the clock, unless an exception is
// already pending (a delay ends at once then).
void kel_hal_delay_ms(uint32_t ms) {
    if (KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL) {
        return;
    }
    if (interrupt_at_ms != 0 && delayed_ms + ms >= interrupt_at_ms) {
        ms = (uint32_t)(interrupt_at_ms - delayed_ms);
        interrupt_at_ms = 0;
        kel_sched_keyboard_interrupt();
    }
    delayed_ms += ms;
    now_subticks += (uint64_t)ms * 32768 / 1000;
}

bool common_hal_os_urandom(uint8_t *buffer, uint32_t length) {
    if (random_fails) {
        return false;
    }
    for (uint32_t i = 0; i < length; i++) {
        random_state = random_state * 1103515245u + 12345u;
        buffer[i] = (uint8_t)(random_state >> 16);
    }
    return true;
}
