// The table-driven parser (see py/parse.h for the node layout and
// py/grammar.h for the rules).
//
// One loop pops an entry {rule, argument index, source line} off the rule
// stack and acts by the rule's kind. A rule that needs a child pushes itself
// back with the next argument index, then the child, and the loop carries on
// with the child; finished rules leave their nodes on the result stack. A
// child that fails without consuming a token sets `backtrack`, so the parent
// can try its next alternative; a failure after a token was consumed is a
// syntax error. Nothing here recurses.

#include "py/parse.h"

#include "py/malloc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- Grammar tables ----------------------------------------------------------

// Action byte: bits 0-3 the argument count (or the list variant), bits 4-5
// the kind, then the ident and blank flags.
#define RULE_ACT_ARG_MASK (0x0f)
#define RULE_ACT_KIND_MASK (0x30)
#define RULE_ACT_ALLOW_IDENT (0x40)
#define RULE_ACT_ADD_BLANK (0x80)
#define RULE_ACT_OR (0x10)
#define RULE_ACT_AND (0x20)
#define RULE_ACT_LIST (0x30)

// List variants (the low bits of a list rule's action byte).
#define RULE_LIST_SEP (1)
#define RULE_LIST_ONE_OR_MORE (2)
#define RULE_LIST_SEP_END (3)

// Argument: the kind in the top nibble, a token kind or rule id below.
#define RULE_ARG_KIND_MASK (0xf000)
#define RULE_ARG_ARG_MASK (0x0fff)
#define RULE_ARG_TOK (0x1000)
#define RULE_ARG_RULE (0x2000)
#define RULE_ARG_OPT_RULE (0x3000)

#define or_(n) (RULE_ACT_OR | (n))
#define and_(n) (RULE_ACT_AND | (n))
#define and_ident(n) (RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | (n))
#define and_blank(n) (RULE_ACT_AND | RULE_ACT_ADD_BLANK | (n))
#define list_sep (RULE_ACT_LIST | RULE_LIST_SEP)
#define one_or_more (RULE_ACT_LIST | RULE_LIST_ONE_OR_MORE)
#define list_sep_end (RULE_ACT_LIST | RULE_LIST_SEP_END)

static constexpr uint8_t rule_act_table[KEL_PN_NUM_RULES] = {
#define DEF_RULE(name_, comp_, kind_, ...) kind_,
#define DEF_RULE_NC(name_, kind_, ...)
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    0, // const_object
#define DEF_RULE(name_, comp_, kind_, ...)
#define DEF_RULE_NC(name_, kind_, ...) kind_,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};

#define tok(t) (RULE_ARG_TOK | KEL_TOKEN_##t)
#define rule(r) (RULE_ARG_RULE | KEL_PN_##r)
#define opt_rule(r) (RULE_ARG_OPT_RULE | KEL_PN_##r)

// Every rule's arguments, in rule order.
static constexpr uint16_t rule_arg_combined_table[] = {
#define DEF_RULE(name_, comp_, kind_, ...) __VA_ARGS__,
#define DEF_RULE_NC(name_, kind_, ...) __VA_ARGS__,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};
static_assert(KEL_ARRAY_SIZE(rule_arg_combined_table) == 452, "the grammar has 452 arguments");

#define NARGS_(...) NARGS_N_(__VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define NARGS_N_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N

static constexpr uint8_t rule_arg_count_table[KEL_PN_NUM_RULES] = {
#define DEF_RULE(name_, comp_, kind_, ...) NARGS_(__VA_ARGS__),
#define DEF_RULE_NC(name_, kind_, ...)
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    0, // const_object
#define DEF_RULE(name_, comp_, kind_, ...)
#define DEF_RULE_NC(name_, kind_, ...) NARGS_(__VA_ARGS__),
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};

#undef or_
#undef and_
#undef and_ident
#undef and_blank
#undef list_sep
#undef one_or_more
#undef list_sep_end
#undef tok
#undef rule
#undef opt_rule

// One byte per rule: where its arguments start, counted from entry 0 for
// rules below 100 and from entry 256 for the others, so that 452 arguments
// are reachable with byte offsets.
struct rule_arg_offsets_t {
    uint8_t offset[KEL_PN_NUM_RULES];
};

static constexpr size_t rule_arg_start(size_t rule_id) {
    size_t start = 0;
    for (size_t r = 0; r < rule_id; ++r) {
        start += rule_arg_count_table[r];
    }
    return start;
}

static constexpr rule_arg_offsets_t make_rule_arg_offsets() {
    rule_arg_offsets_t t{};
    for (size_t r = 0; r < KEL_PN_NUM_RULES; ++r) {
        t.offset[r] = (uint8_t)(rule_arg_start(r) - (r >= 100 ? 256 : 0));
    }
    return t;
}

static constexpr rule_arg_offsets_t rule_arg_offset_table = make_rule_arg_offsets();

// The tables are consistent: or/and rules list as many arguments as their
// count says, lists have an item (and a separator), and the byte offsets
// reach every argument.
static constexpr bool rule_tables_are_consistent() {
    for (size_t r = 0; r < KEL_PN_NUM_RULES; ++r) {
        unsigned act = rule_act_table[r];
        unsigned n = act & RULE_ACT_ARG_MASK;
        unsigned kind = act & RULE_ACT_KIND_MASK;
        if (r == KEL_PN_const_object) {
            continue;
        }
        if (kind == RULE_ACT_LIST) {
            if (rule_arg_count_table[r] != (n == RULE_LIST_ONE_OR_MORE ? 1 : 2)) {
                return false;
            }
        } else if (rule_arg_count_table[r] != n) {
            return false;
        }
    }
    return rule_arg_start(100) == 256 && rule_arg_start(KEL_PN_NUM_RULES) - 256 <= 256;
}
static_assert(rule_tables_are_consistent(), "grammar tables do not match their counts");

static const uint16_t *get_rule_arg(unsigned rule_id) {
    size_t off = rule_arg_offset_table.offset[rule_id];
    if (rule_id >= 100) {
        off += 256;
    }
    return &rule_arg_combined_table[off];
}

// ---- Parser state ------------------------------------------------------------

struct rule_stack_t {
    size_t src_line : 24;
    size_t rule_id : 8;
    size_t arg_i; // the next argument to process
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    kel_parse_node_t *result_stack;

    kel_lexer_t *lexer;
    kel_parse_tree_t tree;        // root and closed chunks
    kel_parse_chunk_t *cur_chunk; // the chunk being filled

    kel_map_t consts; // name qstr -> value of a const() declaration
    kel_parse_input_kind_t input_kind;
};

// A jump callback that frees the lexer when an exception leaves kel_parse.
struct parse_lexer_guard_t {
    nlr_jump_callback_node_t node; // first: the callback receives its address
    kel_lexer_t *lexer;
};

static void parse_lexer_guard_free(void *ctx) {
    kel_lexer_free(((parse_lexer_guard_t *)ctx)->lexer);
}

// ---- Errors ------------------------------------------------------------------

// Raises exc_type(msg) with a traceback entry for the source at line.
KEL_NORETURN static void raise_at_line(parser_t *parser, const kel_obj_type_t *exc_type,
                                       kel_rom_error_text_t msg, size_t line) {
    kel_obj_t exc = kel_obj_new_exception_msg(exc_type, msg);
    kel_obj_exception_add_traceback(exc, parser->lexer->source_name, line, KEL_QSTRnull);
    nlr_jump((void *)exc);
}

// The source cannot be parsed at the current token; the token decides the
// exception.
KEL_NORETURN static void raise_syntax_error(parser_t *parser) {
    kel_lexer_t *lex = parser->lexer;
    const kel_obj_type_t *type = &kel_type_SyntaxError;
    kel_rom_error_text_t msg;
    switch (lex->tok_kind) {
    case KEL_TOKEN_INDENT:
        type = &kel_type_IndentationError;
        msg = KEL_ERROR_TEXT("unexpected indent");
        break;
    case KEL_TOKEN_DEDENT_MISMATCH:
        type = &kel_type_IndentationError;
        msg = KEL_ERROR_TEXT("unindent doesn't match any outer indent level");
        break;
    case KEL_TOKEN_MALFORMED_FSTRING:
        msg = KEL_ERROR_TEXT("malformed f-string");
        break;
    default:
        msg = KEL_ERROR_TEXT("invalid syntax");
        break;
    }
    raise_at_line(parser, type, msg, lex->tok_line);
}

// ---- Stacks ------------------------------------------------------------------

// A stack of *alloc entries from the non-raising allocator, halving the size
// while memory is short; NULL when not even 2 entries fit.
static void *alloc_stack(size_t *alloc, size_t entry_size) {
    for (; *alloc >= 2; *alloc /= 2) {
        void *p = m_malloc_maybe(m_array_bytes(entry_size, *alloc));
        if (p != NULL) {
            return p;
        }
    }
    return NULL;
}

static void push_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        size_t alloc = parser->rule_stack_alloc + KEL_PARSE_STACK_GROW_BY;
        parser->rule_stack =
            m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc, alloc);
        parser->rule_stack_alloc = alloc;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

// Pushes the rule named by a rule argument, starting at the current token.
static void push_rule_from_arg(parser_t *parser, unsigned arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

static rule_stack_t pop_rule(parser_t *parser) {
    return parser->rule_stack[--parser->rule_stack_top];
}

// The rule n entries below the top of the rule stack.
static unsigned peek_rule(parser_t *parser, size_t n) {
    kel_assert(parser->rule_stack_top > n);
    return parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

static void push_result_node(parser_t *parser, kel_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        size_t alloc = parser->result_stack_alloc + KEL_PARSE_STACK_GROW_BY;
        parser->result_stack =
            m_renew(kel_parse_node_t, parser->result_stack, parser->result_stack_alloc, alloc);
        parser->result_stack_alloc = alloc;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static kel_parse_node_t pop_result(parser_t *parser) {
    kel_assert(parser->result_stack_top > 0);
    return parser->result_stack[--parser->result_stack_top];
}

// The result pos entries below the top.
static kel_parse_node_t peek_result(parser_t *parser, size_t pos) {
    kel_assert(parser->result_stack_top > pos);
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

static void pop_results(parser_t *parser, size_t n) {
    kel_assert(parser->result_stack_top >= n);
    parser->result_stack_top -= n;
}

// ---- Node memory -------------------------------------------------------------

static size_t chunk_bytes(size_t alloc) {
    return sizeof(kel_parse_chunk_t) + alloc;
}

// Shrinks the current chunk to its used size and links it into the tree.
static void close_current_chunk(parser_t *parser) {
    kel_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == NULL) {
        return;
    }
    size_t used = chunk->union_.used;
    (void)m_realloc_maybe(chunk, chunk_bytes(used), false);
    chunk->alloc = used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = NULL;
}

// num_bytes of node memory from the current chunk, which first tries to grow
// in place by exactly that much; MemoryError when no new chunk can be had.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    kel_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != NULL && chunk->union_.used + num_bytes > chunk->alloc) {
        if (m_realloc_maybe(chunk, chunk_bytes(chunk->alloc + num_bytes), false) != NULL) {
            chunk->alloc += num_bytes;
        } else {
            close_current_chunk(parser);
            chunk = NULL;
        }
    }
    if (chunk == NULL) {
        size_t alloc = KEL_MAX((size_t)KEL_PARSE_CHUNK_MIN_BYTES, num_bytes);
        chunk = (kel_parse_chunk_t *)m_malloc(chunk_bytes(alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    byte *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

static size_t node_struct_bytes(size_t num_nodes) {
    return sizeof(kel_parse_node_struct_t) + num_nodes * sizeof(kel_parse_node_t);
}

// Gives a node's memory back when it is the current chunk's latest allocation.
static void parser_free_node_struct(parser_t *parser, kel_parse_node_struct_t *pns) {
    kel_parse_chunk_t *chunk = parser->cur_chunk;
    size_t size = node_struct_bytes(kel_parse_node_struct_num_nodes(pns));
    if (chunk != NULL && chunk->union_.used >= size &&
        chunk->data + chunk->union_.used - size == (byte *)pns) {
        chunk->union_.used -= size;
    }
}

static kel_parse_node_struct_t *new_node_struct(parser_t *parser, size_t src_line, unsigned rule_id,
                                                size_t num_nodes) {
    kel_parse_node_struct_t *pns =
        (kel_parse_node_struct_t *)parser_alloc(parser, node_struct_bytes(num_nodes));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_nodes << 8));
    return pns;
}

static kel_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, kel_obj_t obj) {
    kel_parse_node_struct_t *pns = new_node_struct(parser, src_line, KEL_PN_const_object, 1);
    pns->nodes[0] = (kel_parse_node_t)obj;
    return (kel_parse_node_t)pns;
}

// A small int as its leaf (the same word), anything else in a const_object.
static kel_parse_node_t make_node_const_value(parser_t *parser, size_t src_line, kel_obj_t obj) {
    if (kel_obj_is_small_int(obj)) {
        return (kel_parse_node_t)obj;
    }
    return make_node_const_object(parser, src_line, obj);
}

// ---- Node helpers --------------------------------------------------------------

static bool is_const_token(kel_parse_node_t pn) {
    if (!kel_parse_node_is_token(pn)) {
        return false;
    }
    uintptr_t tok = kel_parse_node_leaf_arg(pn);
    return tok == KEL_TOKEN_ELLIPSIS || tok == KEL_TOKEN_KW_FALSE || tok == KEL_TOKEN_KW_NONE ||
           tok == KEL_TOKEN_KW_TRUE;
}

static bool is_empty_tuple(kel_parse_node_t pn) {
    if (!kel_parse_node_is_struct_kind(pn, KEL_PN_atom_paren)) {
        return false;
    }
    const kel_parse_node_struct_t *pns = (const kel_parse_node_struct_t *)pn;
    return kel_parse_node_struct_num_nodes(pns) == 1 && pns->nodes[0] == KEL_PARSE_NODE_NULL;
}

bool kel_parse_node_is_const(kel_parse_node_t pn) {
    return kel_parse_node_is_small_int(pn) ||
           (kel_parse_node_is_leaf(pn) && kel_parse_node_is_string(pn)) || is_const_token(pn) ||
           kel_parse_node_is_struct_kind(pn, KEL_PN_const_object) || is_empty_tuple(pn);
}

kel_obj_t kel_parse_node_convert_to_obj(kel_parse_node_t pn) {
    if (kel_parse_node_is_small_int(pn)) {
        return (kel_obj_t)pn;
    }
    if (kel_parse_node_is_string(pn)) {
        return kel_obj_new_qstr(kel_parse_node_leaf_arg(pn));
    }
    if (kel_parse_node_is_token(pn)) {
        switch (kel_parse_node_leaf_arg(pn)) {
        case KEL_TOKEN_KW_NONE:
            return kel_const_none;
        case KEL_TOKEN_KW_FALSE:
            return kel_const_false;
        case KEL_TOKEN_KW_TRUE:
            return kel_const_true;
        default:
            kel_assert(kel_parse_node_leaf_arg(pn) == KEL_TOKEN_ELLIPSIS);
            return kel_const_ellipsis;
        }
    }
    if (is_empty_tuple(pn)) {
        return kel_const_empty_tuple;
    }
    kel_assert(kel_parse_node_is_struct_kind(pn, KEL_PN_const_object));
    return (kel_obj_t)((const kel_parse_node_struct_t *)pn)->nodes[0];
}

// The truth of a constant node; false for anything that is not a constant.
static bool const_truth(kel_parse_node_t pn, bool *truth) {
    if (!kel_parse_node_is_const(pn)) {
        return false;
    }
    if (kel_parse_node_is_small_int(pn)) {
        *truth = kel_parse_node_small_int_value(pn) != 0;
    } else if (kel_parse_node_is_string(pn)) {
        *truth = kel_parse_node_leaf_arg(pn) != KEL_QSTR_;
    } else if (kel_parse_node_is_token(pn)) {
        uintptr_t tok = kel_parse_node_leaf_arg(pn);
        *truth = tok == KEL_TOKEN_KW_TRUE || tok == KEL_TOKEN_ELLIPSIS;
    } else if (is_empty_tuple(pn)) {
        *truth = false;
    } else {
        *truth = kel_obj_is_true(kel_parse_node_convert_to_obj(pn));
    }
    return true;
}

bool kel_parse_node_is_const_false(kel_parse_node_t pn) {
    bool truth;
    return const_truth(pn, &truth) && !truth;
}

bool kel_parse_node_is_const_true(kel_parse_node_t pn) {
    bool truth;
    return const_truth(pn, &truth) && truth;
}

static bool is_int_obj(kel_obj_t o) {
    return kel_obj_is_small_int(o) || kel_obj_is_type(o, &kel_type_int);
}

bool kel_parse_node_get_int_maybe(kel_parse_node_t pn, kel_obj_t *o) {
    if (kel_parse_node_is_small_int(pn)) {
        *o = (kel_obj_t)pn;
        return true;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_const_object)) {
        kel_obj_t v = (kel_obj_t)((const kel_parse_node_struct_t *)pn)->nodes[0];
        if (is_int_obj(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

// A number for constant folding: a small int, or a held int or float.
static bool get_number(kel_parse_node_t pn, kel_obj_t *o) {
    if (kel_parse_node_get_int_maybe(pn, o)) {
        return true;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_const_object)) {
        kel_obj_t v = (kel_obj_t)((const kel_parse_node_struct_t *)pn)->nodes[0];
        if (kel_obj_is_float(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

size_t kel_parse_node_extract_list(kel_parse_node_t *pn, size_t pn_kind, kel_parse_node_t **nodes) {
    if (kel_parse_node_is_null(*pn)) {
        *nodes = NULL;
        return 0;
    }
    if (kel_parse_node_is_struct_kind(*pn, pn_kind)) {
        kel_parse_node_struct_t *pns = (kel_parse_node_struct_t *)*pn;
        *nodes = pns->nodes;
        return kel_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

// ---- Token results -------------------------------------------------------------

static kel_parse_node_t string_node(parser_t *parser, const char *text, size_t len) {
    kel_lexer_t *lex = parser->lexer;
    qstr q =
        len <= KEL_PARSE_STR_INTERN_MAX_LEN ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
    if (q != KEL_QSTRnull) {
        return kel_parse_node_new_leaf(KEL_PARSE_NODE_STRING, q);
    }
    kel_obj_t o = kel_obj_new_str_copy(&kel_type_str, (const byte *)text, len);
    return make_node_const_object(parser, lex->tok_line, o);
}

// Pushes the result of the current token, matched inside rule rule_id.
static void push_result_token(parser_t *parser, unsigned rule_id) {
    kel_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    kel_parse_node_t pn;
    switch (lex->tok_kind) {
    case KEL_TOKEN_NAME: {
        qstr id = qstr_from_strn(text, len);
        kel_map_elem_t *elem = NULL;
        if (rule_id == KEL_PN_atom) {
            elem = kel_map_lookup(&parser->consts, kel_obj_new_qstr(id), KEL_MAP_LOOKUP);
        }
        if (elem != NULL) {
            pn = make_node_const_value(parser, lex->tok_line, elem->value);
        } else {
            pn = kel_parse_node_new_leaf(KEL_PARSE_NODE_ID, id);
        }
        break;
    }
    case KEL_TOKEN_INTEGER:
        pn = make_node_const_value(parser, lex->tok_line, kel_parse_num_integer(text, len, 0, lex));
        break;
    case KEL_TOKEN_FLOAT_OR_IMAG:
        pn = make_node_const_object(parser, lex->tok_line,
                                    kel_parse_num_decimal(text, len, true, false, lex));
        break;
    case KEL_TOKEN_STRING:
        pn = string_node(parser, text, len);
        break;
    case KEL_TOKEN_BYTES:
        pn = make_node_const_object(parser, lex->tok_line,
                                    kel_obj_new_bytes((const byte *)text, len));
        break;
    default:
        pn = kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN, lex->tok_kind);
        break;
    }
    push_result_node(parser, pn);
}

// ---- Rewrites applied while building nodes -----------------------------------

// Replaces the top n results, all constants, by one constant tuple. The
// children's memory goes back to the chunk when they were its latest
// allocations. False (and nothing changed) when one is not a constant.
static bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!kel_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    // Convert in place, newest first, so that each freed node is the latest
    // allocation; a node's contents stay readable until the next allocation.
    kel_parse_node_t *items = &parser->result_stack[parser->result_stack_top - n];
    for (size_t i = n; i > 0; --i) {
        kel_parse_node_t pn = items[i - 1];
        kel_obj_t o = kel_parse_node_convert_to_obj(pn);
        if (kel_parse_node_is_struct(pn)) {
            parser_free_node_struct(parser, (kel_parse_node_struct_t *)pn);
        }
        items[i - 1] = (kel_parse_node_t)o;
    }
    kel_obj_t tuple = kel_obj_new_tuple(n, (const kel_obj_t *)items);
    pop_results(parser, n);
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

// "(x)" is just x: only "()", "(x,)", "(x, y ...)" and generators keep a node.
static bool rewrite_atom_paren(parser_t *parser) {
    kel_parse_node_t pn = peek_result(parser, 0);
    return !kel_parse_node_is_null(pn) && !kel_parse_node_is_struct_kind(pn, KEL_PN_testlist_comp);
}

// testlist_comp (two children): "(x,)" drops the trailing-comma node; a
// testlist_comp_3c child already holds every item and becomes the node.
// Inside parentheses, constant items become a constant tuple.
static bool rewrite_testlist_comp(parser_t *parser, size_t src_line, size_t *num_args) {
    kel_assert(*num_args == 2);
    kel_parse_node_t pn = peek_result(parser, 0);
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_testlist_comp_3b)) {
        pop_result(parser);
        *num_args = 1;
    } else if (kel_parse_node_is_struct_kind(pn, KEL_PN_testlist_comp_3c)) {
        pop_result(parser);
        kel_assert(pn == peek_result(parser, 0));
        kel_parse_node_struct_t *pns = (kel_parse_node_struct_t *)pn;
        pns->kind_num_nodes =
            (uint32_t)(KEL_PN_testlist_comp | (kel_parse_node_struct_num_nodes(pns) << 8));
        return true;
    }
    return peek_rule(parser, 0) == KEL_PN_atom_paren &&
           build_tuple_from_stack(parser, src_line, *num_args);
}

// testlist_comp_3c holds the items after the first comma; its node also takes
// the first item. Directly inside parentheses, constant items become a
// constant tuple and the two enclosing rules (testlist_comp_3b and
// testlist_comp) are dropped unfinished.
static bool rewrite_testlist_comp_3c(parser_t *parser, size_t src_line, size_t *num_args) {
    *num_args += 1;
    kel_assert(peek_rule(parser, 0) == KEL_PN_testlist_comp_3b);
    kel_assert(peek_rule(parser, 1) == KEL_PN_testlist_comp);
    if (peek_rule(parser, 2) == KEL_PN_atom_paren &&
        build_tuple_from_stack(parser, src_line, *num_args)) {
        parser->rule_stack_top -= 2;
        return true;
    }
    return false;
}

// "a or b ...", "a and b ...": a constant that decides the outcome ends the
// list; constants that cannot decide it are dropped (except the last).
static bool fold_logical(parser_t *parser, unsigned rule_id, size_t *num_args) {
    bool deciding = rule_id == KEL_PN_or_test; // a true operand decides "or"
    size_t n = *num_args;
    kel_parse_node_t *items = &parser->result_stack[parser->result_stack_top - n];
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        kel_parse_node_t pn = items[i];
        bool truth;
        if (const_truth(pn, &truth)) {
            if (truth == deciding) {
                items[kept++] = pn;
                break;
            }
            if (i + 1 < n) {
                continue;
            }
        }
        items[kept++] = pn;
    }
    pop_results(parser, n - kept);
    *num_args = kept;
    return kept == 1;
}

// "not <constant>" is the constant's negated truth.
static bool fold_not(parser_t *parser) {
    bool truth;
    if (!const_truth(peek_result(parser, 0), &truth)) {
        return false;
    }
    pop_result(parser);
    push_result_node(parser,
                     kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN,
                                             truth ? KEL_TOKEN_KW_FALSE : KEL_TOKEN_KW_TRUE));
    return true;
}

// The argument of "const(arg)" when pn is exactly such a call, else NULL.
static kel_parse_node_t const_call_arg(kel_parse_node_t pn) {
    if (!kel_parse_node_is_struct_kind(pn, KEL_PN_atom_expr_normal)) {
        return KEL_PARSE_NODE_NULL;
    }
    const kel_parse_node_struct_t *pns = (const kel_parse_node_struct_t *)pn;
    if (kel_parse_node_struct_num_nodes(pns) != 2 ||
        pns->nodes[0] != kel_parse_node_new_leaf(KEL_PARSE_NODE_ID, KEL_QSTR_const) ||
        !kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_trailer_paren)) {
        return KEL_PARSE_NODE_NULL;
    }
    kel_parse_node_t arg = ((const kel_parse_node_struct_t *)pns->nodes[1])->nodes[0];
    if (kel_parse_node_is_struct_kind(arg, KEL_PN_arglist)) {
        return KEL_PARSE_NODE_NULL; // several arguments: an ordinary call
    }
    return arg;
}

// "NAME = const(value)": the value becomes a compile-time constant that later
// uses of NAME are replaced by. A name starting with "_" is not assigned at
// run time at all.
static bool fold_const_decl(parser_t *parser, size_t src_line, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    kel_parse_node_t target = peek_result(parser, 1);
    kel_parse_node_t arg = const_call_arg(peek_result(parser, 0));
    if (!kel_parse_node_is_id(target) || kel_parse_node_is_null(arg)) {
        return false;
    }
    if (!kel_parse_node_is_const(arg)) {
        raise_at_line(parser, &kel_type_SyntaxError, KEL_ERROR_TEXT("const() needs a constant"),
                      src_line);
    }
    qstr id = kel_parse_node_leaf_arg(target);
    kel_map_elem_t *elem =
        kel_map_lookup(&parser->consts, kel_obj_new_qstr(id), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = kel_parse_node_convert_to_obj(arg);

    pop_results(parser, 2);
    if (qstr_str(id)[0] == '_') {
        kel_parse_node_struct_t *pns = new_node_struct(parser, src_line, KEL_PN_pass_stmt, 0);
        push_result_node(parser, (kel_parse_node_t)pns);
        return true;
    }
    // An ordinary assignment of the constant value.
    push_result_node(parser, target);
    push_result_node(parser, arg);
    return false;
}

static bool is_complex(kel_obj_t o) {
    return kel_obj_is_type(o, &kel_type_complex);
}

static kel_binary_op_t binary_op_of_token(uintptr_t tok) {
    switch (tok) {
    case KEL_TOKEN_OP_DBL_LESS:
        return KEL_BINARY_OP_LSHIFT;
    case KEL_TOKEN_OP_DBL_MORE:
        return KEL_BINARY_OP_RSHIFT;
    case KEL_TOKEN_OP_PLUS:
        return KEL_BINARY_OP_ADD;
    case KEL_TOKEN_OP_MINUS:
        return KEL_BINARY_OP_SUBTRACT;
    case KEL_TOKEN_OP_STAR:
        return KEL_BINARY_OP_MULTIPLY;
    case KEL_TOKEN_OP_AT:
        return KEL_BINARY_OP_MAT_MULTIPLY;
    case KEL_TOKEN_OP_DBL_SLASH:
        return KEL_BINARY_OP_FLOOR_DIVIDE;
    case KEL_TOKEN_OP_SLASH:
        return KEL_BINARY_OP_TRUE_DIVIDE;
    default:
        kel_assert(tok == KEL_TOKEN_OP_PERCENT);
        return KEL_BINARY_OP_MODULO;
    }
}

// The value of the operand list items[0..n) (see fold_binary); raises what
// the operations raise.
static kel_obj_t eval_binary(const kel_parse_node_t *items, size_t n, bool op_fixed,
                             kel_binary_op_t op) {
    size_t step = op_fixed ? 1 : 2;
    kel_obj_t value;
    kel_obj_t arg;
    get_number(items[0], &value);
    for (size_t i = step; i < n; i += step) {
        if (!op_fixed) {
            op = binary_op_of_token(kel_parse_node_leaf_arg(items[i - 1]));
        }
        get_number(items[i], &arg);
        value = kel_binary_op(op, value, arg);
    }
    return value;
}

// Folds the top n results, operands of a binary-operator list. With a fixed
// op the children are all operands ("a | b | c", "a ** b"); otherwise
// (op_fixed false) operands alternate with operator tokens ("a + b - c").
// Nothing changes unless every operand is a number and no step raises or
// gives a complex number.
static bool fold_binary(parser_t *parser, size_t src_line, size_t n, bool op_fixed,
                        kel_binary_op_t op) {
    const kel_parse_node_t *items = &parser->result_stack[parser->result_stack_top - n];
    for (size_t i = 0; i < n; i += op_fixed ? 1 : 2) {
        kel_obj_t arg;
        if (!get_number(items[i], &arg)) {
            return false;
        }
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false; // e.g. division by zero: left for run time
    }
    kel_obj_t value = eval_binary(items, n, op_fixed, op);
    nlr_pop();
    if (is_complex(value)) {
        return false;
    }
    pop_results(parser, n);
    push_result_node(parser, make_node_const_value(parser, src_line, value));
    return true;
}

// op applied to arg into *out; false when it raises (left for run time). On
// its own so that no local of the caller lives across the jump buffer.
static bool eval_unary(kel_unary_op_t op, kel_obj_t arg, kel_obj_t *out) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    *out = kel_unary_op(op, arg);
    nlr_pop();
    return true;
}

// factor_2: "+x", "-x" on a number, "~x" on an integer.
static bool fold_unary(parser_t *parser, size_t src_line) {
    kel_parse_node_t op_tok = peek_result(parser, 1);
    kel_obj_t arg;
    if (!get_number(peek_result(parser, 0), &arg)) {
        return false;
    }
    kel_unary_op_t op;
    switch (kel_parse_node_leaf_arg(op_tok)) {
    case KEL_TOKEN_OP_PLUS:
        op = KEL_UNARY_OP_POSITIVE;
        break;
    case KEL_TOKEN_OP_MINUS:
        op = KEL_UNARY_OP_NEGATIVE;
        break;
    default:
        if (!is_int_obj(arg)) {
            return false;
        }
        op = KEL_UNARY_OP_INVERT;
        break;
    }
    kel_obj_t value;
    if (!eval_unary(op, arg, &value)) {
        return false;
    }
    pop_results(parser, 2);
    push_result_node(parser, make_node_const_value(parser, src_line, value));
    return true;
}

// "module.NAME" for a module of constants (errno) whose attribute is an int
// or a float becomes that value.
static bool fold_constant_module_attr(parser_t *parser, size_t src_line, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    kel_parse_node_t base = peek_result(parser, 1);
    kel_parse_node_t trailer = peek_result(parser, 0);
    if (!kel_parse_node_is_id(base) ||
        !kel_parse_node_is_struct_kind(trailer, KEL_PN_trailer_period)) {
        return false;
    }
    kel_map_elem_t *elem =
        kel_map_lookup((kel_map_t *)&kel_constants_map,
                       kel_obj_new_qstr(kel_parse_node_leaf_arg(base)), KEL_MAP_LOOKUP);
    if (elem == NULL) {
        return false;
    }
    kel_parse_node_t attr = ((const kel_parse_node_struct_t *)trailer)->nodes[0];
    kel_obj_t dest[2];
    kel_load_method_maybe(elem->value, kel_parse_node_leaf_arg(attr), dest);
    if (dest[0] == KEL_OBJ_NULL || dest[1] != KEL_OBJ_NULL ||
        !(is_int_obj(dest[0]) || kel_obj_is_float(dest[0]))) {
        return false;
    }
    pop_results(parser, 2);
    push_result_node(parser, make_node_const_value(parser, src_line, dest[0]));
    return true;
}

// Rewrites before a node of rule_id is built from the top *num_args results.
// True when the results have been replaced and no node is to be built.
static bool rewrite_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t *num_args) {
    switch (rule_id) {
    case KEL_PN_atom_paren:
        return rewrite_atom_paren(parser);
    case KEL_PN_testlist_comp:
        return rewrite_testlist_comp(parser, src_line, num_args);
    case KEL_PN_testlist_comp_3c:
        return rewrite_testlist_comp_3c(parser, src_line, num_args);
    case KEL_PN_or_test:
    case KEL_PN_and_test:
        return fold_logical(parser, rule_id, num_args);
    case KEL_PN_not_test_2:
        return fold_not(parser);
    case KEL_PN_expr_stmt:
        return fold_const_decl(parser, src_line, *num_args);
    case KEL_PN_testlist_star_expr:
    case KEL_PN_subscriptlist:
    case KEL_PN_testlist:
        return build_tuple_from_stack(parser, src_line, *num_args);
    case KEL_PN_expr:
        return fold_binary(parser, src_line, *num_args, true, KEL_BINARY_OP_OR);
    case KEL_PN_xor_expr:
        return fold_binary(parser, src_line, *num_args, true, KEL_BINARY_OP_XOR);
    case KEL_PN_and_expr:
        return fold_binary(parser, src_line, *num_args, true, KEL_BINARY_OP_AND);
    case KEL_PN_power:
        return fold_binary(parser, src_line, *num_args, true, KEL_BINARY_OP_POWER);
    case KEL_PN_shift_expr:
    case KEL_PN_arith_expr:
    case KEL_PN_term:
        return fold_binary(parser, src_line, *num_args, false, KEL_BINARY_OP_ADD);
    case KEL_PN_factor_2:
        return fold_unary(parser, src_line);
    case KEL_PN_atom_expr_normal:
        return fold_constant_module_attr(parser, src_line, *num_args);
    default:
        return false;
    }
}

// Builds the node of rule_id from the top num_args results (after the
// rewrites) and pushes it.
static void push_result_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t num_args) {
    if (rewrite_rule(parser, src_line, rule_id, &num_args)) {
        return;
    }
    kel_parse_node_struct_t *pns = new_node_struct(parser, src_line, rule_id, num_args);
    for (size_t i = num_args; i > 0; --i) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    if (rule_id == KEL_PN_testlist_comp_3c) {
        // The second copy stands in for the result of the enclosing
        // testlist_comp_3b, whose first item this node has taken.
        push_result_node(parser, (kel_parse_node_t)pns);
    }
    push_result_node(parser, (kel_parse_node_t)pns);
}

// ---- Rule steps ------------------------------------------------------------------
//
// Each step handles one entry popped off the rule stack: it either pushes a
// child rule (having pushed itself back with the next argument index) and
// returns, or finishes or fails the rule. *backtrack says on entry that the
// child just run failed without consuming a token, and on return that this
// rule did.

static bool token_matches(parser_t *parser, unsigned arg) {
    return parser->lexer->tok_kind == (arg & RULE_ARG_ARG_MASK);
}

static void step_or(parser_t *parser, const rule_stack_t *rs, bool *backtrack) {
    size_t i = rs->arg_i;
    if (i > 0 && !*backtrack) {
        return; // an alternative matched: its result stands for this rule
    }
    *backtrack = false;
    const uint16_t *arg = get_rule_arg(rs->rule_id);
    size_t n = rule_act_table[rs->rule_id] & RULE_ACT_ARG_MASK;
    for (; i < n; ++i) {
        if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (token_matches(parser, arg[i])) {
                push_result_token(parser, rs->rule_id);
                kel_lexer_to_next(parser->lexer);
                return;
            }
        } else {
            if (i + 1 < n) {
                push_rule(parser, rs->src_line, rs->rule_id, i + 1);
            }
            push_rule_from_arg(parser, arg[i]);
            return;
        }
    }
    *backtrack = true;
}

// The end of an and rule: drop a statement that is only a constant, let a
// single result stand for an "ident" rule, or build the node.
static void finish_and(parser_t *parser, const rule_stack_t *rs, size_t n) {
    unsigned rule_id = rs->rule_id;
    if (parser->input_kind != KEL_PARSE_SINGLE_INPUT && rule_id == KEL_PN_expr_stmt &&
        kel_parse_node_is_null(peek_result(parser, 0))) {
        kel_parse_node_t pn = peek_result(parser, 1);
        if ((kel_parse_node_is_leaf(pn) && !kel_parse_node_is_id(pn)) ||
            kel_parse_node_is_struct_kind(pn, KEL_PN_const_object)) {
            pop_results(parser, 2);
            push_result_rule(parser, rs->src_line, KEL_PN_pass_stmt, 0);
            return;
        }
    }

    // Results come from rule arguments and NAME tokens only.
    const uint16_t *arg = get_rule_arg(rule_id);
    size_t num_results = 0;
    for (size_t i = 0; i < n; ++i) {
        if ((arg[i] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK ||
            (arg[i] & RULE_ARG_ARG_MASK) == KEL_TOKEN_NAME) {
            ++num_results;
        }
    }
    size_t num_not_nil = 0;
    kel_parse_node_t last_not_nil = KEL_PARSE_NODE_NULL;
    for (size_t i = 0; i < num_results; ++i) {
        kel_parse_node_t pn = peek_result(parser, i);
        if (!kel_parse_node_is_null(pn)) {
            ++num_not_nil;
            last_not_nil = pn;
        }
    }
    unsigned act = rule_act_table[rule_id];
    if ((act & RULE_ACT_ALLOW_IDENT) && num_not_nil == 1) {
        pop_results(parser, num_results);
        push_result_node(parser, last_not_nil);
        return;
    }
    if (act & RULE_ACT_ADD_BLANK) {
        push_result_node(parser, KEL_PARSE_NODE_NULL);
        ++num_results;
    }
    push_result_rule(parser, rs->src_line, rule_id, num_results);
}

static void step_and(parser_t *parser, const rule_stack_t *rs, bool *backtrack) {
    size_t i = rs->arg_i;
    const uint16_t *arg = get_rule_arg(rs->rule_id);
    size_t n = rule_act_table[rs->rule_id] & RULE_ACT_ARG_MASK;
    if (*backtrack) {
        kel_assert(i > 0);
        if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
            push_result_node(parser, KEL_PARSE_NODE_NULL);
            *backtrack = false;
        } else if (i > 1) {
            raise_syntax_error(parser);
        } else {
            return; // the first argument failed: so does this rule
        }
    }
    for (; i < n; ++i) {
        if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (!token_matches(parser, arg[i])) {
                if (i > 0) {
                    raise_syntax_error(parser);
                }
                *backtrack = true;
                return;
            }
            if ((arg[i] & RULE_ARG_ARG_MASK) == KEL_TOKEN_NAME) {
                push_result_token(parser, rs->rule_id);
            }
            kel_lexer_to_next(parser->lexer);
        } else {
            push_rule(parser, rs->src_line, rs->rule_id, i + 1);
            push_rule_from_arg(parser, arg[i]);
            return;
        }
    }
    finish_and(parser, rs, n);
}

// The end of a list after step i - 1 failed: a list of one element without
// a trailing separator is that element; otherwise a node of the elements.
static void finish_list(parser_t *parser, const rule_stack_t *rs, size_t i, bool *backtrack) {
    unsigned variant = rule_act_table[rs->rule_id] & RULE_ACT_ARG_MASK;
    const uint16_t *arg = get_rule_arg(rs->rule_id);
    if (i == 1) {
        *backtrack = true; // not even the first item matched
        return;
    }
    bool had_trailing_sep = false;
    if (variant != RULE_LIST_ONE_OR_MORE && (i & 1) != 0) {
        // An item after a separator failed.
        if (variant == RULE_LIST_SEP_END) {
            had_trailing_sep = true;
        } else {
            raise_syntax_error(parser);
        }
    }
    size_t num = i - 1;
    if (variant != RULE_LIST_ONE_OR_MORE && (arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
        num = (num + 1) / 2; // token separators leave no result
    }
    if (num == 1 && !had_trailing_sep) {
        return;
    }
    push_result_rule(parser, rs->src_line, rs->rule_id, num);
}

static void step_list(parser_t *parser, const rule_stack_t *rs, bool *backtrack) {
    size_t i = rs->arg_i;
    if (!*backtrack) {
        unsigned variant = rule_act_table[rs->rule_id] & RULE_ACT_ARG_MASK;
        const uint16_t *arg = get_rule_arg(rs->rule_id);
        for (;;) {
            bool is_sep = variant != RULE_LIST_ONE_OR_MORE && (i & 1) != 0;
            unsigned a = arg[is_sep ? 1 : 0];
            if ((a & RULE_ARG_KIND_MASK) != RULE_ARG_TOK) {
                push_rule(parser, rs->src_line, rs->rule_id, i + 1);
                push_rule_from_arg(parser, a);
                return;
            }
            ++i;
            if (!token_matches(parser, a)) {
                break; // as if a child had failed
            }
            if (!is_sep) {
                push_result_token(parser, rs->rule_id);
            }
            kel_lexer_to_next(parser->lexer);
        }
    }
    *backtrack = false;
    finish_list(parser, rs, i, backtrack);
}

// ---- Parsing ---------------------------------------------------------------------

static unsigned start_rule(kel_parse_input_kind_t input_kind) {
    switch (input_kind) {
    case KEL_PARSE_SINGLE_INPUT:
        return KEL_PN_single_input;
    case KEL_PARSE_EVAL_INPUT:
        return KEL_PN_eval_input;
    default:
        return KEL_PN_file_input;
    }
}

static void parser_init(parser_t *parser, kel_lexer_t *lex, kel_parse_input_kind_t input_kind) {
    parser->rule_stack_alloc = KEL_PARSE_RULE_STACK_INIT;
    parser->rule_stack_top = 0;
    parser->rule_stack =
        (rule_stack_t *)alloc_stack(&parser->rule_stack_alloc, sizeof(rule_stack_t));
    parser->result_stack_alloc = KEL_PARSE_RESULT_STACK_INIT;
    parser->result_stack_top = 0;
    parser->result_stack =
        (kel_parse_node_t *)alloc_stack(&parser->result_stack_alloc, sizeof(kel_parse_node_t));
    if (parser->rule_stack == NULL || parser->result_stack == NULL) {
        m_malloc_fail(2 * sizeof(rule_stack_t));
    }
    parser->lexer = lex;
    parser->tree.root = KEL_PARSE_NODE_NULL;
    parser->tree.chunk = NULL;
    parser->cur_chunk = NULL;
    kel_map_init(&parser->consts, 0);
    parser->input_kind = input_kind;
}

kel_parse_tree_t kel_parse(kel_lexer_t *lex, kel_parse_input_kind_t input_kind) {
    parse_lexer_guard_t guard;
    guard.lexer = lex;
    nlr_push_jump_callback(&guard.node, parse_lexer_guard_free);

    parser_t parser;
    parser_init(&parser, lex, input_kind);
    size_t start_line = lex->tok_line;
    push_rule(&parser, start_line, start_rule(input_kind), 0);

    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        rule_stack_t rs = pop_rule(&parser);
        switch (rule_act_table[rs.rule_id] & RULE_ACT_KIND_MASK) {
        case RULE_ACT_OR:
            step_or(&parser, &rs, &backtrack);
            break;
        case RULE_ACT_AND:
            step_and(&parser, &rs, &backtrack);
            break;
        default:
            kel_assert((rule_act_table[rs.rule_id] & RULE_ACT_KIND_MASK) == RULE_ACT_LIST);
            step_list(&parser, &rs, &backtrack);
            break;
        }
    }

    kel_map_deinit(&parser.consts);
    if (backtrack || lex->tok_kind != KEL_TOKEN_END) {
        raise_syntax_error(&parser);
    }
    kel_assert(parser.result_stack_top == 1);
    parser.tree.root = parser.result_stack[0];
    if (input_kind == KEL_PARSE_EVAL_INPUT &&
        !kel_parse_node_is_struct_kind(parser.tree.root, KEL_PN_eval_input)) {
        // The expression ran into the end of input without its newline (a
        // final backslash-newline joins it away), so eval_input collapsed to
        // the bare expression. The compiler knows an expression by its
        // eval_input root, so rebuild that.
        kel_parse_node_struct_t *pns = new_node_struct(&parser, start_line, KEL_PN_eval_input, 2);
        pns->nodes[0] = parser.tree.root;
        pns->nodes[1] = KEL_PARSE_NODE_NULL;
        parser.tree.root = (kel_parse_node_t)pns;
    }
    close_current_chunk(&parser);

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(kel_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    nlr_pop_jump_callback(true); // frees the lexer
    return parser.tree;
}

void kel_parse_tree_clear(kel_parse_tree_t *tree) {
    kel_parse_chunk_t *chunk = tree->chunk;
    while (chunk != NULL) {
        kel_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = NULL;
    tree->root = KEL_PARSE_NODE_NULL;
}
