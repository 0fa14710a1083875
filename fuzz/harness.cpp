// Interpreter life for one fuzz input (see harness.h).
#include "fuzz/harness.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port_heap.h"
#include "tests/unit/py/support/port_heap_double.h"

static void stderr_strn(void *data, const char *str, size_t len) {
    (void)data;
    fwrite(str, 1, len, stderr);
}

static const kel_print_t stderr_print = {nullptr, stderr_strn};

// The top of this thread's stack and its size, asked once: the thread
// library reads the process's maps to answer.
static char *thread_stack_top(size_t *size) {
    static size_t stack_size;
    static char *top;
    if (top == nullptr) {
        pthread_attr_t attr;
        void *addr = nullptr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstack(&attr, &addr, &stack_size);
        pthread_attr_destroy(&attr);
        top = (char *)addr + stack_size;
    }
    *size = stack_size;
    return top;
}

static void interpreter_start(void) {
    // The heap and the Python stack come from the port heap once and are
    // reused: a fresh allocation per input would fill the sanitizer's
    // quarantine.
    static void *heap = port_malloc(FUZZ_HEAP_BYTES, false);
    static void *pystack = port_malloc(FUZZ_PYSTACK_BYTES, false);
    // The heap is all there is, as on the board: it may not grow into the
    // host's memory (a huge constant like 2 ** 40 ** 40 must end in
    // MemoryError, not in gigabytes of digits).
    test_port_heap_set_max_split(16);
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
    size_t size;
    char *top = thread_stack_top(&size);
    kel_stack_set_top(top);
    // Deep recursion must end in RuntimeError well before the thread's end.
    kel_stack_set_limit(size > 256 * 1024 ? 192 * 1024 : size / 2);
    kel_pystack_init(pystack, (char *)pystack + FUZZ_PYSTACK_BYTES);
    gc_init(heap, (char *)heap + FUZZ_HEAP_BYTES);
    kel_init();
}

static bool allowed_exception(kel_obj_t exc, const kel_obj_type_t *const *allowed) {
    if (kel_obj_exception_match(exc, &kel_type_MemoryError)) {
        return true;
    }
    for (size_t i = 0; allowed != nullptr && allowed[i] != nullptr; i++) {
        if (kel_obj_exception_match(exc, allowed[i])) {
            return true;
        }
    }
    return false;
}

void fuzz_run(const uint8_t *data, size_t size, fuzz_body_t body, const kel_obj_type_t *const *allowed) {
    interpreter_start();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body(data, size);
        nlr_pop();
    } else {
        kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
        if (!allowed_exception(exc, allowed)) {
            fprintf(stderr, "fuzz: unexpected exception:\n");
            kel_obj_print_exception(&stderr_print, exc);
            abort();
        }
    }
    kel_deinit();
    gc_deinit();
}

kel_obj_t fuzz_call(const kel_obj_module_t *module, qstr name, size_t n_args, const kel_obj_t *args) {
    kel_obj_t fun = kel_load_attr(KEL_OBJ_FROM_PTR(module), name);
    return kel_call_function_n_kw(fun, n_args, 0, args);
}

void fuzz_fail(const char *what) {
    fprintf(stderr, "fuzz: %s\n", what);
    abort();
}
