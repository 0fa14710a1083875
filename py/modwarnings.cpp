// The warnings module: warn and simplefilter (see modwarnings.h).
#include "py/modwarnings.h"

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objtype.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Issues warnings and keeps the action that decides their effect. Python calls arrive through
// warnings_warn and warnings_simplefilter, which check their arguments and then use the same
// common_hal functions as native code. The action is the only state, held in KEL_STATE_THREAD:
// simplefilter writes it and each warning reads it afresh, so a change applies from the next
// warning on. The category is not checked here, so native callers must pass a Warning class
// themselves.
void common_hal_warnings_warn(const char *message, const kel_obj_type_t *category) {
    switch ((warnings_action_t)KEL_STATE_THREAD(warnings_action)) {
        case WARNINGS_IGNORE:
            return;
        case WARNINGS_ERROR: {
            // The category may be a Python class: make the instance by calling it.
            kel_obj_t exc = kel_call_function_1(KEL_OBJ_FROM_PTR(category), kel_obj_new_str_from_cstr(message));
            // Jumps to the nearest handler and does not come back, which is why this case needs no
            // break before the printing one.
            nlr_jump(KEL_OBJ_TO_PTR(kel_make_raise_obj(exc)));
        }
        // Takes in WARNINGS_DEFAULT, which is 0, so a zeroed state prints warnings.
        default:
            kel_printf(&kel_plat_print, "%q: %s\n", (qstr)category->name, message);
            return;
    }
}

void common_hal_warnings_simplefilter(warnings_action_t action) {
    // Stored in one byte, which is enough for the enum's values 0 to 5; the cast in the getter
    // turns it back.
    KEL_STATE_THREAD(warnings_action) = (uint8_t)action;
}

warnings_action_t common_hal_warnings_get_action(void) {
    return (warnings_action_t)KEL_STATE_THREAD(warnings_action);
}

// warn(message, category=Warning)
static kel_obj_t warnings_warn(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_message, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_category, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_PTR(&kel_type_Warning)}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed)];
    // Fills in Warning when category is omitted, so the check below covers the default as well.
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed), allowed, args);
    kel_obj_t message = kel_arg_validate_type_string(args[ARG_message].u_obj, KEL_QSTR_message);
    kel_obj_t category = args[ARG_category].u_obj;
    // The order matters: the subclass test needs a class, so a value such as 3 must be stopped by
    // the first test. Passing both is also what makes the cast to a type pointer below valid.
    if (!kel_obj_is_type(category, &kel_type_type) ||
        !kel_obj_is_subclass_fast(category, KEL_OBJ_FROM_PTR(&kel_type_Warning))) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be a subclass of %q"), (qstr)KEL_QSTR_category,
                                 (qstr)KEL_QSTR_Warning);
    }
    common_hal_warnings_warn(kel_obj_str_get_str(message), (const kel_obj_type_t *)KEL_OBJ_TO_PTR(category));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn);

// simplefilter(action): "error", "ignore" or "always".
static kel_obj_t warnings_simplefilter(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_action, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_rom_obj = KEL_ROM_NONE}},
    };
    // The size and the count passed to the parser must match the single entry in allowed.
    kel_arg_val_t args[1];
    kel_arg_parse_all(n_args, pos_args, kw_args, 1, allowed, args);
    // Interning the text lets the comparisons below test qstr numbers instead of characters.
    qstr action = kel_obj_str_get_qstr(kel_arg_validate_type_string(args[0].u_obj, KEL_QSTR_action));
    if (action == KEL_QSTR_error) {
        common_hal_warnings_simplefilter(WARNINGS_ERROR);
    } else if (action == KEL_QSTR_ignore) {
        common_hal_warnings_simplefilter(WARNINGS_IGNORE);
    } else if (action == KEL_QSTR_always) {
        common_hal_warnings_simplefilter(WARNINGS_ALWAYS);
    } else {
        // Other names end here with the stored action unchanged, including "default", "module" and
        // "once", although the enum has values for them.
        kel_arg_error_invalid(KEL_QSTR_action);
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(warnings_simplefilter_obj, 1, warnings_simplefilter);

static const kel_map_elem_t kel_module_warnings_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_warnings)},
    {KEL_ROM_QSTR(KEL_QSTR_warn), KEL_ROM_PTR(&warnings_warn_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_simplefilter), KEL_ROM_PTR(&warnings_simplefilter_obj)},
};
static KEL_DEFINE_CONST_DICT(kel_module_warnings_globals, kel_module_warnings_globals_table);
KEL_DEFINE_MODULE(kel_module_warnings, kel_module_warnings_globals);
