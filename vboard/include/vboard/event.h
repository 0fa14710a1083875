// A timed event on the virtual board's clock.
//
// Everything that happens at a time goes through one queue: timer expiries,
// thread time-outs, device models (a USB packet arriving, output to flush).
// Events fire in time order, and in scheduling order among equal times, so a
// run in virtual time is the same every time. The record belongs to whoever
// embeds it (a k_timer, a thread, a model); the queue only links it.
#pragma once

#include <cstdint>

typedef struct vb_event vb_event_t;
typedef void (*vb_event_fn_t)(vb_event_t *ev);

struct vb_event {
    int64_t when;      // host nanoseconds
    uint64_t seq;      // scheduling order, breaks ties between equal times
    vb_event_fn_t fire;
    vb_event_t *next;
    vb_event_t *prev;
    bool queued;
    bool board_owned;  // dropped when the board resets (its record is board state)
};
