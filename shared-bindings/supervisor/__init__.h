// The supervisor module's objects (shared-bindings/supervisor).
#pragma once

#include "py/obj.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/status_bar.h"

// supervisor.runtime: the one Runtime object.
typedef struct {
    kel_obj_base_t base;
} supervisor_runtime_obj_t;
extern const supervisor_runtime_obj_t supervisor_runtime_obj;
extern const kel_obj_type_t supervisor_runtime_type;

// supervisor.RunReason and its members (STARTUP ... REPL_RELOAD).
extern const kel_obj_type_t supervisor_run_reason_type;
kel_obj_t supervisor_run_reason_obj(supervisor_run_reason_t reason);

// supervisor.status_bar's type; shared_bindings_supervisor_init gives the
// static status-bar object its type (at start-up, before any interpreter).
extern const kel_obj_type_t supervisor_status_bar_type;
void shared_bindings_supervisor_init(void);

// The display terminal restarted at a new size.
void common_hal_supervisor_reset_terminal(kel_int_t x_pixels, kel_int_t y_pixels);
