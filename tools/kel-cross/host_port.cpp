// What the interpreter core asks of its port, for the host cross-compiler:
// the supervisor's heap is the C library's, files are read with stdio, the
// console is the process's standard streams, nothing interrupts and nothing
// is imported, and a fault that would put the board into safe mode ends the
// process instead.
#include <cstdio>
#include <cstdlib>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/kelhal.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "supervisor/port_heap.h"
#include "tools/kel-cross/host_port.h"

// ---- The supervisor's heap ----

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    return malloc(size);
}

void port_free(void *ptr) {
    free(ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    (void)dma_capable;
    return realloc(ptr, size);
}

// The collector may add areas of up to this size when the first is full.
size_t port_heap_get_largest_free_size(void) {
    return (size_t)256 * 1024 * 1024;
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

// ---- Faults ----

void gc_alloc_outside_vm(void) {
    fprintf(stderr, "kel-cross: internal error: allocation without a heap\n");
    exit(KEL_CROSS_EXIT_INTERNAL);
}

void nlr_jump_fail(void *value) {
    (void)value;
    fprintf(stderr, "kel-cross: internal error: uncaught exception\n");
    exit(KEL_CROSS_EXIT_INTERNAL);
}

// ---- Files ----

namespace {
struct file_reader_t {
    FILE *f;
};
} // namespace

static uintptr_t file_readbyte(void *data) {
    int c = fgetc(static_cast<file_reader_t *>(data)->f);
    return c == EOF ? KEL_READER_EOF : (uintptr_t)c;
}

static void file_close(void *data) {
    file_reader_t *r = static_cast<file_reader_t *>(data);
    fclose(r->f);
    r->f = nullptr;
}

// A reader over a host file. Its state lives on the collected heap like the
// board's file reader; the FILE is closed by close.
void kel_reader_new_file(kel_reader_t *reader, const char *filename) {
    file_reader_t *r = m_new_obj(file_reader_t);
    r->f = fopen(filename, "rb");
    if (r->f == nullptr) {
        kel_raise_OSError(2); // ENOENT
    }
    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}

// ---- Console ----

void kel_hal_stdout_tx_str(const char *str) {
    fputs(str, stdout);
}

void kel_hal_stdout_tx_strn(const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

// Nothing is typed: every read sees ctrl-D.
int kel_hal_stdin_rx_chr(void) {
    return 4;
}

uintptr_t kel_hal_stdio_poll(uintptr_t flags) {
    (void)flags;
    return 0;
}

// ---- Interrupts ----

int kel_interrupt_char = -1;

void kel_hal_set_interrupt_char(int c) {
    kel_interrupt_char = c;
}

bool kel_hal_is_interrupted(void) {
    return KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL;
}

void kel_hal_interrupt_sem_give(void) {}

void common_hal_mcu_disable_interrupts(void) {}

void common_hal_mcu_enable_interrupts(void) {}

// ---- Imports ----

// The compiler imports nothing: no built-in modules, no files.
const kel_map_t kel_builtin_module_map = {1, 1, 1, 0, 0, nullptr};
const kel_map_t kel_builtin_extensible_module_map = {1, 1, 1, 0, 0, nullptr};

int kel_vfs_import_stat(const char *path) {
    (void)path;
    return KEL_IMPORT_STAT_NO_EXIST;
}
