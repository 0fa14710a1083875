// help(): a welcome with the version, the list of built-in modules, or the
// members of an object.
#include <cstdlib>
#include <cstring>

#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/version.h"

#define MODULE_COLUMNS 4
#define MODULE_COLUMN_WIDTH 18
// Both module tables together stay well below this.
#define MAX_MODULES 96

static void print_str(const char *text) { kel_print_str(&kel_plat_print, text); }

static void help_welcome(void) {
    kel_cprintf(&kel_plat_print,
                KEL_ERROR_TEXT("Welcome to Tarvik %s!\n\nVisit the documentation for the project "
                               "guides.\n\nTo list built-in modules type `help(\"modules\")`.\n"),
                TARVIK_VERSION_TEXT);
}

// Appends from index n and returns the new count, so calls for several maps can be chained into
// one array. Scans all alloc slots because a table may have empty ones between filled ones, and
// stops at MAX_MODULES, the size of the caller's array.
static size_t collect_modules(const kel_map_t *map, qstr *names, size_t n) {
    for (size_t i = 0; i < map->alloc && n < MAX_MODULES; i++) {
        if (kel_map_slot_is_filled(map, i)) {
            names[n++] = kel_obj_qstr_value(map->table[i].key);
        }
    }
    return n;
}

// qsort passes pointers to the elements, hence the extra dereference; the order is that of the
// text, not of the qstr values.
static int compare_names(const void *a, const void *b) {
    return strcmp(qstr_str(*(const qstr *)a), qstr_str(*(const qstr *)b));
}

// The names in order, column by column, 4 columns of 18 characters.
static void help_modules(void) {
    qstr names[MAX_MODULES];
    size_t n = collect_modules(&kel_builtin_module_map, names, 0);
    n = collect_modules(&kel_builtin_extensible_module_map, names, n);
    qsort(names, n, sizeof names[0], compare_names);
    // Rounded up so that a partly filled last column still gets its rows: 10 names give (10 + 3) /
    // 4 = 3 rows.
    size_t rows = (n + MODULE_COLUMNS - 1) / MODULE_COLUMNS;
    for (size_t r = 0; r < rows; r++) {
        for (size_t c = 0; c < MODULE_COLUMNS; c++) {
            // The sorted names run down each column. With 10 names in 3 rows, row 0 shows names 0,
            // 3, 6 and 9; row 1 shows 1, 4 and 7, then reaches 10 and ends, since later columns
            // only give higher indices.
            size_t i = c * rows + r;
            if (i >= n) {
                break;
            }
            size_t len = qstr_len(names[i]);
            print_str(qstr_str(names[i]));
            // Pads to the next column boundary, always by at least one space: 5 characters get 13
            // spaces, 18 get another 18, and 20 get 16, so a long name takes up two columns.
            size_t pad = MODULE_COLUMN_WIDTH - len % MODULE_COLUMN_WIDTH;
            for (size_t k = 0; k < pad; k++) {
                print_str(" ");
            }
        }
        print_str("\n");
    }
    kel_cprintf(&kel_plat_print,
                KEL_ERROR_TEXT("Plus any modules on the filesystem\n"));
}

static void print_members(const kel_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (kel_map_slot_is_filled(map, i)) {
            print_str("  ");
            kel_obj_print_helper(&kel_plat_print, map->table[i].key, PRINT_STR);
            print_str(" -- ");
            kel_obj_print_helper(&kel_plat_print, map->table[i].value, PRINT_STR);
            print_str("\n");
        }
    }
}

static void help_object(kel_obj_t obj) {
    kel_cprintf(&kel_plat_print, KEL_ERROR_TEXT("object "));
    kel_obj_print_helper(&kel_plat_print, obj, PRINT_STR);
    kel_cprintf(&kel_plat_print, KEL_ERROR_TEXT(" is of type %q\n"), (qstr)kel_obj_get_type(obj)->name);
    const kel_map_t *members = nullptr;
    // A module lists its globals, a type its own locals_dict, and any other object that of its
    // type; base types and an instance's own attributes are not searched.
    if (kel_obj_is_type(obj, &kel_type_module)) {
        members = &((kel_obj_module_t *)KEL_OBJ_TO_PTR(obj))->globals->map;
    } else {
        const kel_obj_type_t *type = kel_obj_is_type(obj, &kel_type_type)
                                         ? (const kel_obj_type_t *)KEL_OBJ_TO_PTR(obj)
                                         : kel_obj_get_type(obj);
        // The slot is optional; without it members stays null and only the heading line is
        // printed.
        if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            members = &KEL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        }
    }
    if (members != nullptr) {
        print_members(members);
    }
}

static kel_obj_t builtin_help(size_t n_args, const kel_obj_t *args) {
    // Only the exact string "modules" selects the list; any other string is described as an
    // object, like every other argument.
    if (n_args == 0) {
        help_welcome();
    } else if (kel_obj_is_str(args[0]) && strcmp(kel_obj_str_get_str(args[0]), "modules") == 0) {
        help_modules();
    } else {
        help_object(args[0]);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_help_obj, 0, 1, builtin_help);
