// Shared by the board's drivers: device start-up.
#pragma once

#include <zephyr/kernel.h>

void z_gpio_init(void);
void z_cdc_init(void);
// The USB device stack's thread, which runs the serial channels' callbacks
// (and, later, the mass-storage operations).
extern struct k_work_q z_vboard_usbd_work_q;
