// The UART driver API, interrupt-driven part, over the board's USB serial
// (CDC-ACM) channels. The callback runs in the USB stack's thread; output
// through uart_poll_out and uart_fifo_fill never blocks.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

enum uart_line_ctrl {
    UART_LINE_CTRL_BAUD_RATE = 1u << 0,
    UART_LINE_CTRL_RTS = 1u << 1,
    UART_LINE_CTRL_DTR = 1u << 2,
    UART_LINE_CTRL_DCD = 1u << 3,
    UART_LINE_CTRL_DSR = 1u << 4,
};

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb,
                                    void *user_data);
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
void uart_irq_tx_enable(const struct device *dev);
void uart_irq_tx_disable(const struct device *dev);
// Latches the interrupt state for the callback; always 1.
int uart_irq_update(const struct device *dev);
int uart_irq_rx_ready(const struct device *dev);
int uart_irq_tx_ready(const struct device *dev);
int uart_irq_is_pending(const struct device *dev);
// Bytes moved.
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size);
int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size);
void uart_poll_out(const struct device *dev, unsigned char out_char);
// 0 with a byte, -1 when none waits.
int uart_poll_in(const struct device *dev, unsigned char *p_char);
// DTR reads whether a host has the port open.
int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val);
int uart_line_ctrl_set(const struct device *dev, uint32_t ctrl, uint32_t val);
