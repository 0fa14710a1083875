// Safe mode: why the board runs without user code, how a reason is carried
// across a reset in the saved word, and the one-second window at start-up
// in which the status LED blinks yellow.
//
// The saved word carries a reason for the next boot as 0xAD0000AF with the
// reason in bits 8..15.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_TARVIK = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
} safe_mode_t;
static_assert(sizeof(safe_mode_t) == 1, "safe_mode_t is one byte");

#define SAFE_MODE_DATA_GUARD 0xAD0000AFu
#define SAFE_MODE_DATA_GUARD_MASK 0xFF0000FFu

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);

// Start-up: the reason carried in the saved word, else the yellow window
// (1 s, blinking 125 ms of every 250 ms); SAFE_MODE_USER if the boot button
// was pressed in it, else SAFE_MODE_NONE.
safe_mode_t wait_for_safe_mode_reset(void);
// Carries reason across the next reset (where the port keeps the word).
void safe_mode_on_next_reset(safe_mode_t reason);
// Resets into safe mode for reason; already in another safe mode, logs the
// two reasons on the RTOS console and idles for ever instead.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
