// The supervisor's clock: raw ticks of 1/1024 s from the port, milliseconds
// derived from them, the counted 1 ms tick timer for the users that need it
// (display refresh, the flash write cache), and delays that keep background
// work running.
#pragma once

#include <cstdint>

// Interrupt context, every millisecond while the tick is enabled: the drive's
// tick, then queues the background tick.
void supervisor_tick(void);
// The background tick, run on the main thread: display and drive background
// work between the port's hooks.
void supervisor_background_tick(void *unused);
// Counted: the first enable starts the 1 ms timer, the last disable stops it.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
// The raw tick at which the last background tick finished.
uint64_t supervisor_last_background_tick(void);

uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);

// Waits ms milliseconds running background callbacks, and ends early, with
// the rest not waited, once any exception is pending (a keyboard interrupt,
// a reload...).
void kel_hal_delay_ms(uint32_t ms);
