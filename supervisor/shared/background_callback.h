// Background callbacks: the one way interrupt handlers and other threads hand
// work to the main thread, which runs the queue at the interpreter's polling
// points and while it waits.
//
// The queue is a circular doubly linked list through a sentinel; a record is
// queued exactly when its prev link is set (the list's head has the sentinel
// before it). The record belongs to whoever queues it (a static or a field of
// a longer-lived object) and queuing only links it, so adding allocates
// nothing and a record is queued at most once however often it is added.
// run_all takes the whole queue as one batch: records added while the batch
// runs, including the batch's own records, wait for the next run.
#pragma once

#include <cstddef>

typedef struct background_callback {
    void (*fun)(void *data);
    void *data;
    struct background_callback *next;
    struct background_callback *prev;
} background_callback_t;
static_assert(sizeof(background_callback_t) == 4 * sizeof(void *),
              "background_callback_t is four words: fun, data, next, prev");
static_assert(sizeof(void *) != 4 || sizeof(background_callback_t) == 16,
              "16 bytes on the board");

// Stores fun and data, then queues cb. Any context.
void background_callback_add(background_callback_t *cb, void (*fun)(void *), void *data);
// Queues cb unless it is queued already, and wakes the main thread. Any context.
void background_callback_add_core(background_callback_t *cb);
// Runs the queued batch (a nested call returns at once). Main thread.
void background_callback_run_all(void);
// True when some record is queued.
bool background_callback_pending(void);
// Teardown: unqueues every record that lies in the garbage-collected heap or
// whose data does.
void background_callback_reset(void);
// Marks the data of every queued record as a root.
void background_callback_gc_collect(void);
