// supervisor.runtime: the board's state as properties. This board has no
// USB connection state (usb_connected is always False), no Bluetooth
// workflow and no safe-mode reasons for Python.
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_led.h"

// The primary display (the display area supplies these); none without it.
__attribute__((weak)) kel_obj_t common_hal_supervisor_runtime_get_display(void) {
    return kel_const_none;
}
// None is accepted and does nothing, so writing back the None that the default getter returns
// succeeds; another value raises. Being weak, this gives way at link time to a display area's own
// definition.
__attribute__((weak)) void common_hal_supervisor_runtime_set_display(kel_obj_t display) {
    if (display != kel_const_none) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("This board has no display"));
    }
}

// Builds the getter and its function object by token pasting: GETTER(autoreload, ...) yields
// runtime_get_autoreload and runtime_get_autoreload_obj. The property macros below refer to those
// names, so GETTER has to come before them. The body is one macro argument, so a comma in it must
// sit inside parentheses or it would split the argument.
#define GETTER(name, body)                                                                         \
    static kel_obj_t runtime_get_##name(kel_obj_t self) {                                          \
        (void)self;                                                                                \
        body                                                                                       \
    }                                                                                              \
    static KEL_DEFINE_CONST_FUN_OBJ_1(runtime_get_##name##_obj, runtime_get_##name)

// The three slots are getter, setter and deleter. None in the last two makes assignment and
// deletion fail from Python.
#define READ_ONLY(name)                                                                            \
    static const kel_obj_property_t runtime_##name##_obj = {                                       \
        {&kel_type_property}, {KEL_ROM_PTR(&runtime_get_##name##_obj), KEL_ROM_NONE, KEL_ROM_NONE}}

// Needs both GETTER and SETTER expanded earlier for the same name; only deletion is refused.
#define READ_WRITE(name)                                                                           \
    static const kel_obj_property_t runtime_##name##_obj = {                                       \
        {&kel_type_property},                                                                      \
        {KEL_ROM_PTR(&runtime_get_##name##_obj), KEL_ROM_PTR(&runtime_set_##name##_obj),           \
         KEL_ROM_NONE}}

// Appends the return of None after the body, so a setter body just does its work or raises.
#define SETTER(name, body)                                                                         \
    static kel_obj_t runtime_set_##name(kel_obj_t self, kel_obj_t value) {                         \
        (void)self;                                                                                \
        body return kel_const_none;                                                                \
    }                                                                                              \
    static KEL_DEFINE_CONST_FUN_OBJ_2(runtime_set_##name##_obj, runtime_set_##name)

GETTER(usb_connected, { return kel_const_false; });
READ_ONLY(usb_connected);

GETTER(serial_connected, { return KEL_OBJ_NEW_BOOL(serial_connected()); });
READ_ONLY(serial_connected);

GETTER(serial_bytes_available, { return KEL_OBJ_NEW_SMALL_INT(serial_bytes_available()); });
READ_ONLY(serial_bytes_available);

GETTER(run_reason, { return supervisor_run_reason_obj(supervisor_get_run_reason()); });
READ_ONLY(run_reason);

// The property still exists in the table, so reading it raises NotImplementedError rather than
// AttributeError. The raise does not come back, which is why the body has no return.
GETTER(safe_mode_reason, {
    kel_raise_NotImplementedError(KEL_ERROR_TEXT("Safe mode reasons are not available on this board"));
});
READ_ONLY(safe_mode_reason);

GETTER(autoreload, { return KEL_OBJ_NEW_BOOL(autoreload_is_enabled()); });
// Takes the truth value of whatever is assigned, so 0, None and an empty list all turn autoreload
// off.
SETTER(autoreload, {
    if (kel_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
});
READ_WRITE(autoreload);

GETTER(ble_workflow, { return kel_const_false; });
// Every assignment raises, even of the False that the getter reports.
SETTER(ble_workflow, {
    (void)value;
    kel_raise_NotImplementedError(KEL_ERROR_TEXT("This board has no BLE workflow"));
});
READ_WRITE(ble_workflow);

GETTER(rgb_status_brightness, { return KEL_OBJ_NEW_SMALL_INT(get_status_brightness()); });
// The range check has to come before the cast to uint8_t: without it 256 would be narrowed to 0
// and turn into a valid-looking level. 0 and 255 themselves are accepted, and the error names
// brightness, not the property.
SETTER(rgb_status_brightness, {
    kel_int_t level = kel_arg_validate_int_range(kel_obj_get_int(value), 0, 255,
                                                 KEL_QSTR_brightness);
    set_status_brightness((uint8_t)level);
});
READ_WRITE(rgb_status_brightness);

GETTER(display, { return common_hal_supervisor_runtime_get_display(); });
SETTER(display, { common_hal_supervisor_runtime_set_display(value); });
READ_WRITE(display);

// Each entry pairs an attribute name with its property object; a property defined above stays
// invisible to Python until it is listed here.
static const kel_map_elem_t runtime_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_usb_connected), KEL_ROM_PTR(&runtime_usb_connected_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_serial_connected), KEL_ROM_PTR(&runtime_serial_connected_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_serial_bytes_available), KEL_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_run_reason), KEL_ROM_PTR(&runtime_run_reason_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_safe_mode_reason), KEL_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_autoreload), KEL_ROM_PTR(&runtime_autoreload_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ble_workflow), KEL_ROM_PTR(&runtime_ble_workflow_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rgb_status_brightness), KEL_ROM_PTR(&runtime_rgb_status_brightness_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_display), KEL_ROM_PTR(&runtime_display_obj)},
};
static KEL_DEFINE_CONST_DICT(runtime_locals, runtime_locals_table);

// The special-accessors flag makes attribute access on the object run the properties' getters and
// setters. Without it the lookup would not treat them as accessors.
KEL_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KEL_QSTR_Runtime, KEL_TYPE_FLAG_SPECIAL_ACCESSORS,
                          locals_dict, &runtime_locals);

// Holds nothing but its type pointer and so can be const: the values shown by the properties live
// behind the functions they call.
const supervisor_runtime_obj_t supervisor_runtime_obj = {{&supervisor_runtime_type}};
