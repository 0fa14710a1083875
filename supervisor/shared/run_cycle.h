// The run cycle's calls (main.cpp) that other areas reach: the interpreter's
// life, the state the status bar and the supervisor module read, and what
// the boot record begins with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/version.h"

#define TARVIK_BOARD_NAME "DA14695 Development Kit USB"
#define TARVIK_CHIP_NAME "da14695"
#define TARVIK_BOARD_ID "renesas_da14695_dk_usb"
// The day this version was released.
#define TARVIK_BUILD_DATE "2026-12-20"
// The one-line banner: the boot record's first line and the prompt's.
#define TARVIK_BANNER                                                                              \
    "Tarvik " TARVIK_VERSION_TEXT " on " TARVIK_BUILD_DATE "; " TARVIK_BOARD_NAME " with " TARVIK_CHIP_NAME

// Bytes of the processor's unique id.
#define RUN_CYCLE_UID_LEN 32
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);

// A fresh interpreter: Python stack and heap from the port heap, sys.path
// ["", "/", "/lib"], current directory "/".
void start_kel(safe_mode_t safe_mode);
// Ends it. exception is what ended the last run (its traceback text is kept),
// null (nothing kept) or KEL_OBJ_SENTINEL (the kept text stays as it is).
void cleanup_after_vm(uintptr_t exception);
bool vm_is_running(void);
void print_safe_mode_message(safe_mode_t reason);
