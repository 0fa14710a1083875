// The grammar, as one table of rules (an X-macro file: no include guard).
//
// Each line defines one rule; the parser (py/parse.cpp) expands the lines
// into its three read-only tables: one action byte per rule, one argument
// offset byte per rule and the shared array of 16-bit arguments. The single
// parse loop interprets those tables with explicit stacks, so nesting depth in
// the source never costs machine stack. Rule ids are the positions here and
// are shared with the compiler, which keeps one compile function per rule of
// the first group.
//
//   DEF_RULE(name, c(compile_fn), kind, args...)   ids 0-57: the compiler
//                                                  dispatches on these nodes
//   (id 58 is const_object: a node that holds one object, made by the parser)
//   DEF_RULE_NC(name, kind, args...)               ids 59-175: helper rules,
//                                                  met only inside the others
//
// Kinds (the includer defines them):
//   or_(n)          try the n alternatives in order; the first that matches
//                   stands for the rule
//   and_(n)         the n arguments in sequence; a node of the results
//   and_ident(n)    as and_, but when exactly one result is not NULL it stands
//                   for the rule and no node is built
//   and_blank(n)    as and_, plus a NULL child the compiler fills with
//                   per-scope data
//   list_sep        item (separator item)*, no trailing separator
//   list_sep_end    item (separator item)* [separator]
//   one_or_more     item item ..., no separator
// A list of exactly one item without a trailing separator builds no node.
//
// Arguments: tok(KIND) matches token KEL_TOKEN_KIND (only NAME tokens, and
// tokens matched by or_ and list rules, leave a result); rule(r) is the rule
// r; opt_rule(r) is r or nothing (a NULL result).
//
// The compile-function names: generic_all_nodes compiles each child in turn,
// generic_tuple compiles each child and builds a tuple; any other name is the
// rule's own function.

// clang-format off

// ---- Module, statements and blocks (compiled directly) ----
DEF_RULE(file_input, c(generic_all_nodes), and_ident(1), opt_rule(file_input_2))
DEF_RULE(file_input_2, c(generic_all_nodes), one_or_more, rule(file_input_3))
DEF_RULE(decorated, c(decorated), and_ident(2), rule(decorators), rule(decorated_body))
DEF_RULE(funcdef, c(funcdef), and_blank(8), tok(KW_DEF), tok(NAME), tok(DEL_PAREN_OPEN),
    opt_rule(typedargslist), tok(DEL_PAREN_CLOSE), opt_rule(funcdefrettype), tok(DEL_COLON),
    rule(suite))
DEF_RULE(simple_stmt_2, c(generic_all_nodes), list_sep_end, rule(small_stmt), tok(DEL_SEMICOLON))
DEF_RULE(expr_stmt, c(expr_stmt), and_(2), rule(testlist_star_expr), opt_rule(expr_stmt_2))
DEF_RULE(testlist_star_expr, c(generic_tuple), list_sep_end, rule(testlist_star_expr_2),
    tok(DEL_COMMA))
DEF_RULE(del_stmt, c(del_stmt), and_(2), tok(KW_DEL), rule(exprlist))
DEF_RULE(pass_stmt, c(generic_all_nodes), and_(1), tok(KW_PASS))
DEF_RULE(break_stmt, c(break_stmt), and_(1), tok(KW_BREAK))
DEF_RULE(continue_stmt, c(continue_stmt), and_(1), tok(KW_CONTINUE))
DEF_RULE(return_stmt, c(return_stmt), and_(2), tok(KW_RETURN), opt_rule(testlist))
DEF_RULE(yield_stmt, c(yield_stmt), and_(1), rule(yield_expr))
DEF_RULE(raise_stmt, c(raise_stmt), and_(2), tok(KW_RAISE), opt_rule(raise_stmt_arg))
DEF_RULE(import_name, c(import_name), and_(2), tok(KW_IMPORT), rule(dotted_as_names))
DEF_RULE(import_from, c(import_from), and_(4), tok(KW_FROM), rule(import_from_2), tok(KW_IMPORT),
    rule(import_from_3))
DEF_RULE(global_stmt, c(global_stmt), and_(2), tok(KW_GLOBAL), rule(name_list))
DEF_RULE(nonlocal_stmt, c(nonlocal_stmt), and_(2), tok(KW_NONLOCAL), rule(name_list))
DEF_RULE(assert_stmt, c(assert_stmt), and_(3), tok(KW_ASSERT), rule(test),
    opt_rule(assert_stmt_extra))
DEF_RULE(async_stmt, c(async_stmt), and_(2), tok(KW_ASYNC), rule(async_stmt_2))
DEF_RULE(if_stmt, c(if_stmt), and_(6), tok(KW_IF), rule(namedexpr_test), tok(DEL_COLON),
    rule(suite), opt_rule(if_stmt_elif_list), opt_rule(else_stmt))
DEF_RULE(while_stmt, c(while_stmt), and_(5), tok(KW_WHILE), rule(namedexpr_test), tok(DEL_COLON),
    rule(suite), opt_rule(else_stmt))
DEF_RULE(for_stmt, c(for_stmt), and_(7), tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(testlist),
    tok(DEL_COLON), rule(suite), opt_rule(else_stmt))
DEF_RULE(try_stmt, c(try_stmt), and_(4), tok(KW_TRY), tok(DEL_COLON), rule(suite), rule(try_stmt_2))
DEF_RULE(with_stmt, c(with_stmt), and_(4), tok(KW_WITH), rule(with_stmt_list), tok(DEL_COLON),
    rule(suite))
DEF_RULE(suite_block_stmts, c(generic_all_nodes), one_or_more, rule(stmt))

// ---- Expressions (compiled directly) ----
DEF_RULE(namedexpr_test, c(namedexpr_test), and_ident(2), rule(test), opt_rule(namedexpr_test_2))
DEF_RULE(test_if_expr, c(test_if_expr), and_ident(2), rule(or_test), opt_rule(test_if_else))
DEF_RULE(lambdef, c(lambdef), and_blank(4), tok(KW_LAMBDA), opt_rule(varargslist), tok(DEL_COLON),
    rule(test))
DEF_RULE(lambdef_nocond, c(lambdef_nocond), and_blank(4), tok(KW_LAMBDA), opt_rule(varargslist),
    tok(DEL_COLON), rule(test_nocond))
DEF_RULE(or_test, c(or_test), list_sep, rule(and_test), tok(KW_OR))
DEF_RULE(and_test, c(and_test), list_sep, rule(not_test), tok(KW_AND))
DEF_RULE(not_test_2, c(not_test_2), and_(2), tok(KW_NOT), rule(not_test))
DEF_RULE(comparison, c(comparison), list_sep, rule(expr), rule(comp_op))
DEF_RULE(star_expr, c(star_expr), and_(2), tok(OP_STAR), rule(expr))
DEF_RULE(expr, c(expr), list_sep, rule(xor_expr), tok(OP_PIPE))
DEF_RULE(xor_expr, c(xor_expr), list_sep, rule(and_expr), tok(OP_CARET))
DEF_RULE(and_expr, c(and_expr), list_sep, rule(shift_expr), tok(OP_AMPERSAND))
DEF_RULE(shift_expr, c(shift_expr), list_sep, rule(arith_expr), rule(shift_op))
DEF_RULE(arith_expr, c(arith_expr), list_sep, rule(term), rule(arith_op))
DEF_RULE(term, c(term), list_sep, rule(factor), rule(term_op))
DEF_RULE(factor_2, c(factor_2), and_ident(2), rule(factor_op), rule(factor))
DEF_RULE(power, c(power), and_ident(2), rule(atom_expr), opt_rule(power_dbl_star))
DEF_RULE(atom_expr_await, c(atom_expr_await), and_(3), tok(KW_AWAIT), rule(atom),
    opt_rule(atom_expr_trailers))
DEF_RULE(atom_expr_normal, c(atom_expr_normal), and_ident(2), rule(atom),
    opt_rule(atom_expr_trailers))
DEF_RULE(atom_paren, c(atom_paren), and_(3), tok(DEL_PAREN_OPEN), opt_rule(atom_2b),
    tok(DEL_PAREN_CLOSE))
DEF_RULE(atom_bracket, c(atom_bracket), and_(3), tok(DEL_BRACKET_OPEN), opt_rule(testlist_comp),
    tok(DEL_BRACKET_CLOSE))
DEF_RULE(atom_brace, c(atom_brace), and_(3), tok(DEL_BRACE_OPEN), opt_rule(dictorsetmaker),
    tok(DEL_BRACE_CLOSE))
DEF_RULE(trailer_paren, c(trailer_paren), and_(3), tok(DEL_PAREN_OPEN), opt_rule(arglist),
    tok(DEL_PAREN_CLOSE))
DEF_RULE(trailer_bracket, c(trailer_bracket), and_(3), tok(DEL_BRACKET_OPEN), rule(subscriptlist),
    tok(DEL_BRACKET_CLOSE))
DEF_RULE(trailer_period, c(trailer_period), and_(2), tok(DEL_PERIOD), tok(NAME))
DEF_RULE(subscriptlist, c(generic_tuple), list_sep_end, rule(subscript), tok(DEL_COMMA))
DEF_RULE(subscript_2, c(subscript_2), and_ident(2), rule(test), opt_rule(subscript_3))
DEF_RULE(subscript_3, c(subscript_3), and_(2), tok(DEL_COLON), opt_rule(subscript_3b))
DEF_RULE(testlist, c(generic_tuple), list_sep_end, rule(test), tok(DEL_COMMA))
DEF_RULE(dictorsetmaker_item, c(dictorsetmaker_item), and_ident(2), rule(test),
    opt_rule(generic_colon_test))
DEF_RULE(classdef, c(classdef), and_blank(5), tok(KW_CLASS), tok(NAME), opt_rule(classdef_2),
    tok(DEL_COLON), rule(suite))
DEF_RULE(yield_expr, c(yield_expr), and_(2), tok(KW_YIELD), opt_rule(yield_arg))

// id 58: const_object (no rule; see above)

// ---- Helper rules ----
DEF_RULE_NC(generic_colon_test, and_ident(2), tok(DEL_COLON), rule(test))
DEF_RULE_NC(generic_equal_test, and_ident(2), tok(DEL_EQUAL), rule(test))

// Start rules for the three input kinds, and module bodies.
DEF_RULE_NC(single_input, or_(3), tok(NEWLINE), rule(simple_stmt), rule(compound_stmt))
DEF_RULE_NC(file_input_3, or_(2), tok(NEWLINE), rule(stmt))
DEF_RULE_NC(eval_input, and_ident(2), rule(testlist), opt_rule(eval_input_2))
DEF_RULE_NC(eval_input_2, and_(1), tok(NEWLINE))

// Decorators and function definitions.
DEF_RULE_NC(decorator, and_(4), tok(OP_AT), rule(dotted_name), opt_rule(trailer_paren),
    tok(NEWLINE))
DEF_RULE_NC(decorators, one_or_more, rule(decorator))
DEF_RULE_NC(decorated_body, or_(3), rule(classdef), rule(funcdef), rule(async_funcdef))
DEF_RULE_NC(async_funcdef, and_(2), tok(KW_ASYNC), rule(funcdef))
DEF_RULE_NC(funcdefrettype, and_ident(2), tok(DEL_MINUS_MORE), rule(test))

// Parameter lists: typed (def) and untyped (lambda).
DEF_RULE_NC(typedargslist, list_sep_end, rule(typedargslist_item), tok(DEL_COMMA))
DEF_RULE_NC(typedargslist_item, or_(3), rule(typedargslist_name), rule(typedargslist_star),
    rule(typedargslist_dbl_star))
DEF_RULE_NC(typedargslist_name, and_ident(3), tok(NAME), opt_rule(generic_colon_test),
    opt_rule(generic_equal_test))
DEF_RULE_NC(typedargslist_star, and_(2), tok(OP_STAR), opt_rule(tfpdef))
DEF_RULE_NC(typedargslist_dbl_star, and_(3), tok(OP_DBL_STAR), tok(NAME),
    opt_rule(generic_colon_test))
DEF_RULE_NC(tfpdef, and_(2), tok(NAME), opt_rule(generic_colon_test))
DEF_RULE_NC(varargslist, list_sep_end, rule(varargslist_item), tok(DEL_COMMA))
DEF_RULE_NC(varargslist_item, or_(3), rule(varargslist_name), rule(varargslist_star),
    rule(varargslist_dbl_star))
DEF_RULE_NC(varargslist_name, and_ident(2), tok(NAME), opt_rule(generic_equal_test))
DEF_RULE_NC(varargslist_star, and_(2), tok(OP_STAR), opt_rule(vfpdef))
DEF_RULE_NC(varargslist_dbl_star, and_(2), tok(OP_DBL_STAR), tok(NAME))
DEF_RULE_NC(vfpdef, and_ident(1), tok(NAME))

// Statements.
DEF_RULE_NC(stmt, or_(2), rule(compound_stmt), rule(simple_stmt))
DEF_RULE_NC(simple_stmt, and_ident(2), rule(simple_stmt_2), tok(NEWLINE))
DEF_RULE_NC(small_stmt, or_(8), rule(del_stmt), rule(pass_stmt), rule(flow_stmt),
    rule(import_stmt), rule(global_stmt), rule(nonlocal_stmt), rule(assert_stmt), rule(expr_stmt))
DEF_RULE_NC(expr_stmt_2, or_(3), rule(annassign), rule(expr_stmt_augassign),
    rule(expr_stmt_assign_list))
DEF_RULE_NC(expr_stmt_augassign, and_ident(2), rule(augassign), rule(expr_stmt_6))
DEF_RULE_NC(expr_stmt_assign_list, one_or_more, rule(expr_stmt_assign))
DEF_RULE_NC(expr_stmt_assign, and_ident(2), tok(DEL_EQUAL), rule(expr_stmt_6))
DEF_RULE_NC(expr_stmt_6, or_(2), rule(yield_expr), rule(testlist_star_expr))
DEF_RULE_NC(testlist_star_expr_2, or_(2), rule(star_expr), rule(test))
DEF_RULE_NC(annassign, and_(3), tok(DEL_COLON), rule(test), opt_rule(expr_stmt_assign))
DEF_RULE_NC(augassign, or_(13), tok(DEL_PLUS_EQUAL), tok(DEL_MINUS_EQUAL), tok(DEL_STAR_EQUAL),
    tok(DEL_AT_EQUAL), tok(DEL_SLASH_EQUAL), tok(DEL_PERCENT_EQUAL), tok(DEL_AMPERSAND_EQUAL),
    tok(DEL_PIPE_EQUAL), tok(DEL_CARET_EQUAL), tok(DEL_DBL_LESS_EQUAL), tok(DEL_DBL_MORE_EQUAL),
    tok(DEL_DBL_STAR_EQUAL), tok(DEL_DBL_SLASH_EQUAL))
DEF_RULE_NC(flow_stmt, or_(5), rule(break_stmt), rule(continue_stmt), rule(return_stmt),
    rule(raise_stmt), rule(yield_stmt))
DEF_RULE_NC(raise_stmt_arg, and_ident(2), rule(test), opt_rule(raise_stmt_from))
DEF_RULE_NC(raise_stmt_from, and_ident(2), tok(KW_FROM), rule(test))
DEF_RULE_NC(import_stmt, or_(2), rule(import_name), rule(import_from))
DEF_RULE_NC(import_from_2, or_(2), rule(dotted_name), rule(import_from_2b))
DEF_RULE_NC(import_from_2b, and_ident(2), rule(one_or_more_period_or_ellipsis),
    opt_rule(dotted_name))
DEF_RULE_NC(import_from_3, or_(3), tok(OP_STAR), rule(import_as_names_paren), rule(import_as_names))
DEF_RULE_NC(import_as_names_paren, and_ident(3), tok(DEL_PAREN_OPEN), rule(import_as_names),
    tok(DEL_PAREN_CLOSE))
DEF_RULE_NC(one_or_more_period_or_ellipsis, one_or_more, rule(period_or_ellipsis))
DEF_RULE_NC(period_or_ellipsis, or_(2), tok(DEL_PERIOD), tok(ELLIPSIS))
DEF_RULE_NC(import_as_name, and_(2), tok(NAME), opt_rule(as_name))
DEF_RULE_NC(dotted_as_name, and_ident(2), rule(dotted_name), opt_rule(as_name))
DEF_RULE_NC(as_name, and_ident(2), tok(KW_AS), tok(NAME))
DEF_RULE_NC(import_as_names, list_sep_end, rule(import_as_name), tok(DEL_COMMA))
DEF_RULE_NC(dotted_as_names, list_sep, rule(dotted_as_name), tok(DEL_COMMA))
DEF_RULE_NC(dotted_name, list_sep, tok(NAME), tok(DEL_PERIOD))
DEF_RULE_NC(name_list, list_sep, tok(NAME), tok(DEL_COMMA))
DEF_RULE_NC(assert_stmt_extra, and_ident(2), tok(DEL_COMMA), rule(test))

// Compound statements.
DEF_RULE_NC(compound_stmt, or_(9), rule(if_stmt), rule(while_stmt), rule(for_stmt), rule(try_stmt),
    rule(with_stmt), rule(funcdef), rule(classdef), rule(decorated), rule(async_stmt))
DEF_RULE_NC(async_stmt_2, or_(3), rule(funcdef), rule(with_stmt), rule(for_stmt))
DEF_RULE_NC(if_stmt_elif_list, one_or_more, rule(if_stmt_elif))
DEF_RULE_NC(if_stmt_elif, and_(4), tok(KW_ELIF), rule(namedexpr_test), tok(DEL_COLON), rule(suite))
DEF_RULE_NC(try_stmt_2, or_(2), rule(try_stmt_except_and_more), rule(try_stmt_finally))
DEF_RULE_NC(try_stmt_except_and_more, and_ident(3), rule(try_stmt_except_list),
    opt_rule(else_stmt), opt_rule(try_stmt_finally))
DEF_RULE_NC(try_stmt_except, and_(4), tok(KW_EXCEPT), opt_rule(try_stmt_as_name), tok(DEL_COLON),
    rule(suite))
DEF_RULE_NC(try_stmt_as_name, and_ident(2), rule(test), opt_rule(as_name))
DEF_RULE_NC(try_stmt_except_list, one_or_more, rule(try_stmt_except))
DEF_RULE_NC(try_stmt_finally, and_(3), tok(KW_FINALLY), tok(DEL_COLON), rule(suite))
DEF_RULE_NC(else_stmt, and_ident(3), tok(KW_ELSE), tok(DEL_COLON), rule(suite))
DEF_RULE_NC(with_stmt_list, list_sep, rule(with_item), tok(DEL_COMMA))
DEF_RULE_NC(with_item, and_ident(2), rule(test), opt_rule(with_item_as))
DEF_RULE_NC(with_item_as, and_ident(2), tok(KW_AS), rule(expr))
DEF_RULE_NC(suite, or_(2), rule(suite_block), rule(simple_stmt))
DEF_RULE_NC(suite_block, and_ident(4), tok(NEWLINE), tok(INDENT), rule(suite_block_stmts),
    tok(DEDENT))

// Expressions.
DEF_RULE_NC(namedexpr_test_2, and_ident(2), tok(OP_ASSIGN), rule(test))
DEF_RULE_NC(test, or_(2), rule(lambdef), rule(test_if_expr))
DEF_RULE_NC(test_if_else, and_(4), tok(KW_IF), rule(or_test), tok(KW_ELSE), rule(test))
DEF_RULE_NC(test_nocond, or_(2), rule(lambdef_nocond), rule(or_test))
DEF_RULE_NC(not_test, or_(2), rule(not_test_2), rule(comparison))
DEF_RULE_NC(comp_op, or_(9), tok(OP_LESS), tok(OP_MORE), tok(OP_DBL_EQUAL), tok(OP_LESS_EQUAL),
    tok(OP_MORE_EQUAL), tok(OP_NOT_EQUAL), tok(KW_IN), rule(comp_op_not_in), rule(comp_op_is))
DEF_RULE_NC(comp_op_not_in, and_(2), tok(KW_NOT), tok(KW_IN))
DEF_RULE_NC(comp_op_is, and_(2), tok(KW_IS), opt_rule(comp_op_is_not))
DEF_RULE_NC(comp_op_is_not, and_(1), tok(KW_NOT))
DEF_RULE_NC(shift_op, or_(2), tok(OP_DBL_LESS), tok(OP_DBL_MORE))
DEF_RULE_NC(arith_op, or_(2), tok(OP_PLUS), tok(OP_MINUS))
DEF_RULE_NC(term_op, or_(5), tok(OP_STAR), tok(OP_AT), tok(OP_SLASH), tok(OP_PERCENT),
    tok(OP_DBL_SLASH))
DEF_RULE_NC(factor, or_(2), rule(factor_2), rule(power))
DEF_RULE_NC(factor_op, or_(3), tok(OP_PLUS), tok(OP_MINUS), tok(OP_TILDE))
DEF_RULE_NC(atom_expr, or_(2), rule(atom_expr_await), rule(atom_expr_normal))
DEF_RULE_NC(atom_expr_trailers, one_or_more, rule(trailer))
DEF_RULE_NC(power_dbl_star, and_ident(2), tok(OP_DBL_STAR), rule(factor))

// Atoms and displays.
DEF_RULE_NC(atom, or_(12), tok(NAME), tok(INTEGER), tok(FLOAT_OR_IMAG), tok(STRING), tok(BYTES),
    tok(ELLIPSIS), tok(KW_NONE), tok(KW_TRUE), tok(KW_FALSE), rule(atom_paren), rule(atom_bracket),
    rule(atom_brace))
DEF_RULE_NC(atom_2b, or_(2), rule(yield_expr), rule(testlist_comp))
DEF_RULE_NC(testlist_comp, and_ident(2), rule(testlist_comp_2), opt_rule(testlist_comp_3))
DEF_RULE_NC(testlist_comp_2, or_(2), rule(star_expr), rule(namedexpr_test))
DEF_RULE_NC(testlist_comp_3, or_(2), rule(comp_for), rule(testlist_comp_3b))
DEF_RULE_NC(testlist_comp_3b, and_ident(2), tok(DEL_COMMA), opt_rule(testlist_comp_3c))
DEF_RULE_NC(testlist_comp_3c, list_sep_end, rule(testlist_comp_2), tok(DEL_COMMA))

// Trailers and subscripts.
DEF_RULE_NC(trailer, or_(3), rule(trailer_paren), rule(trailer_bracket), rule(trailer_period))
DEF_RULE_NC(subscript, or_(2), rule(subscript_3), rule(subscript_2))
DEF_RULE_NC(subscript_3b, or_(2), rule(subscript_3c), rule(subscript_3d))
DEF_RULE_NC(subscript_3c, and_(2), tok(DEL_COLON), opt_rule(test))
DEF_RULE_NC(subscript_3d, and_ident(2), rule(test), opt_rule(sliceop))
DEF_RULE_NC(sliceop, and_(2), tok(DEL_COLON), opt_rule(test))

// Target lists, dict/set displays, class bases, call arguments.
DEF_RULE_NC(exprlist, list_sep_end, rule(exprlist_2), tok(DEL_COMMA))
DEF_RULE_NC(exprlist_2, or_(2), rule(star_expr), rule(expr))
DEF_RULE_NC(dictorsetmaker, and_ident(2), rule(dictorsetmaker_item), opt_rule(dictorsetmaker_tail))
DEF_RULE_NC(dictorsetmaker_tail, or_(2), rule(comp_for), rule(dictorsetmaker_list))
DEF_RULE_NC(dictorsetmaker_list, and_(2), tok(DEL_COMMA), opt_rule(dictorsetmaker_list2))
DEF_RULE_NC(dictorsetmaker_list2, list_sep_end, rule(dictorsetmaker_item), tok(DEL_COMMA))
DEF_RULE_NC(classdef_2, and_ident(3), tok(DEL_PAREN_OPEN), opt_rule(arglist), tok(DEL_PAREN_CLOSE))
DEF_RULE_NC(arglist, list_sep_end, rule(arglist_2), tok(DEL_COMMA))
DEF_RULE_NC(arglist_2, or_(3), rule(arglist_star), rule(arglist_dbl_star), rule(argument))
DEF_RULE_NC(arglist_star, and_(2), tok(OP_STAR), rule(test))
DEF_RULE_NC(arglist_dbl_star, and_(2), tok(OP_DBL_STAR), rule(test))
DEF_RULE_NC(argument, and_ident(2), rule(test), opt_rule(argument_2))
DEF_RULE_NC(argument_2, or_(3), rule(comp_for), rule(generic_equal_test), rule(argument_3))
DEF_RULE_NC(argument_3, and_(2), tok(OP_ASSIGN), rule(test))

// Comprehensions and yield.
DEF_RULE_NC(comp_iter, or_(2), rule(comp_for), rule(comp_if))
DEF_RULE_NC(comp_for, and_blank(5), tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(or_test),
    opt_rule(comp_iter))
DEF_RULE_NC(comp_if, and_(3), tok(KW_IF), rule(test_nocond), opt_rule(comp_iter))
DEF_RULE_NC(yield_arg, or_(2), rule(yield_arg_from), rule(testlist))
DEF_RULE_NC(yield_arg_from, and_(2), tok(KW_FROM), rule(test))

// clang-format on
