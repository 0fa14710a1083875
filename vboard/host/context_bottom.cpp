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

// A new context starts here: the sanitizer learns that the switch into it
// has finished, then the thread's entry runs. The entry pointer travels as
// makecontext's integer argument (pointers are 32-bit on the board).
static void start(int entry) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    ((void (*)(void))(intptr_t)entry)();
}

void vb_ctx_init(void *ctx, void *stack, size_t stack_size, void (*entry)(void)) {
    static_assert(sizeof(int) == sizeof(void (*)(void)), "entry passes as an int");
    ucontext_t *uc = static_cast<ucontext_t *>(ctx);
    getcontext(uc);
    uc->uc_stack.ss_sp = stack;
    uc->uc_stack.ss_size = stack_size;
    uc->uc_link = nullptr;
    makecontext(uc, (void (*)(void))start, 1, (int)(intptr_t)entry);
}

void vb_ctx_switch(void *from, void *to) {
    ucontext_t *source = static_cast<ucontext_t *>(from);
    ucontext_t *target = static_cast<ucontext_t *>(to);
    if (source->uc_stack.ss_size == 0) {
        // A context first saved here (the host's own thread): record its
        // stack, for whoever switches back to it.
        uintptr_t base;
        size_t size;
        vb_host_stack(&base, &size);
        source->uc_stack.ss_sp = (void *)base;
        source->uc_stack.ss_size = size;
    }
#if defined(__SANITIZE_ADDRESS__)
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, target->uc_stack.ss_sp, target->uc_stack.ss_size);
    swapcontext(source, target);
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
    swapcontext(source, target);
#endif
}
