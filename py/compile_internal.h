// What the compiler's files share: the compiler state, the helpers every
// construct uses, and one compile function per directly compiled grammar
// rule (ids 0-58, dispatched by compile_node).
//
// The compiler is written once for all passes. In the scope pass it records
// names and creates nested scopes (stored in the blank slot of their node);
// in the later passes the same calls drive the emitter. Only name operations
// differ by pass (compile_load_id and friends). After an error the rest of
// the current scope's pass still runs, but nothing further is compiled.
#pragma once

#include "py/compile.h"
#include "py/emitbc.h"
#include "py/scope.h"

// break_label / continue_label when not inside a loop.
#define INVALID_LABEL (0xFFFF)
// Labels must stay clear of the break-from-for bit and of INVALID_LABEL.
#define MAX_NUM_LABELS (0x7FFF)

struct compiler_t {
    bool is_repl;
    pass_kind_t pass;
    bool have_star;
    kel_obj_t compile_error; // the first error (an exception), or NULL
    size_t compile_error_line;
    uint16_t next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label;    // INVALID_LABEL when not in a loop
    uint16_t continue_label; // INVALID_LABEL when not in a loop
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    kel_emit_common_t emit_common;
};

typedef void (*compile_function_t)(compiler_t *comp, kel_parse_node_struct_t *pns);

// Targets of an assignment: plain store, and the two halves of an
// augmented assignment (load keeping the object/index, store after load).
typedef enum {
    ASSIGN_STORE,
    ASSIGN_AUG_LOAD,
    ASSIGN_AUG_STORE,
} assign_kind_t;

// ---- Errors, labels, blocks (compile.cpp) ----

// Records a SyntaxError at pn's line unless an error is already recorded.
void compile_syntax_error(compiler_t *comp, kel_parse_node_t pn, kel_rom_error_text_t msg);
void compile_error_set_line(compiler_t *comp, kel_parse_node_t pn);
uint16_t comp_next_label(compiler_t *comp);
void compile_increase_except_level(compiler_t *comp, size_t label, int kind);
void compile_decrease_except_level(compiler_t *comp);
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, kel_parse_node_t pn,
                            uint16_t emit_options);

// ---- Nodes and names (compile.cpp) ----

void compile_node(compiler_t *comp, kel_parse_node_t pn);
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);
// Calls f on each child of a pn_list_kind node, or on pn itself.
void apply_to_single_or_list(compiler_t *comp, kel_parse_node_t pn, unsigned pn_list_kind,
                             void (*f)(compiler_t *comp, kel_parse_node_t pn));
// The object held by a const_object node.
kel_obj_t compile_get_const_object(const kel_parse_node_struct_t *pns);

// ---- Functions (compile.cpp) ----

// Defaults, closure cells and MAKE_FUNCTION/MAKE_CLOSURE for a function or
// lambda scope, compiled in the defining scope.
void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, kel_parse_node_t pn_params,
                             unsigned pn_list_kind);
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                              size_t n_kw_defaults);

// ---- Statements (compile_stmt.cpp) ----

void c_assign(compiler_t *comp, kel_parse_node_t pn, assign_kind_t kind);
void compile_declare_global_or_nonlocal(compiler_t *comp, kel_parse_node_t pn, id_info_t *id_info,
                                        bool is_global);
qstr compile_funcdef_helper(compiler_t *comp, kel_parse_node_struct_t *pns, uint16_t emit_options);
qstr compile_classdef_helper(compiler_t *comp, kel_parse_node_struct_t *pns, uint16_t emit_options);

// ---- Expressions (compile_expr.cpp) ----

// Conditional jump to label when pn's truth equals jump_if.
void c_if_cond(compiler_t *comp, kel_parse_node_t pn, bool jump_if, size_t label);
void c_tuple(compiler_t *comp, kel_parse_node_t pn, kel_parse_node_struct_t *pns_list);
void compile_trailer_paren_helper(compiler_t *comp, kel_parse_node_t pn_arglist,
                                  bool is_method_call, size_t n_positional_extra);
void compile_comprehension(compiler_t *comp, kel_parse_node_struct_t *pns, scope_kind_t kind);
void compile_scope_comp_iter(compiler_t *comp, kel_parse_node_struct_t *pns_comp_for,
                             kel_parse_node_t pn_inner_expr, size_t for_depth);
void compile_namedexpr_helper(compiler_t *comp, kel_parse_node_t pn_name, kel_parse_node_t pn_expr);
void compile_atom_expr_normal(compiler_t *comp, kel_parse_node_struct_t *pns);
// get_iter (heap), load None, YIELD_FROM.
void compile_yield_from(compiler_t *comp);
// obj.method() awaited (async for/with): LOAD_METHOD, CALL_METHOD 0, then
// the yield-from sequence.
void compile_await_object_method(compiler_t *comp, qstr method);

// ---- One function per directly compiled rule ----

#define COMPILE_RULE_FUNCS(X)                                                                      \
    X(generic_all_nodes)                                                                           \
    X(generic_tuple)                                                                               \
    X(decorated)                                                                                   \
    X(funcdef)                                                                                     \
    X(expr_stmt)                                                                                   \
    X(del_stmt)                                                                                    \
    X(break_stmt)                                                                                  \
    X(continue_stmt)                                                                               \
    X(return_stmt)                                                                                 \
    X(yield_stmt)                                                                                  \
    X(raise_stmt)                                                                                  \
    X(import_name)                                                                                 \
    X(import_from)                                                                                 \
    X(global_stmt)                                                                                 \
    X(nonlocal_stmt)                                                                               \
    X(assert_stmt)                                                                                 \
    X(async_stmt)                                                                                  \
    X(if_stmt)                                                                                     \
    X(while_stmt)                                                                                  \
    X(for_stmt)                                                                                    \
    X(try_stmt)                                                                                    \
    X(with_stmt)                                                                                   \
    X(namedexpr_test)                                                                              \
    X(test_if_expr)                                                                                \
    X(lambdef)                                                                                     \
    X(lambdef_nocond)                                                                              \
    X(or_test)                                                                                     \
    X(and_test)                                                                                    \
    X(not_test_2)                                                                                  \
    X(comparison)                                                                                  \
    X(star_expr)                                                                                   \
    X(expr)                                                                                        \
    X(xor_expr)                                                                                    \
    X(and_expr)                                                                                    \
    X(shift_expr)                                                                                  \
    X(arith_expr)                                                                                  \
    X(term)                                                                                        \
    X(factor_2)                                                                                    \
    X(power)                                                                                       \
    X(atom_expr_await)                                                                             \
    X(atom_expr_normal)                                                                            \
    X(atom_paren)                                                                                  \
    X(atom_bracket)                                                                                \
    X(atom_brace)                                                                                  \
    X(trailer_paren)                                                                               \
    X(trailer_bracket)                                                                             \
    X(trailer_period)                                                                              \
    X(subscript_2)                                                                                 \
    X(subscript_3)                                                                                 \
    X(dictorsetmaker_item)                                                                         \
    X(classdef)                                                                                    \
    X(yield_expr)                                                                                  \
    X(const_object)

#define COMPILE_DECLARE(f) void compile_##f(compiler_t *comp, kel_parse_node_struct_t *pns);
COMPILE_RULE_FUNCS(COMPILE_DECLARE)
#undef COMPILE_DECLARE

// ---- Node access helpers ----

static inline kel_parse_node_struct_t *pn_struct(kel_parse_node_t pn) {
    return (kel_parse_node_struct_t *)pn;
}
static inline unsigned pns_kind(const kel_parse_node_struct_t *pns) {
    return kel_parse_node_struct_kind(pns);
}
static inline size_t pns_num_nodes(const kel_parse_node_struct_t *pns) {
    return kel_parse_node_struct_num_nodes(pns);
}
static inline qstr pn_leaf_qstr(kel_parse_node_t pn) {
    return (qstr)kel_parse_node_leaf_arg(pn);
}
// A testlist_comp of two children whose second is a comp_for.
static inline bool testlist_comp_has_comp_for(const kel_parse_node_struct_t *pns) {
    return pns_num_nodes(pns) == 2 && kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_comp_for);
}
