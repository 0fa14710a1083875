// The one-shot runner's request, as the board side passes it on (see
// <board/runner.h>).
#include <board/runner.h>

#include "vboard/host/hal.h"

bool board_runner_active(void) { return vb_runner_active(); }

bool board_runner_file(size_t i, board_runner_file_t *out) {
    const vb_runner_file_t *f = vb_runner_file(i);
    if (!f) {
        return false;
    }
    *out = board_runner_file_t{f->path, f->data, f->len};
    return true;
}

uint32_t board_runner_heap_size(void) { return vb_runner_heap_size(); }

bool board_runner_heap_fixed(void) { return vb_runner_heap_fixed(); }
