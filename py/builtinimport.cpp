// The importer behind the import statement and __import__.
//
// A dotted name is imported one component at a time. The first component
// is a non-extensible built-in module, or a file or directory found along
// sys.path, or else an extensible built-in; each later one is a submodule
// of the package before it, found below its __path__. A module loaded from
// a file is registered in sys.modules before its code runs (so circular
// imports find it), and removed again when anything raises while it loads,
// so a failed import leaves no half-made module behind.
#include <cstring>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

// Module file paths are built in a fixed buffer.
#define IMPORT_PATH_MAX (96)

// ---- Paths ----------------------------------------------------------------------------------------

static void path_add(vstr_t *path, const char *text, size_t len) {
    if (path->len + len + 1 > path->alloc) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("import path too long"));
    }
    vstr_add_strn(path, text, len);
}

static const char *path_str(vstr_t *path) {
    path->buf[path->len] = 0;
    return path->buf;
}

// path ends in ".py": that file, else the compiled ".kel" of the same
// name; the buffer keeps the last form tried.
static int stat_file_py_or_kel(vstr_t *path) {
    if (kel_vfs_import_stat(path_str(path)) == KEL_IMPORT_STAT_FILE) {
        return KEL_IMPORT_STAT_FILE;
    }
    path->len -= 3;
    path_add(path, ".kel", 4);
    return kel_vfs_import_stat(path_str(path)) == KEL_IMPORT_STAT_FILE ? KEL_IMPORT_STAT_FILE
                                                                      : KEL_IMPORT_STAT_NO_EXIST;
}

// A package directory (with its __init__), else the module file beside it,
// else a namespace package (a directory without __init__); without a
// directory, the module file. The buffer ends as the path to load.
static int stat_module(vstr_t *path) {
    size_t base = path->len;
    if (kel_vfs_import_stat(path_str(path)) == KEL_IMPORT_STAT_DIR) {
        path_add(path, "/__init__.py", 12);
        bool has_init = stat_file_py_or_kel(path) == KEL_IMPORT_STAT_FILE;
        path->len = base;
        if (has_init) {
            return KEL_IMPORT_STAT_DIR;
        }
        path_add(path, ".py", 3);
        if (stat_file_py_or_kel(path) == KEL_IMPORT_STAT_FILE) {
            return KEL_IMPORT_STAT_FILE;
        }
        path->len = base;
        return KEL_IMPORT_STAT_DIR;
    }
    path_add(path, ".py", 3);
    return stat_file_py_or_kel(path);
}

// ---- Loading ---------------------------------------------------------------------------------------

static bool ends_with(vstr_t *path, const char *suffix) {
    size_t n = strlen(suffix);
    return path->len >= n && memcmp(path->buf + path->len - n, suffix, n) == 0;
}

// Runs the file's code with the module's dict as its globals and locals.
static void do_load(kel_obj_t module_obj, vstr_t *path) {
    kel_obj_module_t *module = KEL_OBJ_TO_PTR(module_obj);
    qstr file = qstr_from_strn(path->buf, path->len);
    if (!ends_with(path, ".py")) {
        // A compiled module (.kel): loaded, verified and run by the loader.
        kel_raw_code_run_file(module, file);
        return;
    }
    kel_lexer_t *lex = kel_lexer_new_from_file(file);
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(module->globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___file__),
                       KEL_OBJ_NEW_QSTR(file));
    kel_parse_compile_execute(lex, KEL_PARSE_FILE_INPUT, module->globals, module->globals);
}

// The jump callback of a module being loaded: out of sys.modules again.
static void unregister_module_from_nlr_jump_callback(void *ctx) {
    kel_nlr_jump_callback_node_call_function_1_t *node =
        (kel_nlr_jump_callback_node_call_function_1_t *)ctx;
    kel_obj_t modules = KEL_OBJ_FROM_PTR(KEL_STATE_VM(kel_loaded_modules_dict));
    kel_obj_t key = KEL_OBJ_NEW_QSTR((qstr)(uintptr_t)node->arg);
    if (kel_obj_dict_get(modules, key) != KEL_OBJ_NULL) {
        kel_obj_dict_delete(modules, key);
    }
}

// Makes, registers and loads the module found at path (a directory when
// is_dir); stores it in parent (when given) under level_name.
static kel_obj_t load_found(qstr full_name, int stat, vstr_t *path, kel_obj_t parent, qstr level_name) {
    kel_obj_t module = kel_obj_new_module(full_name);
    kel_nlr_jump_callback_node_call_function_1_t node;
    node.func = nullptr;
    node.arg = (void *)(uintptr_t)full_name;
    nlr_push_jump_callback(&node.callback, unregister_module_from_nlr_jump_callback);
    if (stat == KEL_IMPORT_STAT_DIR) {
        kel_obj_module_t *m = KEL_OBJ_TO_PTR(module);
        kel_obj_dict_store(KEL_OBJ_FROM_PTR(m->globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___path__),
                           KEL_OBJ_NEW_QSTR(qstr_from_strn(path->buf, path->len)));
        path_add(path, "/__init__.py", 12);
        if (stat_file_py_or_kel(path) == KEL_IMPORT_STAT_FILE) {
            do_load(module, path);
        }
    } else {
        do_load(module, path);
    }
    gc_collect();
    if (parent != KEL_OBJ_NULL) {
        kel_store_attr(parent, level_name, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// ---- Finding one component -------------------------------------------------------------------------

KEL_NORETURN static void no_module(qstr full_name) {
    kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("no module named '%q'"), full_name);
}

// The first component: a built-in, else along sys.path, else an extensible built-in.
static kel_obj_t import_top(qstr name) {
    kel_obj_t module = kel_module_get_builtin(name, false);
    if (module != KEL_OBJ_NULL) {
        return module;
    }
    size_t n_path;
    kel_obj_t *entries;
    kel_obj_get_array(KEL_STATE_VM(sys_mutable)[0], &n_path, &entries);
    size_t name_len;
    const char *name_text = (const char *)qstr_data(name, &name_len);
    for (size_t i = 0; i < n_path; i++) {
        VSTR_FIXED(path, IMPORT_PATH_MAX);
        size_t entry_len;
        const char *entry = kel_obj_str_get_data(entries[i], &entry_len);
        if (entry_len > 0) {
            path_add(&path, entry, entry_len);
            if (entry[entry_len - 1] != '/') {
                path_add(&path, "/", 1);
            }
        }
        path_add(&path, name_text, name_len);
        int stat = stat_module(&path);
        if (stat != KEL_IMPORT_STAT_NO_EXIST) {
            return load_found(name, stat, &path, KEL_OBJ_NULL, name);
        }
    }
    module = kel_module_get_builtin(name, true);
    if (module == KEL_OBJ_NULL) {
        no_module(name);
    }
    return module;
}

// A later component below the package parent.
static kel_obj_t import_sub(kel_obj_t parent, qstr full_name, qstr level_name) {
    kel_obj_module_t *p = KEL_OBJ_TO_PTR(parent);
    kel_map_t *map = &p->globals->map;
    if (map->is_fixed) {
        kel_map_elem_t *elem = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(level_name), KEL_MAP_LOOKUP);
        if (elem != nullptr && kel_obj_is_type(elem->value, &kel_type_module)) {
            return elem->value;
        }
    }
    kel_map_elem_t *pkg_path = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(KEL_QSTR___path__), KEL_MAP_LOOKUP);
    if (pkg_path == nullptr) {
        no_module(full_name);
    }
    VSTR_FIXED(path, IMPORT_PATH_MAX);
    size_t len;
    const char *text = kel_obj_str_get_data(pkg_path->value, &len);
    path_add(&path, text, len);
    path_add(&path, "/", 1);
    text = (const char *)qstr_data(level_name, &len);
    path_add(&path, text, len);
    int stat = stat_module(&path);
    if (stat == KEL_IMPORT_STAT_NO_EXIST) {
        no_module(full_name);
    }
    return load_found(full_name, stat, &path, parent, level_name);
}

// ---- Relative names ------------------------------------------------------------------------------

// The absolute name of a relative import `level` dots up from the module
// whose globals are given.
static qstr resolve_relative(qstr name, kel_obj_t globals, kel_int_t level) {
    if (globals == kel_const_none || globals == KEL_OBJ_NULL) {
        globals = KEL_OBJ_FROM_PTR(kel_globals_get());
    }
    if (!kel_obj_is_dict_or_ordereddict(globals)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("globals must be a dict"));
    }
    kel_obj_t this_name = kel_obj_dict_get(globals, KEL_OBJ_NEW_QSTR(KEL_QSTR___name__));
    if (this_name == KEL_OBJ_NULL || !kel_obj_is_str(this_name)) {
        kel_raise_msg(&kel_type_ImportError, KEL_ERROR_TEXT("relative import without a known parent package"));
    }
    bool is_package = kel_obj_dict_get(globals, KEL_OBJ_NEW_QSTR(KEL_QSTR___path__)) != KEL_OBJ_NULL;
    size_t len;
    const char *text = kel_obj_str_get_data(this_name, &len);
    if (is_package) {
        level--;
    }
    for (; level > 0; level--) {
        while (len > 0 && text[len - 1] != '.') {
            len--;
        }
        if (len == 0) {
            kel_raise_msg(&kel_type_ImportError, KEL_ERROR_TEXT("attempted relative import beyond top-level package"));
        }
        len--; // the dot
    }
    size_t name_len = qstr_len(name);
    size_t total = len + (name_len > 0 ? 1 + name_len : 0);
    char *buf = (char *)kel_pystack_alloc(total);
    memcpy(buf, text, len);
    if (name_len > 0) {
        buf[len] = '.';
        memcpy(buf + len + 1, qstr_str(name), name_len);
    }
    qstr full = qstr_from_strn(buf, total);
    kel_pystack_free(buf);
    return full;
}

// ---- __import__ -------------------------------------------------------------------------------------

kel_obj_t kel_builtin___import___default(size_t n_args, const kel_obj_t *args) {
    kel_obj_t fromlist = n_args > 3 ? args[3] : kel_const_none;
    kel_int_t level = n_args > 4 ? kel_obj_get_int(args[4]) : 0;
    if (level < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("level must be >= 0"));
    }
    qstr name = kel_obj_str_get_qstr(args[0]);
    if (level > 0) {
        name = resolve_relative(name, n_args > 1 ? args[1] : kel_const_none, level);
    }
    size_t len;
    const char *text = (const char *)qstr_data(name, &len);
    if (len == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("empty module name"));
    }
    size_t n_path;
    kel_obj_t *unused;
    kel_obj_get_array(KEL_STATE_VM(sys_mutable)[0], &n_path, &unused);
    kel_obj_t modules = KEL_OBJ_FROM_PTR(KEL_STATE_VM(kel_loaded_modules_dict));

    kel_obj_t top = KEL_OBJ_NULL, module = KEL_OBJ_NULL;
    size_t start = 0;
    while (start <= len) {
        size_t end = start;
        while (end < len && text[end] != '.') {
            end++;
        }
        qstr full_name = qstr_from_strn(text, end);
        qstr level_name = qstr_from_strn(text + start, end - start);
        kel_obj_t found = KEL_OBJ_NULL;
        if (n_path > 0) {
            found = kel_obj_dict_get(modules, KEL_OBJ_NEW_QSTR(full_name));
        }
        if (found == KEL_OBJ_NULL) {
            found = module == KEL_OBJ_NULL ? import_top(level_name)
                                           : import_sub(module, full_name, level_name);
        }
        module = found;
        if (top == KEL_OBJ_NULL) {
            top = module;
        }
        start = end + 1;
    }
    return fromlist == kel_const_none ? top : module;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin___import___obj, 1, 5, kel_builtin___import___default);
