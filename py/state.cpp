// The one interpreter-state record (see state.h). Zero-initialised: no heap,
// no handlers, no stack limit until the supervisor sets them.
#include "py/state.h"

kel_state_ctx_t kel_state_ctx;

static_assert(sizeof(kel_state_mem_area_t) == 9 * sizeof(void *), "area descriptor is nine words");
static_assert(offsetof(kel_state_ctx_t, vm) > offsetof(kel_state_ctx_t, thread),
              "the root range runs from the thread part into the vm part");
