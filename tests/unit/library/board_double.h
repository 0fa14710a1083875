// What the library modules ask of the board, for their tests: a virtual
// clock (raw ticks of 1/1024 s with 1/32768 s sub-ticks) that only delays
// move, and a random source that a test can make fail.
#pragma once

#include <cstdint>

// Sets the clock to t sub-ticks (1/32768 s) since start-up.
void test_board_set_subticks(uint64_t t);
uint64_t test_board_subticks(void);
// Total milliseconds asked of kel_hal_delay_ms since the last reset.
uint64_t test_board_delayed_ms(void);
// When set, the random source fails (the generator then seeds from the tick).
void test_board_fail_random(bool fail);
// Makes the delay that reaches ms milliseconds after now schedule a keyboard
// interrupt there, as ctrl-C during a sleep does (0: none).
void test_board_interrupt_after_ms(uint64_t ms);
// Restarts the random source's fixed sequence and clears the counters.
void test_board_reset(void);
