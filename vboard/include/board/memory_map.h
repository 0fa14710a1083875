// The board's RAM as the firmware sees it.
//
// The DA14695 has 512 KiB of RAM at 0x20000000. The virtual board maps the
// same range into the process, so addresses the firmware prints and compares
// are the board's. On the real board the linker places the statically
// allocated data at the bottom; here the firmware's statics live in the
// process image, and the low part of the range holds what the board keeps
// there: the main thread's stack (with an inaccessible guard page below it, so
// an overflow faults instead of corrupting), the RTOS heap and a small area
// that a warm reboot leaves alone. The port heap gets the rest, from the end
// of the static data to the end of RAM.
//
// A sanitizer build moves the base above the sanitizer's shadow memory, which
// covers 0x20000000 on 32-bit x86. Its frames are also many times larger (the
// interpreter loop's grows from about 240 bytes to over 5 KiB), so there the
// main thread's stack is 1 MiB larger, and below the stack the RTOS reports
// lies a further 64 KiB before the guard page: the interpreter keeps only a
// small reserve under its recursion limit for the paths that run past it
// (printing the output written so far, raising the error), and those paths
// too are many times deeper. Everything above the stack moves up by as much;
// the RTOS heap and the port heap keep their sizes.
#pragma once

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define BOARD_SRAM_BASE 0x70000000u
#define BOARD_SANITIZER_RESERVE 0x10000u
#define BOARD_SANITIZER_STACK_EXTRA 0x100000u
#else
#define BOARD_SRAM_BASE 0x20000000u
#define BOARD_SANITIZER_RESERVE 0u
#define BOARD_SANITIZER_STACK_EXTRA 0u
#endif
#define BOARD_SANITIZER_SPAN (BOARD_SANITIZER_RESERVE + BOARD_SANITIZER_STACK_EXTRA)
#define BOARD_SRAM_SIZE (0x80000u + BOARD_SANITIZER_SPAN)
#define BOARD_SRAM_END (BOARD_SRAM_BASE + BOARD_SRAM_SIZE)

// Guard page, then the main thread's stack.
#define BOARD_STACK_GUARD_START BOARD_SRAM_BASE
#define BOARD_STACK_GUARD_SIZE 0x1000u
#define BOARD_MAIN_STACK_START (BOARD_SRAM_BASE + 0x1000u + BOARD_SANITIZER_RESERVE)
#define BOARD_MAIN_STACK_SIZE (0x10000u + BOARD_SANITIZER_STACK_EXTRA)

// Everything above the stack (at its board address plus the sanitizer's span).
#define BOARD_ABOVE_STACK (BOARD_SRAM_BASE + BOARD_SANITIZER_SPAN)

// The RTOS heap (k_malloc).
#define BOARD_RTOS_HEAP_START (BOARD_ABOVE_STACK + 0x20000u)
#define BOARD_RTOS_HEAP_SIZE 0x10000u

// Kept across a warm reboot (the saved word, and what else must survive).
#define BOARD_NOINIT_START (BOARD_ABOVE_STACK + 0x3C000u)
#define BOARD_NOINIT_SIZE 0x400u

// End of the statically allocated data: the port heap starts here.
#define BOARD_STATIC_END (BOARD_ABOVE_STACK + 0x3C400u)
