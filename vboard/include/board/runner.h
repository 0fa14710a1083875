// What the one-shot runner (build/tarvik run) asks of the board: run the
// given files once and stop, with the script's exit status as the board's.
// Until the board's drive can hold the files, the firmware reads them from
// here; each has its path on the drive ("code.py" first) and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct board_runner_file_t {
    const char *path;
    const uint8_t *data;
    size_t len;
};

// True when the board runs once for the runner instead of its run cycle.
bool board_runner_active(void);
// The i-th file, false beyond the last.
bool board_runner_file(size_t i, board_runner_file_t *out);
// The heap size asked for (as TARVIK_HEAP_START_SIZE would), 0 for the default.
uint32_t board_runner_heap_size(void);
// True when that size is the whole heap, which may then not grow.
bool board_runner_heap_fixed(void);
