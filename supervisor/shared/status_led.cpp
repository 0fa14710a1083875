// The status LED; see status_led.h. The pin is driven through the GPIO
// driver directly: the LED's pin is never offered to user code.
#include "supervisor/shared/status_led.h"

#include <zephyr/drivers/gpio.h>

#define LED_PORT (&z_vboard_gpio1)
#define LED_PIN 1
// A value no colour can have: makes the next new_status_color always apply.
#define COLOR_UNKNOWN 0x1000000u

static uint32_t current_color;
static uint8_t brightness = 255;
static bool pin_claimed;
static bool init_in_progress;

uint32_t color_brightness(uint32_t color, uint8_t level) {
    uint32_t r = ((color >> 16) & 0xFF) * level / 255;
    uint32_t g = ((color >> 8) & 0xFF) * level / 255;
    uint32_t b = (color & 0xFF) * level / 255;
    return r << 16 | g << 8 | b;
}

void status_led_init(void) {
    if (init_in_progress) {
        return;
    }
    init_in_progress = true;
    gpio_pin_configure(LED_PORT, LED_PIN, GPIO_OUTPUT_HIGH);
    pin_claimed = true;
    uint32_t previous = current_color;
    current_color = COLOR_UNKNOWN;
    new_status_color(previous);
    init_in_progress = false;
}

void status_led_deinit(void) { pin_claimed = false; }

void new_status_color(uint32_t rgb) {
    if (rgb == current_color) {
        return;
    }
    uint32_t scaled = color_brightness(rgb, brightness);
    current_color = rgb;
    if (pin_claimed) {
        gpio_pin_set(LED_PORT, LED_PIN, scaled != 0);
    }
}

void set_status_brightness(uint8_t level) {
    brightness = level;
    if (current_color != COLOR_UNKNOWN) {
        uint32_t c = current_color;
        current_color = COLOR_UNKNOWN;
        new_status_color(c);
    }
}

uint8_t get_status_brightness(void) { return brightness; }
