// The int type at the Python level: arithmetic on heap integers and their fold-back to small
// ints, floor division and modulo signs, shifts and bitwise operations on negatives, mixed
// int/float comparisons (exact), the constructor, text in bases, bytes and the methods.
// Expected values are CPython 3.11's (the table was made by evaluating each expression there),
// except where a comment says why this system differs; "!Name" means the expression raises Name.
#include <cmath>

#include "tests/unit/py/numbers_harness.h"

namespace {

// Each test runs between its own harness start and end, so a heap integer made in one test must
// not be kept for another. The tables that hold objects are therefore plain locals built inside
// the test body, while the static tables hold nothing but C strings.
class Ints : public ::testing::Test {
  protected:
    void SetUp() override { numbers_harness_start(512 * 1024); }
    void TearDown() override { numbers_harness_end(); }
};

// The printer is a data pointer plus a callback: sink receives &s back with every piece of text,
// so s must outlive the print call. For an integer the repr is its decimal text, which can be
// compared directly with the strings given to big().
std::string repr_of_int(kel_obj_t v) {
    std::string s;
    kel_print_t p = {&s, numbers_harness::sink};
    kel_obj_print_helper(&p, v, PRINT_REPR);
    return s;
}

// Both fields are borrowed string literals. want is the repr of the result, so a Python string
// keeps its quotes ("'0xff'") and a bytes escape needs a doubled backslash in C++: "b'\\x01'"
// stands for b'\x01'.
struct EvalCase {
    const char *expr;
    const char *want;
};

// Evaluates each case; "!Name" expects an exception of that type.
void expect_cases(const EvalCase *cases, size_t n) {
    // The checks inside are EXPECT, not ASSERT, so one wrong case is reported and the rest of the
    // table still runs.
    for (size_t i = 0; i < n; ++i) {
        // The harness turns an exception into text that begins with "EXC ", so a raising
        // expression needs no handler here and both outcomes are compared as strings.
        std::string got = numbers_harness_eval(cases[i].expr);
        std::string want = cases[i].want;
        // Indexing an empty std::string at 0 yields NUL, so an empty want would go to the plain
        // comparison instead of reading out of bounds.
        if (want[0] == '!') {
            // "!ValueError" becomes the prefix "EXC ValueError". Whatever follows the type name in
            // the harness's text, such as a message, is not compared.
            std::string prefix = "EXC " + want.substr(1);
            // compare() clips the range to the length of got, so a result shorter than the prefix
            // counts as a mismatch and does not throw.
            EXPECT_EQ(got.compare(0, prefix.size(), prefix), 0) << cases[i].expr << " gave " << got;
        } else {
            EXPECT_EQ(got, want) << cases[i].expr;
        }
    }
}

// Division rounds toward minus infinity and the remainder takes the divisor's sign. 2**40 is 3 *
// 366503875925 + 1, so -(2**40) is 3 * -366503875926 + 2: the quotient drops by one and the
// remainder is 2, not -1. Right shifts round the same way, which is why -(2**40) - 1 shifted by
// one gives -549755813889 and why any negative value shifted far enough ends at -1, not 0.
TEST_F(Ints, ExpressionsAgreeWithCPython) {
    // Comparing an int with a float must not convert the int first: 2**24 + 1 would round to
    // 16777216.0 and the two would wrongly be equal. The pow() cases with exponent -1 ask for a
    // modular inverse: 3 * 5 = 15 = 2 * 7 + 1 gives 5 for modulus 7, and 38 * 23 = 874 = 9 * 97 +
    // 1 gives 23 for modulus 97. 2 and 4 share a factor, so there is no inverse and ValueError is
    // expected.
    static const EvalCase cases[] = {
        {"2**100", "1267650600228229401496703205376"},
        {"-(2**100)", "-1267650600228229401496703205376"},
        {"2**64 - 1", "18446744073709551615"},
        {"-2**63", "-9223372036854775808"},
        {"(2**40) // 3", "366503875925"},
        {"(-(2**40)) // 3", "-366503875926"},
        {"(-(2**40)) % 3", "2"},
        {"(2**40) % -3", "-2"},
        {"(-(2**40)) % -3", "-1"},
        {"divmod(2**40, 3)", "(366503875925, 1)"},
        {"divmod(-(2**40), 7)", "(-157073089683, 5)"},
        {"divmod(2**100, -(2**33))", "(-147573952589676412928, 0)"},
        {"(2**40) >> 41", "0"},
        {"(-(2**40)) >> 41", "-1"},
        {"(-(2**40) - 1) >> 1", "-549755813889"},
        {"(-(2**40)) >> 1", "-549755813888"},
        {"~(2**40)", "-1099511627777"},
        {"~(-(2**40))", "1099511627775"},
        {"(2**40) & -1", "1099511627776"},
        {"(-(2**40)) | 1", "-1099511627775"},
        {"(2**40) ^ -1", "-1099511627777"},
        {"(-(2**70)) & (2**70 - 1)", "0"},
        {"(-(2**70)) & -(2**35)", "-1180591620717411303424"},
        {"(-12345678901234567890) ^ 98765432109876543210", "-109667687463059551292"},
        {"(-12345678901234567890) | 98765432109876543210", "-11623967127208787986"},
        {"(-12345678901234567890) & 98765432109876543210", "98043720335850763306"},
        {"1 << 31", "2147483648"},
        {"1 << 100", "1267650600228229401496703205376"},
        {"-1 << 100", "-1267650600228229401496703205376"},
        {"(2**30) * 2", "2147483648"},
        {"-(-2**30)", "1073741824"},
        {"abs(-(2**70))", "1180591620717411303424"},
        {"abs(2**70)", "1180591620717411303424"},
        {"+(2**70)", "1180591620717411303424"},
        {"-1 >> 100", "-1"},
        {"-(2**100) >> 1000", "-1"},
        {"2**100 >> 1000", "0"},
        {"7 // -2", "-4"},
        {"7 % -2", "-1"},
        {"-7 // 2", "-4"},
        {"-7 % 2", "1"},
        {"-(2**30) // -1", "1073741824"},
        {"(2**40) + True", "1099511627777"},
        {"(2**40) - False", "1099511627776"},
        {"True + 2**40", "1099511627777"},
        {"2 ** -1", "0.5"},
        {"2**40", "1099511627776"},
        {"(2**40) ** 2", "1208925819614629174706176"},
        {"(2**40) ** 0", "1"},
        {"0 ** 0", "1"},
        {"(-2) ** 101", "-2535301200456458802993406410752"},
        {"(2**100) // (2**100)", "1"},
        {"(2**100) // (2**100 + 1)", "0"},
        {"(2**100 + 1) // (2**100)", "1"},
        {"(2**100) % (2**100 + 1)", "1267650600228229401496703205376"},
        {"10**40 // 10**39", "10"},
        {"10**40 / 10**39", "10.0"},
        {"10**39 / 10**40", "0.1"},
        {"1 / 3", "0.3333333"}, // floats carry 30 significant bits
        {"2**100 / 2**99", "2.0"},
        {"-(2**100) / 2**99", "-2.0"},
        {"(2**200) / (2**100)", "1.267651e+30"}, // single precision
        {"1 / 2**200", "0.0"}, // below the single-precision range
        {"10**39 == float('inf')", "False"},
        {"10**39 < float('inf')", "True"},
        {"-(10**39) > float('-inf')", "True"},
        {"2**24 + 1 == 16777216.0", "False"},
        {"2**24 + 1 > 16777216.0", "True"},
        {"2**24 == 16777216.0", "True"},
        {"16777217 == 16777216.0", "False"},
        {"16777216.0 == 16777217", "False"},
        {"16777216.0 < 16777217", "True"},
        {"3 < 3.5", "True"},
        {"4 > 3.5", "True"},
        {"-(2**70) < -1e20", "True"},
        {"2**70 > 1e20", "True"},
        {"2**70 == 2.0**70", "True"},
        {"2**70 + 1 == 2.0**70", "False"},
        {"2**100 == 2**100", "True"},
        {"2**100 != 2**100 + 1", "True"},
        {"2**100 < 2**101", "True"},
        {"-(2**100) < 2**100", "True"},
        {"hash(2**40)", "0"}, // ints hash to their value modulo 2**32
        {"hash(2**40) == hash(2.0**40)", "True"},
        {"hash(-(2**40) - 5)", "-5"},
        {"hash(3.7)", "3"}, // a float hashes by truncation
        {"hash(-3.7)", "-3"},
        {"int('ff', 16)", "255"},
        {"int('-0x_ff', 0)", "-255"},
        {"int('  123  ')", "123"},
        {"int(b'12')", "12"},
        {"int('zz', 36)", "1295"},
        {"int('1' * 40)", "1111111111111111111111111111111111111111"},
        {"int('-' + '9' * 30)", "-999999999999999999999999999999"},
        {"int('1010', 2)", "10"},
        {"int('777', 8)", "511"},
        {"int('0b101', 0)", "5"},
        {"int('0o17', 0)", "15"},
        {"int('0x1F', 16)", "31"},
        {"int('12_345')", "12345"},
        {"int(3.9)", "3"},
        {"int(-3.9)", "-3"},
        {"int(2.0**40)", "1099511627776"},
        {"int(-(2.0**70))", "-1180591620717411303424"},
        {"int(float('nan'))", "!ValueError"},
        {"int(float('inf'))", "!OverflowError"},
        {"int('')", "!ValueError"},
        {"int('12a')", "!ValueError"},
        {"int('12', 1)", "!ValueError"},
        {"int('12', 37)", "!ValueError"},
        {"int('9', 8)", "!ValueError"},
        {"int(12, 10)", "!TypeError"},
        {"int()", "0"},
        {"int(True)", "1"},
        {"int(2**100)", "1267650600228229401496703205376"},
        {"int('0', 0)", "0"},
        {"int('00', 0)", "0"},
        {"int('010', 0)", "!ValueError"},
        {"(0).bit_length()", "0"},
        {"(255).bit_length()", "8"},
        {"(-(2**30)).bit_length()", "31"},
        {"(2**40).bit_length()", "41"},
        {"(-(2**100)).bit_length()", "101"},
        {"(1).to_bytes(2, 'little')", "b'\\x01\\x00'"},
        {"(-1).to_bytes(2, 'little', signed=True)", "b'\\xff\\xff'"},
        {"(256).to_bytes(1, 'big')", "!OverflowError"},
        {"(-1).to_bytes(1, 'big')", "!OverflowError"},
        {"(-128).to_bytes(1, 'big', signed=True)", "b'\\x80'"},
        {"(-129).to_bytes(1, 'big', signed=True)", "!OverflowError"},
        {"(128).to_bytes(1, 'big', signed=True)", "!OverflowError"},
        {"(2**64 - 1).to_bytes(8, 'big')", "b'\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff'"},
        {"(2**64).to_bytes(8, 'big')", "!OverflowError"},
        {"(2**64).to_bytes(9, 'little')", "b'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x01'"},
        {"(-(2**63)).to_bytes(8, 'big', signed=True)", "b'\\x80\\x00\\x00\\x00\\x00\\x00\\x00\\x00'"},
        {"(-(2**63) - 1).to_bytes(8, 'big', signed=True)", "!OverflowError"},
        {"(2**63).to_bytes(8, 'big', signed=True)", "!OverflowError"},
        {"(0).to_bytes(0, 'big')", "b''"},
        {"(1).to_bytes(0, 'big')", "!OverflowError"},
        {"(5).to_bytes(-1, 'big')", "!ValueError"},
        {"(5).to_bytes(2, 'middle')", "!ValueError"},
        {"(5).to_bytes()", "b'\\x05'"},
        {"(65535).to_bytes(2)", "b'\\xff\\xff'"},
        {"(2**100).to_bytes(13, 'big')", "b'\\x10\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'"},
        {"(-(2**100)).to_bytes(14, 'little', signed=True)", "b'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\xf0\\xff'"},
        {"hex(2**100)", "'0x10000000000000000000000000'"},
        {"hex(-(2**100))", "'-0x10000000000000000000000000'"},
        {"oct(2**100)", "'0o2000000000000000000000000000000000'"},
        {"bin(2**70)", "'0b10000000000000000000000000000000000000000000000000000000000000000000000'"},
        {"bin(-(2**70) + 1)", "'-0b1111111111111111111111111111111111111111111111111111111111111111111111'"},
        {"hex(0)", "'0x0'"},
        {"hex(-1)", "'-0x1'"},
        {"oct(-8)", "'-0o10'"},
        {"bin(5)", "'0b101'"},
        {"hex(255)", "'0xff'"},
        // The count does not fit a machine word here; a 64-bit CPython runs out of memory.
        {"(2**40) * 'ab'", "!OverflowError"},
        {"pow(3, 4, 5)", "1"},
        {"pow(2, 100, 10**9 + 7)", "976371285"},
        {"pow(2**100, 2**100, 2**61 - 1)", "524288"},
        {"pow(-3, 3, 7)", "1"},
        {"pow(3, 3, -7)", "-1"},
        {"pow(3, -1, 7)", "5"},
        {"pow(38, -1, 97)", "23"},
        {"pow(2, -1, 4)", "!ValueError"},
        {"pow(5, 2, 0)", "!ValueError"},
        {"pow(5, 2, 1)", "0"},
        {"pow(5, 0, 1)", "0"},
        {"2 ** 0.5 == 2 ** 0.5", "True"},
        {"(2**100) - (2**100)", "0"},
        {"(2**100) * 0", "0"},
        {"(2**100) * -1", "-1267650600228229401496703205376"},
        {"0 - 2**100", "-1267650600228229401496703205376"},
        {"(2**100) // 1", "1267650600228229401496703205376"},
        {"(2**100) % 1", "0"},
        {"(2**100) // 0", "!ZeroDivisionError"},
        {"(2**100) % 0", "!ZeroDivisionError"},
        {"divmod(2**100, 0)", "!ZeroDivisionError"},
        {"(2**100) / 0", "!ZeroDivisionError"},
        {"(2**100) << -1", "!ValueError"},
        {"(2**100) >> -1", "!ValueError"},
        {"1 << -1", "!ValueError"},
        {"(2**100) >> (2**100)", "0"},
        {"-(2**100) >> (2**100)", "-1"},
        {"0 << (2**100)", "0"},
        {"bool(2**100)", "True"},
        {"bool(2**100 - 2**100)", "False"},
        {"not (2**100)", "False"},
        {"(2**100) in [2**100]", "True"},
                {"'ab' * (2**40)", "!OverflowError"}, // as above
        // Single-precision floats: 30 significant bits, nothing beyond about 3.4e38.
        {"(2**100) + 1.5", "1.267651e+30"},
        {"1.5 + (2**100)", "1.267651e+30"},
        {"(2**200) + 1.5", "!OverflowError"},
        {"(2**200) * 1.0", "!OverflowError"},
        {"float(2**200)", "!OverflowError"},
        {"float(2**100)", "1.267651e+30"},
        {"float(-(2**127))", "-1.701412e+38"},
        {"float(2**128)", "!OverflowError"},
        // 2**24 + 1 rounds to 2**24, whose shortest text that reads back to the same
        // 30-bit float is 16777220.
        {"float(2**24 + 1)", "16777220.0"},
        {"float(2**24 + 3)", "16777220.0"},
        {"(2**100) // 2.0", "6.338253e+29"},
        {"(2**100) - 1 == 2**100 - 1.0", "False"},
    };
    // The count has to be taken here, where cases is still an array; inside expect_cases it is
    // just a pointer.
    expect_cases(cases, KEL_ARRAY_SIZE(cases));
}

// ---- The C interface other parts use ------------------------------------------------------

// What f raised: its type, or NULL when it returned.
template <typename F> const kel_obj_type_t *raised_type(F f) {
    // nlr_push returns 0 when the handler is set up. If f raises, control arrives at the same call
    // a second time with a non-zero result, skips the block and reads the exception from
    // nlr.ret_val.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        // The handler lives in this stack frame, so it has to be unlinked before a normal return;
        // otherwise a later raise would jump into a frame that no longer exists.
        nlr_pop();
        return nullptr;
    }
    // Callers compare the returned pointer with the address of a type object, so the match is on
    // the exact type: a subclass of the expected exception would fail the check.
    return kel_obj_get_type(KEL_OBJ_FROM_PTR(nlr.ret_val));
}

// Makes an integer from decimal text, passing the sign as a flag and the digits alone as text.
// Despite the name the result need not be a heap integer: big("5") is a small int, and
// big("-1073741824") is the lowest value that still is one. That lets one table mix both
// representations.
kel_obj_t big(const char *dec) {
    const char *s = dec[0] == '-' ? dec + 1 : dec;
    return kel_obj_new_int_from_str_len(&s, strlen(s), dec[0] == '-', 10);
}

// Small ints cover -2**30 to 2**30 - 1, that is -1073741824 to 1073741823. The constructors must
// give a small int for every value in that range, because tests and callers may compare small ints
// as plain object words.
TEST_F(Ints, ConstructorsFoldSmallValues) {
    EXPECT_TRUE(kel_obj_is_small_int(kel_obj_new_int_from_ll(KEL_SMALL_INT_MAX)));
    EXPECT_TRUE(kel_obj_is_small_int(kel_obj_new_int_from_ll(KEL_SMALL_INT_MIN)));
    // 1073741824 is the first value above the small range; the LL suffix makes the sum in long
    // long, the type the constructor takes.
    EXPECT_FALSE(kel_obj_is_small_int(kel_obj_new_int_from_ll(KEL_SMALL_INT_MAX + 1LL)));
    EXPECT_FALSE(kel_obj_is_small_int(kel_obj_new_int_from_ll(KEL_SMALL_INT_MIN - 1LL)));
    // 1u << 30 is again 1073741824, this time through the unsigned constructor: it fits a 32-bit
    // word easily but is one too large for a small int.
    EXPECT_FALSE(kel_obj_is_small_int(kel_obj_new_int_from_uint(1u << 30)));
    // ~0ULL is 2**64 - 1. Its low 32 bits are all ones, and read as a signed word they are -1.
    EXPECT_EQ(kel_obj_int_get_truncated(kel_obj_new_int_from_ull(~0ULL)), -1);
    EXPECT_TRUE(kel_obj_is_small_int(big("-1073741824")));
    EXPECT_FALSE(kel_obj_is_small_int(big("1073741824")));
    // Floats: the integer part, exactly, small when it fits.
    EXPECT_EQ(kel_obj_new_int_from_float(-1073741824.0f), kel_obj_new_small_int(-1073741824));
    // The range is not symmetric: -2**30 as a float became a small int just above, while +2**30
    // needs the heap. Both are powers of two, so the float literals hold them exactly.
    EXPECT_FALSE(kel_obj_is_small_int(kel_obj_new_int_from_float(1073741824.0f)));
    // Conversion from float cuts toward zero, so -0.99 gives 0; rounding down as floor division
    // does would give -1.
    EXPECT_EQ(kel_obj_new_int_from_float(-0.99f), kel_obj_new_small_int(0));
    // NaN has no integer value and gives ValueError, while an infinity counts as too large and
    // gives OverflowError, the same split that int() shows in the expression table.
    EXPECT_EQ(raised_type([] { kel_obj_new_int_from_float(NAN); }), &kel_type_ValueError);
    EXPECT_EQ(raised_type([] { kel_obj_new_int_from_float(-INFINITY); }), &kel_type_OverflowError);
}

// Results of heap operands that may be small are first made on the stack: they come back
// as small ints exactly when they fit, and as heap integers (with the right value) when
// they do not, at the edges of the small range too.
TEST_F(Ints, HeapOperandsWithSmallResults) {
    // Both operands go through big(), so some rows pair a small int with a heap integer. Two rows
    // show the edge: 2**70 // 2**40 is 2**30, one past the small range, while the negated dividend
    // gives -2**30, which still fits. For -(2**40 + 5) and 2**40 the quotient rounds down to -2,
    // which leaves 2 * 2**40 - 2**40 - 5 = 1099511627771 as the remainder.
    struct {
        kel_binary_op_t op;
        const char *a, *b, *want;
        // Which representation the result must have. The repr is the same text for either one, so
        // this needs its own check.
        bool small;
    } cases[] = {
        {KEL_BINARY_OP_FLOOR_DIVIDE, "1099511627781", "1099511627776", "1", true},
        {KEL_BINARY_OP_FLOOR_DIVIDE, "-1099511627781", "1099511627776", "-2", true},
        {KEL_BINARY_OP_FLOOR_DIVIDE, "1099511627776", "-1099511627776", "-1", true},
        {KEL_BINARY_OP_FLOOR_DIVIDE, "1099511627775", "1099511627776", "0", true},
        {KEL_BINARY_OP_FLOOR_DIVIDE, "-1", "1099511627776", "-1", true},
        {KEL_BINARY_OP_FLOOR_DIVIDE, "1180591620717411303424", "1099511627776", "1073741824", false},
        {KEL_BINARY_OP_FLOOR_DIVIDE, "-1180591620717411303424", "1099511627776", "-1073741824", true},
        {KEL_BINARY_OP_FLOOR_DIVIDE, "18446744073709551615", "4294967297", "4294967295", false},
        {KEL_BINARY_OP_MODULO, "1099511627781", "1099511627776", "5", true},
        {KEL_BINARY_OP_MODULO, "-1099511627781", "1099511627776", "1099511627771", false},
        {KEL_BINARY_OP_MODULO, "1099511627776", "7", "2", true},
        {KEL_BINARY_OP_MODULO, "-1099511627776", "-7", "-2", true},
        {KEL_BINARY_OP_MODULO, "5", "1099511627776", "5", true},
        {KEL_BINARY_OP_MODULO, "-5", "1099511627776", "1099511627771", false},
        {KEL_BINARY_OP_SUBTRACT, "1099511627776", "1099511627773", "3", true},
        {KEL_BINARY_OP_SUBTRACT, "1073741824", "2147483648", "-1073741824", true},
        {KEL_BINARY_OP_ADD, "1073741824", "-1", "1073741823", true},
        {KEL_BINARY_OP_ADD, "1073741823", "1", "1073741824", false},
        {KEL_BINARY_OP_ADD, "4294967295", "4294967295", "8589934590", false},
        {KEL_BINARY_OP_AND, "1099511627775", "65535", "65535", true},
        {KEL_BINARY_OP_XOR, "1099511627776", "1099511627777", "1", true},
        {KEL_BINARY_OP_OR, "-1099511627776", "1099511627775", "-1", true},
        {KEL_BINARY_OP_MULTIPLY, "1073741824", "0", "0", true},
        {KEL_BINARY_OP_MULTIPLY, "1073741824", "-1", "-1073741824", true},
        {KEL_BINARY_OP_MULTIPLY, "65536", "65536", "4294967296", false},
        {KEL_BINARY_OP_MULTIPLY, "4294967295", "4294967295", "18446744065119617025", false},
    };
    for (auto &c : cases) {
        // A fresh pair of operands is made for each row, so no row depends on what an earlier
        // operation did to its inputs.
        kel_obj_t r = kel_binary_op(c.op, big(c.a), big(c.b));
        EXPECT_EQ(repr_of_int(r), c.want) << c.a << " op " << (int)c.op << " " << c.b;
        // A value in the small range that stayed on the heap would print correctly and still break
        // code that compares small ints by object word, so the flag is checked even when the text
        // matched.
        EXPECT_EQ(kel_obj_is_small_int(r), c.small) << c.a << " op " << (int)c.op << " " << c.b;
    }
}

TEST_F(Ints, MachineWordsAndFloats) {
    // 2147483647 is above the small range, so this reads a heap integer that still fits a signed
    // 32-bit word.
    EXPECT_EQ(kel_obj_int_get_checked(big("2147483647")), 2147483647);
    EXPECT_EQ(kel_obj_int_get_checked(big("-2147483647")), -2147483647);
    // 2**31 is one more than such a word can hold. The checked getter raises here, where the
    // truncating one further down wraps.
    EXPECT_EQ(raised_type([] { kel_obj_int_get_checked(big("2147483648")); }), &kel_type_OverflowError);
    // The negative side reaches one further than the positive: the magnitude 2**31 does not fit as
    // a positive word, but -2**31 does. A check made on the magnitude alone would refuse it.
    EXPECT_EQ(kel_obj_get_int(big("-2147483648")), INT32_MIN) << "-2**31 is a machine int";
    EXPECT_EQ(raised_type([] { kel_obj_get_int(big("-2147483649")); }), &kel_type_OverflowError);
    // 4294967297 is 2**32 + 1, so its low 32 bits are 1. For the negative value the low bits are
    // those of two's complement, not of the magnitude with a lost sign, and they read as -1.
    EXPECT_EQ(kel_obj_int_get_truncated(big("4294967297")), 1);
    EXPECT_EQ(kel_obj_int_get_truncated(big("-4294967297")), -1);
    // The sign is asked of a heap integer on each side of zero and of a small zero, so both
    // representations are covered.
    EXPECT_EQ(kel_obj_int_sign(big("-99999999999")), -1);
    EXPECT_EQ(kel_obj_int_sign(kel_obj_new_small_int(0)), 0);
    EXPECT_EQ(kel_obj_int_sign(big("99999999999")), 1);
    long long ll;
    // This getter answers with a bool instead of raising, and ll is read after a true result. The
    // lower bound -2**63 is accepted while +2**63 is refused.
    EXPECT_TRUE(kel_obj_int_get_ll_maybe(big("-9223372036854775808"), &ll));
    // C++ has no signed literal for -2**63, since the 9223372036854775808 after the minus sign
    // does not fit long long; the cast from the bit pattern avoids that.
    EXPECT_EQ(ll, (long long)0x8000000000000000ULL);
    EXPECT_FALSE(kel_obj_int_get_ll_maybe(big("9223372036854775808"), &ll));
    // 2**40 is a power of two and so exact in single precision, which makes an equality check
    // valid.
    EXPECT_EQ(kel_obj_int_as_float_impl(big("1099511627776")), 1099511627776.0f);
    // The text is 2**128, just past the largest single-precision value of about 3.4e38. It must
    // raise and not turn into infinity.
    EXPECT_EQ(raised_type([] { kel_obj_get_float(big("340282366920938463463374607431768211456")); }),
              &kel_type_OverflowError);
}

TEST_F(Ints, FormattedTextGrowsItsBuffer) {
    // One row is one call. The prefix is put after the sign ("-0b101") and copied as given.
    // base_char sets the case of digits above 9, so 'A' yields "0xA_BCDE" with a lower-case x.
    // comma is the separator, 0 for none; in these rows decimal digits are grouped by three and
    // hexadecimal digits by four.
    struct {
        kel_obj_t v;
        int base;
        const char *prefix;
        char base_char, comma;
        const char *want;
    } cases[] = {
        {kel_obj_new_small_int(0), 10, nullptr, 'a', 0, "0"},
        {kel_obj_new_small_int(-1234567), 10, nullptr, 'a', ',', "-1,234,567"},
        {kel_obj_new_small_int(0xABCDE), 16, "0x", 'A', '_', "0xA_BCDE"},
        {kel_obj_new_small_int(-5), 2, "0b", 'a', 0, "-0b101"},
        {kel_obj_new_small_int(KEL_SMALL_INT_MIN), 36, nullptr, 'a', 0, "-hra0hs"},
        {big("1267650600228229401496703205376"), 10, nullptr, 'a', ',',
         "1,267,650,600,228,229,401,496,703,205,376"},
        {big("-1267650600228229401496703205376"), 16, "0x", 'a', 0, "-0x10000000000000000000000000"},
        {big("1267650600228229401496703205376"), 36, nullptr, 'a', 0, "3ewfdnca0n6ld1ggvfgg"},
    };
    for (auto &c : cases) {
        // Eight bytes are too few for most of the texts: "-1,234,567" alone takes ten characters
        // and a NUL. The formatter then has to replace the buffer.
        char stack[8];
        char *buf = stack;
        size_t size = sizeof(stack), len;
        // buf and size are passed by address because the call may put a larger heap buffer in
        // their place. The text is read from s, which need not equal buf.
        char *s = kel_obj_int_formatted(&buf, &size, &len, c.v, c.base, c.prefix, c.base_char, c.comma);
        EXPECT_EQ(std::string(s, len), c.want);
        // len excludes the NUL, and this also shows that the text is terminated and holds no NUL
        // inside.
        EXPECT_EQ(strlen(s), len);
        // The lower bound comes from the worst case for a 32-bit value in this base and format,
        // not from the text produced. If that worst case exceeds eight bytes, the buffer must have
        // grown to at least nine; otherwise the bound is 0 and demands nothing.
        EXPECT_GE(size, kel_int_format_size(32, c.base, c.prefix, c.comma) > 8 ? 9u : 0u);
        // A changed buf means a heap buffer that now belongs to the caller. It is buf that gets
        // freed, not s, and the stack array must not be passed to m_free.
        if (buf != stack) {
            m_free(buf);
        }
    }
    // The size formula leaves room for sign, prefix, separators and NUL.
    EXPECT_GE(kel_int_format_size(32, 2, "0b", '_'), 1 + 2 + 32 + 8 + 1u);
    // The largest 32-bit value, 4,294,967,295, has ten digits and three separators; with sign and
    // NUL that is 15 bytes.
    EXPECT_GE(kel_int_format_size(32, 10, nullptr, ','), 1 + 10 + 3 + 1u);
}

TEST_F(Ints, BufferRangeChecks) {
    // n bytes hold 0 to 2**(8n) - 1 unsigned and -2**(8n-1) to 2**(8n-1) - 1 signed. For one byte
    // that puts the edges at 255, 127 and -128. A negative value does not fit unsigned however
    // many bytes there are, and zero fits even in no bytes at all.
    struct {
        kel_obj_t v;
        size_t n;
        bool is_signed, fits;
    } cases[] = {
        {kel_obj_new_small_int(255), 1, false, true},   {kel_obj_new_small_int(256), 1, false, false},
        {kel_obj_new_small_int(-1), 4, false, false},   {kel_obj_new_small_int(127), 1, true, true},
        {kel_obj_new_small_int(-128), 1, true, true},   {kel_obj_new_small_int(-129), 1, true, false},
        {kel_obj_new_small_int(0), 0, true, true},      {big("4294967295"), 4, false, true},
        {big("4294967296"), 4, false, false},           {big("-2147483648"), 4, true, true},
        {big("-2147483649"), 4, true, false},           {big("2147483648"), 4, true, false},
        {big("-9223372036854775808"), 8, true, true},   {big("18446744073709551615"), 8, false, true},
    };
    for (auto &c : cases) {
        kel_obj_t v = c.v;
        size_t n = c.n;
        bool s = c.is_signed;
        // The check returns nothing: it either raises OverflowError or comes back. A null type
        // from raised_type therefore means the value fits.
        const kel_obj_type_t *t = raised_type([&] { kel_obj_int_buffer_overflow_check(v, n, s); });
        EXPECT_EQ(t, c.fits ? nullptr : &kel_type_OverflowError) << repr_of_int(v) << " in " << n;
    }
    byte buf[4];
    // -2 in four bytes is ff ff ff fe with the highest byte first, which is what the true argument
    // selects. ASSERT is used because buf is uninitialised if the conversion fails.
    ASSERT_TRUE(kel_obj_int_to_bytes_impl(kel_obj_new_small_int(-2), true, 4, buf));
    EXPECT_EQ(memcmp(buf, "\xff\xff\xff\xfe", 4), 0);
    // The same bytes are now read lowest byte first and without a sign: 0xfeffffff is 4278190079.
    // The result is a heap integer, so it is compared by value and not by object word.
    EXPECT_TRUE(kel_obj_equal(kel_obj_int_from_bytes_impl(false, 4, buf), big("4278190079")));
}

TEST_F(Ints, SmallIntOperationsThatOutgrowTheWord) {
    // 3**40 lies between 2**63 and 2**64, so even a signed 64-bit product would overflow; the
    // power has to continue in heap integers.
    EXPECT_TRUE(kel_obj_equal(kel_small_int_binary_op(KEL_BINARY_OP_POWER, 3, 40),
                              big("12157665459056928801")));
    // An odd exponent keeps the sign of the base, also when the result moves to the heap.
    EXPECT_TRUE(kel_obj_equal(kel_small_int_binary_op(KEL_BINARY_OP_POWER, -2, 61),
                              big("-2305843009213693952")));
    // An even exponent turns the result positive, and +2**30 is just outside the small range
    // although -2**30 would be inside.
    EXPECT_TRUE(kel_obj_equal(kel_small_int_binary_op(KEL_BINARY_OP_POWER, -2, 30),
                              big("1073741824")));
    // One step less, -2**29, stays small and can be compared as an object word.
    EXPECT_EQ(kel_small_int_binary_op(KEL_BINARY_OP_POWER, -2, 29), kel_obj_new_small_int(-536870912));
    // -3 * 2**40 is -3298534883328: the shift multiplies the signed value and does not move bits
    // of a 32-bit word.
    EXPECT_TRUE(kel_obj_equal(kel_small_int_binary_op(KEL_BINARY_OP_LSHIFT, -3, 40),
                              big("-3298534883328")));
    // The in-place operator code gives a new value like the plain one, since the left operand is a
    // machine integer.
    EXPECT_TRUE(kel_obj_equal(kel_small_int_binary_op(KEL_BINARY_OP_INPLACE_LSHIFT, 1, 100),
                              big("1267650600228229401496703205376")));
    EXPECT_EQ(kel_small_int_binary_op(KEL_BINARY_OP_POWER, 7, 2), kel_obj_new_small_int(49));
}

TEST_F(Ints, SmallIntFloorHelpers) {
    // Both signs, exact and inexact multiples, zero and the two ends of the small range. The
    // divisors below leave out 0, which the helpers are not asked to handle here.
    const int vals[] = {7, -7, 6, -6, 1, -1, 0, KEL_SMALL_INT_MAX, KEL_SMALL_INT_MIN};
    const int divs[] = {2, -2, 3, -3, 1, -1, 7, KEL_SMALL_INT_MAX};
    for (int n : vals) {
        for (int d : divs) {
            // long long keeps q * d + r free of overflow. At one extreme, -1073741824 divided by
            // 1073741823 gives q = -2 and r = 1073741822.
            long long q = kel_small_int_floor_divide(n, d), r = kel_small_int_modulo(n, d);
            // This identity, with the two checks after it on the sign and size of r, leaves one
            // possible pair for each n and d. For -7 and 2 that is q = -4 and r = 1; truncation
            // would give -3 and -1, which the sign check refuses.
            EXPECT_EQ(q * d + r, n) << n << " " << d;
            EXPECT_TRUE(r == 0 || (r < 0) == (d < 0)) << n << " " << d;
            // The sign flip of d is done in long long so that it would hold even for the lowest
            // int.
            EXPECT_LT(r < 0 ? -r : r, d < 0 ? -(long long)d : d) << n << " " << d;
        }
    }
    float x = 7.5f, y = -2.0f;
    // Both arguments are overwritten: x goes in as dividend and comes out as quotient, y goes in
    // as divisor and comes out as remainder. 7.5 / -2 is -3.75, floored to -4, and 7.5 - (-4 * -2)
    // leaves -0.5, with the divisor's sign.
    kel_obj_float_divmod(&x, &y);
    EXPECT_EQ(x, -4.0f);
    EXPECT_EQ(y, -0.5f);
    x = -0.0f;
    y = 5.0f;
    kel_obj_float_divmod(&x, &y);
    // A zero remainder also takes the divisor's sign, so -0.0 modulo 5.0 is +0.0. -0.0 == 0.0 is
    // true, so an equality check could not see the difference.
    EXPECT_FALSE(std::signbit(y));
}

} // namespace
