// Calls the supervisor's services make into areas that are built elsewhere:
// the drive, the displays, the pins, the serial console and the run cycle.
// Until those areas link in, default_hooks.cpp gives weak stand-ins that do
// what the board does without them (nothing to flush, no display, no
// console).
#pragma once

// The internal drive: per-tick countdown (interrupt context) and the flush
// it requests (main thread).
void filesystem_tick(void);
void filesystem_background(void);
// Display refresh from the background tick.
void displayio_background(void);
// Every pin back to its reset state.
void reset_all_pins(void);
// The serial console.
void serial_early_init(void);
void serial_write(const char *text);
bool serial_connected(void);
// Switch console (display) output off or on; returns the previous setting.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);
// Writes the short run status shown in the status bar.
void supervisor_execution_status(void);
// Clears the status line of the display terminal.
void supervisor_status_bar_clear_display(void);
