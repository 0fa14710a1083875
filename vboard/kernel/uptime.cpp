// The board's clock as the RTOS reports it: ticks since the board started.
#include "vboard/kernel/kernel_internal.h"

static int64_t since_start(void) { return vb_now() - vb_board_epoch(); }

int64_t k_uptime_ticks(void) { return since_start() / VB_NS_PER_TICK; }

int64_t k_uptime_get(void) { return k_ticks_to_ms_floor64(k_uptime_ticks()); }

uint32_t k_uptime_get_32(void) { return (uint32_t)k_uptime_get(); }

uint64_t k_cycle_get_64(void) {
    int64_t ns = since_start();
    // ns * 32768 / 1e9 without overflow for centuries of uptime.
    return (uint64_t)(ns / 1000000000) * CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC +
           (uint64_t)(ns % 1000000000) * CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC / 1000000000;
}

uint32_t k_cycle_get_32(void) { return (uint32_t)k_cycle_get_64(); }

void k_busy_wait(uint32_t usec) { vb_cpu_busy((int64_t)usec * 1000); }
