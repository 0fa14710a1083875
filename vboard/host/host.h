// Host-side internals shared by the clock, the device models and the
// bridges to the outside world. Not seen by the board side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vboard/host/hal.h"

// ---- Clock policy (clock.cpp) ---------------------------------------------------------
//
// Virtual time by default: the clock moves only when the CPU waits, and then
// jumps to the next deadline. Who is connected decides how a wait goes:
//   held      a controller (test harness) holds the clock: time moves only up
//             to the horizon it allows; beyond it the board waits for it;
//   attached  a person or client may send input: a wait of d virtual time
//             waits up to d of real time for that input, so an idle board
//             sleeps instead of spinning through virtual time;
//   free      nobody can send anything: waits take no real time at all.
// --realtime replaces all of this with the wall clock.
void vb_clock_set_realtime(bool realtime);
bool vb_clock_is_realtime(void);
// Fresh clock at 0 with an empty queue (unit tests).
void vb_clock_reset(void);
// The board restarts: its events go, its uptime starts now.
void vb_clock_board_reset(void);
void vb_clock_hold(bool held);
bool vb_clock_held(void);
// While held, lets virtual time run up to `when`.
void vb_clock_allow_until(int64_t when);
// Any thread: a person or client came (+1) or went (-1).
void vb_attach(int delta);
int vb_attached(void);
// Console bytes went either way: a free board is not forgotten yet.
void vb_clock_note_console_activity(void);

// ---- Host thread services (host_bottom.cpp) --------------------------------------------

// Monotonic wall clock in nanoseconds.
int64_t vb_wall_ns(void);
// Waits until work is posted or timeout_ns passes (negative: no limit).
// True when work is pending.
bool vb_host_wait(int64_t timeout_ns);
// Drops every posted work item (unit-test reset).
void vb_host_work_reset(void);

// ---- Board life hooks (installed by the executable) ------------------------------------

typedef struct {
    [[noreturn]] void (*reboot)(int type);
    [[noreturn]] void (*main_returned)(int value);
    [[noreturn]] void (*halted)(const char *why);
    void (*before_panic)(void); // restore the terminal
} vb_board_ops_t;
void vb_board_set_ops(const vb_board_ops_t *ops);
// Leaves the board and ends the process with status (from the board thread).
[[noreturn]] void vb_board_quit(int status);
void vb_board_set_quit(void (*quit)(int status));

// ---- Models ---------------------------------------------------------------------------

// Fresh devices for a unit test (blank RAM-backed flash, floating pins,
// empty channels).
void vb_models_reset(void);
// The board restarted: its pins float again.
void vb_models_board_reset(void);

void vb_rtos_console_set_sink(void (*sink)(const char *text, size_t len));
void vb_flash_attach(uint8_t *image, size_t size);
void vb_gpio_reset(void);
void vb_gpio_board_reset(void);

// Console channels: where output goes, and received bytes from a bridge.
void vb_cdc_reset(void);
void vb_cdc_set_sink(int channel, void (*sink)(int channel, const uint8_t *src, size_t len));
void vb_cdc_set_connected(int channel, bool connected);
// Board thread: bytes from outside join the channel's receive queue.
void vb_cdc_receive(int channel, const uint8_t *src, size_t len);
// Writes out buffered output now.
void vb_cdc_flush(void);
// Bytes a bridge has posted that the board has not taken yet (any thread).
size_t vb_cdc_backlog(int channel);
void vb_cdc_backlog_add(int channel, long delta);

// ---- Control commands (control.cpp) ------------------------------------------------------

// Runs one command line; reply() is called once with the whole reply line
// (without newline). The controller that sent it is `client`.
void vb_control_execute(const char *line, void (*reply)(void *client, const char *text),
                        void *client);

// ---- Board RAM (memory_bottom.cpp) ------------------------------------------------------

// Maps the board's RAM (once); exits with a message when the range is taken.
void vb_ram_map(void);
// Zeroes it (unit tests start from clean RAM).
void vb_ram_clear(void);

// ---- One-shot runner (runner_model.cpp) -----------------------------------------------

// The board is to run files once: path on the drive, bytes (copied).
void vb_runner_add_file(const char *drive_path, const uint8_t *data, size_t len);
void vb_runner_set_heap_size(uint32_t bytes);
void vb_runner_set_heap_fixed(bool fixed);
