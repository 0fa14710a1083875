// The keyboard-interrupt character. While code runs the console's receive
// path compares every byte with kel_interrupt_char (py/kelhal.h); a match
// throws away what is queued for reading and makes KeyboardInterrupt the
// pending exception (kel_sched_keyboard_interrupt). Anything blocked on the
// interrupt semaphore, and the main thread asleep in a delay, wake at once.
#pragma once

#include <zephyr/kernel.h>

#include "py/kelhal.h"

// Given by every keyboard interrupt.
extern struct k_sem kel_interrupt_sem;
