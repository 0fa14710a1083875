// The interrupt character and the wake-up that goes with a pending
// exception (see interrupt_char.h).
#include "shared/runtime/interrupt_char.h"

#include "py/runtime.h"
#include "supervisor/port.h"

// Written by the main thread, read by the receive path (one word).
int kel_interrupt_char = -1;

K_SEM_DEFINE(kel_interrupt_sem, 0, 1);

void kel_hal_set_interrupt_char(int c) { kel_interrupt_char = c; }

bool kel_hal_is_interrupted(void) {
    return KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL;
}

// Any context. A delay or idle wait in progress must end now, so the main
// thread's event is posted as well as the semaphore given.
void kel_hal_interrupt_sem_give(void) {
    k_sem_give(&kel_interrupt_sem);
    port_wake_main_task();
}
