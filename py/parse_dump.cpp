// Parse trees as text, for tests and debugging. One node per line, children
// indented by two more spaces than their parent:
//
//   NULL                    an absent optional part
//   int 5                   small-int leaf
//   id x                    name leaf
//   str 'text'              string leaf (the text as is, not escaped)
//   tok True                token leaf, by its source text or kind name
//   const 2.5               const_object node, by the object's repr
//   expr_stmt [3]           struct node of rule expr_stmt from line 3
//
// Constant tuples are printed item by item here, so the dump does not depend
// on how tuples print themselves.

#include "py/parse.h"

#include "py/print.h"

static const char *const rule_names[KEL_PN_NUM_RULES] = {
#define DEF_RULE(name_, comp_, kind_, ...) #name_,
#define DEF_RULE_NC(name_, kind_, ...)
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    "const_object",
#define DEF_RULE(name_, comp_, kind_, ...)
#define DEF_RULE_NC(name_, kind_, ...) #name_,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};

static const char *const token_names[KEL_TOKEN_NUMBER_OF] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NEWLINE",
    "INDENT", "DEDENT", "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES", "Ellipsis",
    // Keywords.
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if",
    "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try",
    "while", "with", "yield",
    // Operators and delimiters.
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@",
    "//", "/", "%", "**",
    "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=", "(", ")", "[",
    "]", "{", "}", ",", ":", ".", ";", "=", "->"};

const char *kel_parse_rule_name(unsigned rule_id) {
    return rule_id < KEL_PN_NUM_RULES ? rule_names[rule_id] : NULL;
}

static void print_qstr_quoted(const kel_print_t *print, qstr q) {
    size_t len;
    const byte *data = qstr_data(q, &len);
    kel_print_str(print, "'");
    print->print_strn(print->data, (const char *)data, len);
    kel_print_str(print, "'");
}

static void print_const_obj(const kel_print_t *print, kel_obj_t o) {
    if (kel_obj_is_small_int(o)) {
        kel_printf(print, "%d", (int)kel_obj_small_int_value(o));
    } else if (kel_obj_is_qstr(o)) {
        print_qstr_quoted(print, kel_obj_qstr_value(o));
    } else if (o == kel_const_ellipsis) {
        kel_print_str(print, "Ellipsis");
    } else if (kel_obj_is_type(o, &kel_type_tuple)) {
        const kel_obj_tuple_t *t = (const kel_obj_tuple_t *)o;
        kel_print_str(print, "(");
        for (size_t i = 0; i < t->len; ++i) {
            if (i > 0) {
                kel_print_str(print, ", ");
            }
            print_const_obj(print, t->items[i]);
        }
        kel_print_str(print, t->len == 1 ? ",)" : ")");
    } else {
        kel_obj_print_helper(print, o, PRINT_REPR);
    }
}

static void print_leaf(const kel_print_t *print, kel_parse_node_t pn) {
    if (kel_parse_node_is_small_int(pn)) {
        kel_printf(print, "int %d", (int)kel_parse_node_small_int_value(pn));
        return;
    }
    uintptr_t arg = kel_parse_node_leaf_arg(pn);
    switch (kel_parse_node_leaf_kind(pn)) {
    case KEL_PARSE_NODE_ID:
        kel_printf(print, "id %s", qstr_str(arg));
        break;
    case KEL_PARSE_NODE_STRING:
        kel_print_str(print, "str ");
        print_qstr_quoted(print, arg);
        break;
    case KEL_PARSE_NODE_TOKEN:
        kel_printf(print, "tok %s", arg < KEL_TOKEN_NUMBER_OF ? token_names[arg] : "?");
        break;
    default:
        kel_printf(print, "leaf %x", (unsigned)pn);
        break;
    }
}

void kel_parse_node_print(const kel_print_t *print, kel_parse_node_t pn, size_t indent) {
    for (size_t i = 0; i < indent; ++i) {
        kel_print_str(print, " ");
    }
    if (kel_parse_node_is_null(pn)) {
        kel_print_str(print, "NULL\n");
        return;
    }
    if (kel_parse_node_is_leaf(pn)) {
        print_leaf(print, pn);
        kel_print_str(print, "\n");
        return;
    }
    const kel_parse_node_struct_t *pns = (const kel_parse_node_struct_t *)pn;
    unsigned kind = kel_parse_node_struct_kind(pns);
    if (kind == KEL_PN_const_object) {
        kel_print_str(print, "const ");
        print_const_obj(print, (kel_obj_t)pns->nodes[0]);
        kel_print_str(print, "\n");
        return;
    }
    const char *name = kel_parse_rule_name(kind);
    kel_printf(print, "%s [%u]\n", name != NULL ? name : "?", (unsigned)pns->source_line);
    size_t n = kel_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; ++i) {
        kel_parse_node_print(print, pns->nodes[i], indent + 2);
    }
}
