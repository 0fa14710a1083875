// The colour wheel (see __init__.h).
#include "shared-module/rainbowio/__init__.h"

#include <cmath>

// One channel's rise over a third of the wheel: trunc(pos * 3) kept to 0..255.
// Clamping in float first keeps the conversion to an integer defined for
// every finite position.
static uint32_t ramp(float pos) {
    float v = truncf(pos * 3.0f);
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v > 255.0f) {
        return 255;
    }
    return (uint32_t)v;
}

uint32_t rainbowio_colorwheel(float pos) {
    // Wrap with the quotient taken as unsigned: a negative position has no
    // whole turns to take off, so it stays as it is. truncf keeps the
    // quotient exact at any size (above 2^32 every float is a multiple of 256).
    float turns = truncf(pos / 256.0f);
    if (turns > 0.0f) {
        pos -= 256.0f * turns;
    }
    if (pos < 85.0f) {
        uint32_t v = ramp(pos);
        return ((255 - v) << 16) | (v << 8);
    }
    if (pos < 170.0f) {
        uint32_t v = ramp(pos - 85.0f);
        return ((255 - v) << 8) | v;
    }
    uint32_t v = ramp(pos - 170.0f);
    return (v << 16) | (255 - v);
}
