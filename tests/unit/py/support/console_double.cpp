// What the firmware around the core supplies, for the core's unit tests: the
// console (output to the host's standard output, no input), the interrupt
// lock and semaphore (nothing to lock or wake), no source files and an
// empty drive for the importer.
#include <cstdio>

#include "py/builtin.h"
#include "py/kelhal.h"
#include "py/reader.h"
#include "py/runtime.h"

void kel_hal_stdout_tx_str(const char *str) { fputs(str, stdout); }
void kel_hal_stdout_tx_strn(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
// Tests compare text as the program wrote it: no CR added.
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }

// Nobody types: every read sees ctrl-D.
int kel_hal_stdin_rx_chr(void) { return 4; }
uintptr_t kel_hal_stdio_poll(uintptr_t flags) {
    (void)flags;
    return 0;
}

int kel_interrupt_char = -1;
void kel_hal_set_interrupt_char(int c) { kel_interrupt_char = c; }
bool kel_hal_is_interrupted(void) { return KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL; }
void kel_hal_interrupt_sem_give(void) {}

void common_hal_mcu_disable_interrupts(void) {}
void common_hal_mcu_enable_interrupts(void) {}

void kel_reader_new_file(kel_reader_t *reader, const char *filename) {
    (void)reader;
    (void)filename;
    kel_raise_OSError(2);
}

int kel_vfs_import_stat(const char *path) {
    (void)path;
    return KEL_IMPORT_STAT_NO_EXIST;
}
