// The virtual board's test-control API.
//
// Tests drive the board from outside, as a person, a computer or the
// board's surroundings would: they advance the clock, type on and read the
// serial console, drive and watch pins, inspect and break the flash. Each
// device model owns its part of this API, and the same operations are
// offered as text commands over a Unix socket (`build/tarvik --control
// PATH`, one command per line, see docs/architecture.md), so a test written
// in any language can use them. Later devices (the USB drive, buses, the
// radio) add their parts here and their commands to the same table.
//
// In-process use (unit tests): call vboard_test_reset() first; the test's
// thread is then the board's main thread, and every call here runs on it.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Board --------------------------------------------------------------------------

// A fresh board for a unit test: clock at 0 in virtual time, blank flash in
// memory, floating pins, empty console channels, clean RAM, RTOS restarted
// with the calling thread as the main thread.
void vboard_test_reset(void);

// ---- Clock ----------------------------------------------------------------------------

// Host time in nanoseconds (virtual unless --realtime).
int64_t vboard_now_ns(void);
// Host time at which the board last started.
int64_t vboard_boot_ns(void);
// Lets the board run for ns of its time: the main thread sleeps, timers
// expire, other threads and devices run. Call from the main thread.
void vboard_advance_ns(int64_t ns);
static inline void vboard_advance_ms(int64_t ms) { vboard_advance_ns(ms * 1000000); }

// ---- Serial console channels (0: Tarvik Console, 1: Tarvik Data) ------------------------

// Bytes a computer sends to the board; they arrive at USB speed.
void vboard_console_inject(int channel, const void *bytes, size_t len);
// Takes up to cap bytes of what the board has written since the last read.
size_t vboard_console_read(int channel, char *dst, size_t cap);
// Whether a computer has the port open (default: yes).
void vboard_console_set_connected(int channel, bool connected);

// ---- Pins ---------------------------------------------------------------------------------

typedef struct {
    int64_t when;  // host nanoseconds
    int8_t level;  // 1 high, 0 low, -1 not driven by the board
} vboard_level_change_t;

// Changes of the level the board drives on a pin, oldest first. Returns the
// number of changes recorded (which may exceed cap; only cap are copied).
size_t vboard_pin_trace(int port, int pin, vboard_level_change_t *out, size_t cap);
void vboard_pin_trace_clear(void);
// The status LED is on P1_01: lit while the board drives it high.
#define VBOARD_LED_PORT 1
#define VBOARD_LED_PIN 1
static inline size_t vboard_led_trace(vboard_level_change_t *out, size_t cap) {
    return vboard_pin_trace(VBOARD_LED_PORT, VBOARD_LED_PIN, out, cap);
}
// Drives an input pin from outside (1, 0) or lets it go (-1). Edge
// interrupts reach the firmware at its next interrupt window.
void vboard_pin_drive(int port, int pin, int level);
// The level on the pin now (-1 when nobody drives it).
int vboard_pin_level(int port, int pin);

// ---- Flash ----------------------------------------------------------------------------------

typedef struct {
    uint32_t reads, writes, erases;  // calls that succeeded
    uint32_t pages_erased;
    uint64_t bytes_read, bytes_written;
    // Writes that programmed bytes already programmed since their erase.
    // NOR flash must be erased first; these usually mean a firmware bug.
    uint32_t writes_over_programmed;
    // Writes that asked for a 1 where the flash held a 0 (NOR can only clear
    // bits, so the result differs from what was written).
    uint32_t writes_setting_bits;
    uint32_t failures_injected;
} vboard_flash_counters_t;

typedef enum { VBOARD_FLASH_READ, VBOARD_FLASH_WRITE, VBOARD_FLASH_ERASE } vboard_flash_op_t;

void vboard_flash_counters(vboard_flash_counters_t *out);
void vboard_flash_reset_counters(void);
// After `after` more successful calls of op, the next `count` fail with
// err (a negative error number) and change nothing. count 0 clears the rule.
void vboard_flash_inject_failure(vboard_flash_op_t op, uint32_t after, uint32_t count, int err);
// A power cut: after `after_changes` more writes and erases (of any kind,
// counted together) every write and erase fails with -EIO and changes
// nothing, as if the power had gone. Negative: no cut.
void vboard_flash_power_cut(int64_t after_changes);
// The same cut, landing part-way through the change it stops: that write
// programs only its first len * permille / 1000 bytes, that erase sets only
// the first len * permille / 1000 bytes of its range to the erase value (the
// rest keeps what it held). The call still fails with -EIO.
void vboard_flash_power_cut_partway(int64_t after_changes, uint32_t permille);
// The flash contents, for inspection (and setting up) by tests.
uint8_t *vboard_flash_image(size_t *size);
// A test changed len bytes of the image at offset: every byte that is not
// erase value now counts as programmed since its erase.
void vboard_flash_image_changed(uint32_t offset, size_t len);

// ---- RTOS console (printk) --------------------------------------------------------------------

// Takes up to cap bytes of the RTOS console output since the last read.
size_t vboard_rtos_log_read(char *dst, size_t cap);
size_t vboard_rtos_log_size(void);
void vboard_rtos_log_clear(void);

// ---- USB drive (the computer's side of the mass-storage unit) ---------------------------------
//
// The calls below act as the computer would over USB: each is one request to
// the board's mass-storage unit, answered on the board's USB thread while
// the board runs (the clock advances until the answer). Results are 0 or a
// negative error number: -ENODEV when the board's USB device is not enabled
// (no cable, or USB not started), -EIO for a refused or failed transfer.

typedef struct {
    int status;             // the disk status (0 ready, 2 no media, 4 write-protected)
    uint32_t sectors;       // the unit's size in sectors
    uint32_t sector_size;
} vboard_usb_drive_info_t;

// Asks the unit for its status and size (the status query is also what
// makes the board hand the drive to the computer).
int vboard_usb_drive_info(vboard_usb_drive_info_t *out);
int vboard_usb_drive_read(uint32_t lba, uint32_t count, void *dst);
int vboard_usb_drive_write(uint32_t lba, uint32_t count, const void *src);
// SYNCHRONIZE CACHE: what a computer sends after copying files.
int vboard_usb_drive_sync(void);
// Plugs the cable in (VBUS present, the default) or pulls it out.
void vboard_usb_set_vbus(bool present);
// What the computer sees of the device while it is enabled (identity,
// strings, classes); empty while the device is disabled.
const char *vboard_usb_device_text(void);
