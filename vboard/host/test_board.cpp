// The board as unit tests and the executable set it up: fresh models, the
// clock, and the kernel started on the calling thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <board/memory_map.h>

#include "vboard/host/hal_usb.h"
#include "vboard/host/host.h"
#include <vboard/control.h>

static uint8_t *test_flash;
#define TEST_FLASH_SIZE (4u << 20)

static void echo_to_stderr(const char *text, size_t len) { fwrite(text, 1, len, stderr); }

void vb_models_reset(void) {
    if (!test_flash) {
        test_flash = (uint8_t *)malloc(TEST_FLASH_SIZE);
    }
    memset(test_flash, VB_FLASH_ERASE_VALUE, TEST_FLASH_SIZE);
    vb_flash_attach(test_flash, TEST_FLASH_SIZE);
    vb_gpio_reset();
    vb_cdc_reset();
    vb_usb_reset();
    vboard_rtos_log_clear();
}

void vb_models_board_reset(void) {
    vb_gpio_board_reset();
    vb_usb_board_reset();
}

void vboard_test_reset(void) {
    vb_host_work_reset();
    vb_clock_set_realtime(false);
    vb_clock_reset();
    vb_models_reset();
    // TARVIK_TEST_PRINTK=1 shows the RTOS console while tests run.
    const char *echo = getenv("TARVIK_TEST_PRINTK");
    vb_rtos_console_set_sink(echo && *echo == '1' ? echo_to_stderr : nullptr);
    vb_ram_clear();
    z_vboard_kernel_init(true);
}

int64_t vboard_now_ns(void) { return vb_now(); }

int64_t vboard_boot_ns(void) { return vb_board_epoch(); }

// The caller is the controller here, so a held clock may go this far.
void vboard_advance_ns(int64_t ns) {
    int64_t until = vb_now() + (ns > 0 ? ns : 0);
    vb_clock_allow_until(until);
    z_vboard_main_sleep_until(until);
}
