// Automatic reload: writes from the computer to the drive restart the user's
// program, 750 ms after the last of them. The run reason says why the current
// run started.
//
// The state is single words written from the USB thread and read by the main
// thread: the enabled flag, the suspend mask and the time of the last trigger
// (32-bit milliseconds, 0 meaning none).
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
} supervisor_run_reason_t;
static_assert(sizeof(supervisor_run_reason_t) == 1, "supervisor_run_reason_t is one byte");

// Reload is blocked while any of these bits is set.
#define AUTORELOAD_SUSPEND_REPL 0x1u
#define AUTORELOAD_SUSPEND_BLE 0x2u
#define AUTORELOAD_SUSPEND_USB 0x4u
#define AUTORELOAD_SUSPEND_WEB 0x8u

// The 750 ms a restart waits after the last write.
#define AUTORELOAD_DELAY_MS 750u

// Sets the run reason and ends the running code with a reload at its next
// check for pending exceptions (only while an interpreter exists), and wakes
// the main thread. Any thread.
void reload_initiate(supervisor_run_reason_t run_reason);

void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t suspend_reason);
void autoreload_resume(uint32_t suspend_reason);
// A write from the computer: ignored while disabled or suspended; the first
// of a series starts the reload.
void autoreload_trigger(void);
// A trigger is pending, nothing suspends reload, and over 750 ms passed since it.
bool autoreload_ready(void);
bool autoreload_pending(void);
// Milliseconds until autoreload_ready() can first be true (0 when no
// trigger is pending), so a sleeping run cycle wakes in time for it.
uint32_t autoreload_ms_until_ready(void);
void autoreload_reset(void);

supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t run_reason);
