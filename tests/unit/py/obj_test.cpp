// The object word and the generic object operations: encodings and their
// worked values, type records built at compile time, type of a word, truth,
// equality, number extraction, indices, identity, hashing, buffers and
// printing (including exception chains).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "py/malloc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// Comparing bits instead of values tells 0.0 from -0.0 and lets NaNs be compared, which == on
// floats cannot do.
uint32_t float_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Builds floats that have no handy literal, such as a NaN with a chosen payload or 1.0 with its
// lowest bit set.
float bits_float(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// The type of the exception f raised, or NULL when it returned normally.
template <typename F> const kel_obj_type_t *raised(F f) {
    // The pop belongs to the normal return alone, since a jump unlinks the buffer itself. The
    // handler must be in place before f runs, or a raise would find none.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    // The raised value is a pointer to an object whose first member is the base, so its type can
    // be read without knowing the exception's layout.
    return ((kel_obj_base_t *)nlr.ret_val)->type;
}

// Prints o with kind into a std::string.
std::string print_to_string(kel_obj_t o, kel_print_kind_t kind) {
    // The buffer starts at 16 bytes and grows as the printer writes. The text is taken by length,
    // before vstr_clear releases the buffer.
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_helper(&print, o, kind);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

class Obj : public VmMemoryTest {
  protected:
    // The qstr table is set up after the base fixture has provided the memory. Tests that intern
    // strings or allocate objects use this class; the ObjWord and ObjType tests work on words and
    // static records and run without it.
    void SetUp() override {
        VmMemoryTest::SetUp();
        qstr_init();
    }
};

// ---- Word encoding --------------------------------------------------------

TEST(ObjWord, FloatWorkedValues) {
    // Each expected word is the float's bits plus 0x80800000, modulo 2^32, with the low two bits
    // set to binary 10. For 1.0f, 0x3F800000 + 0x80800000 = 0xC0000000, giving 0xC0000002; for
    // infinity the sum wraps to 0, giving 0x00000002.
    struct {
        float f;
        uint32_t word;
    } cases[] = {
        {1.0f, 0xC0000002}, {0.0f, 0x80800002}, {-1.0f, 0x40000002},
        {2.5f, 0xC0A00002}, {INFINITY, 0x00000002}, {-INFINITY, 0x80000002},
    };
    for (auto &c : cases) {
        kel_obj_t o = kel_obj_new_float(c.f);
        EXPECT_EQ(o, c.word) << c.f;
        EXPECT_TRUE(kel_obj_is_float(o)) << c.f;
        // These values have zeros in their four lowest mantissa bits, so the round trip is exact
        // to the bit.
        EXPECT_EQ(float_bits(kel_obj_float_get(o)), float_bits(c.f)) << c.f;
        EXPECT_EQ(kel_obj_get_type(o), &kel_type_float);
    }
}

// NaNs need a word of their own. By the plain rule 0x7F800001 plus 0x80800000 wraps to 1, and
// replacing the low two bits gives 0x00000002, which is the word for infinity.
TEST(ObjWord, EveryNanIsOneWordThatLoadsAsTheQuietNan) {
    uint32_t nans[] = {0x7FC00000, 0xFFC00000, 0x7F800001, 0xFF800001, 0x7FFFFFFF, 0x7F800003};
    for (uint32_t b : nans) {
        kel_obj_t o = kel_obj_new_float(bits_float(b));
        EXPECT_EQ(o, (kel_obj_t)0x00400002) << std::hex << b;
        EXPECT_TRUE(kel_obj_is_float(o));
        // Sign and payload are lost: a negative NaN also loads as the positive quiet one.
        EXPECT_EQ(float_bits(kel_obj_float_get(o)), 0x7FC00000u);
    }
}

TEST(ObjWord, FloatsKeepThirtyBits) {
    // Survive exactly when the two dropped bits equal mantissa bits 2-3.
    EXPECT_EQ(kel_obj_float_get(kel_obj_new_float(0.5f)), 0.5f);
    // The set bit is one of the two dropped, and bits 2-3 are zero, so the refill gives 1.0
    // exactly.
    EXPECT_EQ(kel_obj_float_get(kel_obj_new_float(bits_float(0x3F800001))), 1.0f);
    // An integer below 2^20 in size needs at most 20 of the 24 significant bits, so its four
    // lowest mantissa bits are zero and refilling changes nothing. The end points are powers of
    // two, which fit as well.
    for (int i = -(1 << 20); i <= (1 << 20); i += 4099) {
        EXPECT_EQ(kel_obj_float_get(kel_obj_new_float((float)i)), (float)i) << i;
    }
    // At 2^21 the lowest mantissa bit is worth 0.25, so adding 1 sets bit 2. Bits 2-3 are then 01,
    // the refill copies 01 into the low two bits, and the value comes back 0.25 too large.
    float big = (float)((1 << 21) + 1);
    EXPECT_EQ(kel_obj_float_get(kel_obj_new_float(big)), (float)(1 << 21) + 1.25f);
}

// Exactly one kind test holds for every word, and every float (of a wide
// sample of bit patterns) is stored as a float word that loads back with
// only the two low mantissa bits refilled.
TEST(ObjWord, KindsAreExclusiveAndFloatsNeverAlias) {
    // The step is odd, so the samples run through the different low-bit tags as well as the high
    // bits. The loop variable has 64 bits because a 32-bit one would wrap before passing the
    // limit.
    for (uint64_t w = 0; w <= 0xFFFFFFFFull; w += 65521) {
        kel_obj_t o = (kel_obj_t)w;
        // Adding the five test results catches both a word that no kind claims and one that two
        // kinds claim.
        int kinds = kel_obj_is_small_int(o) + kel_obj_is_obj(o) + kel_obj_is_qstr(o) +
                    kel_obj_is_immediate_obj(o) + kel_obj_is_float(o);
        ASSERT_EQ(kinds, 1) << std::hex << w;
    }
    for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 40961) {
        float f = bits_float((uint32_t)b);
        kel_obj_t o = kel_obj_new_float(f);
        ASSERT_TRUE(kel_obj_is_float(o)) << std::hex << b;
        // NaNs are left out because they collapse to one word and so do not keep their upper
        // thirty bits.
        if (!std::isnan(f)) {
            uint32_t back = float_bits(kel_obj_float_get(o));
            ASSERT_EQ(back & ~3u, (uint32_t)b & ~3u) << std::hex << b;
            // The low two bits must repeat the pair above them: a pattern ending in 0100 comes
            // back ending in 0101.
            ASSERT_EQ(back & 3u, (back >> 2) & 3u) << std::hex << b;
        }
    }
}

// A small int is the value shifted left by one with the low bit set, which leaves 31 signed bits:
// -2^30 to 2^30 - 1. So 0 is the word 1 and -1 is 0xFFFFFFFF.
TEST(ObjWord, SmallIntsAndTheirLimits) {
    struct {
        kel_int_t v;
        bool fits;
    } cases[] = {{0, true},          {1, true},           {-1, true},
                 {(1 << 30) - 1, true}, {-(1 << 30), true}, {1 << 30, false},
                 {-(1 << 30) - 1, false}, {INT32_MAX, false}, {INT32_MIN, false}};
    for (auto &c : cases) {
        EXPECT_EQ(KEL_SMALL_INT_FITS(c.v), c.fits) << c.v;
        // Values outside the range are not encoded, since the shift would push a significant bit
        // out of the word.
        if (c.fits) {
            kel_obj_t o = KEL_OBJ_NEW_SMALL_INT(c.v);
            EXPECT_TRUE(kel_obj_is_small_int(o));
            EXPECT_EQ(KEL_OBJ_SMALL_INT_VALUE(o), c.v);
            EXPECT_EQ(o, (kel_obj_t)(((uint32_t)c.v << 1) | 1));
        }
    }
    // The unsigned form has the same upper limit, 2^30 - 1, and must reject 2^30 even though that
    // is positive as a signed word.
    EXPECT_TRUE(KEL_SMALL_INT_FITS_UNSIGNED(0x3FFFFFFFu));
    EXPECT_FALSE(KEL_SMALL_INT_FITS_UNSIGNED(0x40000000u));
}

TEST(ObjWord, ImmediatesQstrsAndTheirTypes) {
    EXPECT_EQ(kel_const_none, 0x0Eu);
    EXPECT_EQ(kel_const_false, 0x1Eu);
    EXPECT_EQ(kel_const_true, 0x3Eu);
    // A qstr word is its number shifted left by four with 6 in the low bits: 0x7FFFF becomes
    // 0x7FFFF0, then 0x7FFFF6. The three immediates above end in 0xE instead, which keeps the two
    // kinds apart.
    EXPECT_EQ(kel_obj_new_qstr(0x7FFFF), 0x7FFFF6u);
    EXPECT_TRUE(kel_obj_is_qstr(kel_obj_new_qstr(0x7FFFF)));
    EXPECT_EQ(kel_obj_qstr_value(kel_obj_new_qstr(KEL_QSTR___dir__)), (qstr)KEL_QSTR___dir__);
    EXPECT_EQ(kel_obj_get_type(kel_const_none), &kel_type_NoneType);
    EXPECT_EQ(kel_obj_get_type(kel_const_false), &kel_type_bool);
    EXPECT_EQ(kel_obj_get_type(kel_const_true), &kel_type_bool);
    EXPECT_EQ(kel_obj_get_type(kel_obj_new_small_int(-7)), &kel_type_int);
    // No qstr table has been set up by this test, so the type has to follow from the word's tag
    // and not from the string behind the number.
    for (qstr q : {(qstr)0, (qstr)1, (qstr)2, (qstr)3, (qstr)216, (qstr)0x7FFFF}) {
        EXPECT_EQ(kel_obj_get_type(kel_obj_new_qstr(q)), &kel_type_str) << q;
    }
    // This one is a pointer to a static record, so the type is read from the object's base and not
    // from the word.
    EXPECT_EQ(kel_obj_get_type(KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj)), &kel_type_bytes);
}

// ---- Type records -----------------------------------------------------------

void t_print(const kel_print_t *print, kel_obj_t, kel_print_kind_t) {
    // The three t_ functions serve as distinct addresses for the slot lookups below; the test
    // compares them and does not call them.
    kel_print_str(print, "T!");
}
kel_obj_t t_subscr(kel_obj_t, kel_obj_t, kel_obj_t) {
    return KEL_OBJ_NULL;
}
kel_obj_t t_unary(kel_unary_op_t, kel_obj_t) {
    return KEL_OBJ_NULL;
}

// A slot's number is its position in this list, counted from 1, whatever order the type struct
// declares its fields in. Here subscr is written first to make the two orders differ.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_three, KEL_QSTR__lt_module_gt_, KEL_TYPE_FLAG_ITER_NEXT,
                          subscr, t_subscr,
                          print, t_print,
                          unary_op, t_unary);

TEST(ObjType, SlotsAreNumberedInTheOrderWritten) {
    EXPECT_EQ(test_type_three.slot_index_subscr, 1);
    EXPECT_EQ(test_type_three.slot_index_print, 2);
    EXPECT_EQ(test_type_three.slot_index_unary_op, 3);
    // Zero marks a slot the type does not have, which is why numbering starts at 1. A slot
    // function must not be fetched without regard to that zero.
    for (uint8_t idx : {test_type_three.slot_index_make_new, test_type_three.slot_index_call,
                        test_type_three.slot_index_binary_op, test_type_three.slot_index_attr,
                        test_type_three.slot_index_iter, test_type_three.slot_index_buffer,
                        test_type_three.slot_index_protocol, test_type_three.slot_index_parent,
                        test_type_three.slot_index_locals_dict}) {
        EXPECT_EQ(idx, 0);
    }
    EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(&test_type_three, print), t_print);
    EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(&test_type_three, subscr), t_subscr);
    EXPECT_EQ(test_type_three.base.type, &kel_type_type);
    EXPECT_EQ(test_type_three.flags, KEL_TYPE_FLAG_ITER_NEXT);
    // Three slots are filled, yet the size equals that of a record with none. Code that copies or
    // measures a record with sizeof would therefore leave the slots out.
    EXPECT_EQ(sizeof(test_type_three), KEL_OBJ_TYPE_SIZE(0)) << "the slots follow the header";
    // The twelve slot numbers tested above take one byte each, leaving eight bytes for the base
    // pointer, the flags and the name, so this size holds with 4-byte pointers.
    EXPECT_EQ(sizeof(kel_obj_type_t), 20u);
}

// These literals pin the records as built. Adding or reordering a slot in one of these types
// changes its numbers and must be matched here.
TEST(ObjType, BuiltInRecordsHaveTheirFlagsAndSlots) {
    EXPECT_EQ(kel_type_NoneType.flags, 0x0800);
    EXPECT_EQ(kel_type_NoneType.slot_index_print, 1);
    EXPECT_EQ(kel_type_bool.flags, 0x0808);
    EXPECT_EQ(kel_type_bool.slot_index_make_new, 1);
    EXPECT_EQ(kel_type_bool.slot_index_print, 2);
    EXPECT_EQ(kel_type_bool.slot_index_unary_op, 3);
    EXPECT_EQ(kel_type_bool.slot_index_binary_op, 4);
    EXPECT_EQ(kel_type_float.flags, 0x080C);
    EXPECT_EQ(kel_type_int.flags, 0x0800);
    EXPECT_EQ(kel_type_str.flags, 0x0800);
    // bytes carries no flags at all, and JsonPrintingRefusesTypesWithoutTheFlag depends on that.
    EXPECT_EQ(kel_type_bytes.flags, 0);
    EXPECT_EQ(kel_type_int.name, (uint16_t)KEL_QSTR_int);
}

// ---- Truth, equality, numbers -----------------------------------------------------

KEL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(test_type_bare, KEL_QSTR_object, KEL_TYPE_FLAG_NONE);
// An instance of a type without slots, used to reach the default behaviour: true, equal to itself,
// not subscriptable, and printed as its type name in angle brackets.
const kel_obj_base_t bare_obj = {&test_type_bare};

TEST_F(Obj, Truth) {
    // Made as an object instead of a qstr, so its truth is found by a different route from the
    // qstr rows in the table.
    kel_obj_t heap_str = kel_obj_new_str_copy(&kel_type_str, (const byte *)"x", 1);
    struct {
        kel_obj_t o;
        bool truth;
    } cases[] = {
        {kel_const_none, false},
        {kel_const_false, false},
        {kel_const_true, true},
        {kel_obj_new_small_int(0), false},
        {kel_obj_new_small_int(-3), true},
        {kel_obj_new_float(0.0f), false},
        {kel_obj_new_float(0.25f), true},
        {kel_obj_new_qstr(KEL_QSTR_), false},
        {kel_obj_new_qstr(KEL_QSTR___dir__), true},
        {heap_str, true},
        {kel_const_empty_bytes, false},
        {KEL_OBJ_FROM_PTR(&bare_obj), true}, // neither BOOL nor a length
    };
    for (auto &c : cases) {
        // The printed form of the value is added to a failure, since the rows have no names of
        // their own.
        EXPECT_EQ(kel_obj_is_true(c.o), c.truth) << print_to_string(c.o, PRINT_REPR);
    }
}

TEST_F(Obj, Equality) {
    kel_obj_t nan = kel_obj_new_float(NAN);
    // The same text is made once as a qstr and once as a separate object. Their words differ, so
    // equality has to compare contents; the bytes with the same contents must still differ from
    // both.
    kel_obj_t abc_q = kel_obj_new_qstr(qstr_from_str("abc"));
    kel_obj_t abc_s = kel_obj_new_str_copy(&kel_type_str, (const byte *)"abc", 3);
    kel_obj_t abc_b = kel_obj_new_bytes((const byte *)"abc", 3);
    kel_obj_t abc_b2 = kel_obj_new_bytes((const byte *)"abc", 3);
    kel_obj_t one = kel_obj_new_small_int(1);
    kel_obj_t bare = KEL_OBJ_FROM_PTR(&bare_obj);
    // The first row has the same word on both sides and must be unequal, so a shortcut on
    // identical words may not apply to floats. Mixed int, bool and float pairs are given in both
    // orders where the two sides take different paths.
    struct {
        kel_obj_t a, b;
        bool equal;
    } cases[] = {
        {nan, nan, false},
        {kel_obj_new_float(1.5f), kel_obj_new_float(1.5f), true},
        {one, kel_obj_new_float(1.0f), true},
        {kel_obj_new_float(1.0f), one, true},
        {kel_const_true, one, true},
        {one, kel_const_true, true},
        {kel_const_false, kel_obj_new_small_int(0), true},
        {kel_const_true, kel_obj_new_float(1.0f), true},
        {one, kel_obj_new_small_int(2), false},
        {abc_q, abc_s, true},
        {abc_s, abc_q, true},
        {abc_q, abc_b, false},
        {abc_b, abc_q, false},
        {abc_b, abc_b2, true},
        {bare, bare, true},
        {kel_const_none, kel_const_none, true},
        {kel_const_none, kel_const_false, false},
        {one, kel_const_none, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(kel_obj_equal(c.a, c.b), c.equal)
            << print_to_string(c.a, PRINT_REPR) << " == " << print_to_string(c.b, PRINT_REPR);
        // The same pair goes through the not-equal operator, which must give the opposite as a
        // bool word; for NaN against itself that is True.
        kel_obj_t ne = kel_obj_equal_not_equal(KEL_BINARY_OP_NOT_EQUAL, c.a, c.b);
        EXPECT_EQ(ne, KEL_OBJ_NEW_BOOL(!c.equal));
    }
}

TEST_F(Obj, IntAndFloatExtraction) {
    // Starts at a value no case expects, so a call that reports success without storing a result
    // is noticed.
    kel_int_t i = 99;
    EXPECT_TRUE(kel_obj_get_int_maybe(kel_const_false, &i) && i == 0);
    EXPECT_TRUE(kel_obj_get_int_maybe(kel_const_true, &i) && i == 1);
    EXPECT_TRUE(kel_obj_get_int_maybe(kel_obj_new_small_int(-12), &i) && i == -12);
    EXPECT_FALSE(kel_obj_get_int_maybe(kel_obj_new_float(2.0f), &i)) << "floats are not ints";
    EXPECT_FALSE(kel_obj_get_int_maybe(kel_const_none, &i));
    // The form without "maybe" raises where the other returns false. Even 1.0, which has an exact
    // integer value, is refused.
    EXPECT_EQ(raised([] { kel_obj_get_int(kel_obj_new_float(1.0f)); }), &kel_type_TypeError);
    kel_float_t f = 0;
    EXPECT_TRUE(kel_obj_get_float_maybe(kel_const_true, &f) && f == 1.0f);
    EXPECT_TRUE(kel_obj_get_float_maybe(kel_obj_new_small_int(3), &f) && f == 3.0f);
    EXPECT_TRUE(kel_obj_get_float_maybe(kel_obj_new_float(0.75f), &f) && f == 0.75f);
    EXPECT_FALSE(kel_obj_get_float_maybe(kel_obj_new_qstr(KEL_QSTR_), &f));
    EXPECT_EQ(raised([] { kel_obj_get_float(kel_const_none); }), &kel_type_TypeError);
    kel_float_t re, im;
    // A real number is accepted as complex, with the imaginary part set to 0.
    EXPECT_TRUE(kel_obj_get_complex_maybe(kel_obj_new_small_int(2), &re, &im) && re == 2 && im == 0);
}

TEST_F(Obj, IndexNormalisation) {
    // A negative index has the length added once: -1 + 2 = 1.
    EXPECT_EQ(kel_get_index(&kel_type_str, 2, kel_obj_new_small_int(-1), false), 1u);
    EXPECT_EQ(kel_get_index(&kel_type_str, 3, kel_obj_new_small_int(-10), true), 0u);
    EXPECT_EQ(kel_get_index(&kel_type_str, 3, kel_obj_new_small_int(100), true), 3u);
    EXPECT_EQ(kel_get_index(&kel_type_str, 3, kel_const_true, false), 1u);
    // Without clamping the valid range for length 2 is -2 to 1, so 2 and -3 are the first values
    // outside it on either side.
    EXPECT_EQ(raised([] { kel_get_index(&kel_type_str, 2, kel_obj_new_small_int(2), false); }),
              &kel_type_IndexError);
    EXPECT_EQ(raised([] { kel_get_index(&kel_type_str, 2, kel_obj_new_small_int(-3), false); }),
              &kel_type_IndexError);
    EXPECT_EQ(raised([] { kel_get_index(&kel_type_str, 2, kel_obj_new_float(1.0f), false); }),
              &kel_type_TypeError);
}

TEST_F(Obj, Identity) {
    // An id is the object's word read as an unsigned number: None is 0x0E, which is 14, and True
    // is 0x3E, which is 62. The small int 5 is stored as 11, so its id is 11, not 5.
    EXPECT_EQ(kel_obj_id(kel_const_none), kel_obj_new_small_int(14));
    EXPECT_EQ(kel_obj_id(kel_const_true), kel_obj_new_small_int(62));
    EXPECT_EQ(kel_obj_id(kel_obj_new_small_int(1)), kel_obj_new_small_int(3));
    EXPECT_EQ(kel_obj_id(kel_obj_new_small_int(5)), kel_obj_new_small_int(11));
    // The largest pointer-like word, a multiple of four, below 2^30. It points at no object, so
    // the id must come from the word without reading memory through it.
    EXPECT_EQ(kel_obj_id((kel_obj_t)0x3FFFFFFC), kel_obj_new_small_int(0x3FFFFFFC));
    // A word of 2^30 or more has no small-int id: it is a heap integer (or,
    // until those exist, an OverflowError) but never a truncated small int.
    kel_obj_t id = KEL_OBJ_NULL;
    const kel_obj_type_t *exc = raised([&] { id = kel_obj_id((kel_obj_t)0xC0000002); });
    EXPECT_TRUE(exc == &kel_type_OverflowError || (exc == nullptr && !kel_obj_is_small_int(id)));
}

// ---- Hashing -------------------------------------------------------------------------

TEST_F(Obj, IntegralFloatsHashLikeTheirInt) {
    // Truncation is toward zero, so -1.5 gives -1 and not -2.
    EXPECT_EQ(kel_float_hash(3.7f), 3);
    EXPECT_EQ(kel_float_hash(-1.5f), -1);
    // 2.0 equals 2, and equal keys must have equal hashes or a dict could not find one by the
    // other.
    EXPECT_EQ(kel_obj_hash(kel_obj_new_float(2.0f)), kel_obj_hash(kel_obj_new_small_int(2)));
    EXPECT_EQ(kel_obj_hash(kel_obj_new_float(-7.0f)), kel_obj_hash(kel_obj_new_small_int(-7)));
    // Beyond a machine word: the value modulo 2^32 as a signed word, the
    // hash of the equal heap integer.
    EXPECT_EQ(kel_float_hash(1099511627776.0f), 0);                      // 2**40
    EXPECT_EQ(kel_float_hash(3.0f * 4294967296.0f + 65536.0f * 4.0f), 262144); // 3*2**32 + 2**18
    EXPECT_EQ(kel_float_hash(-2147483648.0f), INT32_MIN);
    // 2^31 modulo 2^32, read as a signed word, is -2^31, so this value and its negative share a
    // hash.
    EXPECT_EQ(kel_float_hash(2147483648.0f), INT32_MIN);
    // The 5 * 2^32 part drops out and the sign stays with the rest, leaving -4096.
    EXPECT_EQ(kel_float_hash(-(4294967296.0f * 5 + 4096.0f)), -4096);
    // Defined for the values a truncation cannot convert.
    EXPECT_EQ(kel_float_hash(INFINITY), kel_float_hash(INFINITY));
    EXPECT_NE(kel_float_hash(INFINITY), kel_float_hash(-INFINITY));
    EXPECT_EQ(kel_float_hash(NAN), 0);
    EXPECT_EQ(kel_float_hash(3.4e38f), kel_float_hash(3.4e38f));
}

TEST_F(Obj, StringsHashLikeTheirQstr) {
    // The heap string must carry the same hash as the qstr with the same text, because the two
    // compare equal.
    kel_obj_t s = kel_obj_new_str_copy(&kel_type_str, (const byte *)"__dir__", 7);
    EXPECT_EQ(kel_obj_hash(s), 0x7Au);
    EXPECT_EQ(kel_obj_hash(kel_obj_new_qstr(KEL_QSTR___dir__)), 0x7Au);
    // The hash of a small int is its value taken as unsigned, so -5 becomes 0xFFFFFFFB in a 32-bit
    // word.
    EXPECT_EQ(kel_obj_hash(kel_obj_new_small_int(-5)), (kel_uint_t)-5);
}

// ---- Length, subscription, iteration, buffers ------------------------------------------

TEST_F(Obj, LengthAndSubscriptionErrors) {
    kel_obj_t b = kel_obj_new_bytes((const byte *)"abcd", 4);
    EXPECT_EQ(kel_obj_len(b), kel_obj_new_small_int(4));
    // The text takes six bytes in UTF-8, with the accented letter using two of them, so a byte
    // count would give 6.
    EXPECT_EQ(kel_obj_len(kel_obj_new_qstr(qstr_from_str("h\xc3\xa9llo"))), kel_obj_new_small_int(5))
        << "str length counts code points";
    // Asking "maybe" reports a missing length as KEL_OBJ_NULL, whereas kel_obj_len raises.
    EXPECT_EQ(kel_obj_len_maybe(kel_obj_new_small_int(3)), KEL_OBJ_NULL);
    EXPECT_EQ(raised([] { kel_obj_len(kel_const_none); }), &kel_type_TypeError);
    kel_obj_t bare = KEL_OBJ_FROM_PTR(&bare_obj);
    // The sentinel asks for a read, as seq_subscr below shows, and the other two values are
    // requests of another kind. A type without the slot must raise TypeError for each of them.
    for (kel_obj_t value : {KEL_OBJ_SENTINEL, KEL_OBJ_NULL, kel_const_none}) {
        EXPECT_EQ(raised([&] { kel_obj_subscr(bare, kel_obj_new_small_int(0), value); }),
                  &kel_type_TypeError);
    }
}

// A sequence of `len` small ints 0, 10, 20... that shrinks by one on every
// item read when `shrinking` is set.
struct seq_t {
    // The base has to be first, so that a pointer to this struct can also be used as a pointer to
    // an object.
    kel_obj_base_t base;
    kel_int_t len;
    bool shrinking;
};
// Operations other than the length return KEL_OBJ_NULL, meaning they are not supported.
kel_obj_t seq_unary(kel_unary_op_t op, kel_obj_t self_in) {
    seq_t *self = KEL_OBJ_TO_PTR(self_in);
    return op == KEL_UNARY_OP_LEN ? kel_obj_new_small_int(self->len) : KEL_OBJ_NULL;
}
// Reads alone are supported. The index is not checked against len, so the iterator has to stop by
// itself before going past the end.
kel_obj_t seq_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    seq_t *self = KEL_OBJ_TO_PTR(self_in);
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL;
    }
    kel_int_t i = kel_obj_small_int_value(index);
    if (self->shrinking) {
        // The item asked for is still returned; the shorter length shows up at the iterator's next
        // step.
        self->len--;
    }
    return kel_obj_new_small_int(i * 10);
}
KEL_DEFINE_CONST_OBJ_TYPE(test_type_seq, KEL_QSTR_list, KEL_TYPE_FLAG_NONE,
                          unary_op, seq_unary,
                          subscr, seq_subscr);

std::vector<kel_int_t> iterate(seq_t *seq) {
    // The iterator is built in this buffer, so the buffer must live as long as the iterator is
    // used.
    kel_obj_iter_buf_t buf;
    kel_obj_t it = kel_obj_generic_subscript_getiter(KEL_OBJ_FROM_PTR(seq), &buf);
    kel_iternext_fun_t next = KEL_OBJ_TYPE_GET_ITER_SLOT(kel_obj_get_type(it), iternext);
    std::vector<kel_int_t> out;
    // The end is a special word and not an exception, so the loop needs no handler.
    for (kel_obj_t o; (o = next(it)) != KEL_OBJ_STOP_ITERATION;) {
        out.push_back(kel_obj_small_int_value(o));
    }
    return out;
}

TEST_F(Obj, GenericSubscriptIteratorRereadsTheLength) {
    seq_t fixed = {{&test_type_seq}, 3, false};
    EXPECT_EQ(iterate(&fixed), (std::vector<kel_int_t>{0, 10, 20}));
    // With length 4, reading index 0 leaves 3 and reading index 1 leaves 2. Index 2 is then not
    // below the length, so iteration stops after 0 and 10.
    seq_t shrinking = {{&test_type_seq}, 4, true};
    EXPECT_EQ(iterate(&shrinking), (std::vector<kel_int_t>{0, 10})) << "ends early";
}

TEST_F(Obj, StringsGiveReadOnlyBuffers) {
    kel_obj_t s = kel_obj_new_qstr(KEL_QSTR___dir__);
    kel_buffer_info_t info;
    // The buffer covers the seven bytes of text without a terminator, which is why the contents
    // are compared by length.
    ASSERT_TRUE(kel_get_buffer(s, &info, KEL_BUFFER_READ));
    EXPECT_EQ(info.len, 7u);
    EXPECT_EQ(info.typecode, 'B');
    EXPECT_EQ(memcmp(info.buf, "__dir__", 7), 0);
    // A writable request is refused by returning false. The same kind of refusal becomes a
    // TypeError below, when the raise flag is added.
    EXPECT_FALSE(kel_get_buffer(s, &info, KEL_BUFFER_RW));
    EXPECT_FALSE(kel_get_buffer(kel_const_none, &info, KEL_BUFFER_READ));
    EXPECT_EQ(raised([&] { kel_get_buffer(s, &info, KEL_BUFFER_WRITE | KEL_BUFFER_RAISE_IF_UNSUPPORTED); }),
              &kel_type_TypeError);
}

// ---- Printing ----------------------------------------------------------------------------

TEST_F(Obj, PrintingOfTheBuiltInValues) {
    // The kind matters for some values: None is "null" in JSON, and a str gains double quotes
    // there. KEL_OBJ_NULL is printed as a marker, so it must be caught before a type is looked up.
    struct {
        kel_obj_t o;
        kel_print_kind_t kind;
        const char *text;
    } cases[] = {
        {kel_const_none, PRINT_STR, "None"},
        {kel_const_none, PRINT_JSON, "null"},
        {kel_const_true, PRINT_REPR, "True"},
        {kel_const_false, PRINT_JSON, "false"},
        {kel_obj_new_small_int(-42), PRINT_STR, "-42"},
        {kel_obj_new_float(1.0f), PRINT_REPR, "1.0"},
        {kel_obj_new_float(2.5f), PRINT_STR, "2.5"},
        {kel_obj_new_float(-INFINITY), PRINT_REPR, "-inf"},
        {kel_obj_new_float(NAN), PRINT_REPR, "nan"},
        {KEL_OBJ_NULL, PRINT_REPR, "(nil)"},
        {KEL_OBJ_FROM_PTR(&bare_obj), PRINT_REPR, "<object>"},
        {kel_const_ellipsis, PRINT_REPR, "Ellipsis"},
        {kel_const_notimplemented, PRINT_STR, "NotImplemented"},
        {kel_obj_new_qstr(KEL_QSTR__lt_module_gt_), PRINT_STR, "<module>"},
        {kel_obj_new_qstr(KEL_QSTR__lt_module_gt_), PRINT_JSON, "\"<module>\""},
    };
    for (auto &c : cases) {
        EXPECT_EQ(print_to_string(c.o, c.kind), c.text);
    }
}

TEST_F(Obj, ReprQuotingOfStrAndBytes) {
    // Single quotes are used unless the text has a single quote and no double quote. With both
    // present, single quotes stay and the inner one is escaped. Control characters and the
    // no-break space are escaped in a str, while the accented letter is printed as it is; in
    // bytes, values from 0x7F up are escaped.
    struct {
        const char *text;
        // The length is given explicitly because one text begins with a zero byte, where strlen
        // would stop at once.
        size_t len;
        bool is_bytes;
        const char *repr;
    } cases[] = {
        {"it's", 4, false, "\"it's\""},
        {"say \"x\"", 7, false, "'say \"x\"'"},
        {"a'b\"c", 5, false, "'a\\'b\"c'"},
        {"\x00\x7f\x80" "a", 4, true, "b'\\x00\\x7f\\x80a'"},
        {"\x7f\xc2\xa0\xc3\xa9", 5, false, "'\\x7f\\xa0\xc3\xa9'"},
        {"tab\there\n", 9, false, "'tab\\there\\n'"},
        {"back\\slash", 10, false, "'back\\\\slash'"},
    };
    for (auto &c : cases) {
        kel_obj_t o = c.is_bytes ? kel_obj_new_bytes((const byte *)c.text, c.len)
                                 : kel_obj_new_str(c.text, c.len);
        EXPECT_EQ(print_to_string(o, PRINT_REPR), c.repr) << c.text;
    }
}

TEST_F(Obj, JsonPrintingRefusesTypesWithoutTheFlag) {
    kel_obj_t b = kel_obj_new_bytes((const byte *)"ab", 2);
    // The error is raised while printing, inside print_to_string, and reaches the handler in
    // raised.
    EXPECT_EQ(raised([&] { print_to_string(b, PRINT_JSON); }), &kel_type_TypeError);
}

// ---- Exception printing ------------------------------------------------------------------

void exc_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_obj_exception_t *self = KEL_OBJ_TO_PTR(self_in);
    // The length of the argument tuple stands in for a message, so exceptions can be told apart
    // without strings. The prefix appears for PRINT_EXC alone, which shows that the exception
    // printer passes that kind on.
    kel_printf(print, "%s%d", kind == PRINT_EXC ? "Error: " : "", (int)self->args->len);
}
// The parent link makes an instance count as an exception for the printer, which otherwise would
// treat it as a plain value.
KEL_DEFINE_CONST_OBJ_TYPE(test_type_exc, KEL_QSTR_ValueError, KEL_TYPE_FLAG_NONE,
                          print, exc_print,
                          parent, &kel_type_BaseException);

struct test_exc_t {
    kel_obj_exception_t exc;
    kel_obj_traceback_t tb;
    // Room for three traceback entries of three words each, so make_exc must not be asked for more
    // than 3 frames.
    size_t words[9];
    kel_obj_tuple_t args; // last: its items array is open-ended
};

// An exception whose "message" is its number, with `frames` traceback
// entries: file <stdin>, lines number*10 + k, block <module> (none for k 1).
void make_exc(test_exc_t *e, size_t number, size_t frames) {
    // Clearing the record also leaves context and cause null and the mark unset, so a fresh
    // exception has no chain.
    memset(e, 0, sizeof(*e));
    e->args.base.type = &kel_type_tuple;
    // The tuple claims this many items but none are filled in, so its items must not be read;
    // exc_print uses the length alone.
    e->args.len = number;
    e->exc.base.type = &test_type_exc;
    // The exception points into its own record here and at the traceback below, so a test_exc_t
    // must not be copied or moved once it is made.
    e->exc.args = &e->args;
    // The traceback length counts words, not entries: 3 frames give 9.
    e->tb.len = (uint16_t)(frames * 3);
    e->tb.data = e->words;
    for (size_t k = 0; k < frames; k++) {
        e->words[k * 3] = KEL_QSTR__lt_stdin_gt_;
        e->words[k * 3 + 1] = number * 10 + k;
        e->words[k * 3 + 2] = k == 1 ? (size_t)0 : (size_t)KEL_QSTR__lt_module_gt_;
    }
    e->exc.traceback = &e->tb;
}

std::string exc_text(kel_obj_exception_t *e, int limit = 0) {
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // The default limit of 0 prints the whole traceback.
    kel_obj_print_exception_with_limit(&print, KEL_OBJ_FROM_PTR(e), limit);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

TEST_F(Obj, ExceptionWithTracebackPrintsOutermostFirst) {
    test_exc_t e;
    make_exc(&e, 1, 3);
    const char *expect = "Traceback (most recent call last):\n"
                         "  File \"<stdin>\", line 12, in <module>\n"
                         "  File \"<stdin>\", line 11\n"
                         "  File \"<stdin>\", line 10, in <module>\n"
                         "Error: 1\n";
    EXPECT_EQ(exc_text(&e.exc), expect);
    EXPECT_EQ(exc_text(&e.exc, 1), "Traceback (most recent call last):\n"
                                    "  File \"<stdin>\", line 12, in <module>\n"
                                    "Error: 1\n");
    EXPECT_EQ(exc_text(&e.exc, -2), "Traceback (most recent call last):\n"
                                     "  File \"<stdin>\", line 10, in <module>\n"
                                     "  File \"<stdin>\", line 11\n"
                                     "Error: 1\n");
    // A limit beyond the three entries is the same as no limit.
    EXPECT_EQ(exc_text(&e.exc, 5), expect);
    EXPECT_FALSE(e.exc.marked);
}

TEST_F(Obj, ChainedExceptionsPrintContextThenCause) {
    test_exc_t first, second, third;
    // With 0 frames the traceback is present but empty, and the "Traceback" heading is left out as
    // well.
    make_exc(&first, 1, 0);
    make_exc(&second, 2, 0);
    make_exc(&third, 3, 0);
    second.exc.context = &first.exc;
    EXPECT_EQ(exc_text(&second.exc),
              "Error: 1\n\nDuring handling of the above exception, another exception occurred:\n\n"
              "Error: 2\n");
    third.exc.cause = &second.exc;
    third.exc.suppress_context = true;
    third.exc.context = &first.exc; // suppressed: the cause is shown instead
    // The printer goes back from the third to its cause, then to that one's context, and prints on
    // the way out, so the oldest comes first. The joining sentence depends on which link led
    // there.
    EXPECT_EQ(exc_text(&third.exc),
              "Error: 1\n\nDuring handling of the above exception, another exception occurred:\n\n"
              "Error: 2\n\nThe above exception was the direct cause of the following exception:\n\n"
              "Error: 3\n");
    // Marks set during the walk must be gone at the end, or a later print of the same exceptions
    // would leave them out.
    EXPECT_FALSE(first.exc.marked || second.exc.marked || third.exc.marked);
}

TEST_F(Obj, AnExceptionThatIsItsOwnContextPrintsOnce) {
    test_exc_t e;
    make_exc(&e, 7, 1);
    // Without the mark, following this link would never end.
    e.exc.context = &e.exc;
    const char *once = "Traceback (most recent call last):\n"
                       "  File \"<stdin>\", line 70, in <module>\n"
                       "Error: 7\n";
    EXPECT_EQ(exc_text(&e.exc), once);
    EXPECT_EQ(exc_text(&e.exc), once) << "the mark is cleared afterwards";
    // A longer cycle prints each exception once as well.
    test_exc_t a, b;
    make_exc(&a, 1, 0);
    make_exc(&b, 2, 0);
    a.exc.context = &b.exc;
    b.exc.context = &a.exc;
    // Starting at a, the walk marks a, goes on to b, and finds a already marked, so it stops
    // there. b is printed first as the context of a, and a second.
    EXPECT_EQ(exc_text(&a.exc),
              "Error: 2\n\nDuring handling of the above exception, another exception occurred:\n\n"
              "Error: 1\n");
}

TEST_F(Obj, ANonExceptionPrintsInExceptionForm) {
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // A value that is not an exception gets no heading or prefix, just its text and a newline.
    kel_obj_print_exception(&print, kel_obj_new_small_int(5));
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "5\n");
    vstr_clear(&vstr);
}

} // namespace
