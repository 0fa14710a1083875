// Automatic reload: the 750 ms debounce, suspension, and the reload
// exception going only to a live interpreter.
#include "fixture.h"

#include "supervisor/shared/tick.h"

namespace {

using Reload = Board;

TEST_F(Reload, WritesHalfASecondApartPostponeTheRestart) {
    autoreload_enable();
    vboard_advance_ms(100); // not at time 0, which is stored as 1
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    for (int write = 0; write < 4; write++) {
        vboard_advance_ms(500);
        EXPECT_FALSE(autoreload_ready()) << "write " << write;
        autoreload_trigger();
    }
    // 750 ms after the last write, not counting from the first.
    vboard_advance_ms(750);
    EXPECT_FALSE(autoreload_ready());
    vboard_advance_ms(1);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

TEST_F(Reload, WritesWhileSuspendedOrDisabledAreIgnored) {
    autoreload_enable();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_STARTUP);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    autoreload_disable();
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_is_enabled());
}

TEST_F(Reload, SuspensionHoldsAPendingReload) {
    autoreload_enable();
    vboard_advance_ms(10);
    autoreload_trigger();
    autoreload_suspend(AUTORELOAD_SUSPEND_USB | AUTORELOAD_SUSPEND_BLE);
    vboard_advance_ms(2000);
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(autoreload_ready()); // BLE still holds it
    autoreload_resume(AUTORELOAD_SUSPEND_BLE);
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(Reload, TriggerAtTimeZeroStillCounts) {
    autoreload_enable();
    autoreload_trigger(); // at 0 ms, stored as 1
    EXPECT_TRUE(autoreload_pending());
    // Ready once the millisecond counter is more than 750 past 1.
    while (supervisor_ticks_ms32() < 751) {
        EXPECT_FALSE(autoreload_ready()) << supervisor_ticks_ms32();
        vboard_advance_ms(1);
    }
    EXPECT_FALSE(autoreload_ready());
    while (supervisor_ticks_ms32() < 752) {
        vboard_advance_ms(1);
    }
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(Reload, TheReloadExceptionGoesOnlyToALiveInterpreter) {
    FakeVm::pending = 0;
    // Between runs: the reason is set, no exception is stored.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    supervisor_vm_attach(FakeVm::hooks());
    EXPECT_EQ(FakeVm::pending, 0); // nothing stale waited for the new interpreter
    reload_initiate(RUN_REASON_AUTO_RELOAD);
    EXPECT_EQ(FakeVm::pending, 2);
    supervisor_vm_detach();
    FakeVm::pending = 0;
}

TEST_F(Reload, ReloadWakesTheMainThread) {
    // A wake-up posted from another context ends an idle wait at once.
    port_interrupt_after_ticks(1024 * 60);
    reload_initiate(RUN_REASON_AUTO_RELOAD);
    port_idle_until_interrupt();
    EXPECT_EQ(supervisor_ticks_ms64(), 0u);
}

} // namespace
