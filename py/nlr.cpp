// Non-local exits: the buffer chain, jump callbacks and the jump itself.
// The register save and restore are per processor (nlrx86.cpp).
#include "py/nlr.h"

#include "py/state.h"

// Restores the machine state saved in buf and returns 1 from its nlr_push.
extern "C" [[noreturn]] void nlr_jump_restore(nlr_buf_t *buf);

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return(void);
#endif

unsigned int nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = KEL_STATE_THREAD(nlr_top);
    buf->pystack = KEL_STATE_THREAD(pystack_cur);
    buf->jump_callback_top = KEL_STATE_THREAD(nlr_jump_callback_top);
    KEL_STATE_THREAD(nlr_top) = buf;
    return 0;
}

void nlr_pop(void) {
    KEL_STATE_THREAD(nlr_top) = KEL_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = KEL_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    KEL_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = KEL_STATE_THREAD(nlr_jump_callback_top);
    KEL_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *buf) {
    // Callbacks registered inside the protected region sit above the one
    // that was innermost at the push. Each is unlinked before it runs.
    nlr_jump_callback_node_t *node;
    while ((node = KEL_STATE_THREAD(nlr_jump_callback_top)) != NULL &&
           node != buf->jump_callback_top) {
        KEL_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}

void nlr_jump(void *value) {
    nlr_buf_t *top = KEL_STATE_THREAD(nlr_top);
    if (top == NULL) {
        nlr_jump_fail(value);
    }
    top->ret_val = value;
    nlr_call_jump_callbacks(top);
    KEL_STATE_THREAD(pystack_cur) = (uint8_t *)top->pystack;
    KEL_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
    nlr_jump_restore(top);
}
