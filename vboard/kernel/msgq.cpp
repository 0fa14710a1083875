// k_msgq: a ring of fixed-size messages. Readers wait while it is empty and
// writers while it is full; a message goes straight to a waiting reader.
#include <cstring>

#include "vboard/kernel/kernel_internal.h"

void k_msgq_init(struct k_msgq *q, char *buffer, size_t msg_size, uint32_t max_msgs) {
    q->buffer_start = buffer;
    q->buffer_end = buffer + msg_size * max_msgs;
    q->read_ptr = buffer;
    q->write_ptr = buffer;
    q->msg_size = msg_size;
    q->max_msgs = max_msgs;
    q->used_msgs = 0;
    q->z_wait_q.head = nullptr;
}

static void store(struct k_msgq *q, const void *data) {
    memcpy(q->write_ptr, data, q->msg_size);
    q->write_ptr += q->msg_size;
    if (q->write_ptr == q->buffer_end) {
        q->write_ptr = q->buffer_start;
    }
    q->used_msgs++;
}

static void fetch(struct k_msgq *q, void *data) {
    memcpy(data, q->read_ptr, q->msg_size);
    q->read_ptr += q->msg_size;
    if (q->read_ptr == q->buffer_end) {
        q->read_ptr = q->buffer_start;
    }
    q->used_msgs--;
}

int k_msgq_put(struct k_msgq *q, const void *data, k_timeout_t timeout) {
    if (q->used_msgs == 0 && q->z_wait_q.head) {
        // Waiters on an empty queue are readers.
        struct k_thread *reader = q->z_wait_q.head;
        memcpy(reader->z_swap_data, data, q->msg_size);
        z_ready_thread(reader, 0);
        z_reschedule();
        return 0;
    }
    if (q->used_msgs < q->max_msgs) {
        store(q, data);
        return 0;
    }
    if (z_is_no_wait(timeout)) {
        return -RTOS_ENOMSG;
    }
    z_current->z_swap_data = (void *)data;
    return z_pend_curr(&q->z_wait_q, timeout, -EAGAIN);
}

int k_msgq_get(struct k_msgq *q, void *data, k_timeout_t timeout) {
    if (q->used_msgs > 0) {
        fetch(q, data);
        if (q->z_wait_q.head) {
            // Waiters on a queue that had messages are writers.
            struct k_thread *writer = q->z_wait_q.head;
            store(q, writer->z_swap_data);
            z_ready_thread(writer, 0);
            z_reschedule();
        }
        return 0;
    }
    if (z_is_no_wait(timeout)) {
        return -RTOS_ENOMSG;
    }
    z_current->z_swap_data = data;
    return z_pend_curr(&q->z_wait_q, timeout, -EAGAIN);
}

int k_msgq_peek(struct k_msgq *q, void *data) {
    if (q->used_msgs == 0) {
        return -RTOS_ENOMSG;
    }
    memcpy(data, q->read_ptr, q->msg_size);
    return 0;
}

void k_msgq_purge(struct k_msgq *q) {
    q->used_msgs = 0;
    q->read_ptr = q->write_ptr = q->buffer_start;
    // Writers that waited for room are turned away.
    z_unpend_all(&q->z_wait_q, -RTOS_ENOMSG);
    z_reschedule();
}
