// Weak stand-ins for the calls of external.h, so the supervisor links and
// runs before the drive, display, pin and console areas exist. Each does
// what the board does without that area: there is nothing to flush or
// refresh, and with no console object the serial writes go nowhere (as
// they do on the board until USB starts). The real definitions replace
// these at link time.
#include "supervisor/shared/external.h"

__attribute__((weak)) void filesystem_tick(void) {}
__attribute__((weak)) void filesystem_background(void) {}
__attribute__((weak)) void displayio_background(void) {}
__attribute__((weak)) void reset_all_pins(void) {}
__attribute__((weak)) void serial_early_init(void) {}
__attribute__((weak)) void serial_write(const char *) {}
__attribute__((weak)) bool serial_connected(void) { return false; }
__attribute__((weak)) bool serial_console_write_disable(bool) { return false; }
__attribute__((weak)) bool serial_display_write_disable(bool) { return false; }
__attribute__((weak)) void supervisor_execution_status(void) {}
__attribute__((weak)) void supervisor_status_bar_clear_display(void) {}
