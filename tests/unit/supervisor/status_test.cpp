// The status LED (colour, brightness, keeping its state when released) and
// the status bar (the OSC 0 title, suspension).
#include "fixture.h"

#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_led.h"

#include <string>

// The console as the status bar sees it (these replace the weak stand-ins).
static std::string console;
static bool console_connected = true;
static bool console_muted;
void serial_write(const char *text) {
    if (!console_muted) {
        console += text;
    }
}
bool serial_connected(void) { return console_connected; }
bool serial_console_write_disable(bool disabled) {
    bool was = console_muted;
    console_muted = disabled;
    return was;
}
void supervisor_execution_status(void) { serial_write("code.py"); }

namespace {

using Status = Board;

TEST_F(Status, ColorBrightnessScalesEachChannel) {
    struct Case {
        uint32_t color;
        uint8_t brightness;
        uint32_t want;
    };
    const Case cases[] = {
        {0x303030, 255, 0x303030}, {0x303030, 0, 0},         {0xFF8001, 128, 0x804000},
        {0x303000, 10, 0x010100},  {0x000001, 254, 0x000000}, {0xFFFFFF, 1, 0x010101},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(color_brightness(c.color, c.brightness), c.want) << std::hex << c.color;
    }
}

int led(void) { return vboard_pin_level(VBOARD_LED_PORT, VBOARD_LED_PIN); }

TEST_F(Status, LedFollowsColourAndBrightnessAndKeepsItsState) {
    set_status_brightness(255);
    new_status_color(STATUS_LED_OFF);
    status_led_init();
    EXPECT_EQ(led(), 0);
    new_status_color(STATUS_LED_WHITE);
    EXPECT_EQ(led(), 1);
    size_t changes = vboard_led_trace(nullptr, 0);
    new_status_color(STATUS_LED_WHITE); // the same colour: nothing happens
    EXPECT_EQ(vboard_led_trace(nullptr, 0), changes);
    set_status_brightness(0); // scaled to black
    EXPECT_EQ(led(), 0);
    EXPECT_EQ(get_status_brightness(), 0);
    set_status_brightness(255);
    EXPECT_EQ(led(), 1);
    // Released, the LED stays lit (as while the prompt runs).
    status_led_deinit();
    new_status_color(STATUS_LED_OFF);
    EXPECT_EQ(led(), 1);
    // The next init shows the colour set since.
    status_led_init();
    EXPECT_EQ(led(), 0);
    status_led_deinit();
}

TEST_F(Status, BarIsTheTerminalTitle) {
    console.clear();
    console_connected = true;
    supervisor_status_bar_init();
    supervisor_status_bar_update();
    EXPECT_EQ(console, "\x1b]0;\xF0\x9F\x90\x8D" "code.py | 0.1.0\x1b\\");
    EXPECT_TRUE(shared_module_supervisor_status_bar_obj.updated);
    // Not connected: drawn with the console muted, then unmuted.
    console.clear();
    console_connected = false;
    supervisor_status_bar_update();
    EXPECT_EQ(console, "");
    EXPECT_FALSE(console_muted);
    console_connected = true;
}

TEST_F(Status, RequestsWaitWhileSuspended) {
    console.clear();
    supervisor_status_bar_init();
    supervisor_status_bar_suspend();
    supervisor_status_bar_update();
    supervisor_status_bar_clear();
    background_callback_run_all();
    EXPECT_EQ(console, "");
    supervisor_status_bar_resume();
    background_callback_run_all();
    EXPECT_EQ(console, "\x1b]0;\xF0\x9F\x90\x8D" "code.py | 0.1.0\x1b\\");
    // A request without force does not redraw an up-to-date bar.
    console.clear();
    supervisor_status_bar_request_update(false);
    background_callback_run_all();
    EXPECT_EQ(console, "");
    supervisor_status_bar_request_update(true);
    background_callback_run_all();
    EXPECT_NE(console, "");
}

TEST_F(Status, SwitchingTheConsoleOffClearsTheTitleFirst) {
    supervisor_status_bar_init();
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    supervisor_status_bar_update();
    console.clear();
    shared_module_supervisor_status_bar_set_console(bar, true); // same value: nothing
    EXPECT_EQ(console, "");
    shared_module_supervisor_status_bar_set_console(bar, false);
    EXPECT_EQ(console, "\x1b]0;\x1b\\");
    EXPECT_FALSE(shared_module_supervisor_status_bar_get_console(bar));
}

} // namespace
