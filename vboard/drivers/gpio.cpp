// The GPIO driver: pin configuration, logical levels and edge interrupts,
// over the pin model. Edge interrupts come from the model when something
// outside drives an input pin.
#include <cstring>

#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>

#include "vboard/drivers/drivers_internal.h"
#include "vboard/host/hal.h"

// Pin calls turn logical values into physical levels using the flags stored by gpio_pin_configure,
// then read or drive the pin model. In the other direction, the model reports an input change,
// which is compared with the last level seen and, if it is an enabled edge, passed to the port's
// callbacks. z_gpio_init must run first, because it sets the port indexes and clears all stored
// pin state.
#define PINS 32

struct gpio_port_data {
    int index;
    gpio_flags_t flags[PINS];
    uint32_t rising, falling; // pins with edge interrupts enabled
    // One bit per pin, as in rising and falling: pin 3 is 0x08.
    uint32_t levels;          // input levels last seen, for edge detection
    struct gpio_callback *callbacks;
};

static struct gpio_port_data port_data[VB_GPIO_PORTS];
static struct device_state port_state[VB_GPIO_PORTS];

const struct device z_vboard_gpio0 = {"gpio0", nullptr, nullptr, &port_state[0], &port_data[0]};
const struct device z_vboard_gpio1 = {"gpio1", nullptr, nullptr, &port_state[1], &port_data[1]};

// Any device other than the two ports gives null, which the callers turn into -EINVAL.
static struct gpio_port_data *data_of(const struct device *port) {
    if (port != &z_vboard_gpio0 && port != &z_vboard_gpio1) {
        return nullptr;
    }
    return (struct gpio_port_data *)port->data;
}

static int pull_of(gpio_flags_t flags) {
    return (flags & GPIO_PULL_UP) ? 1 : (flags & GPIO_PULL_DOWN) ? -1 : 0;
}

static bool is_output(gpio_flags_t flags) { return (flags & GPIO_OUTPUT) != 0; }

// Physical level for a logical value on this pin.
static int physical(gpio_flags_t flags, int value) {
    int v = value ? 1 : 0;
    // The mapping is its own inverse, so it also turns a raw level into a logical one. An
    // active-low pin maps 1 to 0 and 0 to 1.
    return (flags & GPIO_ACTIVE_LOW) ? !v : v;
}

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    struct gpio_port_data *d = data_of(port);
    if (!d || pin >= PINS) {
        return -EINVAL;
    }
    // Before z_gpio_init both ports still have index 0, so configuring port 1 then would reach the
    // pins of port 0.
    if (!device_is_ready(port)) {
        return -ENODEV;
    }
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) {
        return -EINVAL;
    }
    d->flags[pin] = flags;
    uint32_t bit = 1u << pin;
    // Recording the present level gives edge detection its starting point. Otherwise the first
    // change could be compared with a stale level and be missed or reported wrongly.
    if (vb_gpio_read(d->index, pin, pull_of(flags))) {
        d->levels |= bit;
    } else {
        d->levels &= ~bit;
    }
    if (is_output(flags)) {
        // Without an initial level in the flags, the output keeps the level the pin reads now, so
        // becoming an output doesn't make it jump.
        int level = vb_gpio_read(d->index, pin, 0);
        if (flags & (GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOW)) {
            int high = (flags & GPIO_OUTPUT_INIT_HIGH) ? 1 : 0;
            // An active-low pin with INIT_HIGH and INIT_LOGICAL starts at physical 0; without
            // INIT_LOGICAL it starts at 1.
            level = (flags & GPIO_OUTPUT_INIT_LOGICAL) ? physical(flags, high) : high;
        }
        vb_gpio_set_output(d->index, pin, true, level);
    } else {
        vb_gpio_set_output(d->index, pin, false, 0);
    }
    return 0;
}

int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    struct gpio_port_data *d = data_of(port);
    if (!d || pin >= PINS) {
        return -EINVAL;
    }
    // The direction comes from the stored flags, so setting a value never turns an input into an
    // output.
    vb_gpio_set_output(d->index, pin, is_output(d->flags[pin]), value ? 1 : 0);
    return 0;
}

int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    struct gpio_port_data *d = data_of(port);
    if (!d || pin >= PINS) {
        return -EINVAL;
    }
    return gpio_pin_set_raw(port, pin, physical(d->flags[pin], value));
}

int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    struct gpio_port_data *d = data_of(port);
    if (!d || pin >= PINS) {
        return -EINVAL;
    }
    return vb_gpio_read(d->index, pin, pull_of(d->flags[pin]));
}

int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    int raw = gpio_pin_get_raw(port, pin);
    if (raw < 0) {
        return raw;
    }
    // The port and pin are known to be valid here, since the raw read returned no error.
    return physical(data_of(port)->flags[pin], raw);
}

int gpio_pin_toggle(const struct device *port, gpio_pin_t pin) {
    int raw = gpio_pin_get_raw(port, pin);
    // Inverting the raw level also inverts the logical one, so the active-low flag doesn't matter.
    return raw < 0 ? raw : gpio_pin_set_raw(port, pin, !raw);
}

int gpio_add_callback(const struct device *port, struct gpio_callback *cb) {
    struct gpio_port_data *d = data_of(port);
    if (!d || !cb) {
        return -EINVAL;
    }
    // Adding a listed callback again succeeds without relinking it, which would make the list
    // loop. The node lives in the caller's structure, so that must outlast its registration.
    for (struct gpio_callback *it = d->callbacks; it; it = it->node) {
        if (it == cb) {
            return 0;
        }
    }
    cb->node = d->callbacks;
    d->callbacks = cb;
    return 0;
}

int gpio_remove_callback(const struct device *port, struct gpio_callback *cb) {
    struct gpio_port_data *d = data_of(port);
    if (!d || !cb) {
        return -EINVAL;
    }
    for (struct gpio_callback **link = &d->callbacks; *link; link = &(*link)->node) {
        if (*link == cb) {
            *link = cb->node;
            cb->node = nullptr;
            return 0;
        }
    }
    return -EINVAL;
}

int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    struct gpio_port_data *d = data_of(port);
    if (!d || pin >= PINS) {
        return -EINVAL;
    }
    uint32_t bit = 1u << pin;
    // Both edges are cleared first, so the call replaces the earlier setting, and a request
    // refused below leaves the pin's interrupt off.
    d->rising &= ~bit;
    d->falling &= ~bit;
    if (flags & GPIO_INT_DISABLE) {
        return 0;
    }
    if (!(flags & GPIO_INT_ENABLE)) {
        return -EINVAL;
    }
    if (!(flags & GPIO_INT_EDGE)) {
        return -RTOS_ENOTSUP; // level interrupts: not on this board
    }
    // The two tests are independent: flags with both HIGH_1 and LOW_0 enable both edges.
    if (flags & GPIO_INT_HIGH_1) {
        d->rising |= bit;
    }
    if (flags & GPIO_INT_LOW_0) {
        d->falling |= bit;
    }
    return 0;
}

void z_vboard_gpio_input_changed(int port, int pin) {
    if (port < 0 || port >= VB_GPIO_PORTS || pin < 0 || pin >= PINS) {
        return;
    }
    struct gpio_port_data *d = &port_data[port];
    uint32_t bit = 1u << pin;
    int level = vb_gpio_read(port, pin, pull_of(d->flags[pin]));
    // The comparison needs the model to return exactly 0 or 1, because the right side is a bool.
    if (level == ((d->levels & bit) != 0)) {
        return; // no edge: the pull gives the same level
    }
    // The level is updated even if no interrupt is enabled, so that a later edge is judged against
    // the true state. For pin 3 going from 0 to 1, bit 0x08 becomes set and rising is then tested.
    d->levels ^= bit;
    if (!((level ? d->rising : d->falling) & bit)) {
        return;
    }
    const struct device *dev = port == 0 ? &z_vboard_gpio0 : &z_vboard_gpio1;
    for (struct gpio_callback *cb = d->callbacks; cb;) {
        // gpio_remove_callback clears the node, so reading it after the handler would end the walk
        // early.
        struct gpio_callback *next = cb->node; // a handler may remove itself
        if (cb->pin_mask & bit) {
            cb->handler(dev, cb, bit);
        }
        cb = next;
    }
}

void z_gpio_init(void) {
    // This drops registered callbacks and pin settings as well, so it has to come before any
    // driver user's set-up.
    memset(port_data, 0, sizeof port_data);
    for (int i = 0; i < VB_GPIO_PORTS; i++) {
        port_data[i].index = i;
        port_state[i].initialized = true;
    }
}
