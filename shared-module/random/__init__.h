// The random module's generator: a small, fast non-cryptographic generator
// of 32-bit outputs over three 32-bit words and one byte of state, shared by
// every caller. Until it is seeded it takes its first seed from the board's
// random source (or, if that fails, from the millisecond tick count), so two
// boots give different sequences while seed(n) makes one repeat exactly.
//
// Derived draws: integers uniform below m by masked rejection sampling (the
// mask is the smallest 2^k - 1 not below m, so fewer than half of the draws
// are rejected on average), and floats in [0, 1) from 23 output bits.
#pragma once

#include <cstdint>

// The state's value before any seeding; seeding with it means "unseeded".
#define RANDOM_UNSEEDED_PAD (0xEDA4BABAu)

// Restarts the sequence from seed (the n = 69, d = 233, dat = 0 start).
void shared_module_random_seed(uint32_t seed);
// Forgets any seed: the next draw seeds from the board's random source.
void shared_module_random_reseed_from_board(void);

// One generator output.
uint32_t shared_module_random_getrandbits32(void);
// A value uniform over 0 .. m - 1, for 1 <= m <= 2^32.
uint64_t shared_module_random_below(uint64_t m);
// A float in [0, 1).
float shared_module_random_float(void);
