// Fuzz target for the .kel loader: any bytes in, and the loader either builds
// a module (which is then listed, walking every verified code block) or
// raises ValueError or MemoryError. Anything else - another exception, a
// crash, a sanitizer report - is a finding.
//
// Built as a libFuzzer target (-fsanitize=fuzzer, TARVIK_FUZZ) or, in the
// ordinary build, linked with replay_main.cpp, which feeds it files.
// Every input gets a fresh interpreter, so names interned by one input cannot
// fill the pools for the next.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port_heap.h"

#define FUZZ_HEAP_BYTES (256 * 1024)
#define FUZZ_PYSTACK_BYTES (16 * 1024)

static void null_strn(void *data, const char *str, size_t len) {
    (void)data;
    (void)str;
    (void)len;
}

static const kel_print_t null_print = {nullptr, null_strn};

// The top of this thread's stack, for the collector's scan.
static char *thread_stack_top(size_t *size) {
    pthread_attr_t attr;
    void *addr = nullptr;
    *size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, size);
    pthread_attr_destroy(&attr);
    return (char *)addr + *size;
}

static void interpreter_start(void *heap, void *pystack) {
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
    // The thread library reads the process's maps to answer: ask once.
    static size_t size;
    static char *top = thread_stack_top(&size);
    kel_stack_set_top(top);
    kel_stack_set_limit(size - 64 * 1024);
    kel_pystack_init(pystack, (char *)pystack + FUZZ_PYSTACK_BYTES);
    gc_init(heap, (char *)heap + FUZZ_HEAP_BYTES);
    kel_init();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static void *heap = port_malloc(FUZZ_HEAP_BYTES, false);
    static void *pystack = port_malloc(FUZZ_PYSTACK_BYTES, false);
    interpreter_start(heap, pystack);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_module_context_t *context = m_new_obj(kel_module_context_t);
        context->module.base.type = &kel_type_module;
        context->module.globals = kel_globals_get();
        kel_compiled_module_t cm = {context, nullptr, 0, 0};
        kel_raw_code_load_mem(data, size, &cm);
        kel_raw_code_print_module(&null_print, &cm);
        nlr_pop();
    } else {
        kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
        const kel_obj_type_t *type = kel_obj_get_type(exc);
        if (type != &kel_type_ValueError && type != &kel_type_MemoryError) {
            fprintf(stderr, "kel loader fuzz: unexpected %s\n", kel_obj_get_type_str(exc));
            abort();
        }
    }
    gc_deinit();
    return 0;
}
