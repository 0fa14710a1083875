// Devices: named driver instances. The virtual board has the DA14695 kit's
// QSPI flash, two GPIO ports and the two USB serial (CDC-ACM) channels.
#pragma once

#include <cstdint>

struct device_state {
    bool initialized;
};

struct device {
    const char *name;
    const void *config;
    const void *api;
    struct device_state *state;
    void *data;
};

// True once the device's driver has started.
bool device_is_ready(const struct device *dev);
// The device with this name, or NULL.
const struct device *device_get_binding(const char *name);

// The board's devices (in place of devicetree lookups).
extern const struct device z_vboard_qspi_flash; // "qspi_flash"
extern const struct device z_vboard_gpio0;      // "gpio0": P0
extern const struct device z_vboard_gpio1;      // "gpio1": P1
extern const struct device z_vboard_cdc_acm0;   // "cdc_acm_0": Tarvik Console
extern const struct device z_vboard_cdc_acm1;   // "cdc_acm_1": Tarvik Data
