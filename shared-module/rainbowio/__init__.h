// The colour wheel behind rainbowio: a position on a wheel of 256 steps
// mapped to a 24-bit 0xRRGGBB colour, red fading into green (0..85), green
// into blue (85..170) and blue back into red (170..256). Positions of 256 and
// above wrap; a negative position is not wrapped and gives red, the colour at
// the wheel's start, since its channel values would fall below 0.
#pragma once

#include <cstdint>

// The colour at position pos, which must be finite (the binding checks).
uint32_t rainbowio_colorwheel(float pos);
