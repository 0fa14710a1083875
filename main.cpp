// The run cycle: start-up, then boot.py, the main file and the prompt, for
// ever. Start-up is built up to the drive; mounting it and the cycle itself
// follow it here.
#include <zephyr/kernel.h>

#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/external.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/tarvik_main.h"

// Clears the terminal line the cursor is on and returns to its start.
static const char line_clear[] = "\x1b[2K\x1b[0G";

// This board has no receive and transmit LEDs.
static void init_rxtx_leds(void) {}
// The stack is the RTOS main thread's; nothing to set up.
static void stack_init(void) {}

// Until the run cycle follows start-up: the board stays up, running
// background work as it arrives.
static void idle_after_startup(void) {
    for (;;) {
        background_callback_run_all();
        port_idle_until_interrupt();
    }
}

int tarvik_main(void) {
    set_safe_mode(port_init());

    reset_all_pins();
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    serial_write(line_clear);

    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }

    stack_init();
    supervisor_status_bar_init();

    idle_after_startup();
    return 0;
}
