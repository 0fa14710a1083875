// The runtime's state and namespaces: start of an interpreter, name lookup
// in locals, globals and builtins, the pending-exception hand-off from
// interrupt context, the jump callbacks that restore state, and the glue of
// the import statement.
#include "py/runtime.h"

#include <cstring>

#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"

// ---- Start and end of an interpreter ------------------------------------------------

void kel_init(void) {
    // Runs before anything else here, because it points last_pool back at the built-in pool and
    // the objects made below are named by qstr ids.
    qstr_init();
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_NULL;
    KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
    kel_obj_exception_initialize0(&KEL_STATE_VM(kel_kbd_exception), &kel_type_KeyboardInterrupt);
    kel_obj_exception_initialize0(&KEL_STATE_VM(kel_reload_exception), &kel_type_ReloadException);
    kel_obj_exception_initialize0(&KEL_STATE_VM(kel_emergency_exception_obj), &kel_type_MemoryError);
    // The emergency exception comes with a traceback of its own, set up with no entries and no
    // storage, so nothing has to be allocated for it here.
    kel_obj_traceback_t *tb = &KEL_STATE_VM(kel_emergency_traceback_obj);
    tb->base.type = &kel_type_traceback;
    tb->alloc = tb->len = 0;
    tb->data = nullptr;
    KEL_STATE_VM(kel_optimise_value) = 0;

    KEL_STATE_VM(kel_loaded_modules_dict) = KEL_OBJ_TO_PTR(kel_obj_new_dict(3));
    kel_obj_dict_t *main = KEL_OBJ_TO_PTR(kel_obj_new_dict(1));
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(main), KEL_OBJ_NEW_QSTR(KEL_QSTR___name__),
                       KEL_OBJ_NEW_QSTR(KEL_QSTR___main__));
    KEL_STATE_VM(dict_main) = main;
    // The same dict serves as locals and globals, which kel_load_name recognises by comparing the
    // two pointers, so module-level names are searched for once.
    kel_locals_set(main);
    kel_globals_set(main);
    // NULL means that no builtin has been replaced. It has to be reset on every start, since a
    // dict left from an earlier run died with that run's heap.
    KEL_STATE_VM(kel_module_builtins_override_dict) = nullptr;

    kel_obj_t path = kel_obj_new_list(0, nullptr);
    kel_obj_list_append(path, KEL_OBJ_NEW_QSTR(KEL_QSTR_));
    KEL_STATE_VM(sys_mutable)[0] = path;
    KEL_STATE_VM(kel_sys_argv_obj) = kel_obj_new_list(0, nullptr);
}

void kel_deinit(void) {}

// ---- Jump callbacks -------------------------------------------------------------------

void kel_globals_locals_set_from_nlr_jump_callback(void *ctx) {
    kel_nlr_jump_callback_node_globals_locals_t *node =
        (kel_nlr_jump_callback_node_globals_locals_t *)ctx;
    kel_globals_set(node->globals);
    kel_locals_set(node->locals);
}

void kel_call_function_1_from_nlr_jump_callback(void *ctx) {
    kel_nlr_jump_callback_node_call_function_1_t *node =
        (kel_nlr_jump_callback_node_call_function_1_t *)ctx;
    node->func(node->arg);
}

// ---- Pending exceptions -----------------------------------------------------------------

void kel_sched_exception(kel_obj_t exc) {
    // There is one pending slot: a second exception scheduled before the first is taken replaces
    // it. The store precedes the wake-up so that a woken thread finds the exception already there.
    KEL_STATE_THREAD(kel_pending_exception) = exc;
    kel_hal_interrupt_sem_give();
}

void kel_sched_keyboard_interrupt(void) {
    kel_obj_exception_t *kbd = &KEL_STATE_VM(kel_kbd_exception);
    // The one preallocated object is raised again and again, so the traceback of its previous
    // raise is replaced by the shared constant empty one. Nothing is allocated, as interrupt
    // context requires.
    kbd->traceback = (kel_obj_traceback_t *)&kel_const_empty_traceback_obj;
    kel_sched_exception(KEL_OBJ_FROM_PTR(kbd));
}

void kel_handle_pending_internal(int behavior) {
    // A first look without the lock. The word is read again below with interrupts off, and that
    // second value is the one acted on.
    if (behavior == KEL_HANDLE_PENDING_CALLBACKS_ONLY ||
        KEL_STATE_THREAD(kel_pending_exception) == KEL_OBJ_NULL) {
        return;
    }
    // The interrupt path stores the word with one write; taking and clearing
    // it must not interleave with a new store.
    common_hal_mcu_disable_interrupts();
    kel_obj_t obj = KEL_STATE_THREAD(kel_pending_exception);
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_NULL;
    common_hal_mcu_enable_interrupts();
    // Interrupts are already enabled again at this point, which matters because nlr_jump does not
    // come back. With behaviour 2 the word has been cleared and the exception is simply dropped.
    if (obj != KEL_OBJ_NULL && behavior == KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_jump(KEL_OBJ_TO_PTR(obj));
    }
}

// ---- Names ------------------------------------------------------------------------------

static kel_obj_t dict_lookup(kel_obj_dict_t *dict, qstr qst) {
    kel_map_elem_t *elem = kel_map_lookup(&dict->map, KEL_OBJ_NEW_QSTR(qst), KEL_MAP_LOOKUP);
    return elem == nullptr ? KEL_OBJ_NULL : elem->value;
}

kel_obj_t kel_load_name(qstr qst) {
    kel_obj_dict_t *locals = kel_locals_get();
    if (locals != kel_globals_get()) {
        kel_obj_t value = dict_lookup(locals, qst);
        if (value != KEL_OBJ_NULL) {
            return value;
        }
    }
    return kel_load_global(qst);
}

// The builtins table is fixed (a store into builtins goes to the override
// dict), so what it holds under a name never changes: a small direct-mapped
// cache of its hits spares the search of a large table on every use of a
// built-in name.
#define BUILTIN_CACHE_SIZE (32)
struct builtin_cache_entry_t {
    qstr name; // 0: empty (no built-in is named by the null qstr)
    kel_obj_t value;
};
// Static storage starts zeroed, so every slot begins empty. kel_init does not clear it: only hits
// from the constant table are kept, and those stay true from one run to the next.
static builtin_cache_entry_t builtin_cache[BUILTIN_CACHE_SIZE];

kel_obj_t kel_load_builtin(qstr qst) {
    kel_obj_t value;
    // The override dict is asked before the cache, so a replaced builtin wins even when its
    // original value is already cached.
    kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
    if (override != nullptr) {
        value = dict_lookup(override, qst);
        if (value != KEL_OBJ_NULL) {
            return value;
        }
    }
    // The low five bits pick the slot: ids 217 and 249 both land in slot 25, and the later hit
    // evicts the earlier. Comparing the whole id tells them apart, and the test against 0 keeps
    // the null qstr from matching an empty slot.
    builtin_cache_entry_t *c = &builtin_cache[qst & (BUILTIN_CACHE_SIZE - 1)];
    if (c->name == qst && qst != 0) {
        return c->value;
    }
    value = dict_lookup(const_cast<kel_obj_dict_t *>(&kel_module_builtins_globals), qst);
    if (value == KEL_OBJ_NULL) {
        // Raising leaves the function before the store below, so misses are never cached and a
        // cached value is never NULL.
        kel_raise_msg_varg(&kel_type_NameError, KEL_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    c->name = qst;
    c->value = value;
    return value;
}

kel_obj_t kel_load_global(qstr qst) {
    kel_obj_t value = dict_lookup(kel_globals_get(), qst);
    if (value != KEL_OBJ_NULL) {
        return value;
    }
    return kel_load_builtin(qst);
}

// Searches in the order of kel_load_builtin but without the cache. Globals are not consulted, so a
// module variable of this name does not affect class statements.
kel_obj_t kel_load_build_class(void) {
    kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
    if (override != nullptr) {
        kel_obj_t value = dict_lookup(override, KEL_QSTR___build_class__);
        if (value != KEL_OBJ_NULL) {
            return value;
        }
    }
    kel_obj_t value =
        dict_lookup(const_cast<kel_obj_dict_t *>(&kel_module_builtins_globals), KEL_QSTR___build_class__);
    if (value == KEL_OBJ_NULL) {
        kel_raise_msg_varg(&kel_type_NameError, KEL_ERROR_TEXT("name '%q' isn't defined"),
                           (qstr)KEL_QSTR___build_class__);
    }
    return value;
}

// Writes to the current locals, which at module level are the globals too.
void kel_store_name(qstr qst, kel_obj_t obj) {
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(kel_locals_get()), KEL_OBJ_NEW_QSTR(qst), obj);
}

void kel_store_global(qstr qst, kel_obj_t obj) {
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(kel_globals_get()), KEL_OBJ_NEW_QSTR(qst), obj);
}

// Looks in the current locals only: a name that kel_load_name would find in globals or builtins is
// not deleted from there.
void kel_delete_name(qstr qst) {
    kel_obj_dict_delete(KEL_OBJ_FROM_PTR(kel_locals_get()), KEL_OBJ_NEW_QSTR(qst));
}

void kel_delete_global(qstr qst) {
    kel_obj_dict_delete(KEL_OBJ_FROM_PTR(kel_globals_get()), KEL_OBJ_NEW_QSTR(qst));
}

// ---- Imports ----------------------------------------------------------------------------

kel_obj_t kel_import_name(qstr name, kel_obj_t fromlist, kel_obj_t level) {
    // The five words follow the importer's argument order; the locals position is filled with
    // None.
    kel_obj_t args[5] = {KEL_OBJ_NEW_QSTR(name), KEL_OBJ_FROM_PTR(kel_globals_get()), kel_const_none,
                         fromlist, level};
    kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
    if (override != nullptr) {
        kel_obj_t import = dict_lookup(override, KEL_QSTR___import__);
        if (import != KEL_OBJ_NULL) {
            return kel_call_function_n_kw(import, 5, 0, args);
        }
    }
    return kel_builtin___import___default(5, args);
}

kel_obj_t kel_import_from(kel_obj_t module, qstr name) {
    kel_obj_t dest[2];
    kel_load_method_maybe(module, name, dest);
    // An import needs a single value to store, so a method pair is folded into a bound method.
    if (dest[1] != KEL_OBJ_NULL) {
        return kel_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != KEL_OBJ_NULL) {
        return dest[0];
    }
    // Not an attribute (yet): a package may hold it as a submodule.
    kel_load_method_maybe(module, KEL_QSTR___path__, dest);
    // Without a __path__ the module is not a package, so there is no submodule to try.
    if (dest[0] == KEL_OBJ_NULL) {
        kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("can't import name %q"), name);
    }
    kel_load_method_maybe(module, KEL_QSTR___name__, dest);
    size_t pkg_len;
    const char *pkg = kel_obj_str_get_data(dest[0], &pkg_len);
    size_t name_len = qstr_len(name);
    // Room for both names and the dot, with no terminator since the length is passed on. For
    // package "pkg" and name "mod" that is 3 + 1 + 3 = 7 bytes, with the dot at index 3 and "mod"
    // from index 4.
    size_t len = pkg_len + 1 + name_len;
    char *buf = (char *)kel_pystack_alloc(len);
    memcpy(buf, pkg, pkg_len);
    buf[pkg_len] = '.';
    memcpy(buf + pkg_len + 1, qstr_str(name), name_len);
    qstr dotted = qstr_from_strn(buf, len);
    kel_pystack_free(buf);
    // In Python's import protocol a true fromlist asks for the submodule itself instead of the
    // top-level package, and level 0 makes the dotted name absolute.
    return kel_import_name(dotted, kel_const_true, kel_obj_new_small_int(0));
}

void kel_import_all(kel_obj_t module) {
    kel_obj_module_t *mod = KEL_OBJ_TO_PTR(module);
    kel_map_t *map = &mod->globals->map;
    // Runs over all allocated slots, not the count of entries, because empty slots can lie between
    // filled ones.
    for (size_t i = 0; i < map->alloc; i++) {
        if (!kel_map_slot_is_filled(map, i)) {
            continue;
        }
        kel_obj_t key = map->table[i].key;
        if (!kel_obj_is_str(key)) {
            continue;
        }
        size_t len;
        const char *text = kel_obj_str_get_data(key, &len);
        // Names such as "_x" stay private to the module. The length test comes first so that an
        // empty key's text is not examined.
        if (len > 0 && text[0] == '_') {
            continue;
        }
        kel_store_name(kel_obj_str_get_qstr(key), map->table[i].value);
    }
}
