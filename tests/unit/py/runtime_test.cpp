// The runtime operations: operator dispatch (small-int fast paths and their
// overflow, the in-place and reflected fallbacks, `in`, exception matching),
// the attribute lookup protocol, names, calls and argument marshalling,
// iteration, unpacking and the pending-exception hand-off.
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "tests/unit/py/runtime_test_util.h"

namespace {

// Boxes a plain number as a small-int object. A small int carries its value in the object word
// itself, so two boxes of the same number compare equal with ==. The tests below rely on this when
// they check results against I(...) without calling the equality operator.
kel_obj_t I(kel_int_t v) {
    return kel_obj_new_small_int(v);
}

// Wraps an interned string id as an object. Like I, it yields the same word for the same id, so
// names can be compared with ==. A str object built on the heap with the same text is a different
// word, which several tests use on purpose.
kel_obj_t Q(qstr q) {
    return kel_obj_new_qstr(q);
}

class Runtime : public RuntimeTest {};

// The text of a result that leaves the small-int range. Until heap integers
// exist, producing one raises OverflowError; either way the operation must
// never wrap around into a wrong small int.
void expect_big(kel_obj_t (*op)(), const char *digits) {
    // Stays null when op raises, because the assignment inside the lambda is then skipped. The
    // range test further down must therefore come after the exception branch has returned.
    kel_obj_t result = KEL_OBJ_NULL;
    kel_obj_t exc = raised([&] { result = op(); });
    // Both outcomes are accepted, but an exception must be exactly OverflowError. Any other type
    // fails here, so an unrelated TypeError can't pass as a range error.
    if (exc != KEL_OBJ_NULL) {
        EXPECT_EQ(type_of(exc), &kel_type_OverflowError) << exc_line(exc);
        return;
    }
    // Catches wrap-around. With a range of -1073741824 to 1073741823, MAX + 1 that wrapped would
    // come back as the small int MIN, so a small-int result is wrong whatever its digits are.
    EXPECT_FALSE(kel_obj_is_small_int(result));
    EXPECT_EQ(str_of(result), digits);
}

// ---- Small ints ------------------------------------------------------------------

TEST_F(Runtime, SmallIntBinaryOperators) {
    // The rows sit on rounding rules and range edges. Floor division rounds towards minus
    // infinity, so 7 // -2 is -4, and the remainder takes the divisor's sign: 7 - (-4 * -2) = -1.
    // Shifting -1 left by 30 gives exactly the smallest small int and must still succeed. Right
    // shifts by 100 exceed any machine word and must settle at -1 or 0, and 2 ** -1 leaves the
    // integers for a float.
    struct {
        kel_binary_op_t op;
        kel_int_t a, b;
        const char *expect; // repr of the result, or the exception type's name
    } cases[] = {
        {KEL_BINARY_OP_ADD, 1, 2, "3"},
        {KEL_BINARY_OP_ADD, -5, 3, "-2"},
        {KEL_BINARY_OP_ADD, KEL_SMALL_INT_MAX - 1, 1, "1073741823"},
        {KEL_BINARY_OP_SUBTRACT, KEL_SMALL_INT_MIN + 1, 1, "-1073741824"},
        {KEL_BINARY_OP_INPLACE_ADD, 40, 2, "42"},
        {KEL_BINARY_OP_INPLACE_SUBTRACT, 40, 2, "38"},
        {KEL_BINARY_OP_MULTIPLY, -7, 6, "-42"},
        {KEL_BINARY_OP_MULTIPLY, 1 << 15, 1 << 14, "536870912"},
        {KEL_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {KEL_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4"},
        {KEL_BINARY_OP_FLOOR_DIVIDE, 7, 2, "3"},
        {KEL_BINARY_OP_MODULO, 7, -2, "-1"},
        {KEL_BINARY_OP_MODULO, -7, 2, "1"},
        {KEL_BINARY_OP_MODULO, 6, -3, "0"},
        {KEL_BINARY_OP_TRUE_DIVIDE, 7, 2, "3.5"},
        {KEL_BINARY_OP_DIVMOD, 7, -2, "(-4, -1)"},
        {KEL_BINARY_OP_FLOOR_DIVIDE, 1, 0, "ZeroDivisionError"},
        {KEL_BINARY_OP_MODULO, 1, 0, "ZeroDivisionError"},
        {KEL_BINARY_OP_TRUE_DIVIDE, 1, 0, "ZeroDivisionError"},
        {KEL_BINARY_OP_DIVMOD, 7, 0, "ZeroDivisionError"},
        {KEL_BINARY_OP_POWER, 2, 10, "1024"},
        {KEL_BINARY_OP_POWER, -2, 3, "-8"},
        {KEL_BINARY_OP_POWER, 0, 0, "1"},
        {KEL_BINARY_OP_POWER, 7, 0, "1"},
        {KEL_BINARY_OP_POWER, 2, -1, "0.5"},
        {KEL_BINARY_OP_POWER, -1, 1000001, "-1"},
        {KEL_BINARY_OP_LSHIFT, 1, 29, "536870912"},
        {KEL_BINARY_OP_LSHIFT, -1, 30, "-1073741824"},
        {KEL_BINARY_OP_LSHIFT, 0, 100, "0"},
        {KEL_BINARY_OP_LSHIFT, 1, -1, "ValueError"},
        {KEL_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {KEL_BINARY_OP_RSHIFT, 100, 100, "0"},
        {KEL_BINARY_OP_RSHIFT, -7, 1, "-4"},
        {KEL_BINARY_OP_RSHIFT, 1, -1, "ValueError"},
        {KEL_BINARY_OP_AND, -1, 5, "5"},
        {KEL_BINARY_OP_OR, -6, 1, "-5"},
        {KEL_BINARY_OP_XOR, -1, 1, "-2"},
        {KEL_BINARY_OP_INPLACE_XOR, 6, 3, "5"},
        {KEL_BINARY_OP_LESS, -3, 2, "True"},
        {KEL_BINARY_OP_MORE, -3, 2, "False"},
        {KEL_BINARY_OP_LESS_EQUAL, 2, 2, "True"},
        {KEL_BINARY_OP_MORE_EQUAL, KEL_SMALL_INT_MIN, KEL_SMALL_INT_MAX, "False"},
        {KEL_BINARY_OP_EQUAL, 5, 5, "True"},
        {KEL_BINARY_OP_NOT_EQUAL, 5, 5, "False"},
        {KEL_BINARY_OP_IS, 5, 5, "True"},
        {KEL_BINARY_OP_IN, 3, 4, "TypeError"},
        {KEL_BINARY_OP_MAT_MULTIPLY, 3, 4, "TypeError"},
    };
    for (const auto &c : cases) {
        kel_obj_t result = KEL_OBJ_NULL;
        // A raise is caught per row, so a row that fails unexpectedly shows up as a mismatch with
        // its operator and operands printed, and the remaining rows still run.
        kel_obj_t exc = raised([&] { result = kel_binary_op(c.op, I(c.a), I(c.b)); });
        // Folds both outcomes into one string to match the expect column: the type name if
        // something was raised, otherwise the repr. The result is read only in the second case,
        // since it is still null after a raise.
        std::string got = exc != KEL_OBJ_NULL ? std::string(kel_obj_get_type_str(exc)) : repr_of(result);
        EXPECT_EQ(got, c.expect) << "op " << c.op << " on " << c.a << ", " << c.b;
    }
}

// Several of these results would fit a signed 32-bit integer and still not a small int, such as
// MAX * 2 = 2147483646 and 3 ** 19 = 1162261467, so a check for 32-bit overflow alone is not
// enough. MIN * MIN is 2 to the power 60, whose low 32 bits are all zero: a truncated product
// would look like a valid 0. MIN is also the one value whose negation, absolute value and division
// by -1 leave the range.
TEST_F(Runtime, SmallIntResultsBeyondTheRangeBecomeHeapIntegers) {
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_ADD, I(KEL_SMALL_INT_MAX), I(1)); }, "1073741824");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_SUBTRACT, I(KEL_SMALL_INT_MIN), I(1)); },
               "-1073741825");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_LSHIFT, I(1), I(31)); }, "2147483648");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_LSHIFT, I(1), I(30)); }, "1073741824");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_LSHIFT, I(3), I(40)); }, "3298534883328");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_MULTIPLY, I(KEL_SMALL_INT_MAX), I(2)); },
               "2147483646");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_MULTIPLY, I(KEL_SMALL_INT_MIN), I(KEL_SMALL_INT_MIN)); },
               "1152921504606846976");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_POWER, I(2), I(40)); }, "1099511627776");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_POWER, I(3), I(19)); }, "1162261467");
    expect_big([] { return kel_binary_op(KEL_BINARY_OP_FLOOR_DIVIDE, I(KEL_SMALL_INT_MIN), I(-1)); },
               "1073741824");
    expect_big([] { return kel_unary_op(KEL_UNARY_OP_NEGATIVE, I(KEL_SMALL_INT_MIN)); }, "1073741824");
    expect_big([] { return kel_unary_op(KEL_UNARY_OP_ABS, I(KEL_SMALL_INT_MIN)); }, "1073741824");
}

// The two edge rows stay inside the range: -MAX is one above MIN, and inverting MIN gives -MIN - 1
// = 1073741823, which is MAX. LEN is an operator that an int does not support, so that row checks
// that the fast path refuses instead of returning something.
TEST_F(Runtime, SmallIntUnaryOperators) {
    struct {
        kel_unary_op_t op;
        kel_int_t v;
        const char *expect;
    } cases[] = {
        {KEL_UNARY_OP_POSITIVE, -3, "-3"},
        {KEL_UNARY_OP_NEGATIVE, -3, "3"},
        {KEL_UNARY_OP_NEGATIVE, KEL_SMALL_INT_MAX, "-1073741823"},
        {KEL_UNARY_OP_ABS, -3, "3"},
        {KEL_UNARY_OP_ABS, 3, "3"},
        {KEL_UNARY_OP_INVERT, 5, "-6"},
        {KEL_UNARY_OP_INVERT, KEL_SMALL_INT_MIN, "1073741823"},
        {KEL_UNARY_OP_NOT, 0, "True"},
        {KEL_UNARY_OP_NOT, 7, "False"},
        {KEL_UNARY_OP_BOOL, 0, "False"},
        {KEL_UNARY_OP_HASH, -9, "-9"},
        {KEL_UNARY_OP_INT_MAYBE, 12, "12"},
        {KEL_UNARY_OP_LEN, 5, "TypeError"},
    };
    for (const auto &c : cases) {
        kel_obj_t result = KEL_OBJ_NULL;
        kel_obj_t exc = raised([&] { result = kel_unary_op(c.op, I(c.v)); });
        std::string got = exc != KEL_OBJ_NULL ? std::string(kel_obj_get_type_str(exc)) : repr_of(result);
        EXPECT_EQ(got, c.expect) << "op " << c.op << " on " << c.v;
    }
}

// ---- Test types ------------------------------------------------------------------

// Every binary_op call on the test types is logged as "<type><op>", so a
// test can see the order in which the forms were tried.
std::string op_log;

// Makes a str whose text names the branch that produced it, so a test can tell from the result
// which form of an operator answered.
kel_obj_t marker(const char *text) {
    return kel_obj_new_str(text, strlen(text));
}

// Adder: answers ADD with a small int on the right, and REVERSE_ADD with
// anything on the left; nothing else.
kel_obj_t adder_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    // Logged before any decision, so refused attempts appear as well as the one that answers. The
    // operator is written as its enum number, for example "A14 " for the in-place add.
    op_log += "A" + std::to_string(op) + " ";
    // Deliberately narrow: a small int on the right is accepted and everything else declined,
    // which lets a test push the dispatcher on to its next form.
    if (op == KEL_BINARY_OP_ADD && kel_obj_is_small_int(rhs)) {
        return marker("add");
    }
    if (op == KEL_BINARY_OP_REVERSE_ADD) {
        return marker("radd");
    }
    (void)lhs;
    // A null return means "not supported" and makes the dispatcher try the next form. It is not an
    // error in itself; the TypeError comes from the dispatcher once no form is left.
    return KEL_OBJ_NULL;
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_adder, KEL_QSTR_Adder, KEL_TYPE_FLAG_NONE,
                          binary_op, adder_binary_op);

// Plain: no slots at all.
KEL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(test_type_plain, KEL_QSTR_Plain, KEL_TYPE_FLAG_NONE);

// Allocates an instance of one of the field-less test types. The block is four headers long, so
// there is room behind the header, though these types store nothing there.
kel_obj_t new_obj(const kel_obj_type_t *type) {
    return KEL_OBJ_FROM_PTR(kel_obj_malloc_helper(sizeof(kel_obj_base_t) * 4, type));
}

// Follows the fallback chain through op_log, which must be cleared before each step. The logged
// numbers are enum positions: 14 and 15 are the in-place add and subtract, 27 and 28 the plain
// ones, 42 the reflected add. Reordering the operator enum changes these strings even if dispatch
// stays correct.
TEST_F(Runtime, InPlaceFallsBackToPlainThenReflected) {
    kel_obj_t a = new_obj(&test_type_adder), p = new_obj(&test_type_plain);
    op_log.clear();
    EXPECT_EQ(str_of(kel_binary_op(KEL_BINARY_OP_INPLACE_ADD, a, I(1))), "add");
    EXPECT_EQ(op_log, "A14 A27 ") << "x += y on a type with only __add__ uses it";

    op_log.clear();
    EXPECT_EQ(str_of(kel_binary_op(KEL_BINARY_OP_ADD, I(1), a)), "radd");
    EXPECT_EQ(op_log, "A42 ") << "1 + obj asks obj for the reflected form";

    // Plain has no binary_op slot, so the dispatcher must skip the left operand without calling
    // anything and go straight to the right one. That is why the log holds a single entry.
    op_log.clear();
    EXPECT_EQ(str_of(kel_binary_op(KEL_BINARY_OP_ADD, p, a)), "radd");
    EXPECT_EQ(op_log, "A42 ");

    op_log.clear();
    // Adder declines both the in-place and the plain subtract. The reflected form would be asked
    // of Plain, which has no slot, so the log ends after two entries. The message names __sub__
    // and not the in-place name, because the fallback has already replaced the operator by then.
    kel_obj_t exc = raised([&] { kel_binary_op(KEL_BINARY_OP_INPLACE_SUBTRACT, a, p); });
    EXPECT_EQ(op_log, "A15 A28 ") << "the reflected form goes to the right operand's type";
    EXPECT_EQ(exc_line(exc), "TypeError: unsupported types for __sub__: 'Adder', 'Plain'");

    exc = raised([&] { kel_binary_op(KEL_BINARY_OP_ADD, p, p); });
    EXPECT_EQ(exc_line(exc), "TypeError: unsupported types for __add__: 'Plain', 'Plain'");
    exc = raised([&] { kel_binary_op(KEL_BINARY_OP_MULTIPLY, kel_const_none, I(3)); });
    EXPECT_EQ(exc_line(exc), "TypeError: unsupported types for __mul__: 'NoneType', 'int'");
}

// With a small int on the left and a float on the right, the integer fast path must hand over
// instead of rejecting the operand. OR has no float meaning, so the same route ends in a TypeError
// there.
TEST_F(Runtime, SmallIntWithFloatUsesTheFloatOperation) {
    EXPECT_EQ(repr_of(kel_binary_op(KEL_BINARY_OP_ADD, I(1), kel_obj_new_float(0.5f))), "1.5");
    EXPECT_EQ(repr_of(kel_binary_op(KEL_BINARY_OP_LESS, I(1), kel_obj_new_float(0.5f))), "False");
    EXPECT_EQ(type_of(raised([] { kel_binary_op(KEL_BINARY_OP_OR, I(1), kel_obj_new_float(0.5f)); })),
              &kel_type_TypeError);
}

// A sequence over a fixed tuple of small ints, iterable but without
// __contains__ (no binary_op).
kel_obj_t seq_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    // Built once, on the first call, and copied into a new tuple for each iteration. The tuple's
    // own iterator then does the work, and passing iter_buf on lets it live in the buffer of
    // whoever asked for it.
    static const kel_obj_t items[] = {I(1), I(3), I(5)};
    (void)self_in;
    kel_obj_t t = kel_obj_new_tuple(3, items);
    return kel_obj_tuple_getiter(t, iter_buf);
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_seq, KEL_QSTR_Seq, KEL_TYPE_FLAG_NONE, iter, seq_getiter);

kel_obj_t bag_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    (void)lhs;
    // For CONTAINS the container is on the left and the item on the right, the reverse of IN,
    // where the item comes first. The dispatcher has to swap them: 42 in bag arrives here as lhs =
    // bag, rhs = 42.
    if (op == KEL_BINARY_OP_CONTAINS) {
        return KEL_OBJ_NEW_BOOL(rhs == I(42));
    }
    return KEL_OBJ_NULL;
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_bag, KEL_QSTR_Bag, KEL_TYPE_FLAG_NONE, binary_op, bag_binary_op);

// The two types separate the two routes. Bag answers CONTAINS but has no iter slot, so iterating
// it would fail. Seq can be iterated but has no binary_op, so its answer must come from comparing
// items one by one.
TEST_F(Runtime, InAsksTheContainerThenIterates) {
    kel_obj_t seq = new_obj(&test_type_seq), bag = new_obj(&test_type_bag);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, I(3), seq), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, I(4), seq), kel_const_false);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, I(42), bag), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, I(41), bag), kel_const_false);
    // The direct helper takes the container first, unlike the IN operator above it.
    EXPECT_EQ(kel_op_contains(bag, I(42)), kel_const_true);
    // Plain offers neither route. Iteration is the last thing tried, so the error speaks of
    // iterating and not of an unsupported operator.
    kel_obj_t plain = new_obj(&test_type_plain);
    EXPECT_EQ(exc_line(raised([&] { kel_binary_op(KEL_BINARY_OP_IN, I(3), plain); })),
              "TypeError: 'Plain' object isn't iterable");
}

TEST_F(Runtime, ExceptionMatchAgainstTypesAndTuples) {
    kel_obj_t e = kel_obj_new_exception(&kel_type_ZeroDivisionError);
    kel_obj_t zde = KEL_OBJ_FROM_PTR(&kel_type_ZeroDivisionError);
    kel_obj_t arith = KEL_OBJ_FROM_PTR(&kel_type_ArithmeticError);
    kel_obj_t type_error = KEL_OBJ_FROM_PTR(&kel_type_TypeError);
    auto match = [&](kel_obj_t lhs, kel_obj_t rhs) {
        return kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
    };
    EXPECT_EQ(match(e, zde), kel_const_true);
    EXPECT_EQ(match(e, arith), kel_const_true);
    EXPECT_EQ(match(zde, arith), kel_const_true) << "a class matches its bases too";
    EXPECT_EQ(match(e, type_error), kel_const_false);
    // The first entry does not match and the second does, through the base class, so the whole
    // tuple has to be walked before giving up.
    kel_obj_t both[2] = {type_error, arith};
    EXPECT_EQ(match(e, kel_obj_new_tuple(2, both)), kel_const_true);
    // An entry that is not an exception type is an error once it is reached.
    kel_obj_t early[2] = {zde, I(5)};
    // The match on the first entry ends the walk, so the 5 behind it is not looked at and causes
    // no error.
    EXPECT_EQ(match(e, kel_obj_new_tuple(2, early)), kel_const_true);
    // Here the first entry does not match, so the walk goes on to the 5 and raises.
    kel_obj_t late[2] = {type_error, I(5)};
    EXPECT_EQ(type_of(raised([&] { match(e, kel_obj_new_tuple(2, late)); })), &kel_type_TypeError);
    EXPECT_EQ(type_of(raised([&] { match(e, I(5)); })), &kel_type_TypeError);
    EXPECT_EQ(match(e, kel_const_empty_tuple), kel_const_false);
}

TEST_F(Runtime, EqualityAndIdentityOfOtherObjects) {
    kel_obj_t s1 = kel_obj_new_str_copy(&kel_type_str, (const byte *)"abc", 3);
    // The texts "abc" and "abs" have the same length and differ only in the last byte, and one is
    // a heap str while the other is interned. Equality has to compare contents across both forms.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EQUAL, s1, Q(KEL_QSTR_abs)), kel_const_false);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_NOT_EQUAL, s1, kel_const_none), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IS, kel_const_none, kel_const_none), kel_const_true);
    // An int and a bool are different objects of different types, yet 1 == True holds in Python,
    // so equality must not stop at a type mismatch.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EQUAL, I(1), kel_const_true), kel_const_true);
}

TEST_F(Runtime, UnaryOperatorsOnOtherObjects) {
    kel_obj_t plain = new_obj(&test_type_plain);
    // No unary_op slot: hashed by address, true, no int conversion.
    EXPECT_TRUE(kel_obj_is_small_int(kel_unary_op(KEL_UNARY_OP_HASH, plain)));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, plain), kel_unary_op(KEL_UNARY_OP_HASH, plain));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_BOOL, plain), kel_const_true);
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_NOT, plain), kel_const_false);
    // INT_MAYBE reports "no conversion" with a null result where the other operators raise, so a
    // caller has to check for null before using it.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_INT_MAYBE, plain), KEL_OBJ_NULL);
    EXPECT_EQ(exc_line(raised([&] { kel_unary_op(KEL_UNARY_OP_NEGATIVE, plain); })),
              "TypeError: unsupported type for __neg__: 'Plain'");
    // A type whose unary_op refuses HASH is unhashable.
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    EXPECT_EQ(exc_line(raised([&] { kel_unary_op(KEL_UNARY_OP_HASH, list); })),
              "TypeError: unhashable type: 'list'");
    // Strings hash by their stored hash, equal to the qstr's.
    kel_obj_t s = kel_obj_new_str_copy(&kel_type_str, (const byte *)"__dir__", 7);
    // The heap str and the interned string with the same text must hash alike. Otherwise a dict
    // entry stored under one form could not be found through the other.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, s), I(0x7A));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, Q(KEL_QSTR___dir__)), I(0x7A));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_NOT, kel_const_none), kel_const_true);
}

// ---- Attribute lookup ------------------------------------------------------------

// A native function: binds like a built-in method and records its call.
std::vector<kel_obj_t> last_args;
kel_obj_t native_fun_call(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)fun;
    // Copies the arguments, because args points into storage of the caller that may be gone once
    // the call returns. Each keyword takes two slots, name and value, hence the 2 * n_kw.
    last_args.assign(args, args + n_args + 2 * n_kw);
    // The positional count goes last so that a test can tell positionals from keyword pairs. A
    // call f(1, key=2) is recorded as 1, key, 2, 1.
    last_args.push_back(I((kel_int_t)n_args));
    return marker("called");
}
// The binding flag is what makes a lookup on an instance return the function together with its
// object, as the lookup tests below expect.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_native_fun, KEL_QSTR_function,
                          KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_NATIVE_FUN, call, native_fun_call);
const kel_obj_base_t native_fun = {&test_type_native_fun};

// A property record as the class machinery lays it out.
struct test_property_t {
    kel_obj_base_t base;
    // The accessor functions, with the getter first and the setter and deleter after it. None in a
    // position means that operation is not supported, which the three records below use to build a
    // read-only, a full and an unreadable property.
    kel_obj_t proxy[3];
};
const test_property_t prop_readonly = {{&kel_type_property},
                                       {KEL_ROM_PTR(&native_fun), KEL_ROM_NONE, KEL_ROM_NONE}};
const test_property_t prop_rw = {{&kel_type_property},
                                 {KEL_ROM_PTR(&native_fun), KEL_ROM_PTR(&native_fun), KEL_ROM_PTR(&native_fun)}};
const test_property_t prop_no_getter = {{&kel_type_property}, {KEL_ROM_NONE, KEL_ROM_NONE, KEL_ROM_NONE}};
const kel_obj_static_class_method_t static_meth = {{&kel_type_staticmethod}, KEL_ROM_PTR(&native_fun)};
const kel_obj_static_class_method_t class_meth = {{&kel_type_classmethod}, KEL_ROM_PTR(&native_fun)};

// Shared by Widget and Gadget, so a difference in behaviour between them comes from their flags
// and slots and not from the entries. The names end and insert are left out on purpose: end is
// served by the attr slot alone, and insert stands for an attribute that does not exist.
const kel_map_elem_t widget_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&native_fun)},
    {KEL_ROM_QSTR(KEL_QSTR_value), KEL_ROM_PTR(&prop_readonly)},
    {KEL_ROM_QSTR(KEL_QSTR_start), KEL_ROM_PTR(&prop_rw)},
    {KEL_ROM_QSTR(KEL_QSTR_stop), KEL_ROM_PTR(&prop_no_getter)},
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_INT(7)},
    {KEL_ROM_QSTR(KEL_QSTR_staticmethod), KEL_ROM_PTR(&static_meth)},
    {KEL_ROM_QSTR(KEL_QSTR_classmethod), KEL_ROM_PTR(&class_meth)},
};
KEL_DEFINE_CONST_DICT(widget_locals_dict, widget_locals_table);

// The attr slot answers "x" itself, refuses stores except "x", and sends
// every other load on to the locals dict.
kel_obj_t widget_x;
// One function serves load, store and delete, told apart by what dest holds on entry. A null
// dest[0] means load. Otherwise dest[1] holds the value to store, or null for a delete.
void widget_attr(kel_obj_t self, qstr attr, kel_obj_t *dest) {
    (void)self;
    if (dest[0] == KEL_OBJ_NULL) {
        if (attr == KEL_QSTR_end) {
            dest[0] = widget_x;
        } else {
            // The sentinel in dest[1] tells the lookup to carry on with the locals dict. Without
            // it, the read and count entries would be reported as missing on a Widget.
            dest[1] = KEL_OBJ_SENTINEL;
        }
    } else if (attr == KEL_QSTR_end && dest[1] != KEL_OBJ_NULL) {
        widget_x = dest[1];
        // Clearing dest[0] reports that the store was done. Paths that leave dest untouched, such
        // as a store to another name or a delete of end, are taken as refused and become an
        // AttributeError.
        dest[0] = KEL_OBJ_NULL;
    }
}

// One type with the accessor flag and an attr slot, one without either.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_widget, KEL_QSTR_Widget, KEL_TYPE_FLAG_SPECIAL_ACCESSORS,
                          attr, widget_attr, locals_dict, &widget_locals_dict);
// The counterpart to Widget: the same dict, but with no attr slot in front of it and no accessor
// flag.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_gadget, KEL_QSTR_Gadget, KEL_TYPE_FLAG_NONE,
                          locals_dict, &widget_locals_dict);

TEST_F(Runtime, LookupThroughTheAttrSlotAndTheLocalsDict) {
    kel_obj_t w = new_obj(&test_type_widget);
    kel_obj_t dest[2];
    // widget_x is a global that other tests also write, so it is set here instead of relying on an
    // earlier value.
    widget_x = I(11);
    kel_load_method_maybe(w, KEL_QSTR_end, dest);
    EXPECT_EQ(dest[0], I(11));
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    // The slot asked to go on: the native function binds to the object.
    kel_load_method_maybe(w, KEL_QSTR_read, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_FROM_PTR(&native_fun));
    EXPECT_EQ(dest[1], w);
    // A plain value in the dict does not bind: dest[1] stays null, which tells a caller not to
    // pass the object as a first argument.
    kel_load_method_maybe(w, KEL_QSTR_count, dest);
    EXPECT_EQ(dest[0], I(7));
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    // This variant signals a missing name with a null dest[0] instead of raising.
    kel_load_method_maybe(w, KEL_QSTR_insert, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_NULL) << "not found";
    // There is no __class__ entry in the dict, and the attr slot passes the name on, so the lookup
    // itself supplies the type. The small-int case checks that this also works for a value that
    // has no object header to read a type from.
    kel_load_method_maybe(w, KEL_QSTR___class__, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_FROM_PTR(&test_type_widget));
    kel_load_method_maybe(I(3), KEL_QSTR___class__, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_FROM_PTR(&kel_type_int));
}

TEST_F(Runtime, PropertiesNeedTheAccessorFlag) {
    kel_obj_t w = new_obj(&test_type_widget), g = new_obj(&test_type_gadget);
    kel_obj_t dest[2];
    last_args.clear();
    kel_load_method_maybe(w, KEL_QSTR_value, dest);
    EXPECT_EQ(str_of(dest[0]), "called") << "the getter's result";
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    // Two entries mean one call with a single argument: the object itself, followed by the
    // recorded count of 1.
    ASSERT_EQ(last_args.size(), 2u);
    EXPECT_EQ(last_args[0], w);
    kel_load_method_maybe(g, KEL_QSTR_value, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_NULL) << "a type without the flag does not honour properties";
    // Even the variant that tolerates missing names raises here. The attribute exists but can't be
    // read, and that is treated differently from not being found.
    EXPECT_EQ(exc_line(raised([&] { kel_load_method_maybe(w, KEL_QSTR_stop, dest); })),
              "AttributeError: unreadable attribute");
}

TEST_F(Runtime, MissingAttributesNameTheTypeAndTheAttribute) {
    kel_obj_t g = new_obj(&test_type_gadget);
    kel_obj_t dest[2];
    EXPECT_EQ(exc_line(raised([&] { kel_load_method(g, KEL_QSTR_insert, dest); })),
              "AttributeError: 'Gadget' object has no attribute 'insert'");
    EXPECT_EQ(exc_line(raised([&] { kel_load_attr(KEL_OBJ_FROM_PTR(&test_type_gadget), KEL_QSTR_insert); })),
              "AttributeError: type object 'Gadget' has no attribute 'insert'");
    EXPECT_EQ(exc_line(raised([&] { kel_load_attr(I(1), KEL_QSTR_insert); })),
              "AttributeError: 'int' object has no attribute 'insert'");
}

// An attr slot that fails with ValueError.
void grumpy_attr(kel_obj_t self, qstr attr, kel_obj_t *dest) {
    (void)self;
    (void)attr;
    (void)dest;
    // Raises something other than AttributeError, so the protected lookup can be tested on an
    // exception it must not take for a missing attribute.
    kel_raise_ValueError(KEL_ERROR_TEXT("no attributes today"));
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_grumpy, KEL_QSTR_Grumpy, KEL_TYPE_FLAG_NONE, attr, grumpy_attr);

TEST_F(Runtime, ProtectedLookupSwallowsOnlyWhatItIsAskedTo) {
    kel_obj_t w = new_obj(&test_type_widget), grumpy = new_obj(&test_type_grumpy);
    // Filled with non-null values first, so the null checks below prove that the lookup cleared
    // both slots and did not simply leave them alone.
    kel_obj_t dest[2] = {I(1), I(2)};
    // The property without a getter raises AttributeError: swallowed.
    kel_load_method_protected(w, KEL_QSTR_stop, dest, false);
    EXPECT_EQ(dest[0], KEL_OBJ_NULL);
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    // With the last argument false only AttributeError is swallowed, and the ValueError from the
    // slot gets through. Passing true catches it as well and reports "not found".
    EXPECT_EQ(type_of(raised([&] { kel_load_method_protected(grumpy, KEL_QSTR_stop, dest, false); })),
              &kel_type_ValueError);
    dest[0] = I(1);
    EXPECT_EQ(raised([&] { kel_load_method_protected(grumpy, KEL_QSTR_stop, dest, true); }), KEL_OBJ_NULL);
    EXPECT_EQ(dest[0], KEL_OBJ_NULL);
}

TEST_F(Runtime, LoadAttrMakesBoundMethods) {
    kel_obj_t w = new_obj(&test_type_widget);
    EXPECT_EQ(kel_load_attr(w, KEL_QSTR_count), I(7));
    // A single object has to carry both the function and its self, unlike the two-slot result of
    // kel_load_method_maybe. Calling it later with one argument must therefore deliver two.
    kel_obj_t m = kel_load_attr(w, KEL_QSTR_read);
    last_args.clear();
    kel_obj_t arg = I(5);
    EXPECT_EQ(str_of(kel_call_function_n_kw(m, 1, 0, &arg)), "called");
    ASSERT_EQ(last_args.size(), 3u);
    EXPECT_EQ(last_args[0], w) << "self comes first";
    EXPECT_EQ(last_args[1], I(5));
    EXPECT_EQ(last_args[2], I(2)) << "two positionals";
}

TEST_F(Runtime, MemberConversion) {
    kel_obj_t w = new_obj(&test_type_widget);
    // The slots are set to null again between most cases, because the conversion may leave dest[1]
    // unwritten. A value left from the case before would then look like a binding.
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_obj_t fun = KEL_OBJ_FROM_PTR(&native_fun);
    // From the type itself a native method becomes a checked function.
    kel_convert_member_lookup(KEL_OBJ_NULL, &test_type_widget, fun, dest);
    // The wrapper exists because a native method taken from its type receives whatever the caller
    // passes as self. It checks the first argument's type before the native code treats it as a
    // Widget, so w is accepted and the int 1 is refused.
    EXPECT_TRUE(kel_obj_is_type(dest[0], &kel_type_checked_fun));
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    kel_obj_t checked = dest[0];
    EXPECT_EQ(str_of(kel_call_function_n_kw(checked, 1, 0, &w)), "called");
    kel_obj_t not_a_widget = I(1);
    EXPECT_EQ(exc_line(raised([&] { kel_call_function_n_kw(checked, 1, 0, &not_a_widget); })),
              "TypeError: argument 'self' must be Widget, not int");
    // ... but not from object, and never in a class-statement type.
    dest[0] = dest[1] = KEL_OBJ_NULL;
    kel_convert_member_lookup(KEL_OBJ_NULL, &kel_type_object, fun, dest);
    EXPECT_EQ(dest[0], fun);
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    // A type record filled in by position: header, flags, name, then zeros for the slots. The
    // initializer depends on the field order of kel_obj_type_t and has to follow any change to it.
    static const kel_obj_type_t user_class = {
        {&kel_type_type}, KEL_TYPE_FLAG_CLASS_INSTANCES, KEL_QSTR_Widget, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    dest[0] = dest[1] = KEL_OBJ_NULL;
    kel_convert_member_lookup(w, &user_class, fun, dest);
    EXPECT_EQ(dest[0], fun);
    EXPECT_EQ(dest[1], KEL_OBJ_NULL) << "a built-in function in a class stays unbound";
    // staticmethod unwraps; classmethod binds the object's type.
    dest[0] = dest[1] = KEL_OBJ_NULL;
    kel_convert_member_lookup(w, &test_type_widget, KEL_OBJ_FROM_PTR(&static_meth), dest);
    EXPECT_EQ(dest[0], fun);
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    kel_convert_member_lookup(w, &test_type_widget, KEL_OBJ_FROM_PTR(&class_meth), dest);
    EXPECT_EQ(dest[0], fun);
    EXPECT_EQ(dest[1], KEL_OBJ_FROM_PTR(&test_type_widget));
    dest[0] = dest[1] = KEL_OBJ_NULL;
    // The object looked up on is itself a type, so its own type is kel_type_type. The classmethod
    // must bind Gadget, not the type of Gadget.
    kel_convert_member_lookup(KEL_OBJ_FROM_PTR(&test_type_gadget), &kel_type_type,
                              KEL_OBJ_FROM_PTR(&class_meth), dest);
    EXPECT_EQ(dest[1], KEL_OBJ_FROM_PTR(&test_type_gadget)) << "looked up on a class: that class";
}

TEST_F(Runtime, StoreAttrThroughTheSlotOrAPropertySetter) {
    kel_obj_t w = new_obj(&test_type_widget), g = new_obj(&test_type_gadget);
    kel_store_attr(w, KEL_QSTR_end, I(99));
    EXPECT_EQ(widget_x, I(99));
    // The name read exists in the locals dict, but Widget's attr slot has the say over stores and
    // refuses everything except end.
    EXPECT_EQ(exc_line(raised([&] { kel_store_attr(w, KEL_QSTR_read, I(1)); })),
              "AttributeError: can't set attribute 'read'");
    EXPECT_EQ(exc_line(raised([&] { kel_delete_attr(w, KEL_QSTR_end); })),
              "AttributeError: can't delete attribute 'end'");
    // Without an attr slot a property's setter and deleter are used.
    last_args.clear();
    // Gadget lacks the accessor flag, which kept its property from being read in the lookup test,
    // yet a store still reaches the setter. The setter receives the object and the value, so the
    // record is g, 4 and the count 2.
    kel_store_attr(g, KEL_QSTR_start, I(4));
    ASSERT_EQ(last_args.size(), 3u);
    EXPECT_EQ(last_args[0], g);
    EXPECT_EQ(last_args[1], I(4));
    last_args.clear();
    // The deleter gets only the object, so the record is one shorter than for the setter.
    kel_delete_attr(g, KEL_QSTR_start);
    ASSERT_EQ(last_args.size(), 2u);
    EXPECT_EQ(last_args[0], g);
    EXPECT_EQ(type_of(raised([&] { kel_store_attr(g, KEL_QSTR_value, I(4)); })), &kel_type_AttributeError)
        << "no setter";
    EXPECT_EQ(type_of(raised([&] { kel_store_attr(I(1), KEL_QSTR_value, I(4)); })),
              &kel_type_AttributeError);
}

// ---- Names ---------------------------------------------------------------------------

TEST_F(Runtime, InitialState) {
    // At module level both namespaces are one and the same dict, which is why a stored name is
    // visible as a global straight away.
    EXPECT_EQ(kel_locals_get(), kel_globals_get());
    EXPECT_EQ(kel_load_name(KEL_QSTR___name__), Q(KEL_QSTR___main__));
    EXPECT_EQ(repr_of(KEL_STATE_VM(sys_mutable)[0]), "['']");
    EXPECT_EQ(repr_of(KEL_STATE_VM(kel_sys_argv_obj)), "[]");
    EXPECT_EQ(kel_obj_dict_len(KEL_OBJ_FROM_PTR(KEL_STATE_VM(kel_loaded_modules_dict))), 0u);
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL);
}

TEST_F(Runtime, NamesInLocalsGlobalsAndBuiltins) {
    // abs is also a builtin, so this shadows it. From here the same name gets a different value in
    // each scope, and the number returned shows which scope answered.
    kel_store_name(KEL_QSTR_abs, I(1));
    EXPECT_EQ(kel_load_global(KEL_QSTR_abs), I(1)) << "at module level locals are the globals";
    kel_obj_dict_t *locals = KEL_OBJ_TO_PTR(kel_obj_new_dict(1));
    kel_locals_set(locals);
    kel_store_name(KEL_QSTR_abs, I(2));
    EXPECT_EQ(kel_load_name(KEL_QSTR_abs), I(2));
    EXPECT_EQ(kel_load_global(KEL_QSTR_abs), I(1));
    kel_delete_name(KEL_QSTR_abs);
    EXPECT_EQ(kel_load_name(KEL_QSTR_abs), I(1)) << "falls through to the globals";
    // The name is still defined in the globals, but a delete looks only in the current locals,
    // where it is already gone.
    EXPECT_EQ(type_of(raised([] { kel_delete_name(KEL_QSTR_abs); })), &kel_type_KeyError);
    // A name that no scope defines, the builtins included.
    kel_store_global(KEL_QSTR_append, I(3));
    EXPECT_EQ(kel_load_name(KEL_QSTR_append), I(3));
    kel_delete_global(KEL_QSTR_append);
    EXPECT_EQ(exc_line(raised([] { kel_load_name(KEL_QSTR_append); })),
              "NameError: name 'append' isn't defined");
    // The builtins come last; the override dict before them.
    EXPECT_EQ(kel_load_global(KEL_QSTR___name__), Q(KEL_QSTR___main__));
    // The locals dict is empty again by now, so making it the globals hides the module's __name__.
    // The lookup then falls through to the builtins module and finds that module's own name.
    kel_globals_set(locals);
    EXPECT_EQ(kel_load_global(KEL_QSTR___name__), Q(KEL_QSTR_builtins));
    kel_obj_t override = kel_obj_new_dict(1);
    kel_obj_dict_store(override, Q(KEL_QSTR___name__), I(9));
    KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(override);
    EXPECT_EQ(kel_load_global(KEL_QSTR___name__), I(9));
}

// ---- Calls ---------------------------------------------------------------------------

TEST_F(Runtime, CallsThroughTheCallSlot) {
    kel_obj_t fun = KEL_OBJ_FROM_PTR(&native_fun);
    last_args.clear();
    kel_call_function_2(fun, I(1), I(2));
    // The third value is not an argument but the positional count that native_fun_call appends.
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{I(1), I(2), I(2)}));
    EXPECT_EQ(exc_line(raised([] { kel_call_function_0(I(5)); })), "TypeError: 'int' object isn't callable");
    // A method block with self and one without.
    kel_obj_t with_self[4] = {fun, I(10), I(11), I(12)};
    kel_call_method_n_kw(2, 0, with_self);
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{I(10), I(11), I(12), I(3)}));
    kel_obj_t without_self[4] = {fun, KEL_OBJ_NULL, I(11), I(12)};
    kel_call_method_n_kw(2, 0, without_self);
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{I(11), I(12), I(2)}));
    kel_obj_t kw[6] = {fun, KEL_OBJ_NULL, I(1), Q(KEL_QSTR_key), I(2)};
    kel_call_method_n_kw(1, 1, kw);
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{I(1), Q(KEL_QSTR_key), I(2), I(1)}));
}

// A star-argument call block: (fun, [self], positionals, pairs, star map).
struct star_call_t {
    std::vector<kel_obj_t> block;
    star_call_t(bool self) {
        block.push_back(KEL_OBJ_FROM_PTR(&native_fun));
        if (self) {
            block.push_back(I(100));
        }
    }
};

// An iterator of n small ints 0..n-1 whose length is not known in advance.
struct counter_t {
    kel_obj_base_t base;
    kel_int_t next;
    kel_int_t n;
};
kel_obj_t counter_iternext(kel_obj_t self_in) {
    counter_t *c = KEL_OBJ_TO_PTR(self_in);
    // Returns the current value and then advances. Once next reaches n it keeps returning the stop
    // marker, so asking an exhausted counter again is harmless.
    return c->next < c->n ? I(c->next++) : KEL_OBJ_STOP_ITERATION;
}
// With this flag the iter slot holds the "next item" function directly instead of one that makes
// an iterator, so a counter acts as its own iterator.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_counter, KEL_QSTR_Counter, KEL_TYPE_FLAG_ITER_NEXT,
                          iter, counter_iternext);
kel_obj_t new_counter(kel_int_t n) {
    counter_t *c = (counter_t *)kel_obj_malloc_helper(sizeof(counter_t), &test_type_counter);
    c->n = n;
    return KEL_OBJ_FROM_PTR(c);
}

TEST_F(Runtime, StarArgumentsAreFlattened) {
    kel_obj_t fun = KEL_OBJ_FROM_PTR(&native_fun);
    // f(*range(3), **{'x': 1})
    kel_obj_t d = kel_obj_new_dict(1);
    kel_obj_dict_store(d, Q(KEL_QSTR_key), I(1));
    // The count word packs the positionals in its low byte and the keyword pairs in the next one.
    // A pair with a null key is a ** mapping, here d. The last element is the star map, with bit i
    // set when positional i is to be expanded. One counter of three items thus becomes 0, 1, 2 and
    // a count of 3.
    kel_obj_t args1[] = {fun, new_counter(3), KEL_OBJ_NULL, d, I(1)};
    last_args.clear();
    kel_call_method_n_kw_var(false, 1 | (1 << 8), args1);
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{I(0), I(1), I(2), Q(KEL_QSTR_key), I(1), I(3)}));

    // self, plain, *tuple, plain, *list, key=value, **{}
    kel_obj_t two[2] = {I(5), I(6)};
    // Star bits count from the first positional and leave self out, so bits 1 and 3 mark the tuple
    // and the list. The four positionals expand to 1, 5, 6, 2, 5, 6, and with self that makes 7.
    // The empty mapping takes up one of the two pairs but adds nothing.
    kel_obj_t args2[] = {fun, I(100), I(1), kel_obj_new_tuple(2, two), I(2), kel_obj_new_list(2, two),
                         Q(KEL_QSTR_key), I(7), KEL_OBJ_NULL, kel_obj_new_dict(0), I((1 << 1) | (1 << 3))};
    kel_call_method_n_kw_var(true, 4 | (2 << 8), args2);
    // The two sevens at the end are different things: the first is the value of key, the second
    // the positional count.
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{I(100), I(1), I(5), I(6), I(2), I(5), I(6), Q(KEL_QSTR_key),
                                                 I(7), I(7)}));

    // A str object key becomes the interned name.
    kel_obj_t d2 = kel_obj_new_dict(1);
    // Stored under a heap str and expected back as the interned name. The check compares object
    // words, so a key passed through unchanged would fail even though the text is the same.
    kel_obj_dict_store(d2, kel_obj_new_str_copy(&kel_type_str, (const byte *)"key", 3), I(8));
    kel_obj_t args3[] = {fun, KEL_OBJ_NULL, d2, I(0)};
    kel_call_method_n_kw_var(false, 0 | (1 << 8), args3);
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{Q(KEL_QSTR_key), I(8), I(0)}));

    // A ** mapping with a key that is not a string.
    kel_obj_t d3 = kel_obj_new_dict(1);
    kel_obj_dict_store(d3, I(1), I(8));
    kel_obj_t args4[] = {fun, KEL_OBJ_NULL, d3, I(0)};
    EXPECT_EQ(type_of(raised([&] { kel_call_method_n_kw_var(false, 0 | (1 << 8), args4); })),
              &kel_type_TypeError);
    // A * argument that is not iterable.
    kel_obj_t args5[] = {fun, kel_const_none, I(1)};
    EXPECT_EQ(type_of(raised([&] { kel_call_method_n_kw_var(false, 1, args5); })), &kel_type_TypeError);
}

TEST_F(Runtime, StarArgumentBlockGrowsOnThePythonStackAndIsFreed) {
    kel_obj_t fun = KEL_OBJ_FROM_PTR(&native_fun);
    size_t before = kel_pystack_usage();
    // The counter gives no length in advance, so space for its 300 items can't be reserved up
    // front. The fixed arguments on either side show whether the items before it survive the
    // growth and whether the one after it lands in the right place. Star bit 1 marks the counter.
    kel_obj_t args[] = {fun, I(-1), new_counter(300), I(-2), I(1 << 1)};
    last_args.clear();
    kel_call_method_n_kw_var(false, 3, args);
    // 300 items and two fixed arguments make 302 positionals, and the recorded count makes 303
    // entries. Position 0 holds -1, so position i holds item i - 1, for example 299 at position
    // 300.
    ASSERT_EQ(last_args.size(), 303u);
    EXPECT_EQ(last_args[0], I(-1));
    EXPECT_EQ(last_args[1], I(0));
    EXPECT_EQ(last_args[300], I(299));
    EXPECT_EQ(last_args[301], I(-2));
    EXPECT_EQ(last_args[302], I(302));
    EXPECT_EQ(kel_pystack_usage(), before);
    // An error while flattening leaves the stack as it was too.
    kel_obj_t bad[] = {fun, new_counter(10), I(5), I(3)};
    EXPECT_NE(raised([&] { kel_call_method_n_kw_var(false, 2, bad); }), KEL_OBJ_NULL);
    EXPECT_EQ(kel_pystack_usage(), before);
}

// A native function that only counts its arguments (allocates nothing).
kel_obj_t count_fun_call(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)fun;
    (void)args;
    // Packs both counts into one small int, which needs no heap memory. native_fun would spoil the
    // measurement, since it creates a str for its result.
    return I((kel_int_t)(n_args * 100 + n_kw));
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_count_fun, KEL_QSTR_function,
                          KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_NATIVE_FUN, call, count_fun_call);
const kel_obj_base_t count_fun = {&test_type_count_fun};

size_t heap_used(void) {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

TEST_F(Runtime, CallsAllocateNothingOnTheHeapWhenArgumentsFitThePythonStack) {
    kel_obj_t fun = KEL_OBJ_FROM_PTR(&count_fun);
    kel_obj_t three[3] = {I(1), I(2), I(3)};
    kel_obj_t t = kel_obj_new_tuple(3, three), l = kel_obj_new_list(3, three);
    kel_obj_t d = kel_obj_new_dict(2);
    kel_obj_dict_store(d, Q(KEL_QSTR_key), I(1));
    kel_obj_dict_store(d, Q(KEL_QSTR_value), I(2));
    // Measured only after the tuple, list and dict exist, because building them allocates. What is
    // left to measure is the calls themselves.
    size_t before = heap_used();
    // self.f(*t, 8, *l, **d, start=0)
    kel_obj_t block[] = {fun, I(7), t, I(8), l, KEL_OBJ_NULL, d, Q(KEL_QSTR_start), I(0), I((1 << 0) | (1 << 2))};
    EXPECT_EQ(kel_call_method_n_kw_var(true, 3 | (2 << 8), block), I(800 + 3));
    kel_obj_t plain[] = {fun, KEL_OBJ_NULL, I(1), Q(KEL_QSTR_key), I(2)};
    EXPECT_EQ(kel_call_method_n_kw(1, 1, plain), I(101));
    EXPECT_EQ(heap_used(), before);
}

// ---- Iteration -----------------------------------------------------------------------

// A sequence known only by __getitem__ (a native method in its dict) that
// fails at index 3 with the exception kind chosen by its one field.
struct indexed_t {
    kel_obj_base_t base;
    // The exception type raised at index 3. It decides whether the iteration ends quietly or the
    // error escapes.
    const kel_obj_type_t *fail_with;
};
kel_obj_t indexed_getitem(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)fun;
    (void)n_kw;
    EXPECT_EQ(n_args, 2u);
    indexed_t *self = KEL_OBJ_TO_PTR(args[0]);
    kel_int_t i = kel_obj_small_int_value(args[1]);
    // Indices 0 to 2 give 0, 10 and 20. The raise at 3 does not return, so the line after it runs
    // only for valid indices.
    if (i == 3) {
        kel_raise_msg(self->fail_with, nullptr);
    }
    return I(i * 10);
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_getitem_fun, KEL_QSTR_function,
                          KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_NATIVE_FUN, call, indexed_getitem);
const kel_obj_base_t getitem_fun = {&test_type_getitem_fun};
const kel_map_elem_t indexed_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___getitem__), KEL_ROM_PTR(&getitem_fun)},
};
KEL_DEFINE_CONST_DICT(indexed_locals_dict, indexed_locals_table);
// There is no iter slot, so kel_getiter has to find __getitem__ in the dict and build an iterator
// that counts the indices up itself.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_indexed, KEL_QSTR_Indexed, KEL_TYPE_FLAG_NONE,
                          locals_dict, &indexed_locals_dict);

kel_obj_t new_indexed(const kel_obj_type_t *fail_with) {
    indexed_t *o = (indexed_t *)kel_obj_malloc_helper(sizeof(indexed_t), &test_type_indexed);
    o->fail_with = fail_with;
    return KEL_OBJ_FROM_PTR(o);
}

// Every item of an iterable through kel_iternext, as a repr list.
std::string drain(kel_obj_t iterable) {
    // The iterator may be built inside this buffer, so the buffer has to live as long as the loop
    // that uses it.
    kel_obj_iter_buf_t buf;
    kel_obj_t it = kel_getiter(iterable, &buf);
    std::string out;
    kel_obj_t item;
    while ((item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
        out += repr_of(item) + " ";
    }
    return out;
}

TEST_F(Runtime, IteratorsInTheCallersBufferOrOnTheHeap) {
    kel_obj_t two[2] = {I(1), I(2)};
    kel_obj_t list = kel_obj_new_list(2, two);
    kel_obj_iter_buf_t buf;
    size_t before = heap_used();
    kel_obj_t it = kel_getiter(list, &buf);
    EXPECT_EQ(it, KEL_OBJ_FROM_PTR(&buf)) << "built in place";
    EXPECT_EQ(kel_iternext_allow_raise(it), I(1));
    EXPECT_EQ(kel_iternext_allow_raise(it), I(2));
    EXPECT_EQ(kel_iternext_allow_raise(it), KEL_OBJ_STOP_ITERATION);
    // Together with the pointer check above, this shows that a list iterator in a supplied buffer
    // costs no heap memory, neither when it is made nor while it runs.
    EXPECT_EQ(heap_used(), before);
    it = kel_getiter(list, nullptr);
    EXPECT_TRUE(gc_ptr_on_heap(KEL_OBJ_TO_PTR(it))) << "no buffer given: a heap one";
    EXPECT_EQ(kel_iternext(it), I(1));
    // An iterator is its own iterator.
    kel_obj_t c = new_counter(2);
    EXPECT_EQ(kel_getiter(c, nullptr), c);
    // Both items are still there because kel_getiter only returned the counter and took nothing
    // from it.
    EXPECT_EQ(drain(c), "0 1 ");
    EXPECT_EQ(exc_line(raised([] { kel_getiter(I(4), nullptr); })), "TypeError: 'int' object isn't iterable");
    // A list can be iterated but is not an iterator itself, so it has to go through kel_getiter
    // first. Both ways of asking for the next item reject it.
    EXPECT_EQ(exc_line(raised([&] { kel_iternext(list); })), "TypeError: 'list' object isn't an iterator");
    EXPECT_EQ(type_of(raised([&] { kel_iternext_allow_raise(list); })), &kel_type_TypeError);
}

TEST_F(Runtime, GetitemSequencesIterateUntilIndexError) {
    EXPECT_EQ(drain(new_indexed(&kel_type_IndexError)), "0 10 20 ");
    EXPECT_EQ(drain(new_indexed(&kel_type_StopIteration)), "0 10 20 ");
    // Only exactly those two end it; anything else (even a subclass) escapes.
    EXPECT_EQ(type_of(raised([] { drain(new_indexed(&kel_type_ValueError)); })), &kel_type_ValueError);
    // LookupError is the base class of IndexError, so it is close to the expected type but must
    // not end the iteration.
    EXPECT_EQ(type_of(raised([] { drain(new_indexed(&kel_type_LookupError)); })), &kel_type_LookupError);
}

// An iterator with a Python-style __next__ (a native method in its dict)
// that raises StopIteration(42) after two items.
kel_obj_t next_method(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)fun;
    (void)n_args;
    (void)n_kw;
    // Instances of PyIter are allocated with the layout of counter_t, which this cast depends on.
    // Only the next field is used; the limit of two items is fixed in the code below.
    counter_t *c = KEL_OBJ_TO_PTR(args[0]);
    if (c->next >= 2) {
        kel_raise_StopIteration(I(42));
    }
    return I(c->next++);
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_next_fun, KEL_QSTR_function,
                          KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_NATIVE_FUN, call, next_method);
const kel_obj_base_t next_fun = {&test_type_next_fun};
const kel_map_elem_t pyiter_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___next__), KEL_ROM_PTR(&next_fun)},
};
KEL_DEFINE_CONST_DICT(pyiter_locals_dict, pyiter_locals_table);
KEL_DEFINE_CONST_OBJ_TYPE(test_type_pyiter, KEL_QSTR_PyIter, KEL_TYPE_FLAG_NONE,
                          locals_dict, &pyiter_locals_dict);

TEST_F(Runtime, NextMethodsAndTheStopIterationValue) {
    kel_obj_t it = KEL_OBJ_FROM_PTR(kel_obj_malloc_helper(sizeof(counter_t), &test_type_pyiter));
    EXPECT_EQ(kel_iternext(it), I(0));
    EXPECT_EQ(kel_iternext_allow_raise(it), I(1));
    // This variant catches the StopIteration and returns the stop marker instead. The exception's
    // value would be lost that way, so it is kept in the thread state, where the 42 is read back.
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
    EXPECT_EQ(KEL_STATE_THREAD(stop_iteration_arg), I(42));
    // The method left its position at 2 when it raised, so a further call raises again and the
    // same iterator can serve for the second variant.
    kel_obj_t exc = raised([&] { kel_iternext_allow_raise(it); });
    EXPECT_EQ(type_of(exc), &kel_type_StopIteration) << "allow_raise lets it through";
    EXPECT_EQ(kel_obj_exception_get_value(exc), I(42));
    // A native iterator clears the value.
    kel_iternext(new_counter(1));
    EXPECT_EQ(KEL_STATE_THREAD(stop_iteration_arg), KEL_OBJ_NULL);
}

// ---- Unpacking ------------------------------------------------------------------------

// items as the interpreter's stack sees them (lowest slot first).
std::string slots(const kel_obj_t *items, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += repr_of(items[i]) + " ";
    }
    return out;
}

TEST_F(Runtime, UnpackSequence) {
    kel_obj_t three[3] = {I(1), I(2), I(3)};
    kel_obj_t items[4];
    // The values are written in reverse, the last into items[0], because the interpreter's stack
    // grows upwards and its top slot is popped first. Storing to a, b, c in order then pops 1, 2
    // and 3.
    kel_unpack_sequence(kel_obj_new_tuple(3, three), 3, items);
    EXPECT_EQ(slots(items, 3), "3 2 1 ") << "the first value ends on top";
    kel_unpack_sequence(kel_obj_new_list(3, three), 3, items);
    EXPECT_EQ(slots(items, 3), "3 2 1 ");
    kel_unpack_sequence(new_counter(3), 3, items);
    EXPECT_EQ(slots(items, 3), "2 1 0 ");
    // A tuple or list can be rejected by its length, while a counter has to be run to find out.
    // The messages must agree all the same: "too many" names the expected number, and "need more
    // than" names how many values were found.
    struct {
        kel_obj_t seq;
        size_t num;
        const char *error;
    } bad[] = {
        {kel_obj_new_list(3, three), 2, "ValueError: too many values to unpack (expected 2)"},
        {kel_obj_new_tuple(3, three), 4, "ValueError: need more than 3 values to unpack"},
        {new_counter(3), 2, "ValueError: too many values to unpack (expected 2)"},
        {new_counter(1), 2, "ValueError: need more than 1 values to unpack"},
        {I(1), 2, "TypeError: 'int' object isn't iterable"},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(exc_line(raised([&] { kel_unpack_sequence(c.seq, c.num, items); })), c.error);
    }
}

TEST_F(Runtime, UnpackWithAStarTarget) {
    kel_obj_t five[5] = {I(1), I(2), I(3), I(4), I(5)};
    kel_obj_t items[6];
    // a, *b, c, d = seq: n_left 1, n_right 2.
    for (kel_obj_t seq : {kel_obj_new_list(5, five), kel_obj_new_tuple(5, five)}) {
        // The count word has the targets left of the star in its low byte and those right of it in
        // the next. Five values with 1 and 2 give a = 1, b = [2, 3], c = 4, d = 5, written last
        // target first. In all 1 + 1 + 2 = 4 slots are filled, whatever the length of the
        // sequence.
        kel_unpack_ex(seq, 1 | (2 << 8), items);
        EXPECT_EQ(slots(items, 4), "5 4 [2, 3] 1 ");
    }
    kel_unpack_ex(new_counter(5), 1 | (2 << 8), items);
    EXPECT_EQ(slots(items, 4), "4 3 [1, 2] 0 ");
    // Three values are just enough for the three plain targets, so the starred one gets an empty
    // list and not an error.
    kel_unpack_ex(new_counter(3), 1 | (2 << 8), items);
    EXPECT_EQ(slots(items, 4), "2 1 [] 0 ");
    kel_unpack_ex(new_counter(2), 0 | (0 << 8), items);
    EXPECT_EQ(slots(items, 1), "[0, 1] ");
    // a, *b, c = (1,)
    kel_obj_t one = I(1);
    EXPECT_EQ(type_of(raised([&] { kel_unpack_ex(kel_obj_new_tuple(1, &one), 1 | (1 << 8), items); })),
              &kel_type_ValueError);
    // The same shortage as above, but with no length to check beforehand: one value for two plain
    // targets is only noticed when the counter runs out.
    EXPECT_EQ(type_of(raised([&] { kel_unpack_ex(new_counter(1), 1 | (1 << 8), items); })),
              &kel_type_ValueError);
    EXPECT_EQ(type_of(raised([&] { kel_unpack_ex(new_counter(0), 1, items); })), &kel_type_ValueError);
}

// ---- Resumption, raising, pending exceptions ----------------------------------------------

TEST_F(Runtime, ResumingANativeIterator) {
    kel_obj_t c = new_counter(2), ret;
    // Sending None is the same as asking for the next item, so an object without a send method can
    // be resumed this way.
    EXPECT_EQ(kel_resume(c, kel_const_none, KEL_OBJ_NULL, &ret), KEL_VM_RETURN_YIELD);
    EXPECT_EQ(ret, I(0));
    EXPECT_EQ(kel_resume(c, kel_const_none, KEL_OBJ_NULL, &ret), KEL_VM_RETURN_YIELD);
    // The counter is exhausted. That is reported as a normal return with None, since a native
    // iterator has no return value of its own.
    EXPECT_EQ(kel_resume(c, kel_const_none, KEL_OBJ_NULL, &ret), KEL_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, kel_const_none);
    // Throwing into an object without throw()/close() hands it back.
    kel_obj_t exc = kel_obj_new_exception(&kel_type_ValueError);
    EXPECT_EQ(kel_resume(c, KEL_OBJ_NULL, exc, &ret), KEL_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ret, exc);
    // A class is thrown here, not an instance. If a StopIteration came out unchanged, a
    // surrounding loop would take it for a normal end and hide the error, so it is converted.
    EXPECT_EQ(kel_resume(c, KEL_OBJ_NULL, KEL_OBJ_FROM_PTR(&kel_type_StopIteration), &ret),
              KEL_VM_RETURN_EXCEPTION);
    EXPECT_EQ(type_of(ret), &kel_type_RuntimeError) << "a thrown StopIteration becomes RuntimeError";
    // A sent value needs send().
    EXPECT_EQ(type_of(raised([&] { kel_resume(c, I(1), KEL_OBJ_NULL, &ret); })), &kel_type_AttributeError);
}

TEST_F(Runtime, MakeRaiseObj) {
    kel_obj_t e = kel_make_raise_obj(KEL_OBJ_FROM_PTR(&kel_type_KeyError));
    EXPECT_EQ(type_of(e), &kel_type_KeyError) << "a class is instantiated";
    // An existing instance is handed back as it is and not copied, so whatever is already attached
    // to it stays with the object that gets raised.
    EXPECT_EQ(kel_make_raise_obj(e), e);
    // For something that can't be raised, the function returns a TypeError object instead of
    // raising it, so the caller has a single path: raise whatever comes back. A class that is not
    // an exception type, such as int, is treated the same way.
    EXPECT_EQ(exc_line(kel_make_raise_obj(I(5))), "TypeError: exceptions must derive from BaseException");
    EXPECT_EQ(type_of(kel_make_raise_obj(KEL_OBJ_FROM_PTR(&kel_type_int))), &kel_type_TypeError);
}

TEST_F(Runtime, PendingKeyboardInterrupt) {
    kel_obj_t kbd = KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_kbd_exception));
    // The interrupt is one preallocated object in the VM state and is used again each time. An
    // entry is added first so that the empty traceback found below proves that scheduling cleared
    // it.
    kel_obj_exception_add_traceback(kbd, KEL_QSTR__lt_stdin_gt_, 1, KEL_QSTR__lt_module_gt_);
    kel_sched_keyboard_interrupt();
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), kbd);
    size_t n, *values;
    kel_obj_exception_get_traceback(kbd, &n, &values);
    EXPECT_EQ(n, 0u) << "scheduling resets the traceback";
    kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), kbd) << "behaviour 0 leaves it";
    // Passing true raises the pending exception. The slot must be empty afterwards, or the same
    // interrupt would be raised again at the next check, which the following lines verify.
    kel_obj_t exc = raised([] { kel_handle_pending(true); });
    EXPECT_EQ(exc, kbd);
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL);
    EXPECT_EQ(raised([] { kel_handle_pending(true); }), KEL_OBJ_NULL) << "nothing pending";
    kel_sched_keyboard_interrupt();
    // Passing false drops the pending exception without raising it, so the interrupt scheduled
    // just before is lost on purpose.
    EXPECT_EQ(raised([] { kel_handle_pending(false); }), KEL_OBJ_NULL);
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL) << "behaviour 2 clears it";
    EXPECT_EQ(exc_line(kbd), "KeyboardInterrupt: ");
    // The reload exception is handed over the same way.
    kel_obj_t reload = KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception));
    kel_sched_exception(reload);
    EXPECT_EQ(raised([] { kel_handle_pending(true); }), reload);
    EXPECT_EQ(type_of(reload), &kel_type_ReloadException);
}

TEST_F(Runtime, RaiseHelpersFormatTheirMessages) {
    // Each exception is raised and caught while the table is being built, so the loop only
    // compares texts. In the first row the cast matters: variable arguments are not converted, so
    // the value must already have the type that %q reads. The "100% sure" row checks that a lone
    // percent sign comes through unchanged, and the null message must give an empty text and not
    // fail.
    struct {
        kel_obj_t exc;
        const char *line;
    } cases[] = {
        {raised([] { kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q is %d"), (qstr)KEL_QSTR_abs, 5); }),
         "ValueError: abs is 5"},
        {raised([] { kel_raise_TypeError(KEL_ERROR_TEXT("100% sure")); }), "TypeError: 100% sure"},
        {raised([] { kel_raise_msg(&kel_type_EOFError, nullptr); }), "EOFError: "},
        {raised([] { kel_raise_msg_str(&kel_type_RuntimeError, "plain text"); }), "RuntimeError: plain text"},
        {raised([] { kel_raise_OSError(2); }), "OSError: [Errno 2] No such file or directory"},
        {raised([] { kel_raise_OSError_errno_str(13, kel_obj_new_str("f.txt", 5)); }),
         "OSError: [Errno 13] Permission denied: f.txt"},
        {raised([] { kel_raise_StopIteration(KEL_OBJ_NULL); }), "StopIteration: "},
        {raised([] { kel_raise_StopIteration(I(3)); }), "StopIteration: 3"},
        {raised([] { kel_raise_ZeroDivisionError(); }), "ZeroDivisionError: divide by zero"},
        {raised([] { kel_raise_recursion_depth(); }), "RuntimeError: maximum recursion depth exceeded"},
        {raised([] { kel_raise_TypeError_int_conversion(kel_const_none); }),
         "TypeError: can't convert NoneType to int"},
        {raised([] { kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("no %s"), "way"); }),
         "NotImplementedError: no way"},
        {raised([] { kel_raise_type_arg(&kel_type_KeyError, I(7)); }), "KeyError: 7"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exc_line(c.exc), c.line);
    }
}

// ---- Import glue ---------------------------------------------------------------------------

TEST_F(Runtime, ImportNameGoesThroughAnOverriddenImport) {
    kel_obj_t override = kel_obj_new_dict(1);
    kel_obj_dict_store(override, Q(KEL_QSTR___import__), KEL_OBJ_FROM_PTR(&native_fun));
    // The override dict is consulted before the real builtins, so this replaces __import__ without
    // touching the builtins module.
    KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(override);
    last_args.clear();
    EXPECT_EQ(str_of(kel_import_name(KEL_QSTR_abs, kel_const_none, I(0))), "called");
    // The hook receives five positionals: the name, the current globals, None in the position of
    // the locals, the from-list and the level. The final 5 is the recorded count.
    EXPECT_EQ(last_args, (std::vector<kel_obj_t>{Q(KEL_QSTR_abs), KEL_OBJ_FROM_PTR(kel_globals_get()),
                                                 kel_const_none, kel_const_none, I(0), I(5)}));
}

TEST_F(Runtime, ImportAllCopiesThePublicNames) {
    kel_obj_t globals = kel_obj_new_dict(4);
    kel_obj_dict_store(globals, Q(KEL_QSTR_abs), I(1));
    kel_obj_dict_store(globals, Q(KEL_QSTR__), I(2));
    kel_obj_dict_store(globals, Q(KEL_QSTR___name__), Q(KEL_QSTR_abs));
    // The one public name stored under a heap str. It must be copied like the interned ones and be
    // found under the interned key afterwards.
    kel_obj_dict_store(globals, kel_obj_new_str_copy(&kel_type_str, (const byte *)"all", 3), I(3));
    kel_obj_module_t module = {{&kel_type_module}, KEL_OBJ_TO_PTR(globals)};
    kel_obj_t locals = kel_obj_new_dict(1);
    // The names are copied into the current locals, so a new dict is installed first to make the
    // result countable.
    kel_locals_set(KEL_OBJ_TO_PTR(locals));
    kel_import_all(KEL_OBJ_FROM_PTR(&module));
    // Of the four names only abs and all arrive. The single underscore and __name__ both begin
    // with an underscore and are skipped.
    EXPECT_EQ(kel_obj_dict_len(locals), 2u);
    EXPECT_EQ(kel_obj_dict_get(locals, Q(KEL_QSTR_abs)), I(1));
    EXPECT_EQ(kel_obj_dict_get(locals, Q(KEL_QSTR_all)), I(3));
}

// ---- Running source ------------------------------------------------------------------------

kel_obj_t run_source(const char *src, kel_parse_input_kind_t kind, kel_obj_dict_t *globals) {
    kel_lexer_t *lex = kel_lexer_new_from_str_len(KEL_QSTR__lt_string_gt_, src, strlen(src), 0);
    // The same dict serves as globals and locals, as at module level, so assignments in the source
    // can be read back from it.
    return kel_parse_compile_execute(lex, kind, globals, globals);
}

TEST_F(Runtime, ParseCompileExecuteInstallsAndRestoresTheNamespaces) {
    kel_obj_dict_t *saved_globals = kel_globals_get(), *saved_locals = kel_locals_get();
    kel_obj_t g = kel_obj_new_dict(2);
    run_source("x = 40 + 2\n", KEL_PARSE_FILE_INPUT, KEL_OBJ_TO_PTR(g));
    EXPECT_EQ(kel_obj_dict_get(g, Q(KEL_QSTR_x)), I(42));
    EXPECT_EQ(kel_globals_get(), saved_globals);
    EXPECT_EQ(kel_locals_get(), saved_locals);
    // Uses the x that the first run left in g, so 42 * 2 = 84 shows both that an expression
    // returns its value and that the dict carries over between runs.
    EXPECT_EQ(run_source("x * 2", KEL_PARSE_EVAL_INPUT, KEL_OBJ_TO_PTR(g)), I(84));
    // An exception (syntax or run time) restores them as well.
    EXPECT_EQ(type_of(raised([&] { run_source("y = x // 0\n", KEL_PARSE_FILE_INPUT, KEL_OBJ_TO_PTR(g)); })),
              &kel_type_ZeroDivisionError);
    // The two failures come from different stages: the division fails while the code runs, the
    // doubled equals sign already while it is parsed. The caller's namespaces must be back in
    // place after either one.
    EXPECT_EQ(kel_globals_get(), saved_globals);
    EXPECT_EQ(type_of(raised([&] { run_source("y = = 1\n", KEL_PARSE_FILE_INPUT, KEL_OBJ_TO_PTR(g)); })),
              &kel_type_SyntaxError);
    EXPECT_EQ(kel_locals_get(), saved_locals);
    // Without globals only the module function comes back.
    kel_obj_t fun = run_source("z = 1\n", KEL_PARSE_FILE_INPUT, nullptr);
    EXPECT_TRUE(kel_obj_is_callable(fun));
    EXPECT_EQ(kel_obj_dict_get(g, Q(KEL_QSTR_z)), KEL_OBJ_NULL);
}

} // namespace
