// The background-callback queue; see background_callback.h.
#include "supervisor/shared/background_callback.h"

#include "ports/zephyr-tarvik/common-hal/microcontroller/interrupt_lock.h"
#include "supervisor/port.h"
#include "supervisor/shared/vm_hooks.h"

// The waiting queue, and the batch being run (static, so that a record left
// in it can never point into a dead stack frame).
static background_callback_t queue = {nullptr, nullptr, &queue, &queue};
static background_callback_t batch = {nullptr, nullptr, &batch, &batch};
// Non-zero while a batch runs: nested runs return at once.
static unsigned prevention;

static bool is_empty(const background_callback_t *list) { return list->next == list; }

static void append(background_callback_t *list, background_callback_t *cb) {
    cb->prev = list->prev;
    cb->next = list;
    list->prev->next = cb;
    list->prev = cb;
}

static void unlink(background_callback_t *cb) {
    cb->prev->next = cb->next;
    cb->next->prev = cb->prev;
    cb->next = cb->prev = nullptr;
}

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev == nullptr) {
        append(&queue, cb);
    }
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, void (*fun)(void *), void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending(void) { return !is_empty(&queue); }

void background_callback_run_all(void) {
    port_background_task();
    if (is_empty(&queue)) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (prevention == 0) {
        prevention = 1;
        // The whole queue becomes the batch; the queue starts empty again.
        batch.next = queue.next;
        batch.prev = queue.prev;
        batch.next->prev = &batch;
        batch.prev->next = &batch;
        queue.next = queue.prev = &queue;
        while (!is_empty(&batch)) {
            background_callback_t *cb = batch.next;
            unlink(cb); // from here it may be queued again, for the next run
            void (*fun)(void *) = cb->fun;
            void *data = cb->data;
            common_hal_mcu_enable_interrupts();
            if (fun) {
                fun(data);
            }
            common_hal_mcu_disable_interrupts();
        }
        prevention = 0;
    }
    common_hal_mcu_enable_interrupts();
}

static void drop_heap_records(background_callback_t *list) {
    background_callback_t *cb = list->next;
    while (cb != list) {
        background_callback_t *next = cb->next;
        if (supervisor_vm_ptr_on_heap(cb) || supervisor_vm_ptr_on_heap(cb->data)) {
            unlink(cb);
        }
        cb = next;
    }
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    drop_heap_records(&queue);
    drop_heap_records(&batch);
    prevention = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    background_callback_t *const lists[] = {&queue, &batch};
    for (background_callback_t *list : lists) {
        for (background_callback_t *cb = list->next; cb != list; cb = cb->next) {
            supervisor_vm_collect_roots(&cb->data, 1);
        }
    }
}
