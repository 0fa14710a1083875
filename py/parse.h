// The parser: tokens in, a parse tree out.
//
// The grammar (py/grammar.h) is compiled into three read-only tables and one
// loop interprets them with an explicit rule stack and result stack on the
// heap, so however deeply the source nests the machine stack stays flat.
//
// A parse node is one machine word:
//
//   0                                  KEL_PARSE_NODE_NULL: absent optional part
//   xxxx xxxx ... xxx1                 small int, value = word >> 1 (signed)
//   qqqq qqqq ... 0010                 name (KEL_PARSE_NODE_ID), qstr = word >> 4
//   qqqq qqqq ... 0110                 string literal, qstr = word >> 4
//   kkkk kkkk ... 1010                 token (KEL_PARSE_NODE_TOKEN), kind = word >> 4
//   pppp pppp ... pp00 (non-zero)      pointer to a kel_parse_node_struct_t
//
// A small-int leaf is the same word as the small-int object. Struct nodes
// are carved from chunks that grow in place, so most nodes cost no
// allocation; the tree owns the chunk chain until kel_parse_tree_clear.
//
// While building nodes the parser folds constant expressions, turns
// `NAME = const(value)` into a compile-time constant, drops statements that
// are only a constant (not at the prompt), and turns tuples of constants into
// one constant object. Values that are not small ints, names, strings or
// tokens are held by a node of the pseudo-rule const_object (id 58).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t kel_parse_node_t;

#define KEL_PARSE_NODE_NULL ((kel_parse_node_t)0)
#define KEL_PARSE_NODE_SMALL_INT (0x1)
#define KEL_PARSE_NODE_ID (0x02)
#define KEL_PARSE_NODE_STRING (0x06)
#define KEL_PARSE_NODE_TOKEN (0x0a)

// A struct node: the rule id in the low 8 bits of kind_num_nodes, the child
// count in the upper 24.
struct kel_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;
    kel_parse_node_t nodes[];
};

// Rule ids: KEL_PN_<rule> for every rule of py/grammar.h, in its order.
enum kel_parse_rule_id_t : uint8_t {
#define DEF_RULE(rule, comp, kind, ...) KEL_PN_##rule,
#define DEF_RULE_NC(rule, kind, ...)
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    KEL_PN_const_object,
#define DEF_RULE(rule, comp, kind, ...)
#define DEF_RULE_NC(rule, kind, ...) KEL_PN_##rule,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};
#define KEL_PN_NUM_RULES (176)
static_assert(KEL_PN_const_object == 58, "rules 0-57 are the compiler's own");
static_assert(KEL_PN_yield_arg_from == KEL_PN_NUM_RULES - 1, "the grammar has 176 rules");

// ---- Reading nodes ---------------------------------------------------------

static inline bool kel_parse_node_is_null(kel_parse_node_t pn) {
    return pn == 0;
}
static inline bool kel_parse_node_is_leaf(kel_parse_node_t pn) {
    return (pn & 3) != 0;
}
static inline bool kel_parse_node_is_struct(kel_parse_node_t pn) {
    return pn != 0 && (pn & 3) == 0;
}
static inline bool kel_parse_node_is_small_int(kel_parse_node_t pn) {
    return (pn & 1) != 0;
}
static inline kel_int_t kel_parse_node_small_int_value(kel_parse_node_t pn) {
    return ((kel_int_t)pn) >> 1;
}
static inline bool kel_parse_node_is_id(kel_parse_node_t pn) {
    return (pn & 0x0f) == KEL_PARSE_NODE_ID;
}
static inline bool kel_parse_node_is_string(kel_parse_node_t pn) {
    return (pn & 0x0f) == KEL_PARSE_NODE_STRING;
}
static inline bool kel_parse_node_is_token(kel_parse_node_t pn) {
    return (pn & 0x0f) == KEL_PARSE_NODE_TOKEN;
}
static inline bool kel_parse_node_is_token_kind(kel_parse_node_t pn, unsigned tok) {
    return pn == (((kel_parse_node_t)tok << 4) | KEL_PARSE_NODE_TOKEN);
}
// KEL_PARSE_NODE_ID, _STRING or _TOKEN of a leaf that is not a small int.
static inline unsigned kel_parse_node_leaf_kind(kel_parse_node_t pn) {
    return pn & 0x0f;
}
// The qstr of a name or string leaf, the kind of a token leaf.
static inline uintptr_t kel_parse_node_leaf_arg(kel_parse_node_t pn) {
    return pn >> 4;
}
static inline kel_parse_node_t kel_parse_node_new_leaf(unsigned kind, uintptr_t arg) {
    return (kel_parse_node_t)((arg << 4) | kind);
}
static inline kel_parse_node_t kel_parse_node_new_small_int(kel_int_t v) {
    return (kel_parse_node_t)((((uintptr_t)v) << 1) | 1);
}

static inline unsigned kel_parse_node_struct_kind(const kel_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
static inline size_t kel_parse_node_struct_num_nodes(const kel_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
static inline bool kel_parse_node_is_struct_kind(kel_parse_node_t pn, unsigned rule_id) {
    return kel_parse_node_is_struct(pn) &&
           kel_parse_node_struct_kind((const kel_parse_node_struct_t *)pn) == rule_id;
}

// A constant: a small int, a string, the tokens Ellipsis/False/None/True, a
// const_object node, or "()" (an atom_paren node with a NULL child).
bool kel_parse_node_is_const(kel_parse_node_t pn);
// A constant whose truth value is false / true.
bool kel_parse_node_is_const_false(kel_parse_node_t pn);
bool kel_parse_node_is_const_true(kel_parse_node_t pn);
// The object of a constant node (see kel_parse_node_is_const).
kel_obj_t kel_parse_node_convert_to_obj(kel_parse_node_t pn);
// A small int leaf or a const_object node holding an int: its object.
bool kel_parse_node_get_int_maybe(kel_parse_node_t pn, kel_obj_t *o);
// The children of a struct node of rule pn_kind; NULL gives none; any other
// node is a list of itself. Returns the count.
size_t kel_parse_node_extract_list(kel_parse_node_t *pn, size_t pn_kind, kel_parse_node_t **nodes);

// ---- Parsing ---------------------------------------------------------------

// Modules whose int and float attributes are compile-time constants, so that
// "errno.ENOENT" folds to a number: module name (qstr) -> module object.
// Defined with the built-in modules.
extern const kel_map_t kel_constants_map;

typedef enum kel_parse_input_kind_t {
    KEL_PARSE_SINGLE_INPUT = 0, // one statement typed at the prompt
    KEL_PARSE_FILE_INPUT = 1,   // a module
    KEL_PARSE_EVAL_INPUT = 2,   // an expression
} kel_parse_input_kind_t;

// Node memory. While a chunk is filled its second word counts the bytes used;
// once closed it links to the next chunk of the chain.
struct kel_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        kel_parse_chunk_t *next;
    } union_;
    byte data[];
};

struct kel_parse_tree_t {
    kel_parse_node_t root;
    kel_parse_chunk_t *chunk; // chain of closed chunks holding the struct nodes
};

// Parses the source of lex, which the parser owns from now on: it is freed
// when parsing ends, normally or by an exception. Raises SyntaxError or
// IndentationError (with a traceback entry for the offending token's line),
// or MemoryError.
kel_parse_tree_t kel_parse(kel_lexer_t *lex, kel_parse_input_kind_t input_kind);

// Frees every chunk of the tree.
void kel_parse_tree_clear(kel_parse_tree_t *tree);

// ---- Debugging -------------------------------------------------------------

// The rule's name ("const_object" for id 58), or NULL for an unknown id.
const char *kel_parse_rule_name(unsigned rule_id);

// Writes the tree under pn as text, one node per line, children indented by
// two spaces more than their parent (see py/parse_dump.cpp for the forms).
void kel_parse_node_print(const kel_print_t *print, kel_parse_node_t pn, size_t indent);
