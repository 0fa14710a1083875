// The compiler's driver: passes over scopes, name resolution, node dispatch
// and function creation.
#include "py/compile_internal.h"

#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"

// ---- Errors ----

void compile_error_set_line(compiler_t *comp, kel_parse_node_t pn) {
    // Keep the first line found: the innermost node that knew one.
    if (comp->compile_error_line == 0 && kel_parse_node_is_struct(pn)) {
        comp->compile_error_line = pn_struct(pn)->source_line;
    }
}

void compile_syntax_error(compiler_t *comp, kel_parse_node_t pn, kel_rom_error_text_t msg) {
    // Only the first error is reported.
    if (comp->compile_error == KEL_OBJ_NULL) {
        comp->compile_error = kel_obj_new_exception_msg(&kel_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

// ---- Labels, exception blocks, scopes ----

uint16_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= MAX_NUM_LABELS) {
        // Beyond this a label would collide with the break-from-for bit.
        compile_syntax_error(comp, comp->scope_cur->pn, KEL_ERROR_TEXT("code too complex"));
        return 0;
    }
    return comp->next_label++;
}

void compile_increase_except_level(compiler_t *comp, size_t label, int kind) {
    kel_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) {
    kel_assert(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
    kel_emit_bc_end_finally(comp->emit);
}

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, kel_parse_node_t pn,
                            uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// ---- Names ----

// Pass 1: a read adds the name as a global reference if it is unknown.
static void get_id_for_load(scope_t *scope, qstr qst) {
    scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, nullptr);
}

void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KEL_PASS_SCOPE) {
        get_id_for_load(comp->scope_cur, qst);
    } else {
        kel_emit_common_id_op(comp->emit, &kel_emit_bc_method_table_load_id_ops, comp->scope_cur,
                              qst);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KEL_PASS_SCOPE) {
        kel_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        kel_emit_common_id_op(comp->emit, &kel_emit_bc_method_table_store_id_ops, comp->scope_cur,
                              qst);
    }
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KEL_PASS_SCOPE) {
        kel_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        kel_emit_common_id_op(comp->emit, &kel_emit_bc_method_table_delete_id_ops, comp->scope_cur,
                              qst);
    }
}

void apply_to_single_or_list(compiler_t *comp, kel_parse_node_t pn, unsigned pn_list_kind,
                             void (*f)(compiler_t *comp, kel_parse_node_t pn)) {
    if (kel_parse_node_is_struct_kind(pn, pn_list_kind)) {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        size_t n = pns_num_nodes(pns);
        for (size_t i = 0; i < n; i++) {
            f(comp, pns->nodes[i]);
        }
    } else if (!kel_parse_node_is_null(pn)) {
        f(comp, pn);
    }
}

kel_obj_t compile_get_const_object(const kel_parse_node_struct_t *pns) {
    return (kel_obj_t)pns->nodes[0];
}

// ---- Node dispatch ----

static const compile_function_t compile_function[] = {
#define DEF_RULE(rule, comp, kind, ...) comp,
#define DEF_RULE_NC(rule, kind, ...)
#define c(f) compile_##f
#include "py/grammar.h"
#undef c
#undef DEF_RULE
#undef DEF_RULE_NC
    compile_const_object,
};
static_assert(KEL_ARRAY_SIZE(compile_function) == KEL_PN_const_object + 1,
              "one compile function per rule 0-58");

void compile_node(compiler_t *comp, kel_parse_node_t pn) {
    // The parser keeps any nesting off the machine stack; the compiler
    // recurses, so deeply nested source must end in an exception, not a
    // crash.
    kel_cstack_check();
    if (kel_parse_node_is_null(pn)) {
        // nothing
    } else if (kel_parse_node_is_small_int(pn)) {
        kel_emit_bc_load_const_small_int(comp->emit, kel_parse_node_small_int_value(pn));
    } else if (kel_parse_node_is_leaf(pn)) {
        uintptr_t arg = kel_parse_node_leaf_arg(pn);
        switch (kel_parse_node_leaf_kind(pn)) {
        case KEL_PARSE_NODE_ID:
            compile_load_id(comp, (qstr)arg);
            break;
        case KEL_PARSE_NODE_STRING:
            kel_emit_bc_load_const_str(comp->emit, (qstr)arg);
            break;
        default:
            // A NEWLINE reaches here for a blank line at the prompt or
            // a file starting with a newline: nothing to do.
            if (arg != KEL_TOKEN_NEWLINE) {
                kel_emit_bc_load_const_tok(comp->emit, (int)arg);
            }
            break;
        }
    } else {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        kel_emit_bc_set_source_line(comp->emit, pns->source_line);
        unsigned kind = pns_kind(pns);
        kel_assert(kind <= KEL_PN_const_object);
        compile_function[kind](comp, pns);
    }
}

void compile_generic_all_nodes(compiler_t *comp, kel_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != KEL_OBJ_NULL) {
            // Give the error this statement's line if it has none yet.
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

void compile_generic_tuple(compiler_t *comp, kel_parse_node_struct_t *pns) {
    c_tuple(comp, KEL_PARSE_NODE_NULL, pns);
}

void compile_const_object(compiler_t *comp, kel_parse_node_struct_t *pns) {
    kel_emit_bc_load_const_obj(comp->emit, compile_get_const_object(pns));
}

// ---- Parameters (scope pass, in the new scope) ----

// Records one parameter of a function or lambda; pn_name, pn_star and
// pn_dbl_star are the rule ids of the list's three item forms.
static void compile_scope_func_lambda_param(compiler_t *comp, kel_parse_node_t pn, unsigned pn_name,
                                            unsigned pn_star, unsigned pn_dbl_star) {
    scope_t *scope = comp->scope_cur;
    // Nothing may follow **kwargs.
    if (scope->scope_flags & KEL_SCOPE_FLAG_VARKEYWORDS) {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr param_name = KEL_QSTRnull;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    bool counts = false; // a named parameter: positional or keyword-only
    if (kel_parse_node_is_id(pn)) {
        param_name = pn_leaf_qstr(pn);
        counts = true;
    } else {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        unsigned kind = pns_kind(pns);
        if (kind == pn_name) {
            // With an annotation and/or a default.
            param_name = pn_leaf_qstr(pns->nodes[0]);
            counts = true;
        } else if (kind == pn_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, KEL_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            kel_parse_node_t pn_star_name = pns->nodes[0];
            if (kel_parse_node_is_null(pn_star_name)) {
                // A bare *: only starts the keyword-only parameters.
            } else {
                scope->scope_flags |= KEL_SCOPE_FLAG_VARARGS;
                if (kel_parse_node_is_id(pn_star_name)) {
                    param_name = pn_leaf_qstr(pn_star_name);
                } else {
                    // *name: annotation (a tfpdef node).
                    param_name = pn_leaf_qstr(pn_struct(pn_star_name)->nodes[0]);
                }
            }
        } else {
            kel_assert(kind == pn_dbl_star);
            param_name = pn_leaf_qstr(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= KEL_SCOPE_FLAG_VARKEYWORDS;
        }
    }
    if (counts) {
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    }
    if (param_name != KEL_QSTRnull) {
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED, &added);
        if (!added) {
            compile_syntax_error(comp, pn, KEL_ERROR_TEXT("duplicate argument name"));
            return;
        }
        id->kind = ID_INFO_KIND_LOCAL;
        id->flags = param_flag;
    }
}

static void compile_scope_func_param(compiler_t *comp, kel_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, KEL_PN_typedargslist_name, KEL_PN_typedargslist_star,
                                    KEL_PN_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, kel_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, KEL_PN_varargslist_name, KEL_PN_varargslist_star,
                                    KEL_PN_varargslist_dbl_star);
}

// ---- Defaults and function creation (every pass, in the defining scope) ----

// One parameter's default value, if it has one.
static void compile_funcdef_lambdef_param(compiler_t *comp, kel_parse_node_t pn) {
    int kind = kel_parse_node_is_id(pn) ? -1 : (int)pns_kind(pn_struct(pn));
    if (kind == KEL_PN_typedargslist_star || kind == KEL_PN_varargslist_star) {
        comp->have_star = true;
        return;
    }
    if (kind == KEL_PN_typedargslist_dbl_star || kind == KEL_PN_varargslist_dbl_star) {
        return;
    }
    kel_parse_node_t pn_id;
    kel_parse_node_t pn_equal;
    if (kind == -1) {
        pn_id = pn;
        pn_equal = KEL_PARSE_NODE_NULL;
    } else if (kind == KEL_PN_typedargslist_name) {
        // name [: annotation] [= default]
        pn_id = pn_struct(pn)->nodes[0];
        pn_equal = pn_struct(pn)->nodes[2];
    } else {
        kel_assert(kind == KEL_PN_varargslist_name);
        pn_id = pn_struct(pn)->nodes[0];
        pn_equal = pn_struct(pn)->nodes[1];
    }
    if (kel_parse_node_is_null(pn_equal)) {
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn,
                                 KEL_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        // A keyword-only default goes into the defaults dict; the first one
        // closes the positional defaults into their tuple (or NULL).
        comp->num_dict_params += 1;
        if (comp->num_dict_params == 1) {
            if (comp->num_default_params > 0) {
                kel_emit_bc_build(comp->emit, comp->num_default_params, KEL_EMIT_BUILD_TUPLE);
            } else {
                kel_emit_bc_load_null(comp->emit);
            }
            kel_emit_bc_build(comp->emit, 0, KEL_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn_equal);
        kel_emit_bc_load_const_str(comp->emit, pn_leaf_qstr(pn_id));
        kel_emit_bc_store_map(comp->emit);
    } else {
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
    }
}

void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, kel_parse_node_t pn_params,
                             unsigned pn_list_kind) {
    // A default can hold a lambda, which comes back here: save our state.
    bool orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);
    if (comp->compile_error != KEL_OBJ_NULL) {
        return;
    }
    if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
        kel_emit_bc_build(comp->emit, comp->num_default_params, KEL_EMIT_BUILD_TUPLE);
        kel_emit_bc_load_null(comp->emit);
    }
    close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);

    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= KEL_SCOPE_FLAG_DEFKWARGS;
    }
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;

    // The cells the new function captures, in the defining scope's order
    // (the order in which its free variables are numbered).
    size_t nfree = 0;
    scope_t *cur = comp->scope_cur;
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; i++) {
            id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                    // The cell object itself is in the slot: a fast load.
                    kel_emit_bc_load_local(comp->emit, id->qst, id->local_num,
                                           KEL_EMIT_IDOP_LOCAL_FAST);
                    nfree += 1;
                }
            }
        }
    }
    if (nfree == 0) {
        kel_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        // At most 255: scopes with more were refused before emitting.
        kel_emit_bc_make_closure(comp->emit, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// ---- Scopes ----

// The comprehension's iterator argument: a name no source can write.
#define COMP_ITER_ARG KEL_QSTR_

// Every scope kind's body, for one pass.
static void compile_scope_body(compiler_t *comp, scope_t *scope) {
    kel_parse_node_struct_t *pns = pn_struct(scope->pn);
    emit_t *emit = comp->emit;
    if (kel_parse_node_is_struct_kind(scope->pn, KEL_PN_eval_input)) {
        kel_assert(scope->kind == SCOPE_MODULE);
        compile_node(comp, pns->nodes[0]);
        kel_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_MODULE) {
        compile_node(comp, scope->pn);
        kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        kel_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_FUNCTION) {
        kel_assert(pns_kind(pns) == KEL_PN_funcdef);
        // Parameters first, so that they take the first local numbers.
        if (comp->pass == KEL_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[1], KEL_PN_typedargslist,
                                    compile_scope_func_param);
        }
        // nodes[2] is the return annotation, never evaluated.
        compile_node(comp, pns->nodes[3]);
        kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        kel_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_LAMBDA) {
        kel_emit_bc_set_source_line(emit, pns->source_line);
        if (comp->pass == KEL_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], KEL_PN_varargslist,
                                    compile_scope_lambda_param);
        }
        compile_node(comp, pns->nodes[1]);
        // A generator lambda returns None, not its expression's value.
        if (scope->scope_flags & KEL_SCOPE_FLAG_GENERATOR) {
            kel_emit_bc_pop_top(emit);
            kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        }
        kel_emit_bc_return_value(emit);
    } else if (SCOPE_IS_COMP_LIKE(scope->kind)) {
        kel_assert(pns_num_nodes(pns) == 2 &&
                   kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_comp_for));
        if (comp->pass == KEL_PASS_SCOPE) {
            scope_find_or_add_id(scope, COMP_ITER_ARG, ID_INFO_KIND_LOCAL, nullptr);
            scope->num_pos_args = 1;
        }
        kel_emit_bc_set_source_line(emit, pns->source_line);
        if (scope->kind == SCOPE_LIST_COMP) {
            kel_emit_bc_build(emit, 0, KEL_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            kel_emit_bc_build(emit, 0, KEL_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            kel_emit_bc_build(emit, 0, KEL_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The argument is already an iterator: lay it out as a 4-slot
            // iterator whose first slot is NULL.
            kel_emit_bc_load_null(emit);
            compile_load_id(comp, COMP_ITER_ARG);
            kel_emit_bc_load_null(emit);
            kel_emit_bc_load_null(emit);
        } else {
            compile_load_id(comp, COMP_ITER_ARG);
            kel_emit_bc_get_iter(emit, true);
        }
        compile_scope_comp_iter(comp, pn_struct(pns->nodes[1]), pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        }
        kel_emit_bc_return_value(emit);
    } else {
        kel_assert(scope->kind == SCOPE_CLASS && pns_kind(pns) == KEL_PN_classdef);
        if (comp->pass == KEL_PASS_SCOPE) {
            scope_find_or_add_id(scope, KEL_QSTR___class__, ID_INFO_KIND_LOCAL, nullptr);
        }
        compile_load_id(comp, KEL_QSTR___name__);
        compile_store_id(comp, KEL_QSTR___module__);
        kel_emit_bc_load_const_str(emit, pn_leaf_qstr(pns->nodes[0]));
        compile_store_id(comp, KEL_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        // A method that uses super() or __class__ made __class__ a cell:
        // the class builder receives that cell to fill in.
        id_info_t *id = scope_find(scope, KEL_QSTR___class__);
        kel_assert(id != nullptr);
        if (id->kind == ID_INFO_KIND_LOCAL) {
            kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        } else {
            kel_emit_bc_load_local(emit, KEL_QSTR___class__, id->local_num,
                                   KEL_EMIT_IDOP_LOCAL_FAST);
        }
        kel_emit_bc_return_value(emit);
    }
}

// Runs one pass over scope; false when the emitter asks for another.
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->emit_common.pass = pass;
    if (pass == KEL_PASS_CODE_SIZE) {
        comp->emit_common.children = m_new0(kel_raw_code_t *, comp->emit_common.ct_cur_child);
    }
    comp->emit_common.ct_cur_child = 0;
    kel_emit_bc_start_pass(comp->emit, pass, scope);
    if (pass == KEL_PASS_SCOPE) {
        // Computed afresh in this pass.
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }
    compile_scope_body(comp, scope);
    bool pass_complete = kel_emit_bc_end_pass(comp->emit);
    kel_assert(comp->cur_except_level == 0 || comp->compile_error != KEL_OBJ_NULL);
    return pass_complete;
}

// Puts the *args parameter after every keyword-only parameter (and before
// **kwargs): the order in which the caller lays out argument slots.
static void scope_reorder_star_param(scope_t *scope) {
    id_info_t *id_param = nullptr;
    for (size_t k = scope->id_info_len; k-- > 0;) {
        id_info_t *id = &scope->id_info[k];
        if (id->flags & ID_FLAG_IS_STAR_PARAM) {
            if (id_param != nullptr) {
                id_info_t temp = *id_param;
                *id_param = *id;
                *id = temp;
            }
            break;
        }
        if (id_param == nullptr && id->flags == ID_FLAG_IS_PARAM) {
            id_param = id;
        }
    }
}

// Numbers the locals of scope: parameters and locals first, then cells,
// with free variables moved in front (they arrive as the first arguments).
// Returns false, with an error recorded, when a number does not fit.
static bool scope_compute_things(compiler_t *comp, scope_t *scope) {
    if (scope->scope_flags & KEL_SCOPE_FLAG_VARARGS) {
        scope_reorder_star_param(scope);
    }
    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == KEL_QSTR___class__) {
            // Not a local of the class body; numbered below if it is a cell.
            continue;
        }
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter keeps its slot even when it became a cell.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    size_t num_free = 0;
    if (scope->parent != nullptr) {
        // Free variables in the order the defining scope loads their cells.
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            id_info_t *id = &scope->parent->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < scope->id_info_len; j++) {
                id_info_t *id2 = &scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                    kel_assert(!(id2->flags & ID_FLAG_IS_PARAM));
                    id2->local_num = (uint16_t)num_free++;
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < scope->id_info_len; i++) {
                id_info_t *id = &scope->id_info[i];
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = (uint16_t)(id->local_num + num_free);
                }
            }
            scope->num_pos_args = (uint16_t)(scope->num_pos_args + num_free);
            scope->num_locals = (uint16_t)(scope->num_locals + num_free);
        }
    }
    // MAKE_CLOSURE counts cells in one byte and the cell list names each
    // captured local in one byte: valid source beyond that is refused here
    // rather than encoded wrongly.
    if (num_free > 255) {
        compile_syntax_error(comp, scope->pn,
                             KEL_ERROR_TEXT("too many variables captured by a closure"));
        return false;
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && id->local_num > 255) {
            compile_syntax_error(comp, scope->pn,
                                 KEL_ERROR_TEXT("too many local variables before a captured one"));
            return false;
        }
    }
    return true;
}

// ---- Module tables ----

// The qstr table (one entry per used qstr, at its index) and, word-aligned
// after it, the constant objects, in one block.
static void populate_module_context(kel_emit_common_t *ec, kel_module_context_t *context) {
    size_t n_qstr = ec->qstr_map.used;
    size_t n_obj = ec->const_obj_len;
    size_t qstr_words =
        (n_qstr * sizeof(qstr_short_t) + sizeof(kel_uint_t) - 1) / sizeof(kel_uint_t);
    kel_uint_t *mem = m_new(kel_uint_t, qstr_words + n_obj);
    context->constants.qstr_table = (qstr_short_t *)mem;
    context->constants.obj_table = (kel_obj_t *)(mem + qstr_words);
    for (size_t i = 0; i < ec->qstr_map.alloc; ++i) {
        if (kel_map_slot_is_filled(&ec->qstr_map, i)) {
            size_t idx = (size_t)KEL_OBJ_SMALL_INT_VALUE(ec->qstr_map.table[i].value);
            qstr qst = KEL_OBJ_QSTR_VALUE(ec->qstr_map.table[i].key);
            kel_assert(qst <= 0xFFFF);
            context->constants.qstr_table[idx] = (qstr_short_t)qst;
        }
    }
    for (size_t i = 0; i < n_obj; ++i) {
        context->constants.obj_table[i] = ec->const_obj_list[i];
    }
}

// ---- Driver ----

// Pass 1 over every scope (the list grows as nested scopes are met), then
// closing over. Returns the largest label count.
static size_t compile_scope_pass(compiler_t *comp) {
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KEL_OBJ_NULL;
         s = s->next) {
        compile_scope(comp, s, KEL_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; ++i) {
            id_info_t *id = &s->id_info[i];
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, id);
            }
        }
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    return max_num_labels;
}

// Passes 2-4 for every scope, the emit pass repeated until sizes settle.
static void compile_emit_passes(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KEL_OBJ_NULL;
         s = s->next) {
        compile_scope(comp, s, KEL_PASS_STACK_SIZE);
        if (comp->compile_error == KEL_OBJ_NULL) {
            compile_scope(comp, s, KEL_PASS_CODE_SIZE);
        }
        if (comp->compile_error == KEL_OBJ_NULL) {
            while (!compile_scope(comp, s, KEL_PASS_EMIT)) {
            }
        }
    }
}

// Frees the parse tree when an exception (MemoryError, a too deep
// recursion) leaves the compiler: the tree is consumed either way.
struct parse_tree_guard_t {
    nlr_jump_callback_node_t node; // first: the callback gets its address
    kel_parse_tree_t *tree;
};

static void parse_tree_guard_release(void *ctx) {
    kel_parse_tree_clear(static_cast<parse_tree_guard_t *>(ctx)->tree);
}

kel_compiled_module_t kel_compile_to_raw_code(kel_parse_tree_t *parse_tree, qstr source_file,
                                              bool is_repl, kel_module_context_t *context) {
    parse_tree_guard_t guard;
    guard.tree = parse_tree;
    nlr_push_jump_callback(&guard.node, parse_tree_guard_release);
    // The compiler state is small and lives on the stack; everything it
    // points to is on the heap and reachable from here while compiling.
    compiler_t comp_state = {};
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    kel_emit_common_init(&comp->emit_common, source_file);

    scope_t *module_scope =
        scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, KEL_EMIT_OPT_NONE);
    comp->scope_cur = module_scope;
    comp->emit = emit_bc_new(&comp->emit_common);

    size_t max_num_labels = compile_scope_pass(comp);
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KEL_OBJ_NULL;
         s = s->next) {
        if (!scope_compute_things(comp, s)) {
            comp->scope_cur = s;
        }
    }
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);
    compile_emit_passes(comp);

    if (comp->compile_error != KEL_OBJ_NULL) {
        // No line found at the error itself: the start of its scope.
        compile_error_set_line(comp, comp->scope_cur->pn);
        kel_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line,
                                        comp->scope_cur->simple_name);
    } else {
        populate_module_context(&comp->emit_common, context);
    }

    kel_compiled_module_t cm;
    cm.context = context;
    cm.rc = module_scope->raw_code;
    cm.n_qstr = comp->emit_common.qstr_map.used;
    cm.n_obj = comp->emit_common.const_obj_len;

    emit_bc_free(comp->emit);
    nlr_pop_jump_callback(true); // clears the parse tree
    for (scope_t *s = module_scope; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    if (comp->compile_error != KEL_OBJ_NULL) {
        nlr_jump(KEL_OBJ_TO_PTR(comp->compile_error));
    }
    return cm;
}

kel_obj_t kel_compile(kel_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    kel_module_context_t *context = m_new_obj(kel_module_context_t);
    context->module.base.type = &kel_type_module;
    context->module.globals = KEL_STATE_THREAD(dict_globals);
    kel_compiled_module_t cm = kel_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return kel_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
}
