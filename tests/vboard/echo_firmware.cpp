// A small firmware for testing the board itself: it echoes the console,
// counts its boots in a static (which a reboot must reset), and answers a
// few commands: '!' reboots, '?' reports the uptime, '~' sleeps one second,
// '=' reports the main thread's stack, '^' overflows it.
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include <cstdio>

static int boots;
static char rx_buf[64];
static struct k_msgq rx;

static void on_uart(const struct device *dev, void *) {
    uart_irq_update(dev);
    uint8_t b;
    while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &b, 1) == 1) {
        k_msgq_put(&rx, &b, K_NO_WAIT);
    }
}

// Recurses until the stack runs out (the guard page below it faults); the
// limit is far beyond any stack, and keeps the compiler from calling the
// recursion endless.
static int __attribute__((noinline)) dig(volatile int depth) {
    volatile char frame[256];
    frame[0] = (char)depth;
    if (depth > 1000000000) {
        return 0;
    }
    return dig(depth + 1) + frame[0];
}

static void say(const char *s) {
    while (*s) {
        uart_poll_out(&z_vboard_cdc_acm0, (unsigned char)*s++);
    }
}

int main(void) {
    boots++;
    printk("echo firmware: boot %d\n", boots);
    k_msgq_init(&rx, rx_buf, 1, sizeof rx_buf);
    uart_irq_callback_user_data_set(&z_vboard_cdc_acm0, on_uart, nullptr);
    uart_irq_rx_enable(&z_vboard_cdc_acm0);
    say("ready\r\n");
    for (;;) {
        uint8_t b;
        k_msgq_get(&rx, &b, K_FOREVER);
        if (b == '!') {
            sys_reboot(SYS_REBOOT_WARM);
        } else if (b == '?') {
            char line[48];
            snprintf(line, sizeof line, "uptime=%lld\r\n", (long long)k_uptime_get());
            say(line);
        } else if (b == '=') {
            char line[80];
            int local = 0;
            const struct _thread_stack_info *si = &k_current_get()->stack_info;
            snprintf(line, sizeof line, "stack=%#lx+%lu sp=%#lx\r\n", (unsigned long)si->start,
                     (unsigned long)si->size, (unsigned long)(uintptr_t)&local);
            say(line);
        } else if (b == '^') {
            dig(0);
        } else if (b == '~') {
            k_msleep(1000);
            say("slept\r\n");
        } else {
            uart_poll_out(&z_vboard_cdc_acm0, b);
        }
    }
}
