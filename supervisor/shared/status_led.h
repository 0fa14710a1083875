// The status LED: a single-colour LED on P1_01, lit whenever the colour,
// scaled by the brightness, is not black. The run cycle shows its state in
// colours: yellow for safe mode, green when a run ended, red for an
// exception, white for the prompt.
#pragma once

#include <cstdint>

#define STATUS_LED_YELLOW 0x303000u
#define STATUS_LED_GREEN 0x003000u
#define STATUS_LED_RED 0x300000u
#define STATUS_LED_WHITE 0x303030u
#define STATUS_LED_OFF 0x000000u

// Takes the pin (push-pull output, driven high) and shows the colour that
// was set last. A call made while an init runs returns at once.
void status_led_init(void);
// Gives the pin back; on this board the LED keeps its last state.
void status_led_deinit(void);
// Shows rgb (0xRRGGBB); nothing happens when it is already shown.
void new_status_color(uint32_t rgb);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);
// Each 8-bit channel of color times brightness / 255.
uint32_t color_brightness(uint32_t color, uint8_t brightness);
