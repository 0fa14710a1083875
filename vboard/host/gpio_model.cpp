// The pins: what the board drives, what the outside drives, and a
// timestamped trace of every change in what the board drives (the status
// LED's trace is that of P1_01).
#include <cstdlib>
#include <cstring>

#include "vboard/host/host.h"
#include <vboard/control.h>

#define PINS 32

struct pin_model {
    bool out_enabled;
    // Always 0 or 1, and kept while the output is disabled; out_enabled decides whether it counts.
    int8_t out_level;
    int8_t ext_level; // -1: nobody outside drives it
    int8_t traced;    // last level in the trace (-1 undriven)
    // Embedded in the pin so that its address tells deliver_edge which pin changed.
    vb_event_t edge;  // delivers an input change to the firmware
};

struct trace_entry {
    int64_t when;
    uint8_t port, pin;
    int8_t level;
};

// Needs vb_gpio_reset before use: zeroed memory would mean "driven low from outside", while an
// untouched pin is -1.
static pin_model pins[VB_GPIO_PORTS][PINS];
static trace_entry *trace;
static size_t trace_len, trace_cap;
#define TRACE_LIMIT (1u << 20)

static bool valid(int port, int pin) {
    return port >= 0 && port < VB_GPIO_PORTS && pin >= 0 && pin < PINS;
}

// Stores an entry when the driven level differs from the last one, so repeated writes of the same
// level leave no trace. Level is 0, 1 or -1 for undriven.
static void record(int port, int pin, int level) {
    pin_model &p = pins[port][pin];
    if (p.traced == level) {
        return;
    }
    p.traced = (int8_t)level;
    // At 1048576 entries, changes are no longer stored until the trace is cleared, though traced
    // still follows the pin.
    if (trace_len == TRACE_LIMIT) {
        return;
    }
    if (trace_len == trace_cap) {
        size_t cap = trace_cap ? trace_cap * 2 : 1024;
        trace_entry *grown = (trace_entry *)realloc(trace, cap * sizeof *trace);
        if (!grown) {
            return;
        }
        trace = grown;
        trace_cap = cap;
    }
    trace[trace_len++] = trace_entry{vb_now(), (uint8_t)port, (uint8_t)pin, (int8_t)level};
}

// An outside driver beats the pull. Without one, a pull-up reads 1, while pull-down and no pull
// both read 0.
static int input_level(const pin_model &p, int pull) {
    if (p.ext_level >= 0) {
        return p.ext_level;
    }
    return pull > 0 ? 1 : 0;
}

void vb_gpio_set_output(int port, int pin, bool enabled, int level) {
    if (!valid(port, pin)) {
        return;
    }
    pin_model &p = pins[port][pin];
    p.out_enabled = enabled;
    p.out_level = (int8_t)(level ? 1 : 0);
    record(port, pin, enabled ? p.out_level : -1);
}

int vb_gpio_read(int port, int pin, int pull) {
    if (!valid(port, pin)) {
        return 0;
    }
    const pin_model &p = pins[port][pin];
    return p.out_enabled ? p.out_level : input_level(p, pull);
}

// The event carries no pin number, so its address is compared with the edge of each of the 2 * 32
// pins.
static void deliver_edge(vb_event_t *ev) {
    for (int port = 0; port < VB_GPIO_PORTS; port++) {
        for (int pin = 0; pin < PINS; pin++) {
            pin_model &p = pins[port][pin];
            if (&p.edge != ev) {
                continue;
            }
            z_vboard_gpio_input_changed(port, pin);
            return;
        }
    }
}

void vboard_pin_drive(int port, int pin, int level) {
    if (!valid(port, pin)) {
        return;
    }
    pin_model &p = pins[port][pin];
    int8_t next = (int8_t)(level < 0 ? -1 : level ? 1 : 0);
    if (next == p.ext_level) {
        return;
    }
    p.ext_level = next;
    // Firmware hears of the change through an event, and just for pins it is not driving. While
    // one is queued, further changes share it: 0 to 1 and back to 0 gives one call, and the
    // firmware then reads the latest level.
    if (!p.out_enabled && !p.edge.queued) {
        p.edge.fire = deliver_edge;
        vb_event_schedule(&p.edge, vb_now());
    }
}

int vboard_pin_level(int port, int pin) {
    if (!valid(port, pin)) {
        return -1;
    }
    const pin_model &p = pins[port][pin];
    return p.out_enabled ? p.out_level : p.ext_level;
}

// Returns the number of matching changes even beyond cap, so out may be null when cap is 0.
// Entries come oldest first.
size_t vboard_pin_trace(int port, int pin, vboard_level_change_t *out, size_t cap) {
    size_t n = 0;
    for (size_t i = 0; i < trace_len; i++) {
        if (trace[i].port == port && trace[i].pin == pin) {
            if (n < cap) {
                out[n] = vboard_level_change_t{trace[i].when, trace[i].level};
            }
            n++;
        }
    }
    return n;
}

// Leaves each pin's traced level alone, so the next entry appears when the level changes from
// there.
void vboard_pin_trace_clear(void) { trace_len = 0; }

// After a reset every pin is an input again; nothing drives the LED.
void vb_gpio_board_reset(void) {
    for (int port = 0; port < VB_GPIO_PORTS; port++) {
        for (int pin = 0; pin < PINS; pin++) {
            pin_model &p = pins[port][pin];
            // Drops a change queued for the firmware that has stopped. ext_level stays, because
            // the outside keeps driving the pin across a reboot.
            vb_event_cancel(&p.edge);
            if (p.out_enabled) {
                p.out_enabled = false;
                record(port, pin, -1);
            }
        }
    }
}

void vb_gpio_reset(void) {
    for (auto &port : pins) {
        for (auto &p : port) {
            // Must come before the assignment below, which wipes the event's own fields, the
            // queued flag included.
            vb_event_cancel(&p.edge);
            p = pin_model{};
            p.ext_level = -1;
            p.traced = -1;
        }
    }
    trace_len = 0;
}
