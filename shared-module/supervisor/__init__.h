// What the supervisor module steers and keeps across interpreters: the
// next-code record (which file the next run starts, and when it is kept)
// and the text of the last traceback. Both live in the port heap, so they
// survive the interpreter's teardown; the run cycle (main.cpp) reads and
// clears them, Python sets them through shared-bindings/supervisor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

#define SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS (0x1)
#define SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR (0x2)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS (0x4)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR (0x8)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD (0x10)
// Set with every new record and cleared when a run takes it: a record set
// during a run survives that run's ending whatever its sticky bits.
#define SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET (0x20)

// One port-heap block: this header, the file name and a NUL, then (only
// when given) the working directory and a NUL. Both pointers point into
// the block.
typedef struct {
    uint8_t options;
    const char *working_directory; // null: stay in "/"
    const char *filename;          // "" means none
} supervisor_next_code_info_t;

// Null when unset.
extern supervisor_next_code_info_t *next_code_configuration;

// Replaces the record. Nothing is stored when options are 0 and the name is
// empty. False (nothing stored, the old record gone) when the port heap has
// no block of the size, which is given in *size.
bool supervisor_next_code_set(const char *filename, const char *working_directory,
                              uint8_t options, size_t *size);
void supervisor_next_code_clear(void);

// ---- The last traceback ---------------------------------------------------------------

// Port-heap text of the last run's traceback, or null.
extern char *prev_traceback_string;

// Prints exc into a new port-heap text, then frees the old one and keeps
// the new: a str that shares the old text (get_previous_traceback) stays
// valid while exc's printing runs user code. The second print is bounded by
// the first one's length, and an exception raised by either print keeps
// what was printed before it (nothing, when the measuring failed).
void supervisor_keep_traceback(kel_obj_t exc);
void supervisor_forget_traceback(void);
// The kept text as a str sharing it (no copy), or None when empty.
kel_obj_t supervisor_previous_traceback_obj(void);

// ---- Ticks ---------------------------------------------------------------------------

// (milliseconds since start + 0x1FFF0000) modulo 2**29.
uint32_t supervisor_ticks_ms_wrapped(void);
