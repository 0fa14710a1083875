// The serial console: where every byte of console output goes and where
// console input comes from.
//
// Output is split between two places: the display terminal (when one is
// started) and the USB serial console channel (when it is enabled), each
// of which can be switched off for a while (the status bar writes its title
// to one of them only). The count a write reports is the terminal's when it
// took the text, else the whole length. Input comes from the board's own
// hook first, then from the USB serial console.
//
// The layers: serial_* here, the board hooks board_serial_* (nothing on
// this board) and the port's USB console port_serial_*.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The console ------------------------------------------------------------------------

// The board's and the port's early hooks, once.
void serial_early_init(void);
// Takes the USB serial console from the port (after USB starts).
void serial_init(void);
// The display terminal runs, or a host has the console open.
bool serial_connected(void);
uint32_t serial_bytes_available(void);
// The next byte, 0xFF when none waits.
char serial_read(void);
// Supervisor texts: to the console and the display, not into the boot record.
void serial_write(const char *text);
// Returns the bytes taken (see above); n = 0 writes nothing and returns 0.
uint32_t serial_write_substring(const char *text, uint32_t n);
// Switch console (display) output off or on; returns the previous setting.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// ---- The places output goes (supplied by their areas; defaults in serial_defaults.cpp) ----

// The display terminal (a started supervisor terminal) takes text; returns
// the bytes it took. Without a terminal: not started.
bool serial_display_terminal_started(void);
uint32_t serial_display_terminal_write(const char *text, uint32_t n);
// The USB serial console channel is enabled (chosen in boot.py).
bool usb_cdc_console_enabled(void);

// ---- Board hooks (empty on this board) -------------------------------------------------------

void board_serial_early_init(void);
void board_serial_init(void);
bool board_serial_connected(void);
uint32_t board_serial_bytes_available(void);
char board_serial_read(void);
void board_serial_write_substring(const char *text, uint32_t n);

// ---- Port: the USB serial console ------------------------------------------------------------

void port_serial_early_init(void);
void port_serial_init(void);
bool port_serial_connected(void);
uint32_t port_serial_bytes_available(void);
char port_serial_read(void);
void port_serial_write_substring(const char *text, uint32_t n);
