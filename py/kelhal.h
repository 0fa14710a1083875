// The core's seam to the console and the board: what the interpreter asks of
// the firmware around it. The firmware (shared/runtime, the supervisor's
// serial console) supplies these; the core's unit tests supply doubles.
//
// Output is written either raw or "cooked": cooking sends every newline
// that is not already preceded by a carriage return (within the same call)
// as CR LF, which is what a serial terminal needs.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Console output -------------------------------------------------------------------

void kel_hal_stdout_tx_str(const char *str);
// Raw: also captured into the boot record while boot.py runs.
void kel_hal_stdout_tx_strn(const char *str, size_t len);
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len);

// ---- Console input --------------------------------------------------------------------

// The next byte typed on the console; runs background work while it waits
// and raises a pending exception (ctrl-C, reload) at once.
int kel_hal_stdin_rx_chr(void);
// Bit 1 of flags asks "readable?": the result has bit 1 set when a byte waits.
#define KEL_STREAM_POLL_RD (0x0001)
uintptr_t kel_hal_stdio_poll(uintptr_t flags);

// ---- Interrupt character -------------------------------------------------------------------

// The console byte that raises KeyboardInterrupt in running code: 3 (ctrl-C)
// while code runs, -1 (none) otherwise.
extern int kel_interrupt_char;
void kel_hal_set_interrupt_char(int c);
// True while any exception is pending for the main thread.
bool kel_hal_is_interrupted(void);
