// The device table and the board's device start-up.
#include <cstring>

#include <zephyr/device.h>

#include "vboard/drivers/drivers_internal.h"
#include "vboard/kernel/kernel_internal.h"

// The table gives lookup by name over five statically defined devices, while z_devices_init brings
// them into use. Until it has run, device_is_ready stays false for the flash and GPIO ports,
// although device_get_binding already finds them.
static const struct device *const devices[] = {
    &z_vboard_qspi_flash, &z_vboard_gpio0, &z_vboard_gpio1, &z_vboard_cdc_acm0, &z_vboard_cdc_acm1,
};

struct k_work_q z_vboard_usbd_work_q;
K_THREAD_STACK_DEFINE(usbd_stack, 16384);

bool device_is_ready(const struct device *dev) {
    return dev && dev->state && dev->state->initialized;
}

const struct device *device_get_binding(const char *name) {
    if (!name) {
        return nullptr;
    }
    for (const struct device *dev : devices) {
        if (strcmp(dev->name, name) == 0) {
            return dev;
        }
    }
    return nullptr;
}

void z_devices_init(void) {
    static const struct k_work_queue_config usbd_cfg = {"usbd", false};
    // The queue is started before z_cdc_init because the serial channels' callbacks run on its
    // thread.
    k_work_queue_start(&z_vboard_usbd_work_q, usbd_stack, sizeof usbd_stack, 8, &usbd_cfg);
    // The flash driver has no init function of its own, so its ready flag is set here.
    z_vboard_qspi_flash.state->initialized = true;
    z_gpio_init();
    z_cdc_init();
}
