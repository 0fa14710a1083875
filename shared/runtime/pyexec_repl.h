// The two prompts: the friendly one for people (line editing, history,
// paste mode) and the raw one for host tools (no echo, 0x04 framing, and
// the flow-controlled raw paste). Each runs in the interpreter the run
// cycle started for it and returns an exit code the cycle acts on: 0 after
// a switch of prompt, RESULT_SYSTEM_EXIT for a soft restart (ctrl-D), or
// the code of a run that ended with RESULT_SYSTEM_EXIT or RESULT_RELOAD.
#pragma once

#include <cstdint>

#include "py/reader.h"

typedef enum {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;

// Which prompt runs; kept across restarts.
extern pyexec_mode_kind_t pyexec_mode_kind;

int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);

// The raw-paste reader: console bytes until ctrl-D (or ctrl-C, which raises
// KeyboardInterrupt), writing 0x01 each time the host may send another
// window of window_max bytes.
typedef struct {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
} kel_reader_stdin_t;

#define RAW_PASTE_WINDOW (128)

void kel_reader_new_stdin(kel_reader_t *reader, kel_reader_stdin_t *stdin_reader,
                          uint16_t window);
