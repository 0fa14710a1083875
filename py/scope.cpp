// Scope records and the closing-over of names.
#include "py/scope.h"

#include "py/malloc.h"

// Identifier arrays start small (most scopes have few names) and grow by a
// few entries at a time.
#define SCOPE_ID_INFO_ALLOC_INIT (4)
#define SCOPE_ID_INFO_ALLOC_GROW (6)

// Fixed names by scope kind; classes and functions take theirs from the node.
static const qstr scope_simple_name_table[] = {
    KEL_QSTR__lt_module_gt_,   KEL_QSTR_,
    KEL_QSTR__lt_lambda_gt_,   KEL_QSTR__lt_listcomp_gt_,
    KEL_QSTR__lt_dictcomp_gt_, KEL_QSTR__lt_setcomp_gt_,
    KEL_QSTR__lt_genexpr_gt_,  KEL_QSTR_,
};

scope_t *scope_new(scope_kind_t kind, kel_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = kel_emit_glue_new_raw_code();
    if ((kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) && kel_parse_node_is_struct(pn)) {
        const kel_parse_node_struct_t *pns = (const kel_parse_node_struct_t *)pn;
        scope->simple_name = (qstr)kel_parse_node_leaf_arg(pns->nodes[0]);
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->emit_options = emit_options;
    scope->id_info_alloc = SCOPE_ID_INFO_ALLOC_INIT;
    scope->id_info = m_new(id_info_t, scope->id_info_alloc);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        if (added != nullptr) {
            *added = false;
        }
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        size_t new_alloc = scope->id_info_alloc + SCOPE_ID_INFO_ALLOC_GROW;
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = (uint16_t)new_alloc;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = (uint8_t)kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    if (added != nullptr) {
        *added = true;
    }
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Adds qst as FREE to every scope from `from` outwards up to (not including)
// the binding scope `to` (none of them knows the name yet), and turns the
// binding scope's LOCAL into a CELL; a CELL or FREE there stays as it is.
static void scope_close_over_in_parents(scope_t *from, scope_t *to, qstr qst) {
    for (scope_t *s = from; s != to; s = s->parent) {
        scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE, nullptr);
    }
    id_info_t *id = scope_find(to, qst);
    if (id->kind == ID_INFO_KIND_LOCAL) {
        id->kind = ID_INFO_KIND_CELL;
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    // The first enclosing scope that knows the name decides. The module
    // scope never provides closures.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL ||
            id2->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            scope_close_over_in_parents(scope->parent, s, id->qst);
        }
        // Any other kind there (e.g. a name bound in a class body) stops the
        // search: the name stays global.
        return;
    }
}
