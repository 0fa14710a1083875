// The port layer: what the supervisor needs from the board and its RTOS.
// On this board (ports/zephyr-tarvik) the stack is the RTOS main thread's,
// ticks come from the RTOS uptime, and the main thread sleeps on an RTOS
// event object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// ---- Start-up and reset ------------------------------------------------------------

// Main thread priority 14, tick timer ready. Returns SAFE_MODE_NONE.
safe_mode_t port_init(void);
void reset_port(void);
void reset_board(void);
void board_init(void);
[[noreturn]] void reset_cpu(void);
// The word that carries a safe-mode reason across a warm reset (kept in RAM
// that the reset leaves alone).
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);
bool port_boot_button_pressed(void);
// The main thread's stack: lowest address and the top the interpreter may use.
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);
void port_gc_collect(void);

// ---- The port heap (port_heap.h has the allocation calls) -------------------------------

void port_heap_init(void);
// Bytes now allocated from the port heap's own pool.
size_t port_heap_used(void);
// Frees what an object word points to: words that are not pointers (None
// and the other immediates, small ints, interned strings) are ignored; a
// block of the garbage-collected heap, while one exists, is freed there;
// anything else goes to port_free.
void tarvik_free_obj(void *obj);

// ---- Ticks and sleeping ----------------------------------------------------------------

// Ticks of 1/1024 s since start; subticks (when not NULL) gets the 1/32768 s
// remainder, 0..31.
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick(void);
void port_disable_tick(void);
// Asks for a wake-up after ticks raw ticks (the earliest request wins).
void port_interrupt_after_ticks(uint32_t ticks);
// The same for an absolute time in 1/32768 s units since start.
void port_interrupt_at_subticks(uint64_t subticks);
// Sleeps until port_wake_main_task or the requested wake-up, whichever is first.
void port_idle_until_interrupt(void);
// Any context.
void port_wake_main_task(void);

// Background work hooks of the port (empty on this board, except that the
// task hook is where the virtual CPU takes pending interrupts).
void port_start_background_tick(void);
void port_background_tick(void);
void port_finish_background_tick(void);
void port_background_task(void);
