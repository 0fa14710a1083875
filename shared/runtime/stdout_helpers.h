// The console's output path below every print (see py/kelhal.h for the
// calls): cooking, the capture of boot.py's output, and the compressed
// messages of the supervisor.
#pragma once

#include <cstddef>

#include "py/kelhal.h"
#include "py/misc.h"
#include "py/vstr.h"

// The boot record being captured while boot.py runs, or NULL. At most
// BOOT_OUTPUT_MAX bytes are kept; a longer output ends with the truncation
// notice and a newline, and capturing stops.
extern vstr_t *boot_output;
#define BOOT_OUTPUT_MAX (512)

// Prints msg through sys.stdout: cooked, and captured in the boot record.
void serial_write_compressed(kel_rom_error_text_t msg);
