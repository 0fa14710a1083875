// Thread contexts: each board thread is a coroutine with its own stack,
// switched with the C library's context calls. A sanitizer build is told
// about each switch so it can follow the stacks.
#include <ucontext.h>

#include <zephyr/kernel.h>

#include "vboard/host/hal.h"

static_assert(sizeof(ucontext_t) <= Z_VBOARD_ARCH_CONTEXT_BYTES,
              "k_thread's context storage must hold a ucontext_t");

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

void vb_ctx_init(void *ctx, void *stack, size_t stack_size, void (*entry)(void)) {
    ucontext_t *uc = static_cast<ucontext_t *>(ctx);
    getcontext(uc);
    uc->uc_stack.ss_sp = stack;
    uc->uc_stack.ss_size = stack_size;
    uc->uc_link = nullptr;
    makecontext(uc, entry, 0);
}

void vb_ctx_switch(void *from, void *to) {
#if defined(__SANITIZE_ADDRESS__)
    ucontext_t *target = static_cast<ucontext_t *>(to);
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, target->uc_stack.ss_sp, target->uc_stack.ss_size);
    swapcontext(static_cast<ucontext_t *>(from), target);
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
    swapcontext(static_cast<ucontext_t *>(from), static_cast<ucontext_t *>(to));
#endif
}
