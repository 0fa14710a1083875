// The seam between the supervisor's services and the interpreter.
//
// The services live outside the interpreter and outlive it, so they never
// call into it directly: the run cycle attaches a record of hooks when it
// creates an interpreter and detaches it at teardown. While detached, the
// services behave as if no interpreter existed: there is no pending
// exception, a reload only sets the run reason, and every pointer is outside
// the garbage-collected heap.
#pragma once

#include <cstddef>

typedef struct supervisor_vm_hooks {
    // True while any exception is pending for the main thread (a keyboard
    // interrupt, a reload...). Any context.
    bool (*exception_pending)(void);
    // Makes the interpreter's reload exception the pending exception of the
    // main thread, with one store. Any context.
    void (*schedule_reload)(void);
    // True when ptr lies in the garbage-collected heap.
    bool (*ptr_on_heap)(const void *ptr);
    // Marks len words from ptrs as roots during a collection.
    void (*collect_roots)(void **ptrs, size_t len);
    // Frees a block of the garbage-collected heap now.
    void (*heap_free)(void *ptr);
} supervisor_vm_hooks_t;

// The record must outlive the attachment (a static of the run cycle).
void supervisor_vm_attach(const supervisor_vm_hooks_t *hooks);
void supervisor_vm_detach(void);
bool supervisor_vm_attached(void);

// Whoever makes an exception pending from another context (the keyboard
// interrupt from the serial receive path) also calls port_wake_main_task(),
// so that a delay or idle wait in progress ends at once.

// The services' view through the hooks, safe without an interpreter.
bool supervisor_vm_exception_pending(void);
// Schedules the reload exception; false (and nothing stored) without an
// interpreter, so no stale exception waits for the next one.
bool supervisor_vm_schedule_reload(void);
bool supervisor_vm_ptr_on_heap(const void *ptr);
void supervisor_vm_collect_roots(void **ptrs, size_t len);
// Frees ptr on the garbage-collected heap when it lies there; false otherwise.
bool supervisor_vm_heap_free(void *ptr);
