// supervisor.RunReason: why the current run started. Each member is a
// constant {type, value, name} listed in the type's table and printed as
// supervisor.RunReason.<NAME>.
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"

// Maps the native run reasons to constant Python objects. The macro below builds one object per
// reason, the locals table publishes them as attributes of the type, and the lookup at the end
// searches that same table by value. A new reason therefore needs both a macro line and a table
// entry to be found.
typedef struct {
    kel_obj_base_t base;
    uint16_t value;
    qstr name;
} run_reason_obj_t;

// The name is pasted into both the variable and the qstr: STARTUP gives run_reason_STARTUP_obj,
// printed through KEL_QSTR_STARTUP.
#define RUN_REASON(name, value)                                                                    \
    static const run_reason_obj_t run_reason_##name##_obj = {{&supervisor_run_reason_type},        \
                                                             value, KEL_QSTR_##name}
RUN_REASON(STARTUP, RUN_REASON_STARTUP);
RUN_REASON(AUTO_RELOAD, RUN_REASON_AUTO_RELOAD);
RUN_REASON(SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD);
RUN_REASON(REPL_RELOAD, RUN_REASON_REPL_RELOAD);

// Each value here must be a run_reason_obj_t, because the lookup casts every entry without
// checking its type.
static const kel_map_elem_t run_reason_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_STARTUP), KEL_ROM_PTR(&run_reason_STARTUP_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_AUTO_RELOAD), KEL_ROM_PTR(&run_reason_AUTO_RELOAD_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_SUPERVISOR_RELOAD), KEL_ROM_PTR(&run_reason_SUPERVISOR_RELOAD_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_REPL_RELOAD), KEL_ROM_PTR(&run_reason_REPL_RELOAD_obj)},
};
static KEL_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);

static void run_reason_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    const run_reason_obj_t *self = (const run_reason_obj_t *)KEL_OBJ_TO_PTR(self_in);
    // The casts give the variadic arguments the type that %q reads.
    kel_printf(print, "%q.%q.%q", (qstr)KEL_QSTR_supervisor, (qstr)KEL_QSTR_RunReason, self->name);
}

KEL_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, KEL_QSTR_RunReason, KEL_TYPE_FLAG_NONE,
                          print, run_reason_print,
                          locals_dict, &run_reason_locals);

// The member for reason, walking the table in order; None when none has it.
kel_obj_t supervisor_run_reason_obj(supervisor_run_reason_t reason) {
    for (const kel_map_elem_t &e : run_reason_locals_table) {
        const run_reason_obj_t *m = (const run_reason_obj_t *)KEL_OBJ_TO_PTR(e.value);
        if (m->value == reason) {
            // The table's own object is returned, so Python code can compare reasons with "is".
            return e.value;
        }
    }
    return kel_const_none;
}
