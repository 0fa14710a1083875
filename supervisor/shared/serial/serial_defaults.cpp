// What the console does before the display terminal and the USB serial
// channels' module exist: no terminal, and the USB console enabled (its
// default). Weak, so the real ones replace them at link time.
#include "supervisor/shared/serial.h"

__attribute__((weak)) bool serial_display_terminal_started(void) { return false; }
__attribute__((weak)) uint32_t serial_display_terminal_write(const char *, uint32_t n) { return n; }
__attribute__((weak)) bool usb_cdc_console_enabled(void) { return true; }
