// Ticks, the counted tick timer, and delays that end early on any pending
// exception.
#include "fixture.h"

#include <zephyr/kernel.h>

#include "supervisor/shared/tick.h"

// The drive's tick hook, counted here (it replaces the weak stand-in).
static int drive_ticks;
void filesystem_tick(void) { drive_ticks++; }
static int drive_background;
void filesystem_background(void) { drive_background++; }

namespace {

using Tick = Board;

TEST_F(Tick, RawTicksAndMilliseconds) {
    struct Case {
        int64_t uptime_ticks;
        uint64_t raw;
        uint8_t sub;
        uint64_t ms;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 0, 3, 0}, // 100 us = 3.27 units of 1/32768 s
        {1250, 128, 0, 125},
        {10000, 1024, 0, 1000}, // one second
        {12345, 1264, 4, 1234},
    };
    int64_t at = 0;
    for (const Case &c : cases) {
        vboard_advance_ns((c.uptime_ticks - at) * 100000);
        at = c.uptime_ticks;
        uint8_t sub = 99;
        EXPECT_EQ(port_get_raw_ticks(&sub), c.raw) << c.uptime_ticks;
        EXPECT_EQ(sub, c.sub) << c.uptime_ticks;
        EXPECT_EQ(supervisor_ticks_ms64(), c.ms) << c.uptime_ticks;
    }
}

TEST_F(Tick, TickTimerRunsOnlyWhileEnabled) {
    drive_ticks = 0;
    drive_background = 0;
    vboard_advance_ms(10);
    EXPECT_EQ(drive_ticks, 0);
    supervisor_enable_tick();
    supervisor_enable_tick(); // counted: two users
    vboard_advance_ms(10);
    EXPECT_EQ(drive_ticks, 10);
    supervisor_disable_tick();
    vboard_advance_ms(10);
    EXPECT_EQ(drive_ticks, 20); // one user left
    supervisor_disable_tick();
    vboard_advance_ms(10);
    EXPECT_EQ(drive_ticks, 20);
    supervisor_disable_tick(); // unmatched: ignored, the count stays at zero
    supervisor_enable_tick();
    vboard_advance_ms(3);
    EXPECT_EQ(drive_ticks, 23);
    supervisor_disable_tick();
    // The background tick ran on the main thread for the ticks it saw.
    background_callback_run_all();
    EXPECT_GT(drive_background, 0);
    EXPECT_GT(supervisor_last_background_tick(), 0u);
}

TEST_F(Tick, DelayWaitsItsTimeRunningBackgroundWork) {
    drive_background = 0;
    supervisor_enable_tick();
    kel_hal_delay_ms(50);
    supervisor_disable_tick();
    EXPECT_EQ(k_uptime_get(), 50);
    EXPECT_GE(drive_background, 40); // the tick's background work kept running
    kel_hal_delay_ms(1);
    EXPECT_EQ(k_uptime_get(), 51);
    kel_hal_delay_ms(0);
    EXPECT_EQ(k_uptime_get(), 51);
}

// As the serial receive path does on ctrl-C: pending, then a wake-up.
void keyboard_interrupt(struct k_timer *) {
    FakeVm::pending = 1;
    port_wake_main_task();
}
void reload_from_usb(struct k_timer *) { reload_initiate(RUN_REASON_AUTO_RELOAD); }

TEST_F(Tick, DelayEndsEarlyOnAnyPendingException) {
    supervisor_vm_attach(FakeVm::hooks());
    struct Case {
        void (*cause)(struct k_timer *);
        const char *what;
    };
    const Case cases[] = {{keyboard_interrupt, "keyboard interrupt"},
                          {reload_from_usb, "reload"}};
    for (const Case &c : cases) {
        FakeVm::pending = 0;
        int64_t start = k_uptime_get();
        struct k_timer t;
        k_timer_init(&t, c.cause, nullptr);
        k_timer_start(&t, K_MSEC(300), K_NO_WAIT);
        kel_hal_delay_ms(60000); // time.sleep(60)
        EXPECT_EQ(k_uptime_get() - start, 300) << c.what;
        // Pending already: no wait at all.
        kel_hal_delay_ms(1000);
        EXPECT_EQ(k_uptime_get() - start, 300) << c.what;
    }
    FakeVm::pending = 0;
    supervisor_vm_detach();
}

} // namespace
