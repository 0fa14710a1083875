// Statements: assignment and deletion targets, flow control, imports,
// declarations, loops, exception blocks, with blocks, async forms and
// definitions.
#include "py/compile_internal.h"

#include <cstring>

#include "py/pystack.h"
#include "py/stackctrl.h"
#include "py/state.h"

// The stack slots of a for loop's iterator.
#define ITER_BUF_NSLOTS (4)
// Counts that the call and unpack operands hold in one byte.
#define MAX_BYTE_COUNT (255)
// UNWIND_JUMP's count of handler records to leave: 7 bits.
#define MAX_UNWIND_DEPTH (127)

// ---- Assignment targets ----

// x.name, x[i] (after any earlier trailers) as a target.
static void c_assign_atom_expr(compiler_t *comp, kel_parse_node_struct_t *pns,
                               assign_kind_t assign_kind) {
    emit_t *emit = comp->emit;
    // The load half of an augmented assignment has already left the object, and for a subscript
    // its index, on the stack, so the store half must not compile the base again. In f().x += 1 a
    // second compile would call f twice.
    if (assign_kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    if (kel_parse_node_is_struct(pns->nodes[1])) {
        kel_parse_node_struct_t *pns1 = pn_struct(pns->nodes[1]);
        if (pns_kind(pns1) == KEL_PN_atom_expr_trailers) {
            size_t n1 = pns_num_nodes(pns1);
            if (assign_kind != ASSIGN_AUG_STORE) {
                // The trailers before the last are ordinary loads that lead to the object being
                // stored into. For a.b[0].c = v this emits .b and [0] and leaves .c to the code
                // below. The last one is never loaded here, only handed on.
                for (size_t i = 0; i + 1 < n1; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
            }
            pns1 = pn_struct(pns1->nodes[n1 - 1]);
        }
        if (pns_kind(pns1) == KEL_PN_trailer_bracket) {
            if (assign_kind == ASSIGN_AUG_STORE) {
                // The stack is (..., obj, index, value) when an augmented store arrives. Rotating
                // the value under the other two gives (..., value, obj, index), the order a plain
                // store reaches by having its value compiled before its target.
                kel_emit_bc_rot_three(emit);
                kel_emit_bc_subscr(emit, KEL_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns1->nodes[0]);
                if (assign_kind == ASSIGN_AUG_LOAD) {
                    // The load consumes one copy of obj and index; the other pair stays below the
                    // loaded value until the matching ASSIGN_AUG_STORE call uses it.
                    kel_emit_bc_dup_top_two(emit);
                    kel_emit_bc_subscr(emit, KEL_EMIT_SUBSCR_LOAD);
                } else {
                    kel_emit_bc_subscr(emit, KEL_EMIT_SUBSCR_STORE);
                }
            }
            return;
        }
        if (pns_kind(pns1) == KEL_PN_trailer_period) {
            qstr attr = pn_leaf_qstr(pns1->nodes[0]);
            if (assign_kind == ASSIGN_AUG_LOAD) {
                kel_emit_bc_dup_top(emit);
                kel_emit_bc_attr(emit, attr, KEL_EMIT_ATTR_LOAD);
            } else {
                if (assign_kind == ASSIGN_AUG_STORE) {
                    // The same idea as the rotation for subscripts, with one slot less: (..., obj,
                    // value) becomes (..., value, obj). A plain store already has this order.
                    kel_emit_bc_rot_two(emit);
                }
                kel_emit_bc_attr(emit, attr, KEL_EMIT_ATTR_STORE);
            }
            return;
        }
    }
    // Control gets here when the last trailer is neither a subscript nor an attribute, as with the
    // call in f(x) = 1.
    compile_syntax_error(comp, (kel_parse_node_t)pns, KEL_ERROR_TEXT("can't assign to expression"));
}

// Unpacks into n targets, at most one of them starred.
static void c_assign_tuple(compiler_t *comp, size_t n, kel_parse_node_t *nodes) {
    // The largest size_t stands for "no star seen". Since i stays below n, the comparison with
    // star_index in the storing loop then matches no target.
    size_t star_index = (size_t)-1;
    for (size_t i = 0; i < n; i++) {
        if (kel_parse_node_is_struct_kind(nodes[i], KEL_PN_star_expr)) {
            if (star_index != (size_t)-1) {
                compile_syntax_error(comp, nodes[i], KEL_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            // UNPACK_EX holds each side's count in one byte.
            if (i > MAX_BYTE_COUNT || n - i - 1 > MAX_BYTE_COUNT) {
                compile_syntax_error(comp, nodes[i],
                                     KEL_ERROR_TEXT("too many assignment targets around *x"));
                return;
            }
            // The operands are the numbers of plain targets before and after the star. For a, *b,
            // c the star has i = 1 and n = 3, which gives 1 and 1. The loop goes on after this
            // only to catch a second star.
            kel_emit_bc_unpack_ex(comp->emit, i, n - i - 1);
            star_index = i;
        }
    }
    // Without a star the count is exact. For the empty target "[] = v" n is 0 and the instruction
    // is still emitted, so v is consumed and not left behind on the stack.
    if (star_index == (size_t)-1) {
        kel_emit_bc_unpack_sequence(comp->emit, n);
    }
    // Each store takes the value on top of the stack, so storing in source order depends on the
    // unpack leaving the first item uppermost. For a starred target the child node is passed on,
    // because c_assign has no case for a star_expr and would reject it.
    for (size_t i = 0; i < n; i++) {
        if (i == star_index) {
            c_assign(comp, pn_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// Emits the code that stores the value on top of the stack into the target pn, recursing through
// c_assign_tuple for nested targets. An augmented assignment calls it twice, first with
// ASSIGN_AUG_LOAD and then with ASSIGN_AUG_STORE, and the operand and operator are emitted between
// the two. Only names, attributes and subscripts allow those two kinds; sequence targets are
// refused for them. pn must not be null.
void c_assign(compiler_t *comp, kel_parse_node_t pn, assign_kind_t assign_kind) {
    // The depth of this recursion is set by the source text, as in (a, (b, (c, d))) = v, hence the
    // check of the C stack on each entry.
    kel_cstack_check();
    kel_assert(!kel_parse_node_is_null(pn));
    if (kel_parse_node_is_leaf(pn)) {
        if (!kel_parse_node_is_id(pn)) {
            goto cannot_assign;
        }
        if (assign_kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, pn_leaf_qstr(pn));
        } else {
            // A name needs no object or index on the stack, so a plain and an augmented store are
            // the same here and no rotation is needed.
            compile_store_id(comp, pn_leaf_qstr(pn));
        }
        return;
    } else {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        switch (pns_kind(pns)) {
        case KEL_PN_atom_expr_normal:
            c_assign_atom_expr(comp, pns, assign_kind);
            return;
        case KEL_PN_testlist_star_expr:
        case KEL_PN_exprlist:
            // A sequence can be unpacked into but not read, modified and written back, so "a, b +=
            // c" is an error.
            if (assign_kind != ASSIGN_STORE) {
                goto cannot_assign;
            }
            c_assign_tuple(comp, pns_num_nodes(pns), pns->nodes);
            return;
        case KEL_PN_atom_paren:
            // "()" is not a target; "(a, b)" is.
            if (kel_parse_node_is_null(pns->nodes[0]) || assign_kind != ASSIGN_STORE) {
                goto cannot_assign;
            }
            pns = pn_struct(pns->nodes[0]);
            goto testlist_comp;
        case KEL_PN_atom_bracket:
            if (assign_kind != ASSIGN_STORE) {
                goto cannot_assign;
            }
            if (kel_parse_node_is_null(pns->nodes[0])) {
                c_assign_tuple(comp, 0, nullptr);
                return;
            }
            if (kel_parse_node_is_struct_kind(pns->nodes[0], KEL_PN_testlist_comp)) {
                pns = pn_struct(pns->nodes[0]);
                goto testlist_comp;
            }
            // "[a]" holds its one target directly and not in a testlist_comp, so the child slot of
            // the bracket node itself serves as an array of length 1.
            c_assign_tuple(comp, 1, pns->nodes);
            return;
        default:
            goto cannot_assign;
        }
    testlist_comp:
        // A comprehension has the same node kind as a list of targets, so "[x for x in y] = v"
        // must be told apart before its children are taken for targets.
        if (testlist_comp_has_comp_for(pns)) {
            goto cannot_assign;
        }
        c_assign_tuple(comp, pns_num_nodes(pns), pns->nodes);
        return;
    }
cannot_assign:
    compile_syntax_error(comp, pn, KEL_ERROR_TEXT("can't assign to expression"));
}

// ---- Simple statements ----

void compile_expr_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kel_parse_node_t pn_rhs = pns->nodes[1];
    if (kel_parse_node_is_null(pn_rhs)) {
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // At the prompt the value is printed.
            compile_load_id(comp, KEL_QSTR___repl_print__);
            // The print function was loaded first because a call expects the callee below its
            // argument. The result of the call is then dropped, which leaves the stack as the
            // statement found it.
            compile_node(comp, pns->nodes[0]);
            kel_emit_bc_call_function(emit, 1, 0, 0);
            kel_emit_bc_pop_top(emit);
        } else if ((kel_parse_node_is_leaf(pns->nodes[0]) &&
                    !kel_parse_node_is_id(pns->nodes[0])) ||
                   kel_parse_node_is_struct_kind(pns->nodes[0], KEL_PN_const_object)) {
            // A lonely constant: nothing to do.
        } else {
            // The value is thrown away but the evaluation is not. A bare name also comes here,
            // since looking up an undefined name has to raise.
            compile_node(comp, pns->nodes[0]);
            kel_emit_bc_pop_top(emit);
        }
        return;
    }
    if (kel_parse_node_is_struct(pn_rhs)) {
        kel_parse_node_struct_t *pns1 = pn_struct(pn_rhs);
        unsigned kind = pns_kind(pns1);
        if (kind == KEL_PN_annassign) {
            // The annotation (nodes[0]) is never evaluated.
            if (kel_parse_node_is_null(pns1->nodes[1])) {
                // "x: T" declares x a local of a function.
                if (comp->scope_cur->kind == SCOPE_FUNCTION &&
                    kel_parse_node_is_id(pns->nodes[0])) {
                    // Adding the name as a local makes other uses of it in this function refer to
                    // the local and not to a global of the same name, although no value is stored.
                    // For other targets, or outside a function, a bare annotation has no effect.
                    scope_find_or_add_id(comp->scope_cur, pn_leaf_qstr(pns->nodes[0]),
                                         ID_INFO_KIND_LOCAL, nullptr);
                }
                return;
            }
            // "x: T = v" goes on as the plain assignment x = v, through the same code as below.
            pn_rhs = pns1->nodes[1];
        } else if (kind == KEL_PN_expr_stmt_augassign) {
            // For x[i] += v the load leaves (x, i, old), the operand is pushed on top, the
            // operator replaces old and the operand by the result, and the store consumes the
            // remaining three. Swapping any of these steps would break the layout that the store
            // half relies on.
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            unsigned tok = (unsigned)kel_parse_node_leaf_arg(pns1->nodes[0]);
            // The subtraction works only while the augmented assignment tokens and the in-place
            // operators are declared in the same order, starting at |=. The token right after
            // KEL_TOKEN_DEL_PIPE_EQUAL, for instance, maps to KEL_BINARY_OP_INPLACE_OR + 1, so the
            // two enums must be changed together.
            kel_binary_op_t op =
                (kel_binary_op_t)(KEL_BINARY_OP_INPLACE_OR + (tok - KEL_TOKEN_DEL_PIPE_EQUAL));
            kel_emit_bc_binary_op(emit, op);
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
            return;
        } else if (kind == KEL_PN_expr_stmt_assign_list) {
            // a = b = v: v once, stored left to right.
            size_t rhs = pns_num_nodes(pns1) - 1;
            // pns1 holds what follows the first target, with the value last. For a = b = c = v
            // that is (b, c, v) and rhs is 2: v is loaded, copied and stored in a, copied and
            // stored in b, then stored in c without a copy. The last store uses up the original,
            // so nothing is left on the stack.
            compile_node(comp, pns1->nodes[rhs]);
            if (rhs > 0) {
                kel_emit_bc_dup_top(emit);
            }
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            for (size_t i = 0; i < rhs; i++) {
                if (i + 1 < rhs) {
                    kel_emit_bc_dup_top(emit);
                }
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
    }
    // a, b = c, d: no tuple is built.
    if (kel_parse_node_is_struct_kind(pn_rhs, KEL_PN_testlist_star_expr) &&
        kel_parse_node_is_struct_kind(pns->nodes[0], KEL_PN_testlist_star_expr)) {
        kel_parse_node_struct_t *pns0 = pn_struct(pns->nodes[0]);
        kel_parse_node_struct_t *pns1 = pn_struct(pn_rhs);
        // The shortcut is limited to two targets because one swap then puts the values in order. A
        // starred target takes a variable number of items and needs the real unpack.
        if (pns_num_nodes(pns0) == 2 && pns_num_nodes(pns1) == 2 &&
            !kel_parse_node_is_struct_kind(pns0->nodes[0], KEL_PN_star_expr) &&
            !kel_parse_node_is_struct_kind(pns0->nodes[1], KEL_PN_star_expr)) {
            compile_node(comp, pns1->nodes[0]);
            compile_node(comp, pns1->nodes[1]);
            // The stack holds (c, d) and the swap brings c to the top, so the left target is
            // stored first. Both values were evaluated before the first store, which is what makes
            // a, b = b, a exchange the two.
            kel_emit_bc_rot_two(emit);
            c_assign(comp, pns0->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns0->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    // The value is evaluated before any part of the target, so in d[k()] = v() the call of v comes
    // first.
    compile_node(comp, pn_rhs);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
}

// Emits the deletion of one target. A parenthesised list is handled by recursion, so del (a, b)
// deletes a and then b without building a tuple. Forms that fit no case, among them del () and a
// generator expression, fall through to the one error at the end.
static void c_del_stmt(compiler_t *comp, kel_parse_node_t pn) {
    kel_cstack_check();
    emit_t *emit = comp->emit;
    if (kel_parse_node_is_id(pn)) {
        compile_delete_id(comp, pn_leaf_qstr(pn));
        return;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_atom_expr_normal)) {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        compile_node(comp, pns->nodes[0]);
        if (kel_parse_node_is_struct(pns->nodes[1])) {
            kel_parse_node_struct_t *pns1 = pn_struct(pns->nodes[1]);
            if (pns_kind(pns1) == KEL_PN_atom_expr_trailers) {
                size_t n = pns_num_nodes(pns1);
                // As for a store, the trailers before the last are loaded and only the last is
                // turned into a deletion: del a.b[0] loads a.b and deletes its item 0.
                for (size_t i = 0; i + 1 < n; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
                pns1 = pn_struct(pns1->nodes[n - 1]);
            }
            if (pns_kind(pns1) == KEL_PN_trailer_bracket) {
                compile_node(comp, pns1->nodes[0]);
                kel_emit_bc_subscr(emit, KEL_EMIT_SUBSCR_DELETE);
                return;
            }
            if (pns_kind(pns1) == KEL_PN_trailer_period) {
                kel_emit_bc_attr(emit, pn_leaf_qstr(pns1->nodes[0]), KEL_EMIT_ATTR_DELETE);
                return;
            }
        }
    } else if (kel_parse_node_is_struct_kind(pn, KEL_PN_atom_paren)) {
        kel_parse_node_t pn0 = pn_struct(pn)->nodes[0];
        if (kel_parse_node_is_struct_kind(pn0, KEL_PN_testlist_comp) &&
            !testlist_comp_has_comp_for(pn_struct(pn0))) {
            kel_parse_node_struct_t *pns = pn_struct(pn0);
            for (size_t i = 0; i < pns_num_nodes(pns); ++i) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
    }
    compile_syntax_error(comp, pn, KEL_ERROR_TEXT("can't delete expression"));
}

void compile_del_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], KEL_PN_exprlist, c_del_stmt);
}

// break and continue leave the handler records opened since the loop began.
static void compile_unwind_to(compiler_t *comp, kel_parse_node_struct_t *pns, uint16_t label,
                              kel_rom_error_text_t outside_msg) {
    // The label is invalid when no loop is open. As the loops restore the saved labels before
    // compiling their else block, a break in the else block of an outermost loop ends here too.
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, (kel_parse_node_t)pns, outside_msg);
        return;
    }
    kel_assert(comp->cur_except_level >= comp->break_continue_except_level);
    // Only blocks opened inside the loop count, because the level was recorded when the loop
    // began. A break inside a with inside a try inside the loop gives 2; a break directly in the
    // loop body gives 0, even if the whole loop stands in a try.
    size_t depth = comp->cur_except_level - comp->break_continue_except_level;
    if (depth > MAX_UNWIND_DEPTH) {
        compile_syntax_error(comp, (kel_parse_node_t)pns,
                             KEL_ERROR_TEXT("too many nested blocks to leave"));
        return;
    }
    kel_emit_bc_unwind_jump(comp->emit, label, depth);
}

void compile_break_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_unwind_to(comp, pns, comp->break_label, KEL_ERROR_TEXT("'break' outside loop"));
}

void compile_continue_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_unwind_to(comp, pns, comp->continue_label, KEL_ERROR_TEXT("'continue' outside loop"));
}

void compile_return_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (kel_parse_node_t)pns,
                             KEL_ERROR_TEXT("'return' outside function"));
        return;
    }
    // A bare return still needs a value on the stack for the return instruction, so None is
    // pushed.
    if (kel_parse_node_is_null(pns->nodes[0])) {
        kel_emit_bc_load_const_tok(comp->emit, KEL_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    kel_emit_bc_return_value(comp->emit);
}

void compile_yield_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // A yield expression leaves the value that was sent in. As a statement it has no user, and
    // keeping it would let the stack grow with each yield.
    kel_emit_bc_pop_top(comp->emit);
}

// The operand of raise_varargs is the number of values pushed for it: 0 for a bare raise, which
// raises the current exception again, 1 for "raise x" and 2 for "raise x from y", with the cause
// on top.
void compile_raise_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    if (kel_parse_node_is_null(pns->nodes[0])) {
        kel_emit_bc_raise_varargs(comp->emit, 0);
    } else if (kel_parse_node_is_struct_kind(pns->nodes[0], KEL_PN_raise_stmt_arg)) {
        // raise x from y
        kel_parse_node_struct_t *pns_arg = pn_struct(pns->nodes[0]);
        compile_node(comp, pns_arg->nodes[0]);
        compile_node(comp, pns_arg->nodes[1]);
        kel_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        kel_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// ---- Imports ----

// The qstr of the dotted name a.b.c, joined in a temporary on the Python
// stack (it unwinds with the stack if interning raises).
static qstr join_dotted_name(kel_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    // There is one dot between each two parts, so n - 1 dots. For a.bc.d the length is 2 + (1 + 2
    // + 1) = 6 bytes. No terminator is counted or written, because the interning call is given the
    // length.
    size_t len = n - 1;
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(pn_leaf_qstr(pns->nodes[i]));
    }
    char *buf = static_cast<char *>(kel_pystack_alloc(len));
    char *dest = buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            *dest++ = '.';
        }
        size_t part_len;
        const byte *part = qstr_data(pn_leaf_qstr(pns->nodes[i]), &part_len);
        memcpy(dest, part, part_len);
        dest += part_len;
    }
    qstr q = qstr_from_strn(buf, len);
    // Interning reads from buf, so the buffer can be released only after it.
    kel_pystack_free(buf);
    return q;
}

// Imports the module named by pn (NULL: the empty name of "from . import");
// *q_base receives the name to bind without "as": the first component.
static void do_import_name(compiler_t *comp, kel_parse_node_t pn, qstr *q_base) {
    bool is_as = false;
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_dotted_as_name)) {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        *q_base = pn_leaf_qstr(pns->nodes[1]);
        // From here on pn is the module alone. is_as keeps the branches below from replacing the
        // name after "as", which has already been put into *q_base.
        pn = pns->nodes[0];
        is_as = true;
    }
    if (kel_parse_node_is_null(pn)) {
        *q_base = KEL_QSTR_;
        kel_emit_bc_import(comp->emit, KEL_QSTR_, KEL_EMIT_IMPORT_NAME);
    } else if (kel_parse_node_is_id(pn)) {
        qstr q_full = pn_leaf_qstr(pn);
        if (!is_as) {
            *q_base = q_full;
        }
        kel_emit_bc_import(comp->emit, q_full, KEL_EMIT_IMPORT_NAME);
    } else {
        kel_parse_node_struct_t *pns = pn_struct(pn);
        kel_assert(pns_kind(pns) == KEL_PN_dotted_name);
        if (!is_as) {
            *q_base = pn_leaf_qstr(pns->nodes[0]);
        }
        kel_emit_bc_import(comp->emit, join_dotted_name(pns), KEL_EMIT_IMPORT_NAME);
        // With no from-list the import yields the outermost package, here a. The plain form binds
        // exactly that under its own name, while the "as" form has to walk on with attribute
        // loads: .b, then .c. The loop starts at 1 because component 0 is already on the stack.
        if (is_as) {
            // import a.b.c as d binds d to the innermost module.
            for (size_t i = 1; i < pns_num_nodes(pns); i++) {
                kel_emit_bc_attr(comp->emit, pn_leaf_qstr(pns->nodes[i]), KEL_EMIT_ATTR_LOAD);
            }
        }
    }
}

// Compiles one item of an import statement. The import instruction finds the level and the
// from-list below it on the stack, pushed in the same order as in compile_import_from. The result
// is bound under the name chosen by do_import_name: import a.b binds a, and import a.b as c binds
// c.
static void compile_dotted_as_name(compiler_t *comp, kel_parse_node_t pn) {
    kel_emit_bc_load_const_small_int(comp->emit, 0);           // level
    kel_emit_bc_load_const_tok(comp->emit, KEL_TOKEN_KW_NONE); // no from-list
    qstr q_base;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

void compile_import_name(compiler_t *comp, kel_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], KEL_PN_dotted_as_names, compile_dotted_as_name);
}

// The level of a relative import (each "." counts 1, each "..." 3); moves
// *pn_source to the module name after the dots (or NULL).
static size_t import_level(kel_parse_node_t *pn_source) {
    kel_parse_node_t pn_rel;
    if (kel_parse_node_is_token(*pn_source) ||
        kel_parse_node_is_struct_kind(*pn_source, KEL_PN_one_or_more_period_or_ellipsis)) {
        // from .. import x
        pn_rel = *pn_source;
        *pn_source = KEL_PARSE_NODE_NULL;
    } else if (kel_parse_node_is_struct_kind(*pn_source, KEL_PN_import_from_2b)) {
        // from ..m import x
        kel_parse_node_struct_t *pns_2b = pn_struct(*pn_source);
        pn_rel = pns_2b->nodes[0];
        *pn_source = pns_2b->nodes[1];
    } else {
        // No leading dots: an absolute import, and *pn_source stays as it was.
        return 0;
    }
    kel_parse_node_t *nodes;
    // A single dot is a bare token and several are a list node; the extraction turns both into an
    // array with a length, so one loop can count them.
    size_t n = kel_parse_node_extract_list(&pn_rel, KEL_PN_one_or_more_period_or_ellipsis, &nodes);
    size_t level = 0;
    for (size_t i = 0; i < n; i++) {
        // The tokenizer takes three dots in a row as one ellipsis token, so "from ....m import x"
        // has the tokens "..." and "." and gives level 3 + 1 = 4.
        level += kel_parse_node_is_token_kind(nodes[i], KEL_TOKEN_DEL_PERIOD) ? 1 : 3;
    }
    return level;
}

void compile_import_from(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kel_parse_node_t pn_source = pns->nodes[0];
    size_t level = import_level(&pn_source);
    // This form binds the listed names and never the module itself, so the base name that
    // do_import_name reports goes unused.
    qstr dummy_q;
    if (kel_parse_node_is_token_kind(pns->nodes[1], KEL_TOKEN_OP_STAR)) {
        // The names that a star import binds are known only at run time, so they cannot be given
        // slots as the locals of a function; a module looks its names up by name.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (kel_parse_node_t)pns,
                                 KEL_ERROR_TEXT("import * not at module level"));
            return;
        }
        kel_emit_bc_load_const_small_int(emit, (kel_int_t)level);
        kel_emit_bc_load_const_str(emit, KEL_QSTR__star_);
        kel_emit_bc_build(emit, 1, KEL_EMIT_BUILD_TUPLE);
        do_import_name(comp, pn_source, &dummy_q);
        // No pop follows here, unlike in the named form below, so IMPORT_STAR has to take the
        // module off the stack itself.
        kel_emit_bc_import(emit, KEL_QSTRnull, KEL_EMIT_IMPORT_STAR);
        return;
    }
    kel_emit_bc_load_const_small_int(emit, (kel_int_t)level);
    kel_parse_node_t *names;
    size_t n = kel_parse_node_extract_list(&pns->nodes[1], KEL_PN_import_as_names, &names);
    // The from-list holds the names as the module knows them; a name given with "as" matters only
    // for the store further down.
    for (size_t i = 0; i < n; i++) {
        kel_emit_bc_load_const_str(emit, pn_leaf_qstr(pn_struct(names[i])->nodes[0]));
    }
    kel_emit_bc_build(emit, n, KEL_EMIT_BUILD_TUPLE);
    do_import_name(comp, pn_source, &dummy_q);
    for (size_t i = 0; i < n; i++) {
        kel_parse_node_struct_t *pns_name = pn_struct(names[i]);
        qstr name = pn_leaf_qstr(pns_name->nodes[0]);
        // IMPORT_FROM fetches one attribute and keeps the module beneath it. The store then takes
        // the attribute, so the module is uncovered again for the next name and is dropped once,
        // after the loop.
        kel_emit_bc_import(emit, name, KEL_EMIT_IMPORT_FROM);
        if (kel_parse_node_is_null(pns_name->nodes[1])) {
            compile_store_id(comp, name);
        } else {
            compile_store_id(comp, pn_leaf_qstr(pns_name->nodes[1]));
        }
    }
    kel_emit_bc_pop_top(emit);
}

// ---- global and nonlocal (scope pass only) ----

static void compile_declare_global(compiler_t *comp, kel_parse_node_t pn, id_info_t *id_info) {
    // A name whose kind has already been settled some other way in this scope cannot be made
    // global afterwards. Repeating "global x" is harmless, because the explicit kind is accepted
    // again.
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The module's own uses of the name become global ones too.
    id_info = scope_find_global(comp->scope_cur, id_info->qst);
    if (id_info != nullptr) {
        id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, kel_parse_node_t pn, id_info_t *id_info) {
    if (id_info->kind == ID_INFO_KIND_UNDECIDED) {
        // The implicit global kind serves as a probe. scope_check_to_close_over changes it when an
        // enclosing function binds the name; if it is still the same afterwards, there is nothing
        // for nonlocal to refer to.
        id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id_info);
        if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, KEL_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id_info->kind != ID_INFO_KIND_FREE) {
        // A name that is already free refers to an outer binding, so a second nonlocal declaration
        // changes nothing. Any other settled kind conflicts with it.
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

void compile_declare_global_or_nonlocal(compiler_t *comp, kel_parse_node_t pn, id_info_t *id_info,
                                        bool is_global) {
    if (is_global) {
        compile_declare_global(comp, pn, id_info);
    } else {
        compile_declare_nonlocal(comp, pn, id_info);
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, kel_parse_node_struct_t *pns,
                                         bool is_global) {
    // The statement only settles the kinds of names and emits no code. The later passes find those
    // kinds already in the scope, and running the declarations again would meet names that are no
    // longer undecided.
    if (comp->pass != KEL_PASS_SCOPE) {
        return;
    }
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (kel_parse_node_t)pns,
                             KEL_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    kel_parse_node_t *nodes;
    size_t n = kel_parse_node_extract_list(&pns->nodes[0], KEL_PN_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        // A name not seen before is added as undecided, the one state from which both kinds of
        // declaration can start. A name used earlier comes back with the kind it already has,
        // which is how a late declaration is noticed.
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, pn_leaf_qstr(nodes[i]),
                                                  ID_INFO_KIND_UNDECIDED, nullptr);
        compile_declare_global_or_nonlocal(comp, (kel_parse_node_t)pns, id_info, is_global);
    }
}

void compile_global_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_global_nonlocal_stmt(comp, pns, true);
}

void compile_nonlocal_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    compile_global_nonlocal_stmt(comp, pns, false);
}

void compile_assert_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // Assertions are compiled out at any optimisation level above 0.
    if (KEL_STATE_VM(kel_optimise_value) != 0) {
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    // The jump is taken when the condition holds, so the message expression is evaluated only when
    // the assertion fails.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    kel_emit_bc_load_global(comp->emit, KEL_QSTR_AssertionError, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
    // Without a message the exception class itself is raised. With one, the class is called with
    // the message as its single argument and the instance is raised; either way one value is on
    // the stack for the raise.
    if (!kel_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        kel_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    kel_emit_bc_raise_varargs(comp->emit, 1);
    kel_emit_bc_label_assign(comp->emit, l_end);
}

// ---- if and while ----

void compile_if_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    uint16_t l_end = comp_next_label(comp);

    // "if False" compiles to nothing; after "if True" nothing else is reached.
    if (!kel_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // For a constant true condition l_fail is left without a position, which relies on
        // c_if_cond having emitted no jump to it. The elif chain below does the same.
        if (kel_parse_node_is_const_true(pns->nodes[0])) {
            goto done;
        }
        // The jump over the remaining branches is needed only if there are any. With neither elif
        // nor else the body simply runs on into l_end.
        if (!(kel_parse_node_is_null(pns->nodes[2]) && kel_parse_node_is_null(pns->nodes[3]))) {
            kel_emit_bc_jump(emit, l_end);
        }
        kel_emit_bc_label_assign(emit, l_fail);
    }
    {
        kel_parse_node_t *pn_elif;
        size_t n_elif =
            kel_parse_node_extract_list(&pns->nodes[2], KEL_PN_if_stmt_elif_list, &pn_elif);
        for (size_t i = 0; i < n_elif; i++) {
            kel_parse_node_struct_t *pns_elif = pn_struct(pn_elif[i]);
            if (kel_parse_node_is_const_false(pns_elif->nodes[0])) {
                continue;
            }
            uint16_t l_fail = comp_next_label(comp);
            c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
            compile_node(comp, pns_elif->nodes[1]);
            if (kel_parse_node_is_const_true(pns_elif->nodes[0])) {
                goto done;
            }
            // The body of the last elif runs on into l_end when no else follows, so only then can
            // the jump be left out.
            if (!(kel_parse_node_is_null(pns->nodes[3]) && i == n_elif - 1)) {
                kel_emit_bc_jump(emit, l_end);
            }
            kel_emit_bc_label_assign(emit, l_fail);
        }
    }
    compile_node(comp, pns->nodes[3]);
done:
    kel_emit_bc_label_assign(emit, l_end);
}

// The loop context that break/continue refer to, saved around a loop.
struct loop_context_t {
    uint16_t break_label;
    uint16_t continue_label;
    // Value of cur_except_level when the loop was opened. The distance from it to the level at a
    // break or continue is the number of handler records to leave.
    uint16_t break_continue_except_level;
};

// Opens a loop: new break and continue labels (in that order).
static loop_context_t start_break_continue_block(compiler_t *comp) {
    loop_context_t old = {comp->break_label, comp->continue_label,
                          comp->break_continue_except_level};
    comp->break_label = comp_next_label(comp);
    comp->continue_label = comp_next_label(comp);
    // Taken before the loop body opens any block of its own, so that blocks around the loop are
    // left out of the count and stay active when the loop is left.
    comp->break_continue_except_level = comp->cur_except_level;
    return old;
}

// Has to run after the loop body and before the else block is compiled. The callers keep their own
// copies of the labels, because they still have to place break_label after the context has been
// restored.
static void end_break_continue_block(compiler_t *comp, const loop_context_t *old) {
    comp->break_label = old->break_label;
    comp->continue_label = old->continue_label;
    comp->break_continue_except_level = old->break_continue_except_level;
}

// The emitted order is: jump to the test, body, test with a jump back to the body if true, else
// block, break_label. So a pass costs one conditional jump, a continue goes to the test, and a
// break skips the else block, which is reached only when the test fails. For "while False" only
// the else block is compiled.
void compile_while_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    loop_context_t old = start_break_continue_block(comp);
    uint16_t break_label = comp->break_label;
    uint16_t continue_label = comp->continue_label;

    if (!kel_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t top_label = comp_next_label(comp);
        // The test sits at the bottom; "while True" has none.
        if (!kel_parse_node_is_const_true(pns->nodes[0])) {
            kel_emit_bc_jump(emit, continue_label);
        }
        kel_emit_bc_label_assign(emit, top_label);
        compile_node(comp, pns->nodes[1]);
        kel_emit_bc_label_assign(emit, continue_label);
        // For "while True" this has to come out as an unconditional jump back, since nothing else
        // closes the loop.
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    // break/continue in the else block belong to an outer loop.
    end_break_continue_block(comp, &old);
    compile_node(comp, pns->nodes[2]);
    kel_emit_bc_label_assign(emit, break_label);
}

// ---- for ----

// for var in range(start, end, step) with step a non-zero small int: the
// counter (and end, unless it is a small-int constant) live on the stack;
// no range object is made. The arguments are evaluated in source order.
static void compile_for_stmt_optimised_range(compiler_t *comp, kel_parse_node_t pn_var,
                                             kel_parse_node_t pn_start, kel_parse_node_t pn_end,
                                             kel_parse_node_t pn_step, kel_parse_node_t pn_body,
                                             kel_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    loop_context_t old = start_break_continue_block(comp);
    uint16_t break_label = comp->break_label;
    uint16_t continue_label = comp->continue_label;
    uint16_t top_label = comp_next_label(comp);
    uint16_t entry_label = comp_next_label(comp);

    // A small-int end cannot change and is cheap to load, so it is pushed afresh for each test.
    // Any other end is evaluated once and kept in a stack slot, as range would evaluate its
    // argument only once.
    bool end_on_stack = !kel_parse_node_is_small_int(pn_end);
    if (end_on_stack && !kel_parse_node_is_const(pn_start)) {
        // Start first, as written, then move end below it.
        compile_node(comp, pn_start);
        compile_node(comp, pn_end);
        kel_emit_bc_rot_two(emit);
    } else {
        // A constant start cannot observe the order.
        if (end_on_stack) {
            compile_node(comp, pn_end);
        }
        compile_node(comp, pn_start);
    }
    // Both branches above end with the counter on top, with end below it if it is kept. Going to
    // the test first means that an empty range such as range(5, 5) neither runs the body nor
    // assigns the variable.
    kel_emit_bc_jump(emit, entry_label);
    kel_emit_bc_label_assign(emit, top_label);

    // The variable gets a copy and the counter stays hidden on the stack, so assigning to the
    // variable in the body does not change the number of passes.
    kel_emit_bc_dup_top(emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);

    kel_emit_bc_label_assign(emit, continue_label);
    // A continue lands here, before the step, so it still advances the counter.
    compile_node(comp, pn_step);
    kel_emit_bc_binary_op(emit, KEL_BINARY_OP_INPLACE_ADD);

    kel_emit_bc_label_assign(emit, entry_label);
    if (end_on_stack) {
        // The comparison needs (counter, end) and must keep the originals. Copying the pair gives
        // (end, counter, end, counter), and the swap makes it (end, counter, counter, end).
        kel_emit_bc_dup_top_two(emit);
        kel_emit_bc_rot_two(emit);
    } else {
        kel_emit_bc_dup_top(emit);
        compile_node(comp, pn_end);
    }
    // The sign of the step picks the direction of the test; zero was refused by
    // try_compile_for_range. For range(3, 0, -1) the tests are 3 > 0, 2 > 0, 1 > 0 and 0 > 0, so
    // the variable takes 3, 2 and 1.
    if (kel_parse_node_small_int_value(pn_step) >= 0) {
        kel_emit_bc_binary_op(emit, KEL_BINARY_OP_LESS);
    } else {
        kel_emit_bc_binary_op(emit, KEL_BINARY_OP_MORE);
    }
    kel_emit_bc_pop_jump_if(emit, true, top_label);

    end_break_continue_block(comp, &old);

    // The else block runs with the counter (and end) popped, because a
    // break or continue in it belongs to an outer loop.
    uint16_t end_label = 0;
    if (!kel_parse_node_is_null(pn_else)) {
        kel_emit_bc_pop_top(emit);
        if (end_on_stack) {
            kel_emit_bc_pop_top(emit);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        kel_emit_bc_jump(emit, end_label);
        // After the pops the emitter's count no longer includes the loop's slots, but a break
        // arrives at break_label with them still in place. This puts back 1 slot, or 2 when end is
        // kept, without emitting code.
        kel_emit_bc_adjust_stack_size(emit, 1 + end_on_stack);
    }
    kel_emit_bc_label_assign(emit, break_label);
    // These pops serve a break and, when there is no else block, also the normal end of the loop,
    // which falls through from the test with the same slots occupied.
    kel_emit_bc_pop_top(emit);
    if (end_on_stack) {
        kel_emit_bc_pop_top(emit);
    }
    if (!kel_parse_node_is_null(pn_else)) {
        kel_emit_bc_label_assign(emit, end_label);
    }
}

// A range argument that cannot be compiled as a plain expression.
static bool is_special_arg(kel_parse_node_t pn) {
    if (!kel_parse_node_is_struct(pn)) {
        return false;
    }
    // Calls such as range(*a), range(**k) or range(x=1) pass arguments that only a real call can
    // sort out, so they are left to the general loop.
    unsigned k = pns_kind(pn_struct(pn));
    return k == KEL_PN_arglist_star || k == KEL_PN_arglist_dbl_star || k == KEL_PN_argument;
}

// Recognises "for name in range(...)" and compiles it as a counter loop.
static bool try_compile_for_range(compiler_t *comp, kel_parse_node_struct_t *pns) {
    // No code is emitted until the checks have passed, so a return of false leaves
    // compile_for_stmt free to compile the same nodes as an ordinary loop. A call with more after
    // it, such as range(3).x, has another node kind than a lone trailer_paren and is refused.
    if (!kel_parse_node_is_id(pns->nodes[0]) ||
        !kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_atom_expr_normal)) {
        return false;
    }
    kel_parse_node_struct_t *pns_it = pn_struct(pns->nodes[1]);
    if (!kel_parse_node_is_id(pns_it->nodes[0]) ||
        pn_leaf_qstr(pns_it->nodes[0]) != KEL_QSTR_range ||
        !kel_parse_node_is_struct_kind(pns_it->nodes[1], KEL_PN_trailer_paren)) {
        return false;
    }
    kel_parse_node_t pn_args = pn_struct(pns_it->nodes[1])->nodes[0];
    kel_parse_node_t *args;
    size_t n_args = kel_parse_node_extract_list(&pn_args, KEL_PN_arglist, &args);
    // range() and calls with too many arguments go to the real function, which raises the error at
    // run time.
    if (n_args < 1 || n_args > 3) {
        return false;
    }
    // With one argument the loop runs from 0 up to args[0] in steps of 1. Two or three arguments
    // replace these defaults in the order start, end, step.
    kel_parse_node_t pn_start = kel_parse_node_new_small_int(0);
    kel_parse_node_t pn_end = args[0];
    kel_parse_node_t pn_step = kel_parse_node_new_small_int(1);
    if (n_args >= 2) {
        pn_start = args[0];
        pn_end = args[1];
    }
    if (n_args == 3) {
        pn_step = args[2];
        // The comparison used by the loop depends on the sign of the step, so the step must be
        // known at compile time. A step of zero is left for range to reject.
        if (!kel_parse_node_is_small_int(pn_step) || kel_parse_node_small_int_value(pn_step) == 0) {
            return false;
        }
    }
    if (is_special_arg(pn_start) || is_special_arg(pn_end)) {
        return false;
    }
    compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2],
                                     pns->nodes[3]);
    return true;
}

// Tries the counter loop first. In the general form continue_label stands at the instruction that
// fetches the next item, and pop_label at the place it jumps to when the iterator is exhausted.
// The else block follows that, and break_label comes last, so a break skips the else block.
void compile_for_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    if (try_compile_for_range(comp, pns)) {
        return;
    }
    emit_t *emit = comp->emit;
    loop_context_t old = start_break_continue_block(comp);
    // Leaving the loop by break must also drop the iterator.
    comp->break_label |= KEL_EMIT_BREAK_FROM_FOR;
    // The copy is taken after the flag was set and so includes it. Hence the mask where the label
    // is placed.
    uint16_t break_label = comp->break_label;
    uint16_t continue_label = comp->continue_label;
    uint16_t pop_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    kel_emit_bc_get_iter(emit, true);
    kel_emit_bc_label_assign(emit, continue_label);
    kel_emit_bc_for_iter(emit, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    kel_emit_bc_jump(emit, continue_label);
    kel_emit_bc_label_assign(emit, pop_label);
    kel_emit_bc_for_iter_end(emit);

    end_break_continue_block(comp, &old);
    compile_node(comp, pns->nodes[3]);
    // The flag tells the jump emitter to drop the iterator and is no part of the label's number,
    // so it is removed here. A break arrives with the iterator already gone, in line with the
    // normal path, which comes out of the else block without it.
    kel_emit_bc_label_assign(emit, break_label & ~KEL_EMIT_BREAK_FROM_FOR);
}

// ---- try ----

// One except clause; l_end is where every handled exception continues.
static void compile_except_clause(compiler_t *comp, kel_parse_node_struct_t *pns_except,
                                  uint16_t l_end) {
    emit_t *emit = comp->emit;
    qstr exc_local = KEL_QSTRnull;
    uint16_t next_label = comp_next_label(comp);
    if (!kel_parse_node_is_null(pns_except->nodes[0])) {
        kel_parse_node_t pn_expr = pns_except->nodes[0];
        if (kel_parse_node_is_struct_kind(pn_expr, KEL_PN_try_stmt_as_name)) {
            exc_local = pn_leaf_qstr(pn_struct(pn_expr)->nodes[1]);
            pn_expr = pn_struct(pn_expr)->nodes[0];
        }
        // The match uses up a copy. The exception itself stays on the stack, either for this
        // clause to bind or drop, or for the next clause to test.
        kel_emit_bc_dup_top(emit);
        compile_node(comp, pn_expr);
        kel_emit_bc_binary_op(emit, KEL_BINARY_OP_EXCEPTION_MATCH);
        kel_emit_bc_pop_jump_if(emit, false, next_label);
    }
    if (exc_local == KEL_QSTRnull) {
        // An unnamed clause has no use for the exception, so it is dropped before the body runs.
        // The named form takes it off the stack by storing it.
        kel_emit_bc_pop_top(emit);
        compile_node(comp, pns_except->nodes[1]);
    } else {
        // except E as e: the body runs in a try/finally whose finally
        // does e = None; del e, however the body ends.
        compile_store_id(comp, exc_local);
        uint16_t l_finally = comp_next_label(comp);
        compile_increase_except_level(comp, l_finally, KEL_EMIT_SETUP_BLOCK_FINALLY);
        compile_node(comp, pns_except->nodes[1]);
        // None marks a body that ended normally. When the body raises, l_finally is entered with
        // the exception in that place instead, and the end of the block goes by what it finds.
        kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        kel_emit_bc_label_assign(emit, l_finally);
        kel_emit_bc_adjust_stack_size(emit, 1); // a possible return value
        // Storing None first makes sure that the name is bound, so the delete succeeds even if the
        // body has already done "del e".
        kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
        compile_store_id(comp, exc_local);
        compile_delete_id(comp, exc_local);
        kel_emit_bc_adjust_stack_size(emit, -1);
        compile_decrease_except_level(comp);
    }
    kel_emit_bc_pop_except_jump(emit, l_end, true);
    kel_emit_bc_label_assign(emit, next_label);
    kel_emit_bc_adjust_stack_size(emit, 1); // the exception, still unmatched
}

static void compile_try_except(compiler_t *comp, kel_parse_node_t pn_body, size_t n_except,
                               kel_parse_node_t *pn_excepts, kel_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    uint16_t l_handler = comp_next_label(comp);
    uint16_t l_success = comp_next_label(comp);

    compile_increase_except_level(comp, l_handler, KEL_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // A body that raised nothing skips the clauses and goes on at the else block.
    kel_emit_bc_pop_except_jump(emit, l_success, false);

    kel_emit_bc_label_assign(emit, l_handler);
    kel_emit_bc_start_except_handler(emit);
    // The raised exception is on top of the stack here.
    uint16_t l_end = comp_next_label(comp);
    for (size_t i = 0; i < n_except; i++) {
        kel_parse_node_struct_t *pns_except = pn_struct(pn_excepts[i]);
        if (kel_parse_node_is_null(pns_except->nodes[0]) && i + 1 != n_except) {
            compile_syntax_error(comp, pn_excepts[i],
                                 KEL_ERROR_TEXT("default 'except' must be last"));
            // The error return has to undo the level opened above, so that cur_except_level stays
            // balanced for whatever is compiled afterwards.
            compile_decrease_except_level(comp);
            return;
        }
        compile_except_clause(comp, pns_except, l_end);
    }
    // Unmatched: re-raised by END_FINALLY.
    compile_decrease_except_level(comp);
    kel_emit_bc_end_except_handler(emit);

    kel_emit_bc_label_assign(emit, l_success);
    // The else block is compiled after the handler has been closed, so an exception raised in it
    // is not caught by the clauses of the same statement. A clause that handled an exception jumps
    // to l_end and so skips it.
    compile_node(comp, pn_else);
    kel_emit_bc_label_assign(emit, l_end);
}

static void compile_try_finally(compiler_t *comp, kel_parse_node_t pn_body, size_t n_except,
                                kel_parse_node_t *pn_except, kel_parse_node_t pn_else,
                                kel_parse_node_t pn_finally) {
    emit_t *emit = comp->emit;
    uint16_t l_finally_block = comp_next_label(comp);
    // The finally record is opened first and therefore encloses the except clauses and the else
    // block as well: an exception raised in any of them still runs the finally block.
    compile_increase_except_level(comp, l_finally_block, KEL_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        kel_emit_bc_adjust_stack_size(emit, 3); // room for an UNWIND_JUMP's state
        compile_node(comp, pn_body);
        kel_emit_bc_adjust_stack_size(emit, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // The finally block can be entered with None, with an exception, or with the state of a return
    // or jump passing through. The normal end pushes None here, so that the end of the block knows
    // there is nothing to resume.
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_label_assign(emit, l_finally_block);
    kel_emit_bc_adjust_stack_size(emit, 1); // a possible return value
    compile_node(comp, pn_finally);
    kel_emit_bc_adjust_stack_size(emit, -1);
    // The level is lowered only after the finally body has been compiled, so a break or continue
    // written in that body counts this record among those it leaves.
    compile_decrease_except_level(comp);
}

// nodes[1] comes in three shapes: a finally part alone, except clauses followed by an else or
// finally part, or just the except clauses. In the last shape nodes[1] is itself the clause or the
// list of clauses, which is why the extraction starts from pns and not from pns2.
void compile_try_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    kel_parse_node_struct_t *pns2 = pn_struct(pns->nodes[1]);
    kel_parse_node_t *pn_excepts;
    if (pns_kind(pns2) == KEL_PN_try_stmt_finally) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, KEL_PARSE_NODE_NULL, pns2->nodes[0]);
    } else if (pns_kind(pns2) == KEL_PN_try_stmt_except_and_more) {
        size_t n_except =
            kel_parse_node_extract_list(&pns2->nodes[0], KEL_PN_try_stmt_except_list, &pn_excepts);
        if (kel_parse_node_is_null(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                                pn_struct(pns2->nodes[2])->nodes[0]);
        }
    } else {
        size_t n_except =
            kel_parse_node_extract_list(&pns->nodes[1], KEL_PN_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, KEL_PARSE_NODE_NULL);
    }
}

// ---- with ----

// One nesting level per item, outermost first.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, kel_parse_node_t *nodes,
                                     kel_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    if (kel_parse_node_is_struct_kind(nodes[0], KEL_PN_with_item)) {
        kel_parse_node_struct_t *pns = pn_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The manager expression is compiled before the block is opened, so a failure there does
        // not reach this level's cleanup. The store into the "as" target comes after it, so a
        // failing store is treated like a failure in the body.
        compile_increase_except_level(comp, l_end, KEL_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, KEL_EMIT_SETUP_BLOCK_WITH);
        // Without "as" the value obtained on entering has no target and is dropped, so both forms
        // start the body with the same stack.
        kel_emit_bc_pop_top(comp->emit);
    }
    // The remaining items are compiled inside this level, so "with a, b:" behaves like two nested
    // statements, and b is cleaned up before a.
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    kel_emit_bc_with_cleanup(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    kel_parse_node_t *nodes;
    size_t n = kel_parse_node_extract_list(&pns->nodes[0], KEL_PN_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// ---- async for / async with ----

static void compile_async_for_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    uint16_t while_else_label = comp_next_label(comp);
    uint16_t try_exception_label = comp_next_label(comp);
    uint16_t try_else_label = comp_next_label(comp);
    uint16_t try_finally_label = comp_next_label(comp);

    // The async iterator: it.__aiter__().
    compile_node(comp, pns->nodes[1]);
    kel_emit_bc_load_method(emit, KEL_QSTR___aiter__, false);
    kel_emit_bc_call_method(emit, 0, 0, 0);

    // The loop context is opened before the handler below, and the body is compiled after that
    // handler has been closed. So a break directly in the body has no record to leave, although
    // each step runs inside a handler.
    loop_context_t old = start_break_continue_block(comp);
    uint16_t break_label = comp->break_label;
    uint16_t continue_label = comp->continue_label;

    // Each step awaits __anext__() inside a handler for StopAsyncIteration.
    kel_emit_bc_label_assign(emit, continue_label);
    compile_increase_except_level(comp, try_exception_label, KEL_EMIT_SETUP_BLOCK_EXCEPT);
    // The async iterator stays on the stack for the whole loop. Each step awaits __anext__ on a
    // copy, and the result is stored in the loop variable.
    kel_emit_bc_dup_top(emit);
    compile_await_object_method(comp, KEL_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    // The handler is left before the body runs, so a StopAsyncIteration raised in the body is not
    // mistaken for the end of the loop.
    kel_emit_bc_pop_except_jump(emit, try_else_label, false);

    kel_emit_bc_label_assign(emit, try_exception_label);
    kel_emit_bc_start_except_handler(emit);
    kel_emit_bc_dup_top(emit);
    kel_emit_bc_load_global(emit, KEL_QSTR_StopAsyncIteration, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
    kel_emit_bc_binary_op(emit, KEL_BINARY_OP_EXCEPTION_MATCH);
    // Any other exception goes to the end of the handler with the exception still on the stack, to
    // be raised again there.
    kel_emit_bc_pop_jump_if(emit, false, try_finally_label);
    kel_emit_bc_pop_top(emit); // exhausted: drop the exception
    kel_emit_bc_pop_except_jump(emit, while_else_label, true);

    kel_emit_bc_label_assign(emit, try_finally_label);
    kel_emit_bc_adjust_stack_size(emit, 1); // the exception, re-raised
    compile_decrease_except_level(comp);
    kel_emit_bc_end_except_handler(emit);

    kel_emit_bc_label_assign(emit, try_else_label);
    compile_node(comp, pns->nodes[2]);
    // The body ends by going back to the next __anext__ call, where the handler is set up anew for
    // each step.
    kel_emit_bc_jump(emit, continue_label);
    end_break_continue_block(comp, &old);

    kel_emit_bc_label_assign(emit, while_else_label);
    compile_node(comp, pns->nodes[3]);
    // A break skips the else block and arrives with the iterator still on the stack, so the one
    // pop below serves both ways out. This is why the label carries no KEL_EMIT_BREAK_FROM_FOR
    // flag as in compile_for_stmt.
    kel_emit_bc_label_assign(emit, break_label);
    kel_emit_bc_pop_top(emit); // the async iterator
}

// One "async with" level: __aenter__ awaited, then the inner part in a
// try/finally whose finally awaits __aexit__ with the exception (swallowed
// when the result is true) or with three Nones.
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, kel_parse_node_t *nodes,
                                           kel_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    emit_t *emit = comp->emit;
    uint16_t l_finally_block = comp_next_label(comp);
    uint16_t l_aexit_no_exc = comp_next_label(comp);
    uint16_t l_ret_unwind_jump = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);

    if (kel_parse_node_is_struct_kind(nodes[0], KEL_PN_with_item)) {
        kel_parse_node_struct_t *pns = pn_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // Entering uses up the copy; the original stays on the stack below the body, where the
        // code further down finds it for __aexit__.
        kel_emit_bc_dup_top(emit);
        compile_await_object_method(comp, KEL_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        kel_emit_bc_dup_top(emit);
        compile_await_object_method(comp, KEL_QSTR___aenter__);
        kel_emit_bc_pop_top(emit);
    }
    // Stack: (..., ctx_mgr). __aexit__ is looked up only when needed, so
    // that nothing has to be reached deeper than three slots down.
    compile_increase_except_level(comp, l_finally_block, KEL_EMIT_SETUP_BLOCK_FINALLY);
    kel_emit_bc_adjust_stack_size(emit, 3); // room for an UNWIND_JUMP's state
    // The inner items and the body run inside this level's finally, so the managers are left in
    // the reverse order of entering.
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    kel_emit_bc_adjust_stack_size(emit, -3);

    // 1. Normal end, stack (..., ctx_mgr): to l_aexit_no_exc with None.
    kel_emit_bc_async_with_setup_finally(emit, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // 2. An exception, stack (..., ctx_mgr, exc): call
    // __aexit__(type(exc), exc, None), swallow the exception if true.
    kel_emit_bc_dup_top(emit);
    // From (mgr, exc, exc) the rotation makes (exc, mgr, exc) and the swap (exc, exc, mgr). That
    // puts the manager on top for the method lookup, while the lowest copy of the exception stays
    // behind as the value to raise again.
    kel_emit_bc_rot_three(emit);
    kel_emit_bc_rot_two(emit);
    kel_emit_bc_load_method(emit, KEL_QSTR___aexit__, false);
    // The lookup leaves (exc, exc, __aexit__, mgr). Two rotations lift the upper exc over that
    // pair, giving (exc, __aexit__, mgr, exc), with the callee below its arguments.
    kel_emit_bc_rot_three(emit);
    kel_emit_bc_rot_three(emit);
    kel_emit_bc_dup_top(emit);
    kel_emit_bc_attr(emit, KEL_QSTR___class__, KEL_EMIT_ATTR_LOAD);
    kel_emit_bc_rot_two(emit);
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    // Stack: (..., exc, __aexit__, ctx_mgr, type(exc), exc, None)
    kel_emit_bc_call_method(emit, 3, 0, 0);
    compile_yield_from(comp);
    // A false result jumps with the exception still on the stack, so it is raised again at the end
    // of the block. A true result replaces it by None, which looks like a normal end and so
    // swallows the exception.
    kel_emit_bc_pop_jump_if(emit, false, l_end);
    kel_emit_bc_pop_top(emit);
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_jump(emit, l_end);
    // The jump above leaves one slot in the count, the None. The label that follows is entered
    // with three, (ctx_mgr, X, INT), so two are added back without emitting code.
    kel_emit_bc_adjust_stack_size(emit, 2);

    // 3. A return or jump passing through, stack (..., ctx_mgr, X, INT):
    // __aexit__(None, None, None) with the marker kept below.
    kel_emit_bc_label_assign(emit, l_ret_unwind_jump);
    // The two rotations turn (ctx_mgr, X, INT) into (INT, ctx_mgr, X) and then into (X, INT,
    // ctx_mgr).
    kel_emit_bc_rot_three(emit);
    kel_emit_bc_rot_three(emit);
    kel_emit_bc_label_assign(emit, l_aexit_no_exc);
    // Both ways in have the manager on top, with either None or the pair X, INT below it, so the
    // same call serves both.
    kel_emit_bc_load_method(emit, KEL_QSTR___aexit__, false);
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_dup_top(emit);
    kel_emit_bc_dup_top(emit);
    kel_emit_bc_call_method(emit, 3, 0, 0);
    compile_yield_from(comp);
    // The result is ignored, because without an exception there is nothing to swallow.
    kel_emit_bc_pop_top(emit);
    // A passing return or jump leaves two slots here, the other paths only one. The count is
    // brought down to the one slot they have in common at l_end.
    kel_emit_bc_adjust_stack_size(emit, -1);

    // Stack: (..., None), (..., exc) or (..., X, INT) for END_FINALLY.
    kel_emit_bc_label_assign(emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_async_with_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    kel_parse_node_t *nodes;
    size_t n = kel_parse_node_extract_list(&pns->nodes[0], KEL_PN_with_stmt_list, &nodes);
    compile_async_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

void compile_async_stmt(compiler_t *comp, kel_parse_node_struct_t *pns) {
    kel_parse_node_struct_t *pns0 = pn_struct(pns->nodes[0]);
    if (pns_kind(pns0) == KEL_PN_funcdef) {
        compile_funcdef(comp, pns0);
        // compile_funcdef_helper put the scope into this slot, so the flags can be set only after
        // the call. They are set before the body of the function is compiled as a scope of its
        // own, and there the check below finds them.
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        fscope->scope_flags |= KEL_SCOPE_FLAG_GENERATOR | KEL_SCOPE_FLAG_ASYNC;
        return;
    }
    // async for / async with need a coroutine to run in.
    if (!(comp->scope_cur->scope_flags & KEL_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, (kel_parse_node_t)pns0,
                             KEL_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pns_kind(pns0) == KEL_PN_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        kel_assert(pns_kind(pns0) == KEL_PN_with_stmt);
        compile_async_with_stmt(comp, pns0);
    }
}

// ---- Definitions ----

qstr compile_funcdef_helper(compiler_t *comp, kel_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == KEL_PASS_SCOPE) {
        // The new scope is kept in the node's blank slot for later passes.
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, (kel_parse_node_t)pns, emit_options);
        pns->nodes[4] = (kel_parse_node_t)s;
    }
    // Later passes read back the scope created in the scope pass, so what was learned about its
    // names is carried through them.
    scope_t *fscope = (scope_t *)pns->nodes[4];
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], KEL_PN_typedargslist);
    // The function object stays on the stack and is not bound yet: compile_funcdef stores it at
    // once, while compile_decorated first passes it through the decorators.
    return fscope->simple_name;
}

void compile_funcdef(compiler_t *comp, kel_parse_node_struct_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

// Leaves the new class on the stack and returns its name for the caller to bind. The emitted code
// is a call: the class builder is pushed first, then the function made from the class body, the
// name and the bases, in just this order.
qstr compile_classdef_helper(compiler_t *comp, kel_parse_node_struct_t *pns,
                             uint16_t emit_options) {
    if (comp->pass == KEL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, (kel_parse_node_t)pns, emit_options);
        // A class node keeps its scope in slot 3, while a function node uses slot 4; code that
        // reads the scope back has to use the matching index.
        pns->nodes[3] = (kel_parse_node_t)s;
    }
    emit_t *emit = comp->emit;
    kel_emit_bc_load_build_class(emit);
    scope_t *cscope = (scope_t *)pns->nodes[3];
    close_over_variables_etc(comp, cscope, 0, 0);
    kel_emit_bc_load_const_str(emit, cscope->simple_name);
    // The bases are a call's arguments after the body function and the
    // name, so that keywords such as metaclass= pass through. "class C():"
    // gives an empty classdef_2 node.
    kel_parse_node_t parents = pns->nodes[1];
    if (kel_parse_node_is_struct_kind(parents, KEL_PN_classdef_2)) {
        parents = KEL_PARSE_NODE_NULL;
    }
    // The 2 stands for the body function and the name, which are already on the stack and have to
    // be counted as positional arguments of the call.
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

void compile_classdef(compiler_t *comp, kel_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// @kel.<name> is for the compiler: @kel.bytecode records the emit option,
// anything else is an error. Returns false for an ordinary decorator.
static bool compile_built_in_decorator(compiler_t *comp, size_t name_len,
                                       kel_parse_node_t *name_nodes, uint16_t *emit_options) {
    if (pn_leaf_qstr(name_nodes[0]) != KEL_QSTR_kel) {
        return false;
    }
    // Both a bare @kel and a longer name such as @kel.a.b are refused. True is returned even after
    // an error, because the decorator was meant for the compiler and must not be compiled as an
    // expression.
    if (name_len != 2) {
        compile_syntax_error(comp, name_nodes[0], KEL_ERROR_TEXT("invalid kel decorator"));
        return true;
    }
    if (pn_leaf_qstr(name_nodes[1]) == KEL_QSTR_bytecode) {
        *emit_options = KEL_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(comp, name_nodes[1], KEL_ERROR_TEXT("invalid kel decorator"));
    }
    return true;
}

void compile_decorated(compiler_t *comp, kel_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kel_parse_node_t *nodes;
    size_t n = kel_parse_node_extract_list(&pns->nodes[0], KEL_PN_decorators, &nodes);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t num_built_in = 0;
    for (size_t i = 0; i < n; i++) {
        kel_parse_node_struct_t *pns_decorator = pn_struct(nodes[i]);
        kel_parse_node_t *name_nodes;
        size_t name_len =
            kel_parse_node_extract_list(&pns_decorator->nodes[0], KEL_PN_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            // A decorator meant for the compiler pushes nothing, so it has to be taken off the
            // number of calls made at the end; otherwise those calls would reach below the
            // decorators on the stack.
            num_built_in += 1;
            continue;
        }
        // The decorators are evaluated in source order and left on the stack, before the function
        // or class is made. @a.b.c loads a and then follows the attributes b and c.
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            kel_emit_bc_attr(emit, pn_leaf_qstr(name_nodes[j]), KEL_EMIT_ATTR_LOAD);
        }
        if (!kel_parse_node_is_null(pns_decorator->nodes[1])) {
            // @d(args): the call makes the decorator.
            compile_node(comp, pns_decorator->nodes[1]);
        }
    }
    kel_parse_node_struct_t *pns_body = pn_struct(pns->nodes[1]);
    qstr body_name;
    if (pns_kind(pns_body) == KEL_PN_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (pns_kind(pns_body) == KEL_PN_async_funcdef) {
        kel_parse_node_struct_t *pns0 = pn_struct(pns_body->nodes[0]);
        // The flags are set here as in compile_async_stmt. That function cannot be called instead,
        // because it would bind the undecorated function to its name.
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        fscope->scope_flags |= KEL_SCOPE_FLAG_GENERATOR | KEL_SCOPE_FLAG_ASYNC;
    } else {
        kel_assert(pns_kind(pns_body) == KEL_PN_classdef);
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }
    // Innermost decorator first.
    for (size_t i = 0; i < n - num_built_in; i++) {
        kel_emit_bc_call_function(emit, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}
