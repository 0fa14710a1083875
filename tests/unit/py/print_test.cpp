// The firmware's printf and the padding, integer and float printers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "py/obj.h"
#include "py/print.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// Shared by the four helpers below: each clears it before printing and the sink only appends, so
// it holds the output of the latest call alone.
std::string out;
// Appends by length, because a printer may deliver its output in several pieces and a piece need
// not end in NUL.
void to_string(void *, const char *s, size_t n) {
    out.append(s, n);
}
const kel_print_t sink = {nullptr, to_string};

// Formats through the sink and checks that the returned count equals the bytes captured. The text
// is returned as a copy, so the next call may clear the buffer.
template <typename... A> std::string fmt(const char *f, A... args) {
    out.clear();
    int n = kel_printf(&sink, f, args...);
    EXPECT_EQ((size_t)n, out.size()) << "the count of bytes emitted";
    return out;
}

class Print : public VmMemoryTest {
  protected:
    void SetUp() override {
        VmMemoryTest::SetUp();
        qstr_init();
    }
};

TEST_F(Print, Conversions) {
    EXPECT_EQ(fmt("plain"), "plain");
    // The width counts the sign: "%05d" of -42 gives the sign, two zeros and two digits. The zeros
    // go after the sign, not before it.
    EXPECT_EQ(fmt("%d|%5d|%-5d|%05d|%+d|% d", -42, 42, 42, -42, 7, 7), "-42|   42|42   |-0042|+7| 7");
    EXPECT_EQ(fmt("%u %x %X %08x", 4000000000u, 255u, 255u, 0xbeefu), "4000000000 ff FF 0000beef");
    EXPECT_EQ(fmt("%p", (void *)0x1234), "0x1234");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("[%s] [%.3s] [%6s] [%-6s]", "text", "abcdef", "ab", "ab"), "[text] [abc] [    ab] [ab    ]");
    EXPECT_EQ(fmt("%s", (const char *)nullptr), "(null)");
    EXPECT_EQ(fmt("%.*s", 2, "abc"), "ab");
    // Precision cuts a qstr's text as it cuts a plain string, so two bytes of "__dir__" leave
    // "__".
    EXPECT_EQ(fmt("%q/%.2q", (qstr)KEL_QSTR___dir__, (qstr)KEL_QSTR___dir__), "__dir__/__");
    EXPECT_EQ(fmt("%b %b", 1, 0), "true false");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%ld", 5), "5");
    EXPECT_EQ(fmt("cut%"), "cut") << "a '%' at the very end ends output";
    EXPECT_EQ(fmt("%S", KEL_ERROR_TEXT("object isn't callable")), "object isn't callable");
    // INT32_MIN has no positive counterpart in 32 bits, so its digits can't come from a plain
    // signed negation.
    EXPECT_EQ(fmt("%d", INT32_MIN), "-2147483648");
}

std::string padded(const char *s, unsigned flags, char fill, int width) {
    out.clear();
    int n = kel_print_strn(&sink, s, strlen(s), flags, fill, width);
    EXPECT_EQ((size_t)n, out.size());
    return out;
}

TEST_F(Print, PaddingAndAlignment) {
    EXPECT_EQ(padded("ab", 0, ' ', 6), "    ab");
    EXPECT_EQ(padded("ab", KEL_FMT_LEFT, ' ', 6), "ab    ");
    // Seven columns less two letters leave five fill characters. The odd one goes to the right:
    // two before, three after.
    EXPECT_EQ(padded("ab", KEL_FMT_CENTER, '*', 7), "**ab***");
    // A NUL fill stands for a space.
    EXPECT_EQ(padded("ab", 0, '\0', 3), " ab");
    // Width is a minimum: text longer than it comes out whole.
    EXPECT_EQ(padded("abc", 0, ' ', 2), "abc");
    EXPECT_EQ(padded("", 0, ' ', 0), "");
    EXPECT_EQ(padded("x", 0, '0', 40), std::string(39, '0') + "x") << "rows of 16";
    EXPECT_EQ(padded("x", 0, '#', 20), std::string(19, '#') + "x");
}

TEST_F(Print, ZeroPaddingContinuesTheGrouping) {
    // The separator character travels inside the flags word, shifted up by KEL_FMT_GROUP_SHIFT.
    unsigned comma = (unsigned)',' << KEL_FMT_GROUP_SHIFT;
    unsigned under = (unsigned)'_' << KEL_FMT_GROUP_SHIFT;
    EXPECT_EQ(padded("1,234", comma, '0', 10), "00,001,234");
    // Plain filling to 8 would give ",001,234", so one more zero goes in front and the result is 9
    // wide.
    EXPECT_EQ(padded("1,234", comma, '0', 8), "0,001,234") << "never begins with a separator";
    EXPECT_EQ(padded("ab_cdef", under, '0', 9), "00ab_cdef");
    // With '_' the hex digits are grouped in fours. Width 10 would start with the separator, so
    // the result grows to 11.
    EXPECT_EQ(padded("ab_cdef", under, '0', 10), "0_00ab_cdef");
}

std::string integer(kel_int_t v, unsigned base, int base_char, unsigned flags, char fill, int width,
                    int prec) {
    out.clear();
    int n = kel_print_kel_int(&sink, kel_obj_new_small_int(v), base, base_char, flags, fill, width, prec);
    EXPECT_EQ((size_t)n, out.size());
    return out;
}

TEST_F(Print, Integers) {
    unsigned comma = (unsigned)',' << KEL_FMT_GROUP_SHIFT;
    unsigned under = (unsigned)'_' << KEL_FMT_GROUP_SHIFT;
    EXPECT_EQ(integer(3, 10, 'a', KEL_FMT_LEFT, ' ', 5, 0), "3    ");
    EXPECT_EQ(integer(-42, 10, 'a', KEL_FMT_ZERO_PAD, '0', 5, 0), "-0042");
    EXPECT_EQ(integer(7, 10, 'a', KEL_FMT_PLUS, ' ', 0, 0), "+7");
    EXPECT_EQ(integer(255, 16, 'a', 0, ' ', 0, 0), "ff");
    EXPECT_EQ(integer(255, 16, 'A', KEL_FMT_ALT, ' ', 0, 0), "0XFF");
    EXPECT_EQ(integer(8, 8, 'a', KEL_FMT_ALT | KEL_FMT_OCTAL_O, ' ', 0, 0), "0o10");
    EXPECT_EQ(integer(8, 8, 'a', KEL_FMT_ALT, ' ', 0, 0), "010");
    EXPECT_EQ(integer(5, 2, 'a', KEL_FMT_ALT, ' ', 0, 0), "0b101");
    EXPECT_EQ(integer(1234567, 10, 'a', comma, ' ', 0, 0), "1,234,567");
    EXPECT_EQ(integer(0xabcdef, 16, 'a', under, ' ', 0, 0), "ab_cdef");
    EXPECT_EQ(integer(1234, 10, 'a', comma | KEL_FMT_ZERO_PAD, '0', 10, 0), "00,001,234");
    // Zeros go between the prefix and the digits: 1 for the sign, 2 for "0x", 3 zeros and 2 digits
    // make 8.
    EXPECT_EQ(integer(-255, 16, 'a', KEL_FMT_ALT | KEL_FMT_ZERO_PAD, '0', 8, 0), "-0x000ff");
    EXPECT_EQ(integer(42, 10, 'a', 0, ' ', 8, 5), "   00042") << "precision pads digits";
    // Precision counts digits only, so the sign comes on top: six characters, then two spaces up
    // to width 8.
    EXPECT_EQ(integer(-42, 10, 'a', KEL_FMT_LEFT, ' ', 8, 5), "-00042  ");
    EXPECT_EQ(integer(7, 10, 'a', 0, ' ', 0, 60), std::string(59, '0') + "7");
    EXPECT_EQ(integer(42, 10, 'a', 0, '0', 3, 6), "000042") << "zero fill turns precision into width";
    EXPECT_EQ(integer(-(1 << 30), 2, 'a', 0, ' ', 0, 0), "-1" + std::string(30, '0'));
}

std::string flt(float f, char fmt_char, unsigned flags, char fill, int width, int prec) {
    out.clear();
    int n = kel_print_float(&sink, f, fmt_char, flags, fill, width, prec);
    EXPECT_EQ((size_t)n, out.size());
    return out;
}

TEST_F(Print, FloatsAsTheFloatTypePrintsThem) {
    // Precision 99 asks for the short form that reads back as the same float, and
    // KEL_FMT_FORCE_POINT adds ".0" where the digits would look like an integer.
    auto repr = [](float f) { return flt(f, 'g', KEL_FMT_FORCE_POINT, '\0', -1, 99); };
    EXPECT_EQ(repr(1.0f), "1.0");
    EXPECT_EQ(repr(0.1f), "0.1");
    EXPECT_EQ(repr(1e16f), "1e+16");
    // The nearest float to 1e15 is 999999986991104, yet the rounded digits are expected. The
    // switch to an exponent comes between this value and 1e16.
    EXPECT_EQ(repr(1e15f), "1000000000000000.0");
    EXPECT_EQ(repr(NAN), "nan");
    EXPECT_EQ(repr(-INFINITY), "-inf");
    // The flag only appends the sign; the value is not multiplied by 100.
    EXPECT_EQ(flt(2.5f, 'f', KEL_FMT_PERCENT, ' ', 0, 1), "2.5%");
    EXPECT_EQ(flt(-3.14159f, 'f', KEL_FMT_ZERO_PAD, '0', 8, 3), "-003.142");
    EXPECT_EQ(flt(1.5f, 'f', KEL_FMT_PLUS, ' ', 0, 2), "+1.50");
    EXPECT_EQ(fmt("%.2f|%e", 0.5, 0.0), "0.50|0.000000e+00");
}

} // namespace
