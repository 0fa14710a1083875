// The interpreter seam; see vm_hooks.h.
#include "supervisor/shared/vm_hooks.h"

// Read from other threads and interrupts: one word, written once per attach.
static const supervisor_vm_hooks_t *volatile hooks;

void supervisor_vm_attach(const supervisor_vm_hooks_t *h) { hooks = h; }

void supervisor_vm_detach(void) { hooks = nullptr; }

bool supervisor_vm_attached(void) { return hooks != nullptr; }

bool supervisor_vm_exception_pending(void) {
    // The pointer is loaded once into a local. Testing and calling through the volatile itself
    // would read it several times, and a detach in between could turn a passed test into a null
    // call.
    const supervisor_vm_hooks_t *h = hooks;
    return h && h->exception_pending && h->exception_pending();
}

bool supervisor_vm_schedule_reload(void) {
    const supervisor_vm_hooks_t *h = hooks;
    if (!h || !h->schedule_reload) {
        return false;
    }
    h->schedule_reload();
    return true;
}

bool supervisor_vm_ptr_on_heap(const void *ptr) {
    const supervisor_vm_hooks_t *h = hooks;
    return h && h->ptr_on_heap && h->ptr_on_heap(ptr);
}

void supervisor_vm_collect_roots(void **ptrs, size_t len) {
    const supervisor_vm_hooks_t *h = hooks;
    if (h && h->collect_roots) {
        h->collect_roots(ptrs, len);
    }
}

bool supervisor_vm_heap_free(void *ptr) {
    const supervisor_vm_hooks_t *h = hooks;
    // The heap test must come before the free: a pointer from elsewhere is left untouched and
    // reported as false, so the caller still owns it.
    if (!h || !h->ptr_on_heap || !h->heap_free || !h->ptr_on_heap(ptr)) {
        return false;
    }
    h->heap_free(ptr);
    return true;
}
