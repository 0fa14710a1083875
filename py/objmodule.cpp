// Module objects: their type (printing, attributes, the builtins override
// and sys.path) and modules made from files. The maps of built-in modules
// are in objmodule_table.cpp.
#include <cstring>

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/malloc.h"
#include "py/runtime.h"

// ---- The module type --------------------------------------------------------------------

static void module_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_module_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_t name = kel_obj_dict_get(KEL_OBJ_FROM_PTR(self->globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___name__));
    kel_obj_t file = kel_obj_dict_get(KEL_OBJ_FROM_PTR(self->globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___file__));
    const char *name_text = name != KEL_OBJ_NULL ? kel_obj_str_get_str(name) : "?";
    // Both names are ordinary globals that may be absent, and __file__ is shown only when it holds
    // a string.
    if (file != KEL_OBJ_NULL && kel_obj_is_str(file)) {
        kel_printf(print, "<module '%s' from '%s'>", name_text, kel_obj_str_get_str(file));
    } else {
        kel_printf(print, "<module '%s'>", name_text);
    }
}

// sys serves the attributes of the running interpreter outside its fixed
// table (path, modules, argv).
static void module_delegate_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (self_in == KEL_OBJ_FROM_PTR(&kel_module_sys)) {
        kel_module_sys_attr(attr, dest);
    }
}

// The module's own globals win, then __dict__, then a module-level __getattr__, and last the
// delegate for sys. Values go into dest[0] alone, so a function found here is called without the
// module as its first argument. If nothing answers, dest[0] stays NULL.
static void module_load_attr(kel_obj_t self_in, kel_obj_module_t *self, qstr attr, kel_obj_t *dest) {
    kel_map_elem_t *elem = kel_map_lookup(&self->globals->map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == KEL_QSTR___dict__) {
        dest[0] = KEL_OBJ_FROM_PTR(self->globals);
        return;
    }
    // When __getattr__ itself is asked for, the first lookup has already shown that it is absent.
    if (attr != KEL_QSTR___getattr__) {
        elem = kel_map_lookup(&self->globals->map, KEL_OBJ_NEW_QSTR(KEL_QSTR___getattr__), KEL_MAP_LOOKUP);
        if (elem != nullptr) {
            // The result is not stored in the globals, so the function runs again at each access
            // to the missing name.
            dest[0] = kel_call_function_1(elem->value, KEL_OBJ_NEW_QSTR(attr));
            return;
        }
    }
    module_delegate_attr(self_in, attr, dest);
}

// Assigning to an attribute of builtins goes to the override dict, which
// name lookup consults before the built-in table.
static void builtins_store_attr(qstr attr, kel_obj_t *dest) {
    kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
    kel_obj_t key = KEL_OBJ_NEW_QSTR(attr);
    if (dest[1] == KEL_OBJ_NULL) {
        // Only an override can be deleted. For any other name dest[0] stays set, which marks the
        // request as not handled, and the built-in entry remains.
        if (override != nullptr && kel_obj_dict_get(KEL_OBJ_FROM_PTR(override), key) != KEL_OBJ_NULL) {
            kel_obj_dict_delete(KEL_OBJ_FROM_PTR(override), key);
            dest[0] = KEL_OBJ_NULL;
        }
        return;
    }
    // The dict is made at the first store, so until then the pointer is null and both readers and
    // deletes must allow for that.
    if (override == nullptr) {
        override = KEL_OBJ_TO_PTR(kel_obj_new_dict(1));
        KEL_STATE_VM(kel_module_builtins_override_dict) = override;
    }
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(override), key, dest[1]);
    dest[0] = KEL_OBJ_NULL;
}

// On entry, dest[0] NULL asks for a load. Otherwise dest[1] holds the value to store, or NULL to
// delete the name. A store or delete that succeeds sets dest[0] to NULL; leaving it set means
// failure.
static void module_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_module_t *self = KEL_OBJ_TO_PTR(self_in);
    if (dest[0] == KEL_OBJ_NULL) {
        module_load_attr(self_in, self, attr, dest);
        return;
    }
    // Only a module with a growable globals map takes stores directly. Fixed tables are read-only,
    // so builtins and sys get their own paths below, and for other built-in modules the request
    // stays unhandled.
    if (!self->globals->map.is_fixed) {
        kel_obj_t globals = KEL_OBJ_FROM_PTR(self->globals);
        kel_obj_t key = KEL_OBJ_NEW_QSTR(attr);
        if (dest[1] != KEL_OBJ_NULL) {
            kel_obj_dict_store(globals, key, dest[1]);
            dest[0] = KEL_OBJ_NULL;
        } else if (kel_obj_dict_get(globals, key) != KEL_OBJ_NULL) {
            kel_obj_dict_delete(globals, key);
            dest[0] = KEL_OBJ_NULL;
        }
        return;
    }
    if (self_in == KEL_OBJ_FROM_PTR(&kel_module_builtins)) {
        builtins_store_attr(attr, dest);
        return;
    }
    module_delegate_attr(self_in, attr, dest);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_module, KEL_QSTR_module, KEL_TYPE_FLAG_NONE,
                          print, module_print, attr, module_attr);

// keys ends with a 0 entry and runs parallel to values: if attr equals keys[1], values[1] is read
// or replaced. values therefore needs a slot for each key before the 0. A delete matches its key
// but changes nothing, so dest[0] stays set and the delete fails.
void kel_module_generic_attr(qstr attr, kel_obj_t *dest, const uint16_t *keys, kel_obj_t *values) {
    for (size_t i = 0; keys[i] != 0; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == KEL_OBJ_NULL) {
            dest[0] = values[i];
        } else if (dest[1] != KEL_OBJ_NULL) {
            values[i] = dest[1];
            dest[0] = KEL_OBJ_NULL;
        }
        return;
    }
}

// ---- Modules made from files ----------------------------------------------------------------

kel_obj_t kel_obj_new_module(qstr module_name) {
    kel_obj_t modules = KEL_OBJ_FROM_PTR(KEL_STATE_VM(kel_loaded_modules_dict));
    kel_obj_t key = KEL_OBJ_NEW_QSTR(module_name);
    kel_obj_t found = kel_obj_dict_get(modules, key);
    // A name already loaded gives back the same module object with its globals intact, so callers
    // must not assume that the result is new.
    if (found != KEL_OBJ_NULL) {
        return found;
    }
    kel_obj_module_t *o = (kel_obj_module_t *)kel_obj_malloc_helper(sizeof(kel_obj_module_t), &kel_type_module);
    o->globals = KEL_OBJ_TO_PTR(kel_obj_new_dict(1));
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(o->globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___name__), key);
    // The module is registered while it holds only __name__, so a request for the same name made
    // while the caller is still filling it gets this record, not a second one.
    kel_obj_dict_store(modules, key, KEL_OBJ_FROM_PTR(o));
    return KEL_OBJ_FROM_PTR(o);
}
