// supervisor.status_bar: whether the status bar goes to the console (the
// terminal title) and to the display. The object is the supervisor's static
// record (supervisor/shared/status_bar.h).
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"

// Exposes two on/off switches of one static supervisor record as Python properties. A read or
// write arrives with the object itself as self, which is cast to the record and handed to the
// shared module's get or set function; booleans are converted at this boundary, and no state is
// kept here. The record gets its Python type at run time, so the init function at the end must run
// before Python touches the object.
static supervisor_status_bar_obj_t *bar(kel_obj_t self) {
    return (supervisor_status_bar_obj_t *)KEL_OBJ_TO_PTR(self);
}

static kel_obj_t status_bar_get_console(kel_obj_t self) {
    return KEL_OBJ_NEW_BOOL(shared_module_supervisor_status_bar_get_console(bar(self)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);

// The assigned object is reduced to its truth value first, so 1 or a non-empty string turns the
// console output on.
static kel_obj_t status_bar_set_console(kel_obj_t self, kel_obj_t value) {
    shared_module_supervisor_status_bar_set_console(bar(self), kel_obj_is_true(value));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);

static kel_obj_t status_bar_get_display(kel_obj_t self) {
    return KEL_OBJ_NEW_BOOL(shared_module_supervisor_status_bar_get_display(bar(self)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);

static kel_obj_t status_bar_set_display(kel_obj_t self, kel_obj_t value) {
    shared_module_supervisor_status_bar_set_display(bar(self), kel_obj_is_true(value));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_obj, status_bar_set_display);

static const kel_obj_property_t status_bar_console_obj = {
    {&kel_type_property},
    {KEL_ROM_PTR(&status_bar_get_console_obj), KEL_ROM_PTR(&status_bar_set_console_obj), KEL_ROM_NONE}};
static const kel_obj_property_t status_bar_display_obj = {
    {&kel_type_property},
    {KEL_ROM_PTR(&status_bar_get_display_obj), KEL_ROM_PTR(&status_bar_set_display_obj), KEL_ROM_NONE}};

static const kel_map_elem_t status_bar_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_console), KEL_ROM_PTR(&status_bar_console_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_display), KEL_ROM_PTR(&status_bar_display_obj)},
};
static KEL_DEFINE_CONST_DICT(status_bar_locals, status_bar_locals_table);

// The flag lets attribute access run the property accessors in the locals table.
KEL_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, KEL_QSTR_StatusBar, KEL_TYPE_FLAG_SPECIAL_ACCESSORS,
                          locals_dict, &status_bar_locals);

// The type is private to no other table: the object reaches Python through the supervisor module's
// globals, and this pointer is what leads attribute lookup to the two properties.
void shared_bindings_supervisor_init(void) {
    shared_module_supervisor_status_bar_obj.base_type = &supervisor_status_bar_type;
}
