// Expressions: operators, conditions, calls and their arguments, trailers,
// displays, comprehensions, lambdas, yield and await.
#include "py/compile_internal.h"

#include "py/stackctrl.h"

// Counts that CALL_* operands hold in one byte each.
#define MAX_BYTE_COUNT (255)
// Star arguments are marked in a small int; its top bit is the sign.
#define MAX_STAR_ARG_POSITION (30)

// ---- Conditions ----

void c_if_cond(compiler_t *comp, kel_parse_node_t pn, bool jump_if, size_t label) {
    // Nested "or", "and" and "not" recurse straight into this function without going through
    // compile_node, so the depth of the C stack has to be checked here as well.
    kel_cstack_check();
    emit_t *emit = comp->emit;
    // A constant condition emits no test at all: it becomes either an unconditional jump or
    // nothing. With jump_if false, a constant false always jumps to label and a constant true
    // simply falls through into the code that follows.
    if (kel_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            kel_emit_bc_jump(emit, label);
        }
        return;
    }
    if (kel_parse_node_is_const_true(pn)) {
        if (jump_if) {
            kel_emit_bc_jump(emit, label);
        }
        return;
    }
    if (kel_parse_node_is_struct(pn)) {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        size_t n = pns_num_nodes(pns);
        unsigned kind = pns_kind(pns);
        if (kind == KEL_PN_or_test || kind == KEL_PN_and_test) {
            // "a or b" jumping on true (or "a and b" on false): every
            // operand jumps to label. Otherwise all but the last skip to a
            // local label on the opposite outcome.
            bool all_jump = (kind == KEL_PN_or_test) == jump_if;
            // For "a and b" with jump_if false, all_jump is true: a false goes to label, b false
            // goes to label, and control falls through only when both are true. No operand needs a
            // label of its own.
            if (all_jump) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // For "a or b" with jump_if false, a true a must skip the test of b and still not
                // reach label, so it jumps to label_done. Only the last operand is tested in the
                // caller's own sense, and falling past it arrives at label_done too.
                uint16_t label_done = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label_done);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                kel_emit_bc_label_assign(emit, label_done);
            }
            return;
        }
        if (kind == KEL_PN_not_test_2) {
            // Negation costs no instruction in a condition: the wanted outcome is flipped and the
            // operand is compiled as the condition. "not not x" flips twice and ends as a plain
            // test of x.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    // Everything else is compiled as a value, which the jump pops whether or not it is taken. The
    // stack therefore has the same depth at label as on the fall-through path.
    compile_node(comp, pn);
    kel_emit_bc_pop_jump_if(emit, jump_if, label);
}

// ---- Tuples, names, conditionals ----

void c_tuple(compiler_t *comp, kel_parse_node_t pn, kel_parse_node_struct_t *pns_list) {
    // Both parts are optional: pn is a single leading element and pns_list holds the ones after
    // it. All are pushed in order and total must equal the number pushed, because the build takes
    // that many. With neither part the result is the empty tuple.
    size_t total = 0;
    if (!kel_parse_node_is_null(pn)) {
        compile_node(comp, pn);
        total += 1;
    }
    if (pns_list != nullptr) {
        size_t n = pns_num_nodes(pns_list);
        for (size_t i = 0; i < n; i++) {
            compile_node(comp, pns_list->nodes[i]);
        }
        total += n;
    }
    kel_emit_bc_build(comp->emit, total, KEL_EMIT_BUILD_TUPLE);
}

void compile_namedexpr_helper(compiler_t *comp, kel_parse_node_t pn_name,
                              kel_parse_node_t pn_expr) {
    // Only a plain name can be the target; an attribute or subscript on the left is refused before
    // anything is emitted.
    if (!kel_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, KEL_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    // The store below consumes one copy of the value; the other stays on the stack as the value of
    // the whole expression.
    kel_emit_bc_dup_top(comp->emit);
    qstr target = pn_leaf_qstr(pn_name);

    // Inside a comprehension the target belongs to the enclosing scope:
    // a global there (or when that scope is the module) is a global here,
    // otherwise the comprehension sees it as a nonlocal.
    scope_t *scope = comp->scope_cur;
    // Done only in the scope pass, because names are resolved when that pass ends. The emitting
    // passes use what was decided here.
    if (comp->pass == KEL_PASS_SCOPE && SCOPE_IS_COMP_LIKE(scope->kind)) {
        id_info_t *id_parent = kel_emit_common_get_id_for_modification(scope->parent, target);
        if (id_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(scope, target, ID_INFO_KIND_GLOBAL_EXPLICIT, nullptr);
        } else {
            id_info_t *id = scope_find_or_add_id(scope, target, ID_INFO_KIND_UNDECIDED, nullptr);
            bool is_global = scope->parent->parent == nullptr;
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // Read earlier in the comprehension ("[t := t + x ...]"):
                // that read is of the same variable, so decide it afresh.
                id->kind = ID_INFO_KIND_UNDECIDED;
            }
            compile_declare_global_or_nonlocal(comp, pn_name, id, is_global);
        }
    }
    compile_store_id(comp, target);
}

void compile_namedexpr_test(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// The condition is compiled first although it is written in the middle: nodes[0] is the value when
// true, and the nested node holds the condition and then the value when false. Control reaches
// l_end from either branch with exactly one new value on the stack.
void compile_test_if_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kel_parse_node_struct_t *pns_if_else = pn_struct(pns->nodes[1]);
    uint16_t l_fail = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    kel_emit_bc_jump(emit, l_end);
    kel_emit_bc_label_assign(emit, l_fail);
    kel_emit_bc_adjust_stack_size(emit, -1); // only one branch's value is pushed
    compile_node(comp, pns_if_else->nodes[1]);
    kel_emit_bc_label_assign(emit, l_end);
}

void compile_lambdef(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // The scope is made once, in the first pass, and its pointer is kept in a slot of the parse
    // node. The later passes read the same scope back from there, so this slot must not be
    // overwritten between passes.
    if (comp->pass == KEL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, (kel_parse_node_t)pns,
                                        comp->scope_cur->emit_options);
        pns->nodes[2] = (kel_parse_node_t)s;
    }
    compile_funcdef_lambdef(comp, (scope_t *)pns->nodes[2], pns->nodes[0], KEL_PN_varargslist);
}

void compile_lambdef_nocond(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_lambdef(comp, pns);
}

// ---- Operators ----

static void compile_or_and_test(compiler_t *comp, kel_parse_node_struct_t *pns, bool cond) {
    // Gives the value of the deciding operand, not a bool. The jump keeps the value when it is
    // taken and pops it otherwise, so one value is left at l_end. In "0 or 5 or 7" the 0 is
    // popped, 5 jumps to the end and 7 is not evaluated.
    uint16_t l_end = comp_next_label(comp);
    size_t n = pns_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            kel_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    kel_emit_bc_label_assign(comp->emit, l_end);
}

void compile_or_test(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_or_and_test(comp, pns, true);
}

void compile_and_test(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_or_and_test(comp, pns, false);
}

void compile_not_test_2(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    kel_emit_bc_unary_op(comp->emit, KEL_UNARY_OP_NOT);
}

// The binary operation of a comparison operator node.
static kel_binary_op_t comparison_op(kel_parse_node_t pn_op) {
    // One-word operators arrive as a token leaf, while "not in", "is" and "is not" arrive as
    // struct nodes. The mapping of the symbols rests on tokens and operations having the same
    // order: "==" is two places after "<" in both, so it gives LESS + 2.
    if (kel_parse_node_is_token(pn_op)) {
        unsigned tok = (unsigned)kel_parse_node_leaf_arg(pn_op);
        if (tok == KEL_TOKEN_KW_IN) {
            return KEL_BINARY_OP_IN;
        }
        // < > == <= >= != are numbered as LESS .. NOT_EQUAL.
        return (kel_binary_op_t)(KEL_BINARY_OP_LESS + (tok - KEL_TOKEN_OP_LESS));
    }
    kel_parse_node_struct_t *pns = pn_struct(pn_op);
    if (pns_kind(pns) == KEL_PN_comp_op_not_in) {
        return KEL_BINARY_OP_NOT_IN;
    }
    kel_assert(pns_kind(pns) == KEL_PN_comp_op_is);
    // The child of an "is" node is null for plain "is" and present when "not" follows.
    return kel_parse_node_is_null(pns->nodes[0]) ? KEL_BINARY_OP_IS : KEL_BINARY_OP_IS_NOT;
}

void compile_comparison(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    // Operands sit at even indexes and operators at odd ones. "a < b" has 3 nodes and needs no
    // labels; "a < b < c" has 5, so multi is set and the loop runs with i = 1 and then i = 3, the
    // latter being the last.
    size_t num_nodes = pns_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // a < b < c: each middle operand is kept for the next comparison.
    bool multi = num_nodes > 3;
    uint16_t l_fail = multi ? comp_next_label(comp) : 0;
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        bool last = i + 2 >= num_nodes;
        if (!last) {
            // Each middle operand must be evaluated only once, so it is copied beneath the pair
            // being compared. The stack goes from a b to a b b, then b a b, and after the
            // comparison b and the result remain.
            kel_emit_bc_dup_top(emit);
            kel_emit_bc_rot_three(emit);
        }
        kel_emit_bc_binary_op(emit, comparison_op(pns->nodes[i]));
        if (!last) {
            // A false result ends the chain and stays on the stack above the kept operand. A true
            // one is popped, leaving the kept operand as the left side of the next comparison.
            kel_emit_bc_jump_if_or_pop(emit, false, l_fail);
        }
    }
    if (multi) {
        uint16_t l_end = comp_next_label(comp);
        // The chain that ran to its end has only its result on the stack, so it must jump over the
        // clean-up. The failing path arrives with the kept operand under the false result;
        // swapping the two and popping drops the operand and leaves just the result, so both paths
        // meet at the same depth.
        kel_emit_bc_jump(emit, l_end);
        kel_emit_bc_label_assign(emit, l_fail);
        kel_emit_bc_adjust_stack_size(emit, 1); // the kept operand
        kel_emit_bc_rot_two(emit);
        kel_emit_bc_pop_top(emit);
        kel_emit_bc_label_assign(emit, l_end);
    }
}

void compile_star_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // This is reached when a starred expression is compiled as a value, which is an error wherever
    // it happens. Star arguments of calls have a node kind of their own and are unpacked in
    // compile_trailer_paren_helper.
    compile_syntax_error(comp, (kel_parse_node_t)pns,
                         KEL_ERROR_TEXT("*x must be assignment target"));
}

// | ^ &: the same operation between every pair of operands.
static void compile_binary_op_list(compiler_t *comp, kel_parse_node_struct_t *pns,
                                   kel_binary_op_t op) {
    size_t n = pns_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // Each operation is emitted as soon as its right operand is pushed, which makes the list
    // left-associative: "a | b | c" is computed as (a | b) | c.
    for (size_t i = 1; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        kel_emit_bc_binary_op(comp->emit, op);
    }
}

void compile_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_binary_op_list(comp, pns, KEL_BINARY_OP_OR);
}

void compile_xor_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_binary_op_list(comp, pns, KEL_BINARY_OP_XOR);
}

void compile_and_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_binary_op_list(comp, pns, KEL_BINARY_OP_AND);
}

// Shift, arithmetic and term lists alternate operand and operator token;
// << >> + - * @ // / % are numbered as LSHIFT .. MODULO.
static void compile_term_list(compiler_t *comp, kel_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // In "a - b + c" the operators are at indexes 1 and 3, so the steps are a, b, subtract, c,
    // add, again grouping from the left. The operator is turned into an operation by its distance
    // from "<<": "+" is 2 places on and gives LSHIFT + 2. Reordering either enumeration breaks
    // this.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        unsigned tok = (unsigned)kel_parse_node_leaf_arg(pns->nodes[i]);
        kel_emit_bc_binary_op(
            comp->emit, (kel_binary_op_t)(KEL_BINARY_OP_LSHIFT + (tok - KEL_TOKEN_OP_DBL_LESS)));
    }
}

void compile_shift_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_term_list(comp, pns);
}

void compile_arith_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_term_list(comp, pns);
}

void compile_term(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_term_list(comp, pns);
}

void compile_factor_2(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    unsigned tok = (unsigned)kel_parse_node_leaf_arg(pns->nodes[0]);
    kel_unary_op_t op;
    // "~" is tested for by itself because the other branch counts from the "+" token: "+" gives
    // offset 0 and "-" gives offset 1.
    if (tok == KEL_TOKEN_OP_TILDE) {
        op = KEL_UNARY_OP_INVERT;
    } else {
        // + and - are POSITIVE and NEGATIVE.
        op = (kel_unary_op_t)(KEL_UNARY_OP_POSITIVE + (tok - KEL_TOKEN_OP_PLUS));
    }
    kel_emit_bc_unary_op(comp->emit, op);
}

void compile_power(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // Without an exponent the value of the base, already on the stack, is the result.
    if (kel_parse_node_is_null(pns->nodes[1])) {
        return;
    }
    compile_node(comp, pns->nodes[1]);
    kel_emit_bc_binary_op(comp->emit, KEL_BINARY_OP_POWER);
}

// ---- yield and await ----

void compile_yield_from(compiler_t *comp) {
    // Expects the iterable on top of the stack. None is pushed above its iterator as the first
    // value to send, since a generator that has just been created accepts nothing but None.
    kel_emit_bc_get_iter(comp->emit, false);
    kel_emit_bc_load_const_tok(comp->emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_yield(comp->emit, KEL_EMIT_YIELD_FROM);
}

void compile_await_object_method(compiler_t *comp, qstr method) {
    // The object on the stack is replaced by the result of calling its method with no arguments,
    // and that result is then delegated to as in "yield from".
    kel_emit_bc_load_method(comp->emit, method, false);
    kel_emit_bc_call_method(comp->emit, 0, 0, 0);
    compile_yield_from(comp);
}

static bool scope_may_yield(const scope_t *scope) {
    // Module code, class bodies and comprehensions are refused. A generator expression does yield
    // its elements, but compile_scope_comp_iter emits those yields directly and does not ask here.
    return scope->kind == SCOPE_FUNCTION || scope->kind == SCOPE_LAMBDA;
}

void compile_atom_expr_await(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // An error is recorded rather than thrown, so each function has to return by itself after
    // reporting one.
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, (kel_parse_node_t)pns,
                             KEL_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    // await e delegates to e.__await__(): a coroutine returns itself, which
    // takes send() directly, and other awaitables return an iterator; either
    // way no GET_ITER is needed.
    kel_emit_bc_load_method(comp->emit, KEL_QSTR___await__, false);
    kel_emit_bc_call_method(comp->emit, 0, 0, 0);
    kel_emit_bc_load_const_tok(comp->emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_yield(comp->emit, KEL_EMIT_YIELD_FROM);
}

void compile_yield_expr(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, (kel_parse_node_t)pns,
                             KEL_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (kel_parse_node_is_null(pns->nodes[0])) {
        kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        kel_emit_bc_yield(emit, KEL_EMIT_YIELD_VALUE);
    } else if (kel_parse_node_is_struct_kind(pns->nodes[0], KEL_PN_yield_arg_from)) {
        // Python does not allow delegation with "yield from" in an async function, where await
        // takes its place; a plain yield is still accepted there.
        if (comp->scope_cur->scope_flags & KEL_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, pns->nodes[0],
                                 KEL_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pn_struct(pns->nodes[0])->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pns->nodes[0]);
        // After the yield, the value passed in by send() takes the place of the yielded one and
        // becomes the value of the expression.
        kel_emit_bc_yield(emit, KEL_EMIT_YIELD_VALUE);
    }
}

// ---- Calls ----

// The forms a call argument takes.
enum call_arg_kind_t {
    CALL_ARG_PLAIN,     // e
    CALL_ARG_STAR,      // *e
    CALL_ARG_NAMEDEXPR, // name := e
    CALL_ARG_GENEXPR,   // x for x in y
    CALL_ARG_KEYWORD,   // name=e
    CALL_ARG_DBL_STAR,  // **e
};

static call_arg_kind_t call_arg_kind(kel_parse_node_t pn) {
    // A leaf, such as a bare name, can only be a plain argument.
    if (!kel_parse_node_is_struct(pn)) {
        return CALL_ARG_PLAIN;
    }
    kel_parse_node_struct_t *pns = pn_struct(pn);
    switch (pns_kind(pns)) {
    case KEL_PN_arglist_star:
        return CALL_ARG_STAR;
    case KEL_PN_arglist_dbl_star:
        return CALL_ARG_DBL_STAR;
    case KEL_PN_argument:
        // The second child of an argument node tells the three forms apart; if it is neither a :=
        // part nor a comp_for it is the value of a keyword argument. The test for a valid keyword
        // name is left to check_call_args.
        if (kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_argument_3)) {
            return CALL_ARG_NAMEDEXPR;
        }
        if (kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_comp_for)) {
            return CALL_ARG_GENEXPR;
        }
        return CALL_ARG_KEYWORD;
    default:
        return CALL_ARG_PLAIN;
    }
}

// The checks on an argument list, in source order; false with an error
// recorded.
static bool check_call_args(compiler_t *comp, size_t n_args, kel_parse_node_t *args) {
    // Order rules need only two flags. "f(k=1, *a)" and "f(**d, k=1)" pass, while "f(k=1, 2)",
    // "f(**d, 2)" and "f(**d, *a)" are refused.
    bool seen_keyword = false;
    bool seen_dbl_star = false;
    for (size_t i = 0; i < n_args; i++) {
        kel_parse_node_t pn = args[i];
        switch (call_arg_kind(pn)) {
        case CALL_ARG_STAR:
            if (seen_dbl_star) {
                compile_syntax_error(comp, pn, KEL_ERROR_TEXT("* arg after **"));
                return false;
            }
            if (i >= MAX_STAR_ARG_POSITION) {
                compile_syntax_error(comp, pn, KEL_ERROR_TEXT("too many args"));
                return false;
            }
            break;
        case CALL_ARG_DBL_STAR:
            seen_dbl_star = true;
            break;
        case CALL_ARG_KEYWORD:
            // The grammar lets any expression stand before "=", so "f(a.b=1)" parses and has to be
            // refused here. The loop that emits keywords takes the name from this node without
            // testing it again.
            if (!kel_parse_node_is_id(pn_struct(pn)->nodes[0])) {
                compile_syntax_error(comp, pn, KEL_ERROR_TEXT("LHS of keyword arg must be an id"));
                return false;
            }
            seen_keyword = true;
            break;
        case CALL_ARG_PLAIN:
            if (seen_dbl_star) {
                compile_syntax_error(comp, pn, KEL_ERROR_TEXT("positional arg after **"));
                return false;
            }
            if (seen_keyword) {
                compile_syntax_error(comp, pn, KEL_ERROR_TEXT("positional arg after keyword arg"));
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// The call's stack holds every positional item before every keyword pair,
// so positional forms are compiled first and keyword forms after them:
// "f(k=1, *a)" evaluates a before 1, as the call itself orders them.
void compile_trailer_paren_helper(compiler_t *comp, kel_parse_node_t pn_arglist,
                                  bool is_method_call, size_t n_positional_extra) {
    emit_t *emit = comp->emit;
    kel_parse_node_t *args;
    size_t n_args = kel_parse_node_extract_list(&pn_arglist, KEL_PN_arglist, &args);
    // Checked before anything is compiled, because the two loops below take the arguments out of
    // source order and an error found there would not be the first one in the text.
    if (!check_call_args(comp, n_args, args)) {
        return;
    }
    // Items the caller has already pushed count as positionals. They are part of the count given
    // to the call and they shift the star bits: with two extras, "*b" as the first argument sets
    // bit 2, so star_args is 4.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    size_t star_flags = 0;
    kel_uint_t star_args = 0; // bit i: positional i is a *arg
    for (size_t i = 0; i < n_args; i++) {
        kel_parse_node_t pn = args[i];
        switch (call_arg_kind(pn)) {
        case CALL_ARG_STAR:
            // The bit is the argument's place among the positionals the
            // callee receives (after the class builder's two).
            if (n_positional >= MAX_STAR_ARG_POSITION) {
                // check_call_args limits the index in the source, whereas this limits the position
                // including the extras. With two extras, a star argument at index 28 passes there
                // and is stopped here at position 30. The highest bit in use is therefore 29.
                compile_syntax_error(comp, pn, KEL_ERROR_TEXT("too many args"));
                return;
            }
            star_flags |= KEL_EMIT_STAR_FLAG_SINGLE;
            // In "f(a, *b, c)" the star argument is positional 1, so star_args becomes 2. The
            // iterable itself is pushed as a single item and still counts as one positional.
            star_args |= (kel_uint_t)1 << n_positional;
            compile_node(comp, pn_struct(pn)->nodes[0]);
            break;
        case CALL_ARG_NAMEDEXPR:
            compile_namedexpr_helper(comp, pn_struct(pn)->nodes[0],
                                     pn_struct(pn_struct(pn)->nodes[1])->nodes[0]);
            break;
        case CALL_ARG_GENEXPR:
            compile_comprehension(comp, pn_struct(pn), SCOPE_GEN_EXPR);
            break;
        case CALL_ARG_PLAIN:
            compile_node(comp, pn);
            break;
        default:
            // Skips the increment below, so that keyword forms do not move the bits of the star
            // arguments after them.
            continue; // a keyword form: below
        }
        n_positional++;
    }
    for (size_t i = 0; i < n_args; i++) {
        kel_parse_node_t pn = args[i];
        call_arg_kind_t kind = call_arg_kind(pn);
        if (kind == CALL_ARG_KEYWORD) {
            kel_parse_node_struct_t *pns_arg = pn_struct(pn);
            // Each keyword takes two stack slots, the name and then the value, but counts as one
            // in n_keyword. A ** argument keeps to the same shape and so counts as one too.
            kel_emit_bc_load_const_str(emit, pn_leaf_qstr(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
            n_keyword++;
        } else if (kind == CALL_ARG_DBL_STAR) {
            // A keyword pair with a NULL key marks a ** argument.
            star_flags |= KEL_EMIT_STAR_FLAG_DOUBLE;
            kel_emit_bc_load_null(emit);
            compile_node(comp, pn_struct(pn)->nodes[0]);
            n_keyword++;
        }
    }
    // The call operand holds each count in one byte.
    if (n_positional > MAX_BYTE_COUNT || n_keyword > MAX_BYTE_COUNT) {
        compile_syntax_error(comp, pn_arglist, KEL_ERROR_TEXT("too many arguments in a call"));
        return;
    }
    // The bit map goes on top of all arguments, and only when a flag announces it. "f(**d)" has
    // star_args 0 but still pushes it, because the flag for ** is set and the call then expects
    // the extra item.
    if (star_flags != 0) {
        kel_emit_bc_load_const_small_int(emit, (kel_int_t)star_args);
    }
    // The caller chooses the form to match what it left under the arguments: LOAD_METHOD for a
    // method call, a single callable otherwise.
    if (is_method_call) {
        kel_emit_bc_call_method(emit, n_positional, n_keyword, star_flags);
    } else {
        kel_emit_bc_call_function(emit, n_positional, n_keyword, star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // Like the two trailers after it, this works on the value already on the stack and replaces it
    // with the result, which is how a chain such as a[0].b(1) is compiled from left to right.
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    kel_emit_bc_subscr(comp->emit, KEL_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, kel_parse_node_struct_t *pns) {
    kel_emit_bc_attr(comp->emit, pn_leaf_qstr(pns->nodes[0]), KEL_EMIT_ATTR_LOAD);
}

// super() in a method: super(__class__, <first parameter>), or with
// .name(args) following, a super method call. Returns the trailers used, or
// 0 with an error recorded.
static size_t compile_super_call(compiler_t *comp, kel_parse_node_struct_t **pns_trail,
                                 size_t num_trail) {
    // The name super has already been loaded by compile_atom_expr_normal, so __class__ and the
    // parameter land above it as the two arguments.
    compile_load_id(comp, KEL_QSTR___class__);
    scope_t *scope = comp->scope_cur;
    bool found = false;
    // The first entry flagged as a parameter is taken as self, whatever its name, so the
    // parameters must stand in id_info in the order they were declared.
    for (size_t k = 0; k < scope->id_info_len; k++) {
        if (scope->id_info[k].flags & ID_FLAG_IS_PARAM) {
            compile_load_id(comp, scope->id_info[k].qst);
            found = true;
            break;
        }
    }
    if (!found) {
        compile_syntax_error(comp, (kel_parse_node_t)pns_trail[0],
                             KEL_ERROR_TEXT("super() can't find self"));
        return 0;
    }
    // "super().f(x)" uses three trailers at once: the call, the attribute and the second call. The
    // lookup is done by the method load itself, so no super object is created.
    if (num_trail >= 3 && pns_kind(pns_trail[1]) == KEL_PN_trailer_period &&
        pns_kind(pns_trail[2]) == KEL_PN_trailer_paren) {
        kel_emit_bc_load_method(comp->emit, pn_leaf_qstr(pns_trail[1]->nodes[0]), true);
        compile_trailer_paren_helper(comp, pns_trail[2]->nodes[0], true, 0);
        return 3;
    }
    // For anything else, such as "super().x", a real super object is made from the two arguments.
    // Returning 1 lets the caller's loop go on with ".x".
    kel_emit_bc_call_function(comp->emit, 2, 0, 0);
    return 1;
}

// A brace display that is a dict display (not a set or a comprehension).
static bool is_dict_display(kel_parse_node_t pn_brace) {
    kel_parse_node_t pn = pn_struct(pn_brace)->nodes[0];
    // Empty braces and a single key:value pair both make a dict.
    if (kel_parse_node_is_null(pn) ||
        kel_parse_node_is_struct_kind(pn, KEL_PN_dictorsetmaker_item)) {
        return true;
    }
    if (!kel_parse_node_is_struct_kind(pn, KEL_PN_dictorsetmaker)) {
        return false;
    }
    kel_parse_node_struct_t *pns = pn_struct(pn);
    // Both tests are needed: the first rules out sets such as {1, 2}, the second rules out {k: v
    // for ...}, whose second child is a comp_for.
    return kel_parse_node_is_struct_kind(pns->nodes[0], KEL_PN_dictorsetmaker_item) &&
           kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_dictorsetmaker_list);
}

static void compile_atom_brace_helper(compiler_t *comp, kel_parse_node_struct_t *pns,
                                      bool create_map);

void compile_atom_expr_normal(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // atom_expr_await gets here with no trailers too.
    if (kel_parse_node_is_null(pns->nodes[1])) {
        return;
    }
    size_t num_trail = 1;
    // A single trailer is stored directly in nodes[1], while several are wrapped in one node.
    // Taking the address of the slot makes the single trailer look like an array of length 1, so
    // the code below handles both alike.
    kel_parse_node_struct_t **pns_trail = (kel_parse_node_struct_t **)&pns->nodes[1];
    if (pns_kind(pns_trail[0]) == KEL_PN_atom_expr_trailers) {
        num_trail = pns_num_nodes(pns_trail[0]);
        pns_trail = (kel_parse_node_struct_t **)&pns_trail[0]->nodes[0];
    }
    size_t i = 0;
    bool is_name = kel_parse_node_is_id(pns->nodes[0]);
    qstr name = is_name ? pn_leaf_qstr(pns->nodes[0]) : KEL_QSTRnull;
    // Only super() with no arguments, directly in a function's own scope, gets the implicit
    // arguments. In a lambda or a comprehension, or with arguments given, it is compiled as an
    // ordinary call.
    if (comp->scope_cur->kind == SCOPE_FUNCTION && name == KEL_QSTR_super &&
        pns_kind(pns_trail[0]) == KEL_PN_trailer_paren &&
        kel_parse_node_is_null(pns_trail[0]->nodes[0])) {
        i = compile_super_call(comp, pns_trail, num_trail);
        if (i == 0) {
            return;
        }
    } else if (name == KEL_QSTR_OrderedDict && pns_kind(pns_trail[0]) == KEL_PN_trailer_paren &&
               kel_parse_node_is_struct_kind(pns_trail[0]->nodes[0], KEL_PN_atom_brace) &&
               is_dict_display(pns_trail[0]->nodes[0])) {
        // OrderedDict({k: v, ...}): the items go into the new object in
        // order; no intermediate dict.
        kel_emit_bc_call_function(comp->emit, 0, 0, 0);
        // The new object is on the stack and the items are stored into it. A set or a
        // comprehension would pay no heed to create_map and push an object of its own, which is
        // why is_dict_display has to hold before coming here.
        compile_atom_brace_helper(comp, pn_struct(pns_trail[0]->nodes[0]), false);
        i = 1;
    }
    for (; i < num_trail; i++) {
        // ".name" directly followed by "(args)" is taken as a pair. In "a.f(x).g" the first two
        // trailers become one method call, the extra increment skips the parentheses, and ".g" is
        // then compiled alone as an attribute load.
        if (i + 1 < num_trail && pns_kind(pns_trail[i]) == KEL_PN_trailer_period &&
            pns_kind(pns_trail[i + 1]) == KEL_PN_trailer_paren) {
            // a.f(...) calls without making a bound method.
            kel_emit_bc_load_method(comp->emit, pn_leaf_qstr(pns_trail[i]->nodes[0]), false);
            compile_trailer_paren_helper(comp, pns_trail[i + 1]->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, (kel_parse_node_t)pns_trail[i]);
        }
    }
}

// ---- Displays ----

void compile_atom_paren(compiler_t *comp, kel_parse_node_struct_t *pns) {
    if (kel_parse_node_is_null(pns->nodes[0])) {
        kel_emit_bc_build(comp->emit, 0, KEL_EMIT_BUILD_TUPLE);
        return;
    }
    // The content is used as a struct without a test, so a non-null child must be a struct node
    // here, unlike in compile_atom_bracket, where a lone element may be a leaf.
    kel_parse_node_struct_t *pns0 = pn_struct(pns->nodes[0]);
    if (testlist_comp_has_comp_for(pns0)) {
        compile_comprehension(comp, pns0, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, pns0);
    }
}

void compile_atom_bracket(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    if (kel_parse_node_is_null(pns->nodes[0])) {
        kel_emit_bc_build(emit, 0, KEL_EMIT_BUILD_LIST);
    } else if (kel_parse_node_is_struct_kind(pns->nodes[0], KEL_PN_testlist_comp)) {
        kel_parse_node_struct_t *pns2 = pn_struct(pns->nodes[0]);
        if (testlist_comp_has_comp_for(pns2)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
        } else {
            // The elements are pushed from left to right and then collected, so the count given to
            // the build must match the number of nodes.
            compile_generic_all_nodes(comp, pns2);
            kel_emit_bc_build(emit, pns_num_nodes(pns2), KEL_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pns->nodes[0]);
        kel_emit_bc_build(emit, 1, KEL_EMIT_BUILD_LIST);
    }
}

// Dict and set displays and comprehensions. Without create_map the items
// are stored into the object already on the stack (OrderedDict).
static void compile_atom_brace_helper(compiler_t *comp, kel_parse_node_struct_t *pns,
                                      bool create_map) {
    emit_t *emit = comp->emit;
    kel_parse_node_t pn = pns->nodes[0];
    if (kel_parse_node_is_null(pn)) {
        // Without create_map there is nothing to store for empty braces, and the object on the
        // stack is left as it is.
        if (create_map) {
            kel_emit_bc_build(emit, 0, KEL_EMIT_BUILD_MAP);
        }
        return;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_dictorsetmaker_item)) {
        if (create_map) {
            // A map is built before its items because STORE_MAP needs it lying under each value
            // and key. A set is the reverse: its elements are pushed first and collected by the
            // build at the end.
            kel_emit_bc_build(emit, 1, KEL_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        kel_emit_bc_store_map(emit);
        return;
    }
    if (!kel_parse_node_is_struct_kind(pn, KEL_PN_dictorsetmaker)) {
        // A set of one element.
        compile_node(comp, pn);
        kel_emit_bc_build(emit, 1, KEL_EMIT_BUILD_SET);
        return;
    }
    kel_parse_node_struct_t *pns_dsm = pn_struct(pn);
    kel_parse_node_struct_t *pns1 = pn_struct(pns_dsm->nodes[1]);
    bool first_is_item =
        kel_parse_node_is_struct_kind(pns_dsm->nodes[0], KEL_PN_dictorsetmaker_item);
    if (pns_kind(pns1) != KEL_PN_dictorsetmaker_list) {
        kel_assert(pns_kind(pns1) == KEL_PN_comp_for);
        // The node has the element and the comp_for as its two children, which is the shape
        // compile_comprehension asserts.
        compile_comprehension(comp, pns_dsm, first_is_item ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    kel_parse_node_t *nodes;
    // n leaves out the first element, which is a separate child: {1: 2, 3: 4, 5: 6} gives n = 2
    // and a map built for 3 items.
    size_t n = kel_parse_node_extract_list(&pns1->nodes[0], KEL_PN_dictorsetmaker_list2, &nodes);
    // The first element decides between dict and set.
    if (first_is_item) {
        if (create_map) {
            kel_emit_bc_build(emit, 1 + n, KEL_EMIT_BUILD_MAP);
        }
        compile_node(comp, pns_dsm->nodes[0]);
        kel_emit_bc_store_map(emit);
    } else {
        compile_node(comp, pns_dsm->nodes[0]);
    }
    for (size_t i = 0; i < n; i++) {
        bool is_key_value = kel_parse_node_is_struct_kind(nodes[i], KEL_PN_dictorsetmaker_item);
        // Every later element must have the form of the first, so both {1: 2, 3} and {1, 2: 3} are
        // refused.
        if (is_key_value != first_is_item) {
            compile_syntax_error(comp, (kel_parse_node_t)pns,
                                 first_is_item ? KEL_ERROR_TEXT("expecting key:value for dict")
                                               : KEL_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, nodes[i]);
        if (first_is_item) {
            kel_emit_bc_store_map(emit);
        }
    }
    if (!first_is_item) {
        kel_emit_bc_build(emit, 1 + n, KEL_EMIT_BUILD_SET);
    }
}

void compile_atom_brace(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

void compile_dictorsetmaker_item(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // The value, then the key: the order STORE_MAP takes them.
    compile_node(comp, pns->nodes[1]);
    // As a result the value is evaluated before the key: {f(): g()} calls g first.
    compile_node(comp, pns->nodes[0]);
}

// ---- Subscripts and slices ----

// The stop and step of a slice whose start is on the stack: pn is the
// subscript_3 node (":" [stop] [":" [step]]).
static void compile_slice_rest(compiler_t *comp, kel_parse_node_struct_t *pns3) {
    emit_t *emit = comp->emit;
    // The count given to each build includes the start already on the stack: 2 means start and
    // stop, 3 adds a step. A missing stop is pushed as None, while a missing step is left out of
    // the count, so [a::] builds the same slice as [a:].
    kel_parse_node_t pn = pns3->nodes[0];
    if (kel_parse_node_is_null(pn)) {
        // [a:]
        kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        kel_emit_bc_build(emit, 2, KEL_EMIT_BUILD_SLICE);
        return;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_subscript_3c)) {
        // [a::] or [a::step]
        kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        kel_parse_node_t pn_step = pn_struct(pn)->nodes[0];
        if (kel_parse_node_is_null(pn_step)) {
            kel_emit_bc_build(emit, 2, KEL_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            kel_emit_bc_build(emit, 3, KEL_EMIT_BUILD_SLICE);
        }
        return;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_subscript_3d)) {
        // [a:stop:] or [a:stop:step]
        kel_parse_node_struct_t *pns_d = pn_struct(pn);
        compile_node(comp, pns_d->nodes[0]);
        // The second child wraps the step and is present even when the step is empty, so only its
        // own child is tested. For [1:9:2] this pushes 9 and 2 and builds from 3 items; for [1:9:]
        // it builds from 2.
        kel_parse_node_t pn_step = pn_struct(pns_d->nodes[1])->nodes[0];
        if (kel_parse_node_is_null(pn_step)) {
            kel_emit_bc_build(emit, 2, KEL_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            kel_emit_bc_build(emit, 3, KEL_EMIT_BUILD_SLICE);
        }
        return;
    }
    // [a:stop]
    compile_node(comp, pn);
    kel_emit_bc_build(emit, 2, KEL_EMIT_BUILD_SLICE);
}

void compile_subscript_2(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // start:...
    compile_node(comp, pns->nodes[0]);
    compile_slice_rest(comp, pn_struct(pns->nodes[1]));
}

void compile_subscript_3(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // :... with no start
    kel_emit_bc_load_const_tok(comp->emit, KEL_TOKEN_KW_NONE);
    // With None standing in as the start, the rest is the same as for a slice that has one.
    compile_slice_rest(comp, pns);
}

// ---- Comprehensions ----

void compile_comprehension(compiler_t *comp, kel_parse_node_struct_t *pns, scope_kind_t kind) {
    kel_assert(pns_num_nodes(pns) == 2 &&
               kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_comp_for));
    kel_parse_node_struct_t *pns_comp_for = pn_struct(pns->nodes[1]);
    // As with lambdas, the first pass creates the scope and keeps it in the parse tree, here in
    // slot 3 of the comp_for node, for the later passes to find.
    if (comp->pass == KEL_PASS_SCOPE) {
        scope_t *s =
            scope_new_and_link(comp, kind, (kel_parse_node_t)pns, comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = (kel_parse_node_t)s;
    }
    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];
    // A comprehension is compiled as a function of one argument: the function is pushed first,
    // then the outermost iterable, and the call below runs it.
    close_over_variables_etc(comp, this_scope, 0, 0);
    // The outermost iterable is evaluated here, in the enclosing scope.
    compile_node(comp, pns_comp_for->nodes[1]);
    // The iterator of a generator expression is taken at once, so "(x for x in 5)" raises where it
    // is written and not when the first element is asked for. For the other kinds the iterable is
    // passed as it is.
    if (kind == SCOPE_GEN_EXPR) {
        kel_emit_bc_get_iter(comp->emit, false);
    }
    // For a generator expression the call returns a generator that has not yet run; for the other
    // kinds it returns the finished collection.
    kel_emit_bc_call_function(comp->emit, 1, 0, 0);
}

void compile_scope_comp_iter(compiler_t *comp, kel_parse_node_struct_t *pns_comp_for,
                             kel_parse_node_t pn_inner_expr, size_t for_depth) {
    // Recurses once for each nested "for", again without compile_node in between. The caller must
    // have put the iterator on the stack before control reaches l_top.
    kel_cstack_check();
    emit_t *emit = comp->emit;
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    kel_emit_bc_label_assign(emit, l_top);
    kel_emit_bc_for_iter(emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    kel_parse_node_t pn_iter = pns_comp_for->nodes[2];
    // Walks the clauses after the "for": each "if" emits a test and goes on to the next clause,
    // another "for" hands the remainder to a recursive call, and the end of the chain is where the
    // element is emitted.
    for (;;) {
        if (kel_parse_node_is_null(pn_iter)) {
            // The element.
            compile_node(comp, pn_inner_expr);
            // The element is either yielded or added to the collection. The offset to the
            // collection grows with the nesting: it is 5 with one "for" and 9 inside a second one.
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                kel_emit_bc_yield(emit, KEL_EMIT_YIELD_VALUE);
                // The yield leaves the sent value on the stack; unless it is dropped, the stack
                // would grow by one with every element.
                kel_emit_bc_pop_top(emit);
            } else {
                // The collection lies below one 4-slot iterator per level.
                kel_emit_bc_store_comp(emit, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        kel_parse_node_struct_t *pns_iter = pn_struct(pn_iter);
        if (pns_kind(pns_iter) == KEL_PN_comp_if) {
            // A failed filter goes back to l_top of the innermost enclosing "for" and fetches its
            // next item.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        kel_assert(pns_kind(pns_iter) == KEL_PN_comp_for);
        // Inner iterables are evaluated inside the comprehension, anew for each item of the outer
        // loop, so they can use its target, as in "[y for x in a for y in x]". The iterator is
        // placed directly in stack slots, which the element's offset relies on.
        compile_node(comp, pns_iter->nodes[1]);
        kel_emit_bc_get_iter(emit, true);
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }
    // Reached after the element or after a whole inner loop has finished; in both cases the next
    // item of this level follows.
    kel_emit_bc_jump(emit, l_top);
    kel_emit_bc_label_assign(emit, l_end);
    kel_emit_bc_for_iter_end(emit);
}
