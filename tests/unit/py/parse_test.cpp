// The parser: the tree it builds for each construct family, the constant
// folding it does on the way (arithmetic, logic, tuples, const()), the number
// literals it converts, and the syntax errors it reports with their lines.
//
// Trees are compared as text (kel_parse_node_print): one node per line,
// children indented two spaces, struct nodes as "rule [line]".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "py/kelerrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// Print callback for a kel_print_t whose data pointer is a std::string. Text is appended by
// length, so the pieces need no terminating NUL.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// What parsing a source gave: the dump of the tree, or the exception raised
// (with the line of its traceback entry for syntax errors).
struct Parsed {
    // Set as the last step of a successful parse; while it is false, raised tells what happened.
    bool ok = false;
    std::string tree;
    // Points to the exact type of the exception, for comparison by address. It stays null after a
    // successful parse.
    const kel_obj_type_t *raised = nullptr;
    // Stays 0 when nothing was raised, when the exception is not a syntax error, or when it
    // carries no traceback entry. Source lines count from 1, so 0 cannot be mistaken for one.
    size_t line = 0;
    std::string message; // str() of the exception
};

// Types are compared by address, which does not see inheritance, so IndentationError has to be
// listed beside SyntaxError.
bool is_syntax_error(const kel_obj_type_t *t) {
    return t == &kel_type_SyntaxError || t == &kel_type_IndentationError;
}

// An expression's tree is eval_input(expression, eval_input_2) since the
// input always ends in a newline; tests compare just the expression.
kel_parse_node_t eval_body(kel_parse_input_kind_t kind, kel_parse_node_t root) {
    // Statement input has no fixed wrapper to strip: its root is already what the tests compare.
    if (kind != KEL_PARSE_EVAL_INPUT) {
        return root;
    }
    // The kind is checked before the cast, because a leaf is not a pointer to a struct. On a
    // mismatch the failure is recorded and the root returned as it is, so the dump shows what came
    // instead; ASSERT cannot be used in a function that returns a value.
    if (!kel_parse_node_is_struct_kind(root, KEL_PN_eval_input)) {
        ADD_FAILURE() << "an expression's root is not eval_input";
        return root;
    }
    const kel_parse_node_struct_t *pns = (const kel_parse_node_struct_t *)root;
    EXPECT_EQ(kel_parse_node_struct_num_nodes(pns), 2u);
    // The second child stands for the input's closing NEWLINE. It is null when the input ended
    // without one, as the backslash case in InputKinds shows.
    EXPECT_TRUE(kel_parse_node_is_null(pns->nodes[1]) ||
                kel_parse_node_is_struct_kind(pns->nodes[1], KEL_PN_eval_input_2));
    return pns->nodes[0];
}

// Parses src (the lexer is handed to the parser, which frees it).
void parse_into(const char *src, kel_parse_input_kind_t kind, Parsed *out) {
    // Results go through out, which belongs to the caller, so they are there whichever way control
    // leaves the protected block.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The lexer is created under the handler too, so a raise at this point is recorded in the
        // same way as one from kel_parse.
        kel_lexer_t *lex =
            kel_lexer_new_from_str_len(qstr_from_str("test.py"), src, strlen(src), 0);
        kel_parse_tree_t tree = kel_parse(lex, kind);
        kel_print_t print = {&out->tree, append_to_string};
        // The dump has to come before the clear, since the nodes belong to the tree.
        kel_parse_node_print(&print, eval_body(kind, tree.root), 0);
        kel_parse_tree_clear(&tree);
        // The handler stays in place through printing and clearing, so a raise from those steps
        // would also end in the else branch and leave ok false.
        nlr_pop();
        out->ok = true;
    } else {
        out->raised = static_cast<kel_obj_base_t *>(nlr.ret_val)->type;
        // Line and message are read for syntax errors alone. Any other exception, such as
        // MemoryError, is reported by its type.
        if (is_syntax_error(out->raised)) {
            size_t n;
            size_t *tb;
            kel_obj_exception_get_traceback((kel_obj_t)nlr.ret_val, &n, &tb);
            // A traceback entry takes three words with the line as the second, so fewer than three
            // words means there is no entry to read.
            out->line = n >= 3 ? tb[1] : 0;
            kel_print_t print = {&out->message, append_to_string};
            // PRINT_STR yields the bare message, without the type name or quotes that a repr would
            // add.
            kel_obj_print_helper(&print, (kel_obj_t)nlr.ret_val, PRINT_STR);
        }
    }
}

Parsed parse(const char *src, kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT) {
    Parsed out;
    parse_into(src, kind, &out);
    return out;
}

// The tree of src, or a note of what was raised instead.
std::string tree(const char *src, kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT) {
    Parsed p = parse(src, kind);
    // A failed parse becomes a string like "raised SyntaxError". No expected tree looks like that,
    // so the comparison fails and the output names the exception. The "?" covers a failure that
    // left no type behind.
    if (!p.ok) {
        return std::string("raised ") + (p.raised ? qstr_str(p.raised->name) : "?");
    }
    return p.tree;
}

// Shorthand for one expression. eval_body has removed the eval_input root by then, so the text
// begins with the expression's own node.
std::string expr(const char *src) {
    return tree(src, KEL_PARSE_EVAL_INPUT);
}

class ParseTest : public VmMemoryTest {
  protected:
    // Memory comes up before qstr_init, the same order the memory-error test uses when it does
    // this by hand. Names are interned from the first parse on, so no test could start without
    // this step.
    void SetUp() override {
        VmMemoryTest::SetUp();
        qstr_init();
    }
};

// src is the Python source and tree its exact dump, including the final newline and the two-space
// indents.
struct TreeCase {
    const char *src;
    const char *tree;
};

void expect_trees(const TreeCase *cases, size_t n, kel_parse_input_kind_t kind) {
    for (size_t i = 0; i < n; ++i) {
        // A source that raises shows up as a text mismatch, and the loop goes on to the next case.
        EXPECT_EQ(tree(cases[i].src, kind), cases[i].tree) << "source: " << cases[i].src;
    }
}

// ---- Grammar tables -----------------------------------------------------------

TEST(ParseRules, NamesFollowTheGrammarOrder) {
    // Rule numbers follow the order of the grammar, and the KEL_PN_ constants must agree with the
    // name table. The fixed numbers catch a rule added or moved in one place and not in the other,
    // since everything after it would shift.
    EXPECT_STREQ(kel_parse_rule_name(0), "file_input");
    EXPECT_STREQ(kel_parse_rule_name(KEL_PN_yield_expr), "yield_expr");
    EXPECT_EQ(KEL_PN_yield_expr, 57);
    // 58 sits between yield_expr at 57 and generic_colon_test at 59, so the two constants around
    // it fix its place.
    EXPECT_STREQ(kel_parse_rule_name(58), "const_object");
    EXPECT_EQ(KEL_PN_generic_colon_test, 59);
    EXPECT_EQ(KEL_PN_single_input, 61);
    EXPECT_EQ(KEL_PN_import_as_names_paren, 100);
    EXPECT_EQ(KEL_PN_atom, 144);
    EXPECT_STREQ(kel_parse_rule_name(175), "yield_arg_from");
    // 175 is the last rule. The next number must give null and not a read past the end of the
    // table.
    EXPECT_EQ(kel_parse_rule_name(176), nullptr);
}

// ---- Statements -----------------------------------------------------------------

TEST_F(ParseTest, SimpleStatements) {
    // A rule that matched a single child is replaced by that child, so "x = 1" shows id x directly
    // and not a chain of expression rules. NULL marks an optional part that is absent, as in a
    // bare "return". Keywords and punctuation are dropped unless they carry meaning, like the +=
    // of an augmented assignment or each dot of a relative import.
    static const TreeCase cases[] = {
        {"x = 1", "expr_stmt [1]\n  id x\n  int 1\n"},
        {"x = y = 2", "expr_stmt [1]\n  id x\n  expr_stmt_assign_list [1]\n    id y\n    int 2\n"},
        {"x += 1", "expr_stmt [1]\n  id x\n  expr_stmt_augassign [1]\n    tok +=\n    int 1\n"},
        {"x: int = 1", "expr_stmt [1]\n  id x\n  annassign [1]\n    id int\n    int 1\n"},
        {"a, *b = c",
         "expr_stmt [1]\n  testlist_star_expr [1]\n    id a\n    star_expr [1]\n      id b\n"
         "  id c\n"},
        {"del a, b", "del_stmt [1]\n  exprlist [1]\n    id a\n    id b\n"},
        {"pass", "pass_stmt [1]\n"},
        {"x; y",
         "simple_stmt_2 [1]\n  expr_stmt [1]\n    id x\n    NULL\n  expr_stmt [1]\n    id y\n"
         "    NULL\n"},
        {"return", "return_stmt [1]\n  NULL\n"},
        {"raise E from c", "raise_stmt [1]\n  raise_stmt_arg [1]\n    id E\n    id c\n"},
        {"global a, b", "global_stmt [1]\n  name_list [1]\n    id a\n    id b\n"},
        {"nonlocal a", "nonlocal_stmt [1]\n  id a\n"},
        {"assert x, 'm'", "assert_stmt [1]\n  id x\n  str 'm'\n"},
        {"import a.b as c",
         "import_name [1]\n  dotted_as_name [1]\n    dotted_name [1]\n      id a\n      id b\n"
         "    id c\n"},
        {"import a, b", "import_name [1]\n  dotted_as_names [1]\n    id a\n    id b\n"},
        {"from . import x", "import_from [1]\n  tok .\n  import_as_name [1]\n    id x\n    NULL\n"},
        {"from ..m import (a, b as c)",
         "import_from [1]\n  import_from_2b [1]\n    one_or_more_period_or_ellipsis [1]\n"
         "      tok .\n      tok .\n    id m\n  import_as_names [1]\n    import_as_name [1]\n"
         "      id a\n      NULL\n    import_as_name [1]\n      id b\n      id c\n"},
        {"from m import *", "import_from [1]\n  id m\n  tok *\n"},
    };
    // A lone statement is the root itself; file_input_2 appears once there are two, and an empty
    // source gives file_input with NULL, as the next test shows.
    expect_trees(cases, KEL_ARRAY_SIZE(cases), KEL_PARSE_FILE_INPUT);
}

TEST_F(ParseTest, CompoundStatements) {
    static const TreeCase cases[] = {
        {"if a: pass\nelif b: pass\nelse: pass\n",
         "if_stmt [1]\n  id a\n  pass_stmt [1]\n  if_stmt_elif [2]\n    id b\n"
         "    pass_stmt [2]\n  pass_stmt [3]\n"},
        {"while a:\n    break\nelse:\n    continue\n",
         "while_stmt [1]\n  id a\n  break_stmt [2]\n  continue_stmt [4]\n"},
        {"for i, j in x: pass",
         "for_stmt [1]\n  exprlist [1]\n    id i\n    id j\n  id x\n  pass_stmt [1]\n  NULL\n"},
        {"try:\n  pass\nexcept E as e:\n  pass\nexcept:\n  pass\nelse:\n  pass\nfinally:\n  pass\n",
         "try_stmt [1]\n  pass_stmt [2]\n  try_stmt_except_and_more [3]\n"
         "    try_stmt_except_list [3]\n      try_stmt_except [3]\n"
         "        try_stmt_as_name [3]\n          id E\n          id e\n"
         "        pass_stmt [4]\n      try_stmt_except [5]\n        NULL\n        pass_stmt [6]\n"
         "    pass_stmt [8]\n    try_stmt_finally [9]\n      pass_stmt [10]\n"},
        {"with a as b, c: pass",
         "with_stmt [1]\n  with_stmt_list [1]\n    with_item [1]\n      id a\n      id b\n"
         "    id c\n  pass_stmt [1]\n"},
        {"def f(a, b=2, *c, d, **e) -> r:\n  return a\n",
         "funcdef [1]\n  id f\n  typedargslist [1]\n    id a\n    typedargslist_name [1]\n"
         "      id b\n      NULL\n      int 2\n    typedargslist_star [1]\n      tfpdef [1]\n"
         "        id c\n        NULL\n    id d\n    typedargslist_dbl_star [1]\n      id e\n"
         "      NULL\n  id r\n  return_stmt [2]\n    id a\n  NULL\n"},
        {"class A(B, metaclass=M): pass",
         "classdef [1]\n  id A\n  arglist [1]\n    id B\n    argument [1]\n      id metaclass\n"
         "      id M\n  pass_stmt [1]\n  NULL\n"},
        {"@d.e(1)\ndef f(): pass\n",
         "decorated [1]\n  decorator [1]\n    dotted_name [1]\n      id d\n      id e\n"
         "    trailer_paren [1]\n      int 1\n  funcdef [2]\n    id f\n    NULL\n    NULL\n"
         "    pass_stmt [2]\n    NULL\n"},
        {"async def f():\n  await x\n",
         "async_stmt [1]\n  funcdef [1]\n    id f\n    NULL\n    NULL\n"
         "    expr_stmt [2]\n      atom_expr_await [2]\n        id x\n        NULL\n      NULL\n"
         "    NULL\n"},
        {"def g():\n  yield from x\n",
         "funcdef [1]\n  id g\n  NULL\n  NULL\n  yield_stmt [2]\n    yield_expr [2]\n"
         "      yield_arg_from [2]\n        id x\n  NULL\n"},
        {"x = 1\ny = 2\n",
         "file_input_2 [1]\n  expr_stmt [1]\n    id x\n    int 1\n  expr_stmt [2]\n    id y\n"
         "    int 2\n"},
        {"", "file_input [1]\n  NULL\n"},
    };
    expect_trees(cases, KEL_ARRAY_SIZE(cases), KEL_PARSE_FILE_INPUT);
}

// ---- Expressions ----------------------------------------------------------------

TEST_F(ParseTest, Expressions) {
    // Precedence shows as nesting: "a - b * c" holds a term inside arith_expr, and "-a ** b"
    // negates the whole power. Operands of one level stay flat, so "a or b or c" is one node with
    // three children. Plain parentheses vanish, while a comma keeps atom_paren, which is how (x,)
    // stays a tuple and (x) does not. An f-string is turned into a call: f'a{x}' has the tree of
    // 'a{}'.format(x).
    static const TreeCase cases[] = {
        {"x", "id x\n"},
        {"a if b else c", "test_if_expr [1]\n  id a\n  test_if_else [1]\n    id b\n    id c\n"},
        {"lambda x, *y: x", "lambdef [1]\n  varargslist [1]\n    id x\n    varargslist_star [1]\n"
                            "      id y\n  id x\n  NULL\n"},
        {"a or b or c", "or_test [1]\n  id a\n  id b\n  id c\n"},
        {"not a", "not_test_2 [1]\n  id a\n"},
        {"a < b <= c", "comparison [1]\n  id a\n  tok <\n  id b\n  tok <=\n  id c\n"},
        {"a not in b", "comparison [1]\n  id a\n  comp_op_not_in [1]\n  id b\n"},
        {"a is not b",
         "comparison [1]\n  id a\n  comp_op_is [1]\n    comp_op_is_not [1]\n  id b\n"},
        {"a is b", "comparison [1]\n  id a\n  comp_op_is [1]\n    NULL\n  id b\n"},
        {"a | b ^ c & d",
         "expr [1]\n  id a\n  xor_expr [1]\n    id b\n    and_expr [1]\n      id c\n      id d\n"},
        {"a - b * c",
         "arith_expr [1]\n  id a\n  tok -\n  term [1]\n    id b\n    tok *\n    id c\n"},
        {"-a ** b", "factor_2 [1]\n  tok -\n  power [1]\n    id a\n    id b\n"},
        {"f(a, *b, c=1, **d)",
         "atom_expr_normal [1]\n  id f\n  trailer_paren [1]\n    arglist [1]\n      id a\n"
         "      arglist_star [1]\n        id b\n      argument [1]\n        id c\n        int 1\n"
         "      arglist_dbl_star [1]\n        id d\n"},
        {"a.b[c]()",
         "atom_expr_normal [1]\n  id a\n  atom_expr_trailers [1]\n    trailer_period [1]\n"
         "      id b\n    trailer_bracket [1]\n      id c\n    trailer_paren [1]\n      NULL\n"},
        {"x[1:2, ::3]",
         "atom_expr_normal [1]\n  id x\n  trailer_bracket [1]\n    subscriptlist [1]\n"
         "      subscript_2 [1]\n        int 1\n        subscript_3 [1]\n          int 2\n"
         "      subscript_3 [1]\n        subscript_3c [1]\n          int 3\n"},
        {"x[a:b:c]", "atom_expr_normal [1]\n  id x\n  trailer_bracket [1]\n    subscript_2 [1]\n"
                     "      id a\n      subscript_3 [1]\n        subscript_3d [1]\n          id b\n"
                     "          sliceop [1]\n            id c\n"},
        {"x[:]", "atom_expr_normal [1]\n  id x\n  trailer_bracket [1]\n    subscript_3 [1]\n"
                 "      NULL\n"},
        {"(x)", "id x\n"},
        {"()", "atom_paren [1]\n  NULL\n"},
        {"(x,)", "atom_paren [1]\n  testlist_comp [1]\n    id x\n"},
        {"(a, b)", "atom_paren [1]\n  testlist_comp [1]\n    id a\n    id b\n"},
        {"(a, b, c,)", "atom_paren [1]\n  testlist_comp [1]\n    id a\n    id b\n    id c\n"},
        {"(x for x in y)",
         "atom_paren [1]\n  testlist_comp [1]\n    id x\n    comp_for [1]\n      id x\n"
         "      id y\n      NULL\n      NULL\n"},
        {"[x for x in y if x]",
         "atom_bracket [1]\n  testlist_comp [1]\n    id x\n    comp_for [1]\n      id x\n"
         "      id y\n      comp_if [1]\n        id x\n        NULL\n      NULL\n"},
        {"[]", "atom_bracket [1]\n  NULL\n"},
        {"[1, 2]", "atom_bracket [1]\n  testlist_comp [1]\n    int 1\n    int 2\n"},
        {"[1, 2, 3]", "atom_bracket [1]\n  testlist_comp [1]\n    int 1\n    int 2\n    int 3\n"},
        {"[x,]", "atom_bracket [1]\n  testlist_comp [1]\n    id x\n"},
        {"[*a, b]", "atom_bracket [1]\n  testlist_comp [1]\n    star_expr [1]\n      id a\n"
                    "    id b\n"},
        {"f(x for x in y)",
         "atom_expr_normal [1]\n  id f\n  trailer_paren [1]\n    argument [1]\n      id x\n"
         "      comp_for [1]\n        id x\n        id y\n        NULL\n        NULL\n"},
        {"{k: v for k, v in d}",
         "atom_brace [1]\n  dictorsetmaker [1]\n    dictorsetmaker_item [1]\n      id k\n"
         "      id v\n    comp_for [1]\n      exprlist [1]\n        id k\n        id v\n"
         "      id d\n      NULL\n      NULL\n"},
        {"{}", "atom_brace [1]\n  NULL\n"},
        {"{a: b, c: d}",
         "atom_brace [1]\n  dictorsetmaker [1]\n    dictorsetmaker_item [1]\n      id a\n"
         "      id b\n    dictorsetmaker_list [1]\n      dictorsetmaker_item [1]\n        id c\n"
         "        id d\n"},
        {"{a, b}", "atom_brace [1]\n  dictorsetmaker [1]\n    id a\n    dictorsetmaker_list [1]\n"
                   "      id b\n"},
        {"(n := 10)", "namedexpr_test [1]\n  id n\n  int 10\n"},
        {"...", "tok Ellipsis\n"},
        {"f'a{x}'",
         "atom_expr_normal [1]\n  str 'a{}'\n  atom_expr_trailers [1]\n    trailer_period [1]\n"
         "      id format\n    trailer_paren [1]\n      arglist [1]\n        id x\n"},
        {"'a' 'b'", "str 'ab'\n"},
        {"a,", "testlist [1]\n  id a\n"},
    };
    // Expression input is used so that a bare literal or name is compared itself; as a module
    // statement it would be wrapped in expr_stmt or dropped.
    expect_trees(cases, KEL_ARRAY_SIZE(cases), KEL_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, LiteralLeaves) {
    // Short strings are interned; longer ones only reuse an existing qstr and
    // otherwise become str objects. Bytes and floats are always objects.
    EXPECT_EQ(expr("'0123456789'"), "str '0123456789'\n");
    // Eleven characters, one more than the literal above, is past the length at which strings are
    // interned. It becomes a str object, shown as const instead of str.
    EXPECT_EQ(expr("'0123456789a'"), "const '0123456789a'\n");
    // Starting with a name that may well be interned is not enough: the whole text has to match an
    // existing qstr.
    EXPECT_EQ(expr("'__class__ and more'"), "const '__class__ and more'\n");
    // Interning the text first is what changes the outcome of the next line; at 21 characters it
    // would otherwise be a const like the two before it.
    qstr_from_str("an interned long text");
    EXPECT_EQ(expr("'an interned long text'"), "str 'an interned long text'\n");
    EXPECT_EQ(expr("b'xy'"), "const b'xy'\n");
    EXPECT_EQ(expr("2.5"), "const 2.5\n");
    EXPECT_EQ(expr("None"), "tok None\n");
    EXPECT_EQ(expr("True"), "tok True\n");
    // __debug__ is replaced while parsing, so what is left is the True token and no name to look
    // up.
    EXPECT_EQ(expr("__debug__"), "tok True\n");
}

TEST_F(ParseTest, InputKinds) {
    // At the prompt an empty line is just its NEWLINE, and a statement ends
    // with its own NEWLINE.
    EXPECT_EQ(tree("\n", KEL_PARSE_SINGLE_INPUT), "tok NEWLINE\n");
    // The newline ends the statement and leaves no node of its own here, unlike the empty line
    // above.
    EXPECT_EQ(tree("x = 1\n", KEL_PARSE_SINGLE_INPUT), "expr_stmt [1]\n  id x\n  int 1\n");
    // A compound statement at the prompt needs the blank line to close its block. The two NULLs at
    // the end are the missing elif and else parts.
    EXPECT_EQ(tree("if x:\n  y\n\n", KEL_PARSE_SINGLE_INPUT),
              "if_stmt [1]\n  id x\n  expr_stmt [2]\n    id y\n    NULL\n  NULL\n  NULL\n");
    // An expression may end with a newline.
    EXPECT_EQ(tree("x\n", KEL_PARSE_EVAL_INPUT), "id x\n");
    // An expression is always under an eval_input root, even when a final
    // backslash-newline leaves it without its NEWLINE.
    Parsed p;
    // parse() would strip the eval_input root, and here that root is what is being tested, so the
    // steps are done by hand. A raise would come back to this ASSERT as a non-zero value and fail
    // the test.
    nlr_buf_t nlr;
    ASSERT_EQ(nlr_push(&nlr), 0u);
    // The length 7 counts five characters of "x + y", the backslash and the newline.
    kel_lexer_t *lex = kel_lexer_new_from_str_len(qstr_from_str("t"), "x + y\\\n", 7, 0);
    kel_parse_tree_t t = kel_parse(lex, KEL_PARSE_EVAL_INPUT);
    nlr_pop();
    kel_print_t print = {&p.tree, append_to_string};
    kel_parse_node_print(&print, t.root, 0);
    kel_parse_tree_clear(&t);
    // The final NULL is the absent NEWLINE: the backslash joined it to the line, so the input
    // ended without one.
    EXPECT_EQ(p.tree, "eval_input [1]\n  arith_expr [1]\n    id x\n    tok +\n    id y\n  NULL\n");
}

// ---- Constant folding ---------------------------------------------------------

TEST_F(ParseTest, ArithmeticFolding) {
    // Folding follows Python's run-time rules: -7 // 2 is -4, and 2 ** 3 ** 2 groups from the
    // right into 2 ** 9 = 512. Addition groups from the left, so "x + 1 + 2" means (x + 1) + 2 and
    // the two constants may not be joined. Where the outer operation cannot be folded its operands
    // still are: in "1 << -1" the right side is already the leaf int -1. True is a token and not a
    // number leaf, so "True + 1" stays.
    static const TreeCase cases[] = {
        {"1 + 2 * 3", "int 7\n"},
        {"(1 + 2) * 3", "int 9\n"},
        {"10 - 2 - 3", "int 5\n"},
        {"1 << 8", "int 256\n"},
        {"256 >> 4", "int 16\n"},
        {"1 << 4 | 1", "int 17\n"},
        {"6 & 3 ^ 1", "int 3\n"},
        {"7 // 2", "int 3\n"},
        {"-7 // 2", "int -4\n"},
        {"-7 % 3", "int 2\n"},
        {"2 ** 10", "int 1024\n"},
        {"2 ** 3 ** 2", "int 512\n"},
        {"2 ** -1", "const 0.5\n"},
        {"1 / 2", "const 0.5\n"},
        {"1.5 * 2", "const 3.0\n"},
        {"-1", "int -1\n"},
        {"+3", "int 3\n"},
        {"--3", "int 3\n"},
        {"~5", "int -6\n"},
        {"-2.5", "const -2.5\n"},
        {"-(1 << 29)", "int -536870912\n"},
        // Left for run time: an operand that is not a number, an operation
        // that raises, a result that is complex, ~ of a float.
        {"1 + x", "arith_expr [1]\n  int 1\n  tok +\n  id x\n"},
        {"x + 1 + 2", "arith_expr [1]\n  id x\n  tok +\n  int 1\n  tok +\n  int 2\n"},
        {"1 / 0", "term [1]\n  int 1\n  tok /\n  int 0\n"},
        {"1 % 0", "term [1]\n  int 1\n  tok %\n  int 0\n"},
        {"1 @ 2", "term [1]\n  int 1\n  tok @\n  int 2\n"},
        {"1 << -1", "shift_expr [1]\n  int 1\n  tok <<\n  int -1\n"},
        {"~1.5", "factor_2 [1]\n  tok ~\n  const 1.5\n"},
        {"1 + 2j", "arith_expr [1]\n  int 1\n  tok +\n  const 2j\n"},
        {"-2j", "factor_2 [1]\n  tok -\n  const 2j\n"},
        {"'a' + 'b'", "arith_expr [1]\n  str 'a'\n  tok +\n  str 'b'\n"},
        {"True + 1", "arith_expr [1]\n  tok True\n  tok +\n  int 1\n"},
    };
    expect_trees(cases, KEL_ARRAY_SIZE(cases), KEL_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, FoldingIntoHeapIntegers) {
    nlr_buf_t nlr;
    // Probes whether this build can make heap integers. If the constructor below raises, control
    // returns to this nlr_push with a non-zero value, which sets the flag to false.
    bool have_heap_ints = nlr_push(&nlr) == 0;
    if (have_heap_ints) {
        kel_obj_new_int_from_ll(1LL << 40);
        // The handler is removed on the path where the constructor returned, before any parsing
        // starts.
        nlr_pop();
    }
    if (!have_heap_ints) {
        GTEST_SKIP() << "needs heap integers";
    }
    // An int leaf holds a small int. 2**100 does not fit one, so the folded value is stored as an
    // object and printed as const.
    EXPECT_EQ(expr("2 ** 100"), "const 1267650600228229401496703205376\n");
    EXPECT_EQ(expr("1 << 40"), "const 1099511627776\n");
    EXPECT_EQ(expr("1099511627776"), "const 1099511627776\n");
    // Results are small again once they fit.
    EXPECT_EQ(expr("-(1 << 30)"), "int -1073741824\n");
    // The step in between, 2**40, is a heap integer, but the result 2 must become an int leaf
    // again; otherwise equal constants would have two kinds of tree.
    EXPECT_EQ(expr("(1 << 40) >> 39"), "int 2\n");
    // 2**48, written with separators between groups of hexadecimal digits.
    EXPECT_EQ(expr("0x1_0000_0000_0000"), "const 281474976710656\n");
}

TEST_F(ParseTest, ConstantModuleAttributesFold) {
    kel_obj_t dest[2];
    // Looks the attribute up as running code would, to find out whether folding can work at all.
    // dest[0] stays KEL_OBJ_NULL if the lookup finds nothing, and the test is then skipped.
    kel_load_method_maybe(KEL_OBJ_FROM_PTR(&kel_module_errno), qstr_from_str("ENOENT"), dest);
    if (dest[0] == KEL_OBJ_NULL) {
        GTEST_SKIP() << "needs attribute lookup on modules";
    }
    // errno's numbers are constants; anything else stays a lookup.
    EXPECT_EQ(expr("errno.ENOENT"), "int 2\n");
    // The folded attribute is an ordinary int leaf, so it takes part in the arithmetic around it:
    // 2 + 1.
    EXPECT_EQ(expr("errno.ENOENT + 1"), "int 3\n");
    EXPECT_EQ(expr("errno.errorcode"),
              "atom_expr_normal [1]\n  id errno\n  trailer_period [1]\n    id errorcode\n");
    // A name the module does not have is no error while parsing. The lookup is kept and the
    // failure is left to run time.
    EXPECT_EQ(expr("errno.nothing"),
              "atom_expr_normal [1]\n  id errno\n  trailer_period [1]\n    id nothing\n");
    EXPECT_EQ(expr("os.ENOENT"),
              "atom_expr_normal [1]\n  id os\n  trailer_period [1]\n    id ENOENT\n");
    // Folding applies to a name with a single attribute after it. A further trailer leaves the
    // whole chain as it was, even though its first part could have been replaced.
    EXPECT_EQ(expr("errno.ENOENT.x"),
              "atom_expr_normal [1]\n  id errno\n  atom_expr_trailers [1]\n"
              "    trailer_period [1]\n      id ENOENT\n    trailer_period [1]\n      id x\n");
}

TEST_F(ParseTest, LogicalFolding) {
    // In an "and" a true constant is dropped, and a false one ends the chain because nothing after
    // it can be reached. "x and False and y" keeps x, which must still be evaluated, and keeps
    // False, which is the result when x is true. "or" is the mirror image. A constant in last
    // place stays, since it may be the value of the expression: "x or False" is False for a falsy
    // x, and "0 or 0" is 0.
    static const TreeCase cases[] = {
        {"not 0", "tok True\n"},
        {"not 'a'", "tok False\n"},
        {"not ()", "tok True\n"},
        {"not None", "tok True\n"},
        {"not 0.0", "tok True\n"},
        {"not x", "not_test_2 [1]\n  id x\n"},
        {"True and x", "id x\n"},
        {"x and False and y", "and_test [1]\n  id x\n  tok False\n"},
        {"False or x", "id x\n"},
        {"x or 1 or y", "or_test [1]\n  id x\n  int 1\n"},
        {"1 or x", "int 1\n"},
        {"0 or 0", "int 0\n"},
        {"x or False", "or_test [1]\n  id x\n  tok False\n"},
        {"0 or '' or x or y", "or_test [1]\n  id x\n  id y\n"},
        {"not 1 or x", "id x\n"},
    };
    expect_trees(cases, KEL_ARRAY_SIZE(cases), KEL_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, ConstantTuples) {
    // A tuple becomes one constant when every element is a constant, and inner tuples are folded
    // first, so (1, (2, 3), ()) is a single object. One name among the elements keeps the whole
    // node. Lists and sets stay as nodes because they are mutable, and each evaluation must build
    // a new one.
    static const TreeCase cases[] = {
        {"(1,)", "const (1,)\n"},
        {"(1, 2)", "const (1, 2)\n"},
        {"(1, 'a', None, ...)", "const (1, 'a', None, Ellipsis)\n"},
        {"(1, (2, 3), ())", "const (1, (2, 3), ())\n"},
        {"(1, 2.5)", "const (1, 2.5)\n"},
        {"(1, x)", "atom_paren [1]\n  testlist_comp [1]\n    int 1\n    id x\n"},
        {"(1, 2, x)", "atom_paren [1]\n  testlist_comp [1]\n    int 1\n    int 2\n    id x\n"},
        {"1, 2", "const (1, 2)\n"},
        {"x[1, 2]", "atom_expr_normal [1]\n  id x\n  trailer_bracket [1]\n    const (1, 2)\n"},
        {"[1, 2]", "atom_bracket [1]\n  testlist_comp [1]\n    int 1\n    int 2\n"},
        {"{1, 2}", "atom_brace [1]\n  dictorsetmaker [1]\n    int 1\n    dictorsetmaker_list [1]\n"
                   "      int 2\n"},
    };
    expect_trees(cases, KEL_ARRAY_SIZE(cases), KEL_PARSE_EVAL_INPUT);
    // The same folding has to work where a tuple is written without parentheses, on the right of
    // an assignment and after return.
    EXPECT_EQ(tree("x = 1, 2"), "expr_stmt [1]\n  id x\n  const (1, 2)\n");
    EXPECT_EQ(tree("x = (1,)"), "expr_stmt [1]\n  id x\n  const (1,)\n");
    // An empty tuple standing alone keeps its node, although it was folded as an element of a
    // larger constant tuple above.
    EXPECT_EQ(tree("x = ()"), "expr_stmt [1]\n  id x\n  atom_paren [1]\n    NULL\n");
    EXPECT_EQ(tree("x = 1,"), "expr_stmt [1]\n  id x\n  const (1,)\n");
    EXPECT_EQ(tree("return 1, 2"), "return_stmt [1]\n  const (1, 2)\n");
}

// The statement is replaced by pass_stmt and not removed, so the list of statements keeps its
// length and line numbers. Folding comes first: "1 + 2" turns into 3 and is then dropped like any
// literal. The input kind decides, which is why the same sources are parsed again as single input
// at the end.
TEST_F(ParseTest, ConstantStatementsAreDroppedOutsideThePrompt) {
    // A docstring or bare literal in a module compiles to nothing.
    EXPECT_EQ(tree("'doc'\nx\n"),
              "file_input_2 [1]\n  pass_stmt [1]\n  expr_stmt [2]\n    id x\n    NULL\n");
    EXPECT_EQ(tree("1\n"), "pass_stmt [1]\n");
    EXPECT_EQ(tree("2.5\n"), "pass_stmt [1]\n");
    EXPECT_EQ(tree("None\n"), "pass_stmt [1]\n");
    EXPECT_EQ(tree("1 + 2\n"), "pass_stmt [1]\n");
    EXPECT_EQ(tree("def f():\n  'doc'\n  return 1\n"),
              "funcdef [1]\n  id f\n  NULL\n  NULL\n  suite_block_stmts [2]\n    pass_stmt [2]\n"
              "    return_stmt [3]\n      int 1\n  NULL\n");
    // At the prompt the value is echoed, so the statement stays.
    EXPECT_EQ(tree("'doc'\n", KEL_PARSE_SINGLE_INPUT), "expr_stmt [1]\n  str 'doc'\n  NULL\n");
    // The expression is still folded at the prompt; the statement stays around the result, 3.
    EXPECT_EQ(tree("1 + 2\n", KEL_PARSE_SINGLE_INPUT), "expr_stmt [1]\n  int 3\n  NULL\n");
}

TEST_F(ParseTest, ConstDeclarations) {
    // A public name is still assigned; uses of it are replaced by the value.
    EXPECT_EQ(tree("X = const(3)\ny = X\n"),
              "file_input_2 [1]\n  expr_stmt [1]\n    id X\n    int 3\n  expr_stmt [2]\n"
              "    id y\n    int 3\n");
    // A name starting with "_" is never assigned at run time.
    EXPECT_EQ(tree("_X = const(3)\ny = _X + 1\n"),
              "file_input_2 [1]\n  pass_stmt [1]\n  expr_stmt [2]\n    id y\n    int 4\n");
    // Values may be folded expressions and earlier constants.
    EXPECT_EQ(tree("_A = const(1 << 4)\n_B = const(_A * 2)\nz = _B\n"),
              "file_input_2 [1]\n  pass_stmt [1]\n  pass_stmt [2]\n  expr_stmt [3]\n    id z\n"
              "    int 32\n");
    // Non-integer constants come back as constant objects.
    EXPECT_EQ(tree("_S = const('abc')\nz = _S\n"),
              "file_input_2 [1]\n  pass_stmt [1]\n  expr_stmt [2]\n    id z\n    const 'abc'\n");
    // const() takes one argument, so a tuple needs its own pair of parentheses; const(1, 2) would
    // be a call with two arguments, as shown further down.
    EXPECT_EQ(tree("_T = const((1, 2))\nz = _T\n"),
              "file_input_2 [1]\n  pass_stmt [1]\n  expr_stmt [2]\n    id z\n    const (1, 2)\n");
    // Only atoms are replaced: an attribute name keeps the name.
    EXPECT_EQ(tree("_X = const(1)\na._X = _X\n"),
              "file_input_2 [1]\n  pass_stmt [1]\n  expr_stmt [2]\n    atom_expr_normal [2]\n"
              "      id a\n      trailer_period [2]\n        id _X\n    int 1\n");
    // Not a declaration: two arguments, no arguments, a target that is not
    // a plain name.
    EXPECT_EQ(tree("X = const(1, 2)"),
              "expr_stmt [1]\n  id X\n  atom_expr_normal [1]\n    id const\n"
              "    trailer_paren [1]\n      arglist [1]\n        int 1\n        int 2\n");
    // The target is an attribute, so X is not recorded as a constant: the call to const stays in
    // the tree, and the X on the next line remains a plain name.
    EXPECT_EQ(tree("a.X = const(1)\nz = X\n"),
              "file_input_2 [1]\n  expr_stmt [1]\n    atom_expr_normal [1]\n      id a\n"
              "      trailer_period [1]\n        id X\n    atom_expr_normal [1]\n      id const\n"
              "      trailer_paren [1]\n        int 1\n  expr_stmt [2]\n    id z\n    id X\n");
}

// ---- Syntax errors ----------------------------------------------------------------

struct ErrorCase {
    const char *src;
    const kel_obj_type_t *type;
    // Counted from 1, as in the dumps.
    size_t line;
};

TEST_F(ParseTest, SyntaxErrorsReportTheOffendingLine) {
    const ErrorCase cases[] = {
        {"if x\n  pass\n", &kel_type_SyntaxError, 1},
        {"x = 1\ny = (\n", &kel_type_SyntaxError, 3},
        {"x = 1\n  y = 2\n", &kel_type_IndentationError, 2},
        {"  x = 1\n", &kel_type_IndentationError, 1},
        {"if x:\n    a\n  b\n", &kel_type_IndentationError, 3},
        {"if x:\npass\n", &kel_type_SyntaxError, 2},
        {"x = = 1\n", &kel_type_SyntaxError, 1},
        {"a or\n", &kel_type_SyntaxError, 1},
        {"f(a b)\n", &kel_type_SyntaxError, 1},
        {"def f(:\n", &kel_type_SyntaxError, 1},
        {"x = 1\n)\n", &kel_type_SyntaxError, 2},
        {"x = $\n", &kel_type_SyntaxError, 1},
        {"x = 'abc\n", &kel_type_SyntaxError, 1},
        {"x = 1\ny = f'{}'\n", &kel_type_SyntaxError, 2},
        {"x = f'{a'\n", &kel_type_SyntaxError, 1},
        {"a\nb\nY = const(x + 1)\n", &kel_type_SyntaxError, 3},
        {"Y = const(*a)\n", &kel_type_SyntaxError, 1},
        {"\n\nY = const(x)\n", &kel_type_SyntaxError, 3},
        {"x = 0123\n", &kel_type_SyntaxError, 1},
        {"x = 1\ny = 1e\n", &kel_type_SyntaxError, 2},
        {"x = 0x\n", &kel_type_SyntaxError, 1},
        {"x = 1.5.3\n", &kel_type_SyntaxError, 1},
        {"x = 09\n", &kel_type_SyntaxError, 1},
        {"lambda: (yield)\nfor\n", &kel_type_SyntaxError, 2},
        {"x = [1,\n2,\n3 4]\n", &kel_type_SyntaxError, 3},
    };
    for (const ErrorCase &c : cases) {
        Parsed p = parse(c.src);
        EXPECT_FALSE(p.ok) << c.src;
        // The exact type is required: an IndentationError where SyntaxError is listed fails,
        // although the first is a subclass of the second.
        EXPECT_EQ(p.raised, c.type) << c.src;
        EXPECT_EQ(p.line, c.line) << c.src;
    }
}

TEST_F(ParseTest, SyntaxErrorMessagesSayWhatWentWrong) {
    // Messages are compared in full. For bad integers the base in the text shows how the literal
    // was read: "0x" had already chosen base 16, "12a" is decimal, and "0123" is refused under
    // base 0, where a leading zero before other digits is not allowed.
    struct {
        const char *src;
        const char *message;
    } cases[] = {
        {"x = = 1\n", "invalid syntax"},
        {"  x\n", "unexpected indent"},
        {"if x:\n    a\n  b\n", "unindent doesn't match any outer indent level"},
        {"f'{}'\n", "malformed f-string"},
        {"x = 0123\n", "invalid syntax for integer with base 0"},
        {"x = 0x\n", "invalid syntax for integer with base 16"},
        {"x = 12a\n", "invalid syntax for integer with base 10"},
        {"x = 1e\n", "invalid syntax for number"},
        {"_X = const(y)\n", "const() needs a constant"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(parse(c.src).message, c.message) << c.src;
    }
}

TEST_F(ParseTest, EvalInputNeedsOneExpression) {
    // Each of these breaks the rule differently: no expression at all, an assignment, which is a
    // statement, and a second expression after the first.
    Parsed p = parse("", KEL_PARSE_EVAL_INPUT);
    EXPECT_EQ(p.raised, &kel_type_SyntaxError);
    p = parse("x = 1", KEL_PARSE_EVAL_INPUT);
    EXPECT_EQ(p.raised, &kel_type_SyntaxError);
    p = parse("1\n2\n", KEL_PARSE_EVAL_INPUT);
    EXPECT_EQ(p.raised, &kel_type_SyntaxError);
    EXPECT_EQ(p.line, 2u);
}

// ---- Deep nesting and memory --------------------------------------------------------

TEST_F(ParseTest, DeepNestingUsesHeapStacksNotTheMachineStack) {
    // 2000 nested parentheses around a name: each level costs rule-stack
    // entries on the heap, none on the machine stack.
    std::string src(2000, '(');
    // The name in the middle makes the nesting a pure grouping; with nothing between the
    // parentheses the innermost pair would be an empty tuple.
    src += "x";
    src += std::string(2000, ')');
    // Each pair of parentheses around a single expression collapses to its content, so all 2000
    // levels leave one leaf.
    EXPECT_EQ(expr(src.c_str()), "id x\n");
    // Brackets do not collapse: each level keeps its own atom_bracket node, so the tree itself is
    // 500 deep and parse() also has to print it. The innermost pair is an empty list.
    std::string list(500, '[');
    list += std::string(500, ']');
    Parsed p = parse(list.c_str(), KEL_PARSE_EVAL_INPUT);
    // Success alone is checked, since the dump would be 500 nested levels of text.
    EXPECT_TRUE(p.ok);
}

TEST_F(ParseTest, ManyStatementsFillSeveralChunks) {
    std::string src;
    // Each line has the form "x7 = y + 7". The name y keeps the sum from being folded, so each
    // statement needs nodes of its own and the tree grows with the loop.
    for (int i = 0; i < 300; ++i) {
        src += "x" + std::to_string(i) + " = y + " + std::to_string(i) + "\n";
    }
    nlr_buf_t nlr;
    ASSERT_EQ(nlr_push(&nlr), 0u);
    // The length is given explicitly, and the handler is removed as soon as kel_parse has
    // returned, because what follows reads the finished tree.
    kel_lexer_t *lex = kel_lexer_new_from_str_len(qstr_from_str("t.py"), src.data(), src.size(), 0);
    kel_parse_tree_t t = kel_parse(lex, KEL_PARSE_FILE_INPUT);
    nlr_pop();
    // A wrong root has to stop the test, since the list taken from it and stmts[299] below would
    // be meaningless.
    ASSERT_TRUE(kel_parse_node_is_struct_kind(t.root, KEL_PN_file_input_2));
    kel_parse_node_t *stmts;
    // stmts is pointed at existing nodes of the tree and not at a copy, so it may be used until
    // the tree is cleared.
    size_t n = kel_parse_node_extract_list(&t.root, KEL_PN_file_input_2, &stmts);
    ASSERT_EQ(n, 300u);
    const kel_parse_node_struct_t *last = (const kel_parse_node_struct_t *)stmts[299];
    EXPECT_EQ(last->source_line, 300u);
    EXPECT_EQ(kel_parse_node_struct_kind(last), (unsigned)KEL_PN_expr_stmt);
    ASSERT_NE(t.chunk, nullptr);
    kel_parse_tree_clear(&t);
    // Clearing also resets the chunk pointer, so the tree no longer refers to released memory.
    EXPECT_EQ(t.chunk, nullptr);
}

// A reader over a host string that counts how often it is closed.
struct CountingReader {
    // Borrowed: the string must live as long as the lexer that reads through it.
    const std::string *src;
    size_t pos;
    int closes;
};

// The cast to uint8_t comes before the widening: a plain char may be signed, and a byte above 0x7f
// would turn into a huge value that could be taken for KEL_READER_EOF. At the end pos stays where
// it is, so further calls keep answering EOF.
uintptr_t counting_readbyte(void *data) {
    CountingReader *r = static_cast<CountingReader *>(data);
    return r->pos < r->src->size() ? (uint8_t)(*r->src)[r->pos++] : KEL_READER_EOF;
}

// There is nothing to release, as the string belongs to the test; counting is the whole job.
void counting_close(void *data) {
    static_cast<CountingReader *>(data)->closes++;
}

// Parses src through a counting reader; returns the type raised (nullptr
// when the parse succeeded) and how often the reader was closed.
const kel_obj_type_t *parse_counting(const std::string &src, int *closes) {
    // r stays in this frame while the lexer holds a pointer to it, so the count can still be read
    // after the parse has raised.
    CountingReader r = {&src, 0, 0};
    kel_reader_t reader = {&r, counting_readbyte, counting_close};
    nlr_buf_t nlr;
    const kel_obj_type_t *raised = nullptr;
    if (nlr_push(&nlr) == 0) {
        // A lexer that is freed closes its reader, so the number of closes shows how often that
        // happened. No call here frees the lexer; kel_parse has to do it.
        kel_lexer_t *lex = kel_lexer_new(qstr_from_str("t.py"), reader);
        kel_parse_tree_t t = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        // The tree is cleared after a successful parse. When kel_parse raises, no tree reaches
        // this function.
        kel_parse_tree_clear(&t);
        nlr_pop();
    } else {
        raised = static_cast<kel_obj_base_t *>(nlr.ret_val)->type;
    }
    *closes = r.closes;
    return raised;
}

TEST_F(ParseTest, TheLexerIsFreedHoweverParsingEnds) {
    // The count must be exactly 1: 0 would mean a leaked lexer, 2 one freed twice. Parsing ends
    // here in four ways: normally, at a token that does not fit the grammar, while converting a
    // number literal, and at a const() whose argument is not constant.
    int closes;
    EXPECT_EQ(parse_counting("x = 1\n", &closes), nullptr);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(parse_counting("x = (\n", &closes), &kel_type_SyntaxError);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(parse_counting("x = 0x\n", &closes), &kel_type_SyntaxError);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(parse_counting("_X = const(y)\n", &closes), &kel_type_SyntaxError);
    EXPECT_EQ(closes, 1);
}

TEST(ParseMemory, MemoryErrorStillFreesTheLexer) {
    // A heap far too small for the tree of this source, which may not grow.
    test_vm_memory_start(8 * 1024);
    // The cap equals what is already taken from the port heap, so a request to grow the VM heap
    // must fail. It is set before qstr_init, which then has to manage within the same 8 KiB.
    test_port_heap_set_cap(test_port_heap_stats().outstanding_bytes);
    qstr_init();
    std::string src;
    // The source is a std::string in host memory, so its size does not count against the small
    // heap. Its lines hold names and not constants, so nothing folds away and the nodes of 2000
    // statements cannot fit.
    for (int i = 0; i < 2000; ++i) {
        src += "a = (b, c, [d])\n";
    }
    int closes;
    EXPECT_EQ(parse_counting(src, &closes), &kel_type_MemoryError);
    EXPECT_EQ(closes, 1);
    // The fixture is not used here, so the test has to shut down the memory it started.
    test_vm_memory_end();
}

TEST_F(ParseTest, ArbitraryInputEitherParsesOrIsASyntaxError) {
    // Source soup from a fixed-seed generator: fragments of Python joined at
    // random. Every input must give a tree or a syntax error, never a crash,
    // an internal assertion or another exception.
    static const char *const pieces[] = {
        "x",     "y",      " ",      "\n",      "  ",     "\t",     "(",     ")",      "[",
        "]",     "{",      "}",      ",",       ":",      ";",      ".",     "=",      "+",
        "-",     "*",      "**",     "/",       "//",     "%",      "@",     "<",      "==",
        "!=",    "not",    "and",    "or",      "in",     "is",     "if",    "else",   "elif",
        "for",   "while",  "def",    "class",   "lambda", "return", "yield", "from",   "import",
        "as",    "try",    "except", "finally", "with",   "async",  "await", "global", "pass",
        "const", "_C",     "1",      "0",       "0x1f",   "1e5",    "2j",    "1.5",    "'s'",
        "b'b'",  "f'{x}'", "...",    "None",    "True",   "->",     ":=",    "|",      "&",
        "^",     "~",      "<<",     "#c\n",    "\\\n",
    };
    // A fixed seed gives the same 3000 inputs on every run, so a failing source can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // A linear congruential step; unsigned arithmetic wraps modulo 2**32, which is defined
        // behaviour.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so 15 bits from position 16
        // upward are used, giving 0 to 32767.
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string src;
        // From 1 to 24 pieces, joined with nothing between them. Neighbours can merge into new
        // tokens, such as "x" followed by "1".
        int n = 1 + next() % 24;
        for (int i = 0; i < n; ++i) {
            src += pieces[next() % KEL_ARRAY_SIZE(pieces)];
        }
        // Rounds take the three input kinds in turn, 1000 inputs each.
        kel_parse_input_kind_t kind = (kel_parse_input_kind_t)(round % 3);
        Parsed p = parse(src.c_str(), kind);
        // A successful parse needs no further check: that it returned and its tree could be
        // printed is the result wanted.
        if (!p.ok) {
            EXPECT_TRUE(is_syntax_error(p.raised)) << src << " raised " << qstr_str(p.raised->name);
            // The line is 0 until it is read from a traceback, so this shows that each syntax
            // error carries its position.
            EXPECT_GE(p.line, 1u) << src;
        }
    }
}

// ---- Node helpers -------------------------------------------------------------------

TEST_F(ParseTest, NodeHelpers) {
    // These leaves cover the cases a node can hold without a struct: number, name, string and
    // token.
    kel_parse_node_t one = kel_parse_node_new_small_int(1);
    kel_parse_node_t zero = kel_parse_node_new_small_int(0);
    kel_parse_node_t name = kel_parse_node_new_leaf(KEL_PARSE_NODE_ID, qstr_from_str("x"));
    kel_parse_node_t empty = kel_parse_node_new_leaf(KEL_PARSE_NODE_STRING, KEL_QSTR_);
    kel_parse_node_t none = kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN, KEL_TOKEN_KW_NONE);
    kel_parse_node_t ell = kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN, KEL_TOKEN_ELLIPSIS);
    EXPECT_TRUE(kel_parse_node_is_const_true(one));
    EXPECT_TRUE(kel_parse_node_is_const_false(zero));
    // A name is neither true nor false while parsing. Both questions answer no, so a caller must
    // not take "not constant true" to mean "constant false".
    EXPECT_FALSE(kel_parse_node_is_const_true(name));
    EXPECT_FALSE(kel_parse_node_is_const_false(name));
    EXPECT_TRUE(kel_parse_node_is_const_false(empty));
    EXPECT_TRUE(kel_parse_node_is_const_false(none));
    EXPECT_TRUE(kel_parse_node_is_const_true(ell));
    // Small ints, qstrs and the singletons can be compared as object words, so converting a leaf
    // gives a result that EXPECT_EQ can check.
    EXPECT_EQ(kel_parse_node_convert_to_obj(one), kel_obj_new_small_int(1));
    EXPECT_EQ(kel_parse_node_convert_to_obj(none), kel_const_none);
    EXPECT_EQ(kel_parse_node_convert_to_obj(ell), kel_const_ellipsis);
    EXPECT_EQ(kel_parse_node_convert_to_obj(empty), kel_obj_new_qstr(KEL_QSTR_));

    kel_parse_node_t null_node = KEL_PARSE_NODE_NULL;
    kel_parse_node_t *nodes;
    // A null node counts as an empty list, so callers can loop over an absent optional part
    // without a special case.
    EXPECT_EQ(kel_parse_node_extract_list(&null_node, KEL_PN_testlist, &nodes), 0u);
    // A node that is not of the asked kind counts as a list of one. This undoes the collapsing of
    // rules with a single child: "a" and "a, b" can be handled by the same loop.
    EXPECT_EQ(kel_parse_node_extract_list(&name, KEL_PN_testlist, &nodes), 1u);
    EXPECT_EQ(nodes[0], name);
    kel_obj_t o;
    EXPECT_TRUE(kel_parse_node_get_int_maybe(one, &o));
    // A name has no integer value, and the helper says so by its result instead of raising.
    EXPECT_FALSE(kel_parse_node_get_int_maybe(name, &o));
}

// ---- Number literals ------------------------------------------------------------------

// Runs f under a handler; the type raised, or nullptr when nothing was.
template <typename F> const kel_obj_type_t *raised_by(F f) {
    // A raise inside f returns to nlr_push with a non-zero value and skips the block. The handler
    // is unlinked on the normal path before this frame ends.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    // Each exception object begins with a base that holds its type, so the type is read directly
    // from the raw pointer.
    return static_cast<kel_obj_base_t *>(nlr.ret_val)->type;
}

// Base 0 lets the prefix choose the base. Bad text raises ValueError through this call, while the
// same text in a source, such as 0123, is reported as a SyntaxError.
kel_obj_t parse_int(const char *s, int base = 0) {
    return kel_parse_num_integer(s, strlen(s), base, nullptr);
}

// imag permits a trailing j, and complex asks for a complex result even without one. By default
// both are off and a j counts as bad text.
kel_obj_t parse_dec(const char *s, bool imag = false, bool complex = false) {
    return kel_parse_num_decimal(s, strlen(s), imag, complex, nullptr);
}

TEST_F(ParseTest, IntegerText) {
    // A prefix is skipped when it agrees with the base, as in "0xff" with 16. Under base 16 the b
    // of "0b1" is a digit, so the value is 0xb1 = 177 and not 1. Leading zeros are refused under
    // base 0 unless every digit is zero, while an explicit base 10 accepts "0123". "12" in base 3
    // is 1 * 3 + 2 = 5.
    struct {
        const char *text;
        int base;
        kel_int_t value;
    } cases[] = {
        {"0", 0, 0},
        {"00", 0, 0},
        {"0_0", 0, 0},
        {"0x_1f", 0, 31},
        {"0X1F", 0, 31},
        {"1__0", 0, 10},
        {"0o17", 0, 15},
        {"0O17", 0, 15},
        {"0b101", 0, 5},
        {" 42 ", 0, 42},
        {"\t-42\n", 0, -42},
        {"+7", 0, 7},
        {"1073741823", 0, 1073741823},
        {"-1073741823", 0, -1073741823},
        {"ff", 16, 255},
        {"0xff", 16, 255},
        {"0b1", 16, 0xb1},
        {"z", 36, 35},
        {"Z", 36, 35},
        {"12", 3, 5},
        {"0o17", 8, 15},
        {"0123", 10, 123},
        {"-0", 0, 0},
    };
    for (auto &c : cases) {
        // The lambda captures o by reference, because raised_by hands back the exception type and
        // not the value.
        kel_obj_t o = KEL_OBJ_NULL;
        EXPECT_EQ(raised_by([&] { o = parse_int(c.text, c.base); }), nullptr) << c.text;
        // Checked before the value is read, since the conversion below is meaningful for a small
        // int alone. All values in the table lie in that range.
        ASSERT_TRUE(kel_obj_is_small_int(o)) << c.text;
        EXPECT_EQ(kel_obj_small_int_value(o), c.value) << c.text;
    }
}

TEST_F(ParseTest, BadIntegerTextRaisesValueError) {
    // Besides empty and broken text this covers digits outside the base ("8" in base 8), a prefix
    // that does not belong to it ("0x1" in base 10), a space between digits, and bases other than
    // 0 and 2 to 36.
    struct {
        const char *text;
        int base;
    } cases[] = {
        {"", 0},     {" ", 0},   {"0123", 0}, {"09", 0}, {"0x", 0}, {"12a", 0},
        {"0b2", 0},  {"1 2", 0}, {"-", 0},    {"_", 0},  {"8", 8},  {"1.0", 0},
        {"0x1", 10}, {"1", 1},   {"1", 37},   {"1", -1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(raised_by([&] { parse_int(c.text, c.base); }), &kel_type_ValueError) << c.text;
    }
}

// Bits of a float as stored in an object word (the two lowest are dropped).
uint32_t stored_bits(kel_float_t f) {
    uint32_t b;
    // The float goes through an object and back, so both sides of a comparison have lost the same
    // low bits. Without this a correctly parsed 0.1 could differ from the C++ literal.
    kel_float_t g = kel_obj_float_get(kel_obj_new_float(f));
    // Copying the bytes is the defined way to see a float's bits; a pointer cast would break the
    // aliasing rules.
    memcpy(&b, &g, 4);
    return b;
}

TEST_F(ParseTest, DecimalText) {
    // Values near both ends of the range are included: 3.4028235e38 is the largest finite
    // single-precision number and 1.17549435e-38 the smallest normal one. The row with the long
    // mantissa and e-2 needs digits and exponent taken together, since its mantissa is far beyond
    // any machine integer although the value, 1e36, is in range.
    struct {
        const char *text;
        kel_float_t value;
    } cases[] = {
        {"1e5", 100000.0f},
        {"1E+5", 100000.0f},
        {"1.5", 1.5f},
        {".5", 0.5f},
        {"1.", 1.0f},
        {"2.5e-3", 2.5e-3f},
        {" -3.25 ", -3.25f},
        {"+0.125", 0.125f},
        {"1_000.5", 1000.5f},
        {"1e1_0", 1e10f},
        {"123456789012", 123456789012.0f},
        {"0.000001", 1e-6f},
        {"3.4028235e38", 3.4028235e38f},
        {"1.17549435e-38", 1.17549435e-38f},
        {"100000000000000000000000000000000000000e-2", 1e36f},
        {"0.1", 0.1f},
        {"9.999999", 9.999999f},
    };
    for (auto &c : cases) {
        kel_obj_t o = KEL_OBJ_NULL;
        EXPECT_EQ(raised_by([&] { o = parse_dec(c.text); }), nullptr) << c.text;
        ASSERT_TRUE(kel_obj_is_float(o)) << c.text;
        // Comparing bits allows no tolerance: the parsed value must be the same stored float as
        // the C++ literal.
        EXPECT_EQ(stored_bits(kel_obj_float_get(o)), stored_bits(c.value)) << c.text;
    }
}

TEST_F(ParseTest, DecimalZerosInfinitiesAndNan) {
    // A zero mantissa is 0.0 whatever the exponent, and exponents far beyond
    // the float range saturate instead of wrapping.
    struct {
        // The two exponents of ten digits are the limits of a signed 32-bit int. Negating the
        // lowest, or adding to the highest, would overflow if the exponent were kept in such a
        // word without a bound.
        const char *text;
        kel_float_t value;
    } cases[] = {
        {"0e5", 0.0f},
        {"0.0e-300", 0.0f},
        {"0e300", 0.0f},
        {"000.000", 0.0f},
        {"1e300", INFINITY},
        {"1e-300", 0.0f},
        {"1e39", INFINITY},
        {"-1e300", -INFINITY},
        {"9e-300", 0.0f},
        {"1e2147483647", INFINITY},
        {"1e-2147483648", 0.0f},
        {"inf", INFINITY},
        {"-Infinity", -INFINITY},
        {"INF", INFINITY},
    };
    for (auto &c : cases) {
        kel_obj_t o = KEL_OBJ_NULL;
        EXPECT_EQ(raised_by([&] { o = parse_dec(c.text); }), nullptr) << c.text;
        ASSERT_TRUE(kel_obj_is_float(o)) << c.text;
        kel_float_t f = kel_obj_float_get(o);
        EXPECT_EQ(f, c.value) << c.text;
        // Equality treats 0.0 and -0.0 as the same, so the sign is checked apart.
        EXPECT_EQ(std::signbit(f), std::signbit(c.value)) << c.text;
    }
    // The sign of zero is kept.
    EXPECT_TRUE(std::signbit(kel_obj_float_get(parse_dec("-0"))));
    // The sign must also survive when a zero comes with an exponent.
    EXPECT_TRUE(std::signbit(kel_obj_float_get(parse_dec("-0e5"))));
    EXPECT_TRUE(std::isnan(kel_obj_float_get(parse_dec("nan"))));
    // NaN equals nothing, itself included, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(kel_obj_float_get(parse_dec("-NaN"))));
    // kel_decimal_exp itself never wraps either.
    EXPECT_EQ(kel_decimal_exp(0.0f, 300), 0.0f);
    // A scale of 10**300 is itself beyond single precision, so the result must settle at infinity,
    // and at zero for the negative exponent.
    EXPECT_EQ(kel_decimal_exp(1.0f, 300), INFINITY);
    EXPECT_EQ(kel_decimal_exp(1.0f, -300), 0.0f);
    EXPECT_EQ(kel_decimal_exp(5.0f, 3), 5000.0f);
    // 125 * 10**-3 is 0.125, a power of two, so equality is exact.
    EXPECT_EQ(kel_decimal_exp(125.0f, -3), 0.125f);
}

TEST_F(ParseTest, BadDecimalTextRaisesValueError) {
    // Underscores are stricter here than for integers: "1__0" is refused, while the integer parser
    // accepts it. An exponent needs at least one digit after its sign, a lone point is no number,
    // and "in" or "nanx" shows that the special words must match entirely. "1j" fails because
    // parse_dec leaves imaginary text off by default.
    const char *cases[] = {"",     "1e",  "1e+", "e5", ".",    "1.5.3", "1x", "in",
                           "nanx", "--1", "1_",  "_1", "1__0", "j",     "1j"};
    for (const char *c : cases) {
        EXPECT_EQ(raised_by([&] { parse_dec(c); }), &kel_type_ValueError) << c;
    }
}

TEST_F(ParseTest, FloatInternalReportsTheEnd) {
    kel_float_t f;
    // The text is kept in a variable because the result is compared with a pointer into it; a
    // second, equal literal need not have the same address.
    const char *s = "12.5e1x";
    // The function returns the first character it did not use. "12.5e1" is six characters, so that
    // is the x at s + 6.
    EXPECT_EQ(kel_parse_float_internal(s, strlen(s), &f), s + 6);
    EXPECT_EQ(f, 125.0f);
    // An unfinished exponent makes the whole text fail; it is not read as 1 with "e" left over.
    EXPECT_EQ(kel_parse_float_internal("1e", 2, &f), nullptr);
    EXPECT_EQ(kel_parse_float_internal("x", 1, &f), nullptr);
}

TEST_F(ParseTest, ImaginaryAndComplexText) {
    // A j without digits counts as 1, so "-j" is -1 and "1-j" has imaginary part -1. A real part
    // before the imaginary one needs force_complex, and with it a plain " 3 " also becomes
    // complex, with 0 as imaginary part.
    struct {
        const char *text;
        bool force_complex;
        kel_float_t real, imag;
    } cases[] = {
        {"2j", false, 0, 2},  {"1.5J", false, 0, 1.5f}, {"-j", false, 0, -1},
        {"+j", false, 0, 1},  {"1e1j", false, 0, 10},   {"1+2j", true, 1, 2},
        {"1-j", true, 1, -1}, {" 3 ", true, 3, 0},      {"-2.5-0.5j", true, -2.5f, -0.5f},
    };
    for (auto &c : cases) {
        kel_obj_t o = KEL_OBJ_NULL;
        // Imaginary text is allowed in each row; the last argument alone varies.
        EXPECT_EQ(raised_by([&] { o = parse_dec(c.text, true, c.force_complex); }), nullptr)
            << c.text;
        // kel_obj_complex_get reads a complex object, so a result of another type has to stop the
        // test first.
        ASSERT_TRUE(kel_obj_is_type(o, &kel_type_complex)) << c.text;
        kel_float_t re, im;
        kel_obj_complex_get(o, &re, &im);
        EXPECT_EQ(re, c.real) << c.text;
        EXPECT_EQ(im, c.imag) << c.text;
    }
    // Without force_complex a real part cannot be followed by another.
    EXPECT_EQ(raised_by([] { parse_dec("1+2j", true, false); }), &kel_type_ValueError);
    // Even with a complex result forced, the second part must end in j: "1+2" is two real parts
    // and not a number.
    EXPECT_EQ(raised_by([] { parse_dec("1+2", true, true); }), &kel_type_ValueError);
    // Without allow_imag a j is trailing garbage.
    EXPECT_EQ(raised_by([] { parse_dec("2j"); }), &kel_type_ValueError);
}

TEST_F(ParseTest, NumberLiteralsInSource) {
    EXPECT_EQ(expr("1_000"), "int 1000\n");
    // After 0x the e is a digit and not an exponent: 1 * 256 + 14 * 16 + 5 = 485.
    EXPECT_EQ(expr("0x1e5"), "int 485\n");
    EXPECT_EQ(expr("0o777"), "int 511\n");
    // The sign after E belongs to the literal, so the lexer must not split it off as an addition.
    // An exponent makes the literal a float even when its value is whole.
    EXPECT_EQ(expr("1E+5"), "const 100000.0\n");
    EXPECT_EQ(expr("0e5"), "const 0.0\n");
    EXPECT_EQ(expr("2j"), "const 2j\n");
    // The exponent is applied before the J: 1.5e1 is 15, giving 15j.
    EXPECT_EQ(expr("1.5e1J"), "const 15j\n");
}

} // namespace
