// The serial console's routing (see supervisor/shared/serial.h).
#include "supervisor/shared/serial.h"

#include <cstring>

// Routes console traffic between the display terminal, the board hooks and the port's USB console.
// Output can reach both the terminal and the serial side, each gated by its own switch here, while
// input is taken from one source at a time. The early hooks run once, guarded by a flag.
static bool _serial_console_write_disabled;
static bool _serial_display_write_disabled;
static bool _serial_console_early_inited;

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    board_serial_early_init();
    port_serial_early_init();
    _serial_console_early_inited = true;
}

void serial_init(void) {
    board_serial_init();
    port_serial_init();
}

bool serial_connected(void) {
    if (serial_display_terminal_started()) {
        return true;
    }
    if (board_serial_connected()) {
        return true;
    }
    return port_serial_connected();
}

uint32_t serial_bytes_available(void) {
    return board_serial_bytes_available() + port_serial_bytes_available();
}

// The board's bytes go first, so USB input waits while the board has any. A received 0xFF looks
// the same as no input; serial_bytes_available() tells them apart.
char serial_read(void) {
    if (board_serial_bytes_available() > 0) {
        return board_serial_read();
    }
    if (port_serial_bytes_available() > 0) {
        return port_serial_read();
    }
    return (char)0xFF;
}

uint32_t serial_write_substring(const char *text, uint32_t n) {
    if (n == 0) {
        return 0;
    }
    // Stays at n when the terminal is skipped, even if no output is enabled.
    uint32_t taken = n;
    if (!_serial_display_write_disabled && serial_display_terminal_started()) {
        taken = serial_display_terminal_write(text, n);
    }
    if (!_serial_console_write_disabled && usb_cdc_console_enabled()) {
        board_serial_write_substring(text, n);
        port_serial_write_substring(text, n);
    }
    return taken;
}

void serial_write(const char *text) { serial_write_substring(text, (uint32_t)strlen(text)); }

// Returning the old setting lets a caller restore it afterwards, so nested switches work.
bool serial_console_write_disable(bool disabled) {
    bool was = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return was;
}

bool serial_display_write_disable(bool disabled) {
    bool was = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return was;
}
