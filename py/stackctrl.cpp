// Machine-stack accounting for the recursion check (see stackctrl.h).
#include "py/stackctrl.h"

#include "py/runtime.h"
#include "py/state.h"

void kel_stack_ctrl_init(void) {
    volatile char here = 0;
    KEL_STATE_THREAD(stack_top) = (char *)&here;
}

void kel_stack_set_top(void *top) {
    KEL_STATE_THREAD(stack_top) = (char *)top;
}

void kel_stack_set_limit(size_t limit) {
    KEL_STATE_THREAD(stack_limit) = limit;
}

__attribute__((noinline)) size_t kel_stack_usage(void) {
    volatile char here = 0;
    return (size_t)(KEL_STATE_THREAD(stack_top) - (char *)&here);
}

void kel_cstack_check(void) {
    // Until the supervisor has recorded a top there is nothing to measure.
    if (KEL_STATE_THREAD(stack_top) != NULL && kel_stack_usage() >= KEL_STATE_THREAD(stack_limit)) {
        kel_raise_recursion_depth();
    }
}
