// The port's console: the USB serial console channel ("Tarvik Console",
// CDC-ACM 0), and the board hooks, which this board leaves empty.
//
// Received bytes are taken in the channel's callback (the USB stack's
// thread) into a queue the main thread reads. Each one is compared with the
// interrupt character: a match throws away what is queued and raises
// KeyboardInterrupt in the running code instead of being delivered.
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "py/kelhal.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

// Raw paste lets a host send two windows of 128 bytes (the window and the
// extra one granted at the start) before it hears from the board, and then
// its end marks; the queue holds that with room to spare, so flow control
// alone keeps it from overflowing.
#define RX_QUEUE_BYTES 512

static char rx_buf[RX_QUEUE_BYTES];
static struct k_msgq rx_queue;
static const struct device *console;

static void on_console_event(const struct device *dev, void *) {
    uart_irq_update(dev);
    uint8_t b;
    while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &b, 1) == 1) {
        if ((int)b == kel_interrupt_char) {
            k_msgq_purge(&rx_queue);
            kel_sched_keyboard_interrupt();
            continue;
        }
        // A full queue drops the byte, as a full device buffer would.
        k_msgq_put(&rx_queue, &b, K_NO_WAIT);
    }
    port_wake_main_task();
}

void port_serial_early_init(void) {}

void port_serial_init(void) {
    if (console != nullptr) {
        return;
    }
    k_msgq_init(&rx_queue, rx_buf, 1, RX_QUEUE_BYTES);
    console = &z_vboard_cdc_acm0;
    uart_irq_callback_user_data_set(console, on_console_event, nullptr);
    uart_irq_rx_enable(console);
}

bool port_serial_connected(void) {
    uint32_t dtr = 0;
    return console != nullptr && uart_line_ctrl_get(console, UART_LINE_CTRL_DTR, &dtr) == 0 &&
           dtr != 0;
}

uint32_t port_serial_bytes_available(void) {
    return console != nullptr ? k_msgq_num_used_get(&rx_queue) : 0;
}

char port_serial_read(void) {
    uint8_t b;
    if (console == nullptr || k_msgq_get(&rx_queue, &b, K_NO_WAIT) != 0) {
        return (char)0xFF;
    }
    return (char)b;
}

void port_serial_write_substring(const char *text, uint32_t n) {
    if (console != nullptr) {
        uart_fifo_fill(console, (const uint8_t *)text, (int)n);
    }
}

// ---- Board hooks: none on this board -------------------------------------------------------

void board_serial_early_init(void) {}
void board_serial_init(void) {}
bool board_serial_connected(void) { return false; }
uint32_t board_serial_bytes_available(void) { return 0; }
char board_serial_read(void) { return (char)0xFF; }
void board_serial_write_substring(const char *, uint32_t) {}
