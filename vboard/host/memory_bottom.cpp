// The board's RAM: 512 KiB mapped at the board's own addresses, with an
// inaccessible guard page under the main thread's stack.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <board/memory_map.h>

#include "vboard/host/host.h"

static bool mapped;

void vb_ram_map(void) {
    if (mapped) {
        return;
    }
    void *want = (void *)(uintptr_t)BOARD_SRAM_BASE;
    void *got = mmap(want, BOARD_SRAM_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want) {
        fprintf(stderr, "tarvik: cannot map the board's RAM at %p: %s\n", want,
                got == MAP_FAILED ? strerror(errno) : "the kernel placed it elsewhere");
        exit(70);
    }
    mprotect(want, BOARD_STACK_GUARD_SIZE, PROT_NONE);
    mapped = true;
}

void vb_ram_clear(void) {
    vb_ram_map();
    memset((void *)(uintptr_t)(BOARD_SRAM_BASE + BOARD_STACK_GUARD_SIZE), 0,
           BOARD_SRAM_SIZE - BOARD_STACK_GUARD_SIZE);
}
