// The bridge between the two halves of the virtual board.
//
// Board side (vboard/kernel, vboard/drivers): the RTOS and driver calls the
// firmware makes. It is firmware: its state is static data, reset when the
// board reboots, and it includes no operating-system header.
//
// Host side (vboard/host): the virtual clock and its event queue, the device
// models (flash, pins, console channels) and their connections to the
// outside world. Its state survives a reboot, as the flash and the terminal
// do. Only its *_bottom.cpp files include POSIX headers (the build checks).
//
// This header is the only interface between them. Host functions are called
// on the board's own host thread unless marked "any thread".
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <vboard/event.h>

#define VB_NS_PER_TICK 100000 // 10 000 RTOS ticks per second

// ---- Clock and event queue (host) -----------------------------------------

// Host time in nanoseconds: virtual, or the wall clock with --realtime.
int64_t vb_now(void);
// Host time at which the board last started (its uptime counts from here).
int64_t vb_board_epoch(void);
void vb_event_schedule(vb_event_t *ev, int64_t when);
void vb_event_cancel(vb_event_t *ev);
// Time of the earliest queued event, INT64_MAX when none.
int64_t vb_next_event_time(void);
// True when an event is due now.
bool vb_events_due(void);
// Fires every event due by now, in order. True when any fired.
bool vb_run_due_events(void);
// The CPU has nothing to run until `next` (INT64_MAX: nothing scheduled).
// Moves the clock or waits for the outside world, by the clock policy;
// returns early when outside input arrived.
void vb_cpu_wait(int64_t next);
// A polling point passed without the CPU waiting (busy code still costs time).
void vb_cpu_poll(void);

// The same, split for the polling point that busy code passes between any
// two bytecodes (arch_interrupt_window), whose usual case must stay in line:
// it counts the poll in vb_poll_count itself, and while the count stays
// below vb_poll_quiet_limit and no host work is posted, nothing is due and
// the clock does not move. Otherwise it calls vb_cpu_poll_due, which moves
// the clock at the end of a quantum and answers whether host work or an
// event is due. The limit is 0 while an event is due or the clock follows
// the wall (then every poll looks).
extern unsigned vb_poll_count;
extern unsigned vb_poll_quiet_limit;
bool vb_cpu_poll_due(void);

// ---- Work posted from host threads (host) -----------------------------------

typedef struct vb_host_work vb_host_work_t;
struct vb_host_work {
    void (*fn)(vb_host_work_t *work); // runs on the board's host thread
    vb_host_work_t *next;
    bool queued;
};
// Any thread: queue work for the board's thread and wake it. Idempotent
// while the work is queued.
void vb_host_post(vb_host_work_t *work);
// True when posted work waits (cheap).
bool vb_host_work_pending(void);
// The flag behind it, for the in-line polling point.
extern std::atomic<bool> vb_host_pending;
// Runs all posted work. True when any ran.
bool vb_host_run_work(void);

// ---- Context switching (host) ---------------------------------------------------

// ctx points at Z_VBOARD_ARCH_CONTEXT_BYTES of storage.
void vb_ctx_init(void *ctx, void *stack, size_t stack_size, void (*entry)(void));
// Saves the running context into from and resumes to.
void vb_ctx_switch(void *from, void *to);
// Stack of the host thread the process started on (unit tests run there).
void vb_host_stack(uintptr_t *start, size_t *size);

// ---- Board life (host) ----------------------------------------------------------

// The board asks for a restart; never returns.
[[noreturn]] void vb_board_reboot(int type);
// main() returned with this value.
[[noreturn]] void vb_board_main_returned(int value);
// A fault in the firmware or a misuse of the RTOS: reports and stops.
[[noreturn]] void vb_panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The board waits forever and nothing can ever wake it.
[[noreturn]] void vb_board_halted(const char *why);

// ---- Devices (host models) ---------------------------------------------------------

// RTOS console output (printk).
void vb_rtos_console_write(const char *text, size_t len);

// External QSPI flash: 0 or a negative error number.
size_t vb_flash_size(void);
int vb_flash_read(uint32_t offset, void *dst, size_t len);
int vb_flash_write(uint32_t offset, const void *src, size_t len);
int vb_flash_erase(uint32_t offset, size_t len);
#define VB_FLASH_PAGE_SIZE 4096u
#define VB_FLASH_ERASE_VALUE 0xFFu

// GPIO: port 0 and 1, 32 pins each.
#define VB_GPIO_PORTS 2
void vb_gpio_set_output(int port, int pin, bool enabled, int level);
int vb_gpio_read(int port, int pin, int pull); // pull: +1 up, -1 down, 0 none

// USB serial channels (0 console, 1 data).
#define VB_CDC_CHANNELS 2
// Takes up to len received bytes the device has buffered.
size_t vb_cdc_rx_take(int channel, uint8_t *dst, size_t len);
size_t vb_cdc_rx_available(int channel);
void vb_cdc_tx(int channel, const uint8_t *src, size_t len);
bool vb_cdc_connected(int channel);

// ---- Board side, called by the host -----------------------------------------------

// Resets the kernel and devices. For a unit test the calling host thread
// becomes the main thread; for a boot, main runs on its stack in board RAM.
void z_vboard_kernel_init(bool unit_test);
// Entry of the main thread's context at boot.
void z_vboard_main_entry(void);
// Lets the board run until host time `when`, as a sleep of the main thread.
void z_vboard_main_sleep_until(int64_t when);
// Interrupt delivery: runs posted host work and due events in interrupt
// context, when the running thread's masks allow. True when any ran.
bool z_vboard_deliver_interrupts(void);
// A USB serial channel has new received bytes (interrupt context).
void z_vboard_cdc_rx_ready(int channel);
// The main thread's saved context, for the host to switch into at boot.
void *z_vboard_main_context(void);
// Busy-waiting for ns: the clock moves by that much (k_busy_wait).
void vb_cpu_busy(int64_t ns);
// Something outside changed what drives an input pin (interrupt context).
void z_vboard_gpio_input_changed(int port, int pin);

// ---- The one-shot runner's files (host) ---------------------------------------------
//
// `tarvik run` hands the board the files it is to run, until the drive can
// hold them: each has its path on the drive ("code.py" first) and its bytes,
// which stay in host memory for the life of the process.
typedef struct {
    const char *path;
    const uint8_t *data;
    size_t len;
} vb_runner_file_t;
// True when the board was started by the one-shot runner.
bool vb_runner_active(void);
size_t vb_runner_file_count(void);
// NULL beyond the last file.
const vb_runner_file_t *vb_runner_file(size_t index);
// The heap size the run asks for (TARVIK_HEAP_START_SIZE), 0 for the default.
uint32_t vb_runner_heap_size(void);
// True when that size is the whole heap: it may not grow into the port heap
// (the memory-exhaustion sweep runs scripts on fixed heaps).
bool vb_runner_heap_fixed(void);
