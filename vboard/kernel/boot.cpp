// Bringing the kernel up, running the application's main() and restarting.
#include <zephyr/sys/reboot.h>

#include "vboard/kernel/kernel_internal.h"

// Absent in unit tests.
extern "C" int z_vboard_app_main(void) __attribute__((weak));

void z_vboard_kernel_init(bool unit_test) {
    z_irq_init();
    z_threads_init(unit_test);
    z_heap_init();
    z_work_init();
    z_devices_init();
}

void z_vboard_main_entry(void) {
    z_sched_start();
    z_reschedule(); // threads created during start-up that outrank main
    if (!z_vboard_app_main) {
        vb_panic("no application main() is linked");
    }
    vb_board_main_returned(z_vboard_app_main());
}

void sys_reboot(int type) { vb_board_reboot(type); }
