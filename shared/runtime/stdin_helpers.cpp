// Console input for the interpreter: a blocking read that keeps background
// work running and lets ctrl-C and reloads through, and the poll.
#include "py/kelhal.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

int kel_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        kel_handle_pending(true);
        if (serial_bytes_available() > 0) {
            return (unsigned char)serial_read(); // bytes from 0x80 up are not negative
        }
        port_idle_until_interrupt();
    }
}

uintptr_t kel_hal_stdio_poll(uintptr_t flags) {
    uintptr_t ret = 0;
    if ((flags & KEL_STREAM_POLL_RD) && serial_bytes_available() > 0) {
        ret |= KEL_STREAM_POLL_RD;
    }
    return ret;
}
