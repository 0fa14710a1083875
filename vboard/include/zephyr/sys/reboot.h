// Restarting the board. On the virtual board the process goes on: the
// firmware's static data is reset to its initial image, the RTOS and devices
// start afresh and main() runs again, while the flash, the console connection
// and the board's RAM outside the static data carry over, as on hardware.
#pragma once

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1

[[noreturn]] void sys_reboot(int type);
