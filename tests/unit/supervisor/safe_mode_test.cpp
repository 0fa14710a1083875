// The safe-mode window on the status LED, the saved word, and the nested
// interrupt lock.
#include "fixture.h"

#include <zephyr/kernel.h>

#include "ports/zephyr-tarvik/common-hal/microcontroller/interrupt_lock.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

#include <cstdlib>
#include <vector>

namespace {

using SafeMode = Board;

// The LED's trace with the changes made within one instant collapsed to
// the level they left.
std::vector<std::pair<int64_t, int>> led_levels() {
    vboard_level_change_t t[64];
    size_t n = vboard_led_trace(t, 64);
    std::vector<std::pair<int64_t, int>> out;
    for (size_t i = 0; i < n && i < 64; i++) {
        if (!out.empty() && out.back().first == t[i].when / 1000000) {
            out.back().second = t[i].level;
        } else {
            out.push_back({t[i].when / 1000000, t[i].level});
        }
    }
    return out;
}

TEST_F(SafeMode, WindowBlinksYellowForOneSecond) {
    port_set_saved_word(0);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NONE);
    EXPECT_EQ(k_uptime_get(), 1000);
    std::vector<std::pair<int64_t, int>> want = {{0, 1},   {125, 0}, {250, 1}, {375, 0},
                                                 {500, 1}, {625, 0}, {750, 1}, {875, 0}};
    EXPECT_EQ(led_levels(), want);
    EXPECT_EQ(port_get_saved_word(), 0u); // restored after the window
}

TEST_F(SafeMode, TheSavedWordCarriesAReasonAcrossAReset) {
    safe_mode_on_next_reset(SAFE_MODE_NO_HEAP);
    EXPECT_EQ(port_get_saved_word(), 0xAD0009AFu);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NO_HEAP);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NO_HEAP);
    EXPECT_EQ(k_uptime_get(), 0); // no window
    EXPECT_EQ(vboard_led_trace(nullptr, 0), 0u);
    EXPECT_EQ(port_get_saved_word(), 0xAD0000AFu); // consumed
    // The marker without a reason opens the window as usual.
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    EXPECT_EQ(k_uptime_get(), 1000);
}

// A reset during the window is a request for safe mode: the word says so
// while the window is open.
void look_at_the_word(struct k_timer *t) {
    *static_cast<uint32_t *>(k_timer_user_data_get(t)) = port_get_saved_word();
}

TEST_F(SafeMode, DuringTheWindowTheWordAsksForUserSafeMode) {
    uint32_t seen = 0;
    struct k_timer t;
    k_timer_init(&t, look_at_the_word, nullptr);
    k_timer_user_data_set(&t, &seen);
    k_timer_start(&t, K_MSEC(500), K_NO_WAIT);
    port_set_saved_word(0x12345678);
    wait_for_safe_mode_reset();
    EXPECT_EQ(seen, 0xAD0011AFu);
    EXPECT_EQ(port_get_saved_word(), 0x12345678u);
}

TEST_F(SafeMode, AlreadyInSafeModeLogsAndIdles) {
    EXPECT_DEATH(
        {
            setenv("TARVIK_TEST_PRINTK", "1", 1);
            vboard_test_reset();
            set_safe_mode(SAFE_MODE_NO_TARVIK);
            reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
        },
        "Already in safe mode\nReason: 5\nCurrent safe mode: 8\n(.|\n)*waits for input");
}

TEST_F(SafeMode, ResetIntoSafeModeStoresTheReasonAndReboots) {
    set_safe_mode(SAFE_MODE_NONE);
    EXPECT_DEATH(reset_into_safe_mode(SAFE_MODE_NO_HEAP), "sys_reboot");
    // The reboot itself (statics reset, the word kept) is exercised by the
    // end-to-end tests on build/tarvik.
}

TEST_F(SafeMode, InterruptLockNests) {
    EXPECT_EQ(__get_BASEPRI(), 0u);
    common_hal_mcu_disable_interrupts();
    EXPECT_EQ(__get_BASEPRI(), 0x10u);
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(__get_BASEPRI(), 0x10u); // still held by the outer level
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(__get_BASEPRI(), 0u);
}

TEST_F(SafeMode, InterruptLockHoldsTheTickOff) {
    struct k_timer t;
    static int expiries;
    expiries = 0;
    k_timer_init(&t, [](struct k_timer *) { expiries++; }, nullptr);
    k_timer_start(&t, K_NO_WAIT, K_NO_WAIT);
    common_hal_mcu_disable_interrupts();
    arch_interrupt_window();
    EXPECT_EQ(expiries, 0);
    common_hal_mcu_enable_interrupts();
    arch_interrupt_window();
    EXPECT_EQ(expiries, 1);
}

TEST_F(SafeMode, EnablingMoreThanDisabledIsAnInterruptError) {
    EXPECT_DEATH(
        {
            vboard_test_reset();
            port_set_saved_word(0);
            common_hal_mcu_enable_interrupts();
        },
        "sys_reboot");
}

} // namespace
