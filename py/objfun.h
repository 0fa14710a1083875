// Callable objects made from compiled code: bytecode functions (with their
// generator and coroutine wrapper types) and closures over cells.
//
// A bytecode function holds its module context (constants and globals), the
// child table of nested raw codes and the code block; its extra words are
// the positional defaults in order, then the keyword-defaults dict when
// keyword-only defaults exist. A closure pairs such a function with the cells
// it captured; calling it passes the cells as the first positional arguments.
#pragma once

#include "py/obj.h"

struct kel_module_context_t;
struct kel_raw_code_t;

struct kel_obj_fun_bc_t {
    kel_obj_base_t base;
    const kel_module_context_t *context;
    kel_raw_code_t *const *child_table;
    const byte *bytecode;
    kel_obj_t extra_args[];
};

struct kel_obj_closure_t {
    kel_obj_base_t base;
    kel_obj_t fun;
    size_t n_closed;
    kel_obj_t closed[];
};

struct kel_obj_cell_t {
    kel_obj_base_t base;
    kel_obj_t obj; // NULL when empty
};

extern const kel_obj_type_t kel_type_fun_bc;
extern const kel_obj_type_t kel_type_gen_wrap;
extern const kel_obj_type_t kel_type_coro_wrap;
extern const kel_obj_type_t kel_type_closure;
extern const kel_obj_type_t kel_type_cell;

// def_args is NULL or points to (positional-defaults tuple or NULL,
// keyword-defaults dict or NULL).
kel_obj_t kel_obj_new_fun_bc(const kel_obj_t *def_args, const byte *code,
                             const kel_module_context_t *context, kel_raw_code_t *const *child_table);
kel_obj_t kel_obj_new_closure(kel_obj_t fun, size_t n_closed, const kel_obj_t *closed);
kel_obj_t kel_obj_new_cell(kel_obj_t obj);
