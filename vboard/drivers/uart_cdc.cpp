// The USB serial (CDC-ACM) channels as UART devices. Received bytes wait in
// the channel model; when they arrive, and when receiving is switched on
// with bytes waiting, the device's callback runs on the USB stack's thread,
// where it reads them with uart_fifo_read. Output goes straight to the
// model and never blocks.
#include <cstring>

#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "vboard/drivers/drivers_internal.h"
#include "vboard/host/hal.h"

// Carries each serial channel between the UART calls and the channel model, with one record per
// channel holding its callback, its enable flags and a work item. An arriving packet or an enable
// call goes through kick, which queues the work item; run_callback then calls the user's callback,
// and that reads or writes through the fifo calls. No bytes are stored here, so readiness is asked
// of the model each time. z_cdc_init has to run before the channels are used.
struct cdc_data {
    int channel;
    uart_irq_callback_user_data_t cb;
    void *user_data;
    bool rx_enabled;
    bool tx_enabled;
    struct k_work work;
};

static struct cdc_data cdc[VB_CDC_CHANNELS];
static struct device_state cdc_state[VB_CDC_CHANNELS];

const struct device z_vboard_cdc_acm0 = {"cdc_acm_0", nullptr, nullptr, &cdc_state[0], &cdc[0]};
const struct device z_vboard_cdc_acm1 = {"cdc_acm_1", nullptr, nullptr, &cdc_state[1], &cdc[1]};

// The order must match cdc: data_of turns a position here into a record, and run_callback turns
// the record's channel back into a device.
static const struct device *const cdc_devices[VB_CDC_CHANNELS] = {&z_vboard_cdc_acm0,
                                                                  &z_vboard_cdc_acm1};

static struct cdc_data *data_of(const struct device *dev) {
    for (int i = 0; i < VB_CDC_CHANNELS; i++) {
        if (dev == cdc_devices[i]) {
            return &cdc[i];
        }
    }
    return nullptr;
}

// Neither enable flag is checked again here, so a callback can still run after its cause has gone;
// the ready calls tell it what is left to do.
static void run_callback(struct k_work *work) {
    struct cdc_data *d = (struct cdc_data *)((char *)work - offsetof(struct cdc_data, work));
    if (d->cb) {
        d->cb(cdc_devices[d->channel], d->user_data);
    }
}

// Raises the channel's interrupt when it is enabled and has a cause.
static void kick(struct cdc_data *d) {
    bool rx = d->rx_enabled && vb_cdc_rx_available(d->channel) > 0;
    if (d->cb && (rx || d->tx_enabled)) {
        k_work_submit_to_queue(&z_vboard_usbd_work_q, &d->work);
    }
}

void z_vboard_cdc_rx_ready(int channel) {
    if (channel >= 0 && channel < VB_CDC_CHANNELS) {
        kick(&cdc[channel]);
    }
}

// Setting a callback queues nothing, and kick does nothing without one, so set it before enabling
// receive if bytes may already be waiting.
int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb,
                                    void *user_data) {
    struct cdc_data *d = data_of(dev);
    if (!d) {
        return -RTOS_ENOSYS;
    }
    d->cb = cb;
    d->user_data = user_data;
    return 0;
}

void uart_irq_rx_enable(const struct device *dev) {
    struct cdc_data *d = data_of(dev);
    if (d) {
        d->rx_enabled = true;
        kick(d);
    }
}

void uart_irq_rx_disable(const struct device *dev) {
    struct cdc_data *d = data_of(dev);
    if (d) {
        d->rx_enabled = false;
    }
}

// Output always has room, so enabling is itself a cause and queues a callback run at once.
// uart_fifo_fill does not queue another.
void uart_irq_tx_enable(const struct device *dev) {
    struct cdc_data *d = data_of(dev);
    if (d) {
        d->tx_enabled = true;
        kick(d);
    }
}

void uart_irq_tx_disable(const struct device *dev) {
    struct cdc_data *d = data_of(dev);
    if (d) {
        d->tx_enabled = false;
    }
}

int uart_irq_update(const struct device *) { return 1; }

int uart_irq_rx_ready(const struct device *dev) {
    struct cdc_data *d = data_of(dev);
    return d && d->rx_enabled && vb_cdc_rx_available(d->channel) > 0;
}

int uart_irq_tx_ready(const struct device *dev) {
    struct cdc_data *d = data_of(dev);
    return d && d->tx_enabled;
}

int uart_irq_is_pending(const struct device *dev) {
    return uart_irq_rx_ready(dev) || uart_irq_tx_ready(dev);
}

// Returns only what has entered the device: of 100 bytes sent at once, the first packet brings 64,
// so a read of 256 gives 64 and the other 36 come with the next packet.
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    struct cdc_data *d = data_of(dev);
    // A negative size must stop here, because the cast to size_t would make it huge.
    if (!d || size <= 0) {
        return 0;
    }
    return (int)vb_cdc_rx_take(d->channel, rx_data, (size_t)size);
}

int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size) {
    struct cdc_data *d = data_of(dev);
    if (!d || size <= 0) {
        return 0;
    }
    vb_cdc_tx(d->channel, tx_data, (size_t)size);
    // The full size is reported even when nobody is connected and the model drops the bytes.
    return size;
}

void uart_poll_out(const struct device *dev, unsigned char out_char) {
    struct cdc_data *d = data_of(dev);
    if (d) {
        vb_cdc_tx(d->channel, &out_char, 1);
    }
}

int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    struct cdc_data *d = data_of(dev);
    if (!d || vb_cdc_rx_take(d->channel, p_char, 1) != 1) {
        return -1;
    }
    return 0;
}

int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val) {
    struct cdc_data *d = data_of(dev);
    if (!d) {
        return -RTOS_ENOSYS;
    }
    if (ctrl == UART_LINE_CTRL_DTR || ctrl == UART_LINE_CTRL_DSR || ctrl == UART_LINE_CTRL_DCD) {
        *val = vb_cdc_connected(d->channel) ? 1 : 0;
        return 0;
    }
    if (ctrl == UART_LINE_CTRL_BAUD_RATE) {
        *val = 115200;
        return 0;
    }
    return -RTOS_ENOTSUP;
}

int uart_line_ctrl_set(const struct device *dev, uint32_t, uint32_t) {
    return data_of(dev) ? 0 : -RTOS_ENOSYS;
}

void z_cdc_init(void) {
    // Clears callbacks and enables, so it has to come before the channel numbers and work items
    // are set.
    memset(cdc, 0, sizeof cdc);
    for (int i = 0; i < VB_CDC_CHANNELS; i++) {
        cdc[i].channel = i;
        k_work_init(&cdc[i].work, run_callback);
        cdc_state[i].initialized = true;
    }
}
