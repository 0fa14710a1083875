// Float to text: the texts the language rules fix, CPython's texts where single precision must
// agree with it, round trips of millions of floats, special values, buffer limits, and the
// decimal reading used for the round trip.
#include "py/formatfloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

float from_bits(uint32_t b) {
    float f;
    memcpy(&f, &b, sizeof(f));
    return f;
}

uint32_t to_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

// What a float object keeps: the two lowest mantissa bits are refilled from bits 2-3.
uint32_t object_bits(uint32_t b) {
    return (b & ~3u) | ((b >> 2) & 3u);
}

std::string fmt(float f, char style, int prec, char sign = 0) {
    char buf[33];
    int len = kel_format_float(f, buf, sizeof(buf), style, prec, sign);
    EXPECT_EQ((size_t)len, strlen(buf));
    return std::string(buf, (size_t)len);
}

std::string repr(float f) {
    char buf[33];
    int len = kel_format_float_repr(f, buf, sizeof(buf));
    EXPECT_EQ((size_t)len, strlen(buf));
    return std::string(buf, (size_t)len);
}

float parse(const std::string &s) {
    float f = -1;
    const char *end = kel_format_float_parse(s.data(), s.size(), &f);
    EXPECT_EQ(end, s.data() + s.size()) << s;
    return f;
}

// ---- Texts fixed by the language rules -----------------------------------------------------

TEST(FormatFloat, ReprOfTheRuleExamples) {
    struct {
        float f;
        const char *want;
    } cases[] = {
        {0.1f, "0.1"},
        {1e16f, "1e+16"},
        {1e15f, "1000000000000000.0"},
        {NAN, "nan"},
        {-INFINITY, "-inf"},
        {INFINITY, "inf"},
        {1.0f, "1.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {2.5f, "2.5"},
        {-1.5f, "-1.5"},
        {100.0f, "100.0"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {1.0e-10f, "1e-10"},
        {123456.0f, "123456.0"},
        {1234567.0f, "1234567.0"},
        {3.0e38f, "3e+38"},
        {65504.0f, "65504.0"},
        {0.3f, "0.3"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(c.f), c.want) << c.want;
    }
}

TEST(FormatFloat, PrintfStyleRuleExamples) {
    EXPECT_EQ(fmt(0.0f, 'e', -1), "0.000000e+00");
    EXPECT_EQ(fmt(0.0001f, 'g', -1), "0.0001");
    EXPECT_EQ(fmt(0.00001f, 'g', -1), "1e-05");
    EXPECT_EQ(fmt(-3.14159f, 'f', 3), "-3.142");  // "{:08.3f}" pads this to "-003.142"
    EXPECT_EQ(fmt(0.0f, 'g', -1), "0");
    EXPECT_EQ(fmt(0.0f, 'f', -1), "0.000000");
    EXPECT_EQ(fmt(1.5f, 'E', 2), "1.50E+00");
    EXPECT_EQ(fmt(1.5f, 'e', 0), "2e+00");
    EXPECT_EQ(fmt(12345.0f, 'e', 0), "1e+04");
    EXPECT_EQ(fmt(1234567.0f, 'g', -1), "1.23457e+06");
    EXPECT_EQ(fmt(123456.0f, 'g', -1), "123456");
    EXPECT_EQ(fmt(50.0f, 'g', 0), "5e+01");
    EXPECT_EQ(fmt(1e20f, 'f', -1), "100000000000000000000.000000");
    EXPECT_EQ(fmt(1e30f, 'f', -1), "1e+30");  // too long for the buffer: general style
    EXPECT_EQ(fmt(9.9999f, 'f', 2), "10.00");
    EXPECT_EQ(fmt(0.000123f, 'f', 6), "0.000123");
    EXPECT_EQ(fmt(0.00099999996f, 'f', 6), "0.001000");  // rounding reaches the zeros written directly
    EXPECT_EQ(fmt(1e-10f, 'f', 6), "0.000000");
    EXPECT_EQ(fmt(1e-10f, 'f', 12), "0.000000000100");
    EXPECT_EQ(fmt(0.1f, 'f', 15), "0.100000000000000");  // digits after the ninth are zeros
    EXPECT_EQ(fmt(999999.5f, 'g', -1), "1e+06");
    EXPECT_EQ(fmt(0.5f, 'f', 0), "0");
}

TEST(FormatFloat, TiesRoundUpUnlessTheLowerTextEndsInZero) {
    // At an exact tie the larger candidate is found first; the other one replaces it only
    // when its last digit is 0.
    EXPECT_EQ(fmt(0.125f, 'f', 2), "0.13");
    EXPECT_EQ(fmt(2.5f, 'f', 0), "3");
    EXPECT_EQ(fmt(1.5f, 'f', 0), "2");
    EXPECT_EQ(fmt(0.5f, 'f', 0), "0");
    EXPECT_EQ(fmt(0.375f, 'f', 2), "0.38");
}

TEST(FormatFloat, ReprIsShortestFromSixDigitsOn) {
    // Six digits whenever they read back; more only when needed, never more than nine.
    EXPECT_EQ(repr(from_bits(0x40490FDA)), "3.141592");  // math.pi as a float object
    EXPECT_EQ(repr(from_bits(0x402DF855)), "2.718282");  // math.e
    EXPECT_EQ(repr(from_bits(0x00000001)), "1.4013e-45");
    EXPECT_EQ(repr(3.4028235e38f), "3.402823e+38");
    EXPECT_EQ(repr(16777216.0f), "16777220.0");  // the same float object as 16777216
    EXPECT_EQ(repr(1.0000001f), "1.0");           // bits 0x3F800001: the object holds 1.0
}

TEST(FormatFloat, SpecialValues) {
    EXPECT_EQ(fmt(NAN, 'f', 2), "nan");
    EXPECT_EQ(fmt(-NAN, 'f', 2), "nan");  // NaN never shows a minus
    EXPECT_EQ(fmt(from_bits(0xFFC00001), 'g', 99), "nan");
    EXPECT_EQ(fmt(NAN, 'F', 2), "NAN");
    EXPECT_EQ(fmt(NAN, 'e', 2, '+'), "+nan");
    EXPECT_EQ(fmt(INFINITY, 'G', 2), "INF");
    EXPECT_EQ(fmt(INFINITY, 'g', 2, ' '), " inf");
    EXPECT_EQ(fmt(-INFINITY, 'e', 2, '+'), "-inf");
    EXPECT_EQ(fmt(-0.0f, 'e', 1), "-0.0e+00");
    EXPECT_EQ(fmt(0.0f, 'f', 1, '+'), "+0.0");
    EXPECT_EQ(fmt(0.0f, 'g', 3, ' '), " 0");
    EXPECT_EQ(fmt(from_bits(0x00000001), 'e', 3), "1.401e-45");
    EXPECT_EQ(fmt(from_bits(0x007FFFFF), 'e', 5), "1.17549e-38");
    EXPECT_EQ(fmt(from_bits(0x7F7FFFFF), 'e', 5), "3.40282e+38");
    EXPECT_EQ(fmt(1.0f, 'x', 2), "1.00e+00");  // any other letter is the exponent style
}

// ---- CPython's texts -----------------------------------------------------------------------

struct CpythonCase {
    uint32_t bits;
    char fmt;
    int prec;
    char sign;
    const char *text;
};

const CpythonCase cpython_cases[] = {
#include "formatfloat_cases.inc"
};

TEST(FormatFloat, AgreesWithCpythonWhereSinglePrecisionAgrees) {
    int failures = 0;
    for (const CpythonCase &c : cpython_cases) {
        float f = from_bits(c.bits);
        std::string got = c.prec == KEL_FORMAT_FLOAT_PREC_SHORTEST ? repr(f) : fmt(f, c.fmt, c.prec, c.sign);
        if (got != c.text && failures++ < 20) {
            ADD_FAILURE() << std::hex << c.bits << std::dec << " '" << c.fmt << "' " << c.prec << ": got " << got
                          << ", CPython " << c.text;
        }
    }
    EXPECT_EQ(failures, 0);
}

// ---- Round trips ---------------------------------------------------------------------------

// repr(f) must read back to the same float object, through our reading and through the C
// library's correctly rounded one (within the object's 30 bits), with at most nine digits.
void check_round_trip(uint32_t b) {
    float f = from_bits(b);
    char buf[33];
    int len = kel_format_float(f, buf, sizeof(buf), 'g', KEL_FORMAT_FLOAT_PREC_SHORTEST, 0);
    const char *text = buf[0] == '-' ? buf + 1 : buf;
    float back = -1;
    ASSERT_EQ(kel_format_float_parse(text, strlen(text), &back), buf + len) << buf;
    ASSERT_EQ(to_bits(back) & ~3u, b & 0x7FFFFFFFu & ~3u) << std::hex << b << " -> " << buf;
    ASSERT_EQ(to_bits(strtof(text, NULL)), to_bits(back)) << buf;  // the same rounding as the C library
    int digits = 0;
    bool leading = true;
    for (const char *p = text; *p && *p != 'e'; p++) {
        if (*p >= '1' && *p <= '9') {
            leading = false;
        }
        digits += !leading && *p >= '0' && *p <= '9';
    }
    // Trailing zeros of an integer in fixed notation are not significant digits.
    const char *point = strchr(text, '.');
    if (!point && !strchr(text, 'e')) {
        for (const char *p = text + strlen(text); p > text && p[-1] == '0'; p--) {
            digits--;
        }
    }
    ASSERT_LE(digits, 9) << buf;
}

TEST(FormatFloat, MillionsOfRandomFloatsReadBack) {
    std::mt19937 rng(20240613);
    for (int i = 0; i < 2000000; i++) {
        uint32_t b = (uint32_t)rng();
        if (((b >> 23) & 0xFF) == 0xFF) {
            continue;
        }
        check_round_trip(b);
    }
}

TEST(FormatFloat, EveryExponentAndItsEdgesReadBack) {
    // Each binary exponent (subnormals included), with mantissas at both ends and in between,
    // and the floats around every power of ten.
    for (uint32_t field = 0; field < 255; field++) {
        for (uint32_t m : {0u, 1u, 2u, 3u, 4u, 0x400000u, 0x7FFFFCu, 0x7FFFFDu, 0x7FFFFEu, 0x7FFFFFu, 0x123456u}) {
            check_round_trip((field << 23) | m);
            check_round_trip(0x80000000u | (field << 23) | m);
        }
    }
    for (int e = -45; e <= 38; e++) {
        uint32_t b = to_bits(strtof(("1e" + std::to_string(e)).c_str(), NULL));
        for (int d = -8; d <= 8; d++) {
            if ((int64_t)b + d >= 0) {
                check_round_trip(b + (uint32_t)d);
            }
        }
    }
}

TEST(FormatFloat, ObjectValuesReadBackToThemselves) {
    // Values as float objects hold them (low bits refilled): repr read back and stored again
    // is the same object word, for every mantissa of a few exponents.
    for (uint32_t field : {1u, 100u, 127u, 150u, 254u}) {
        for (uint32_t m = 0; m < (1u << 23); m += 37) {
            uint32_t b = object_bits((field << 23) | m);
            char buf[33];
            kel_format_float_repr(from_bits(b), buf, sizeof(buf));
            float back;
            ASSERT_TRUE(kel_format_float_parse(buf, strlen(buf), &back));
            ASSERT_EQ(object_bits(to_bits(back)), b) << buf;
        }
    }
}

TEST(FormatFloat, PrecisionTextsAreWithinHalfAStep) {
    // With an explicit precision the text is the value rounded at that digit: never more than
    // half a step away, or, past the seventh significant digit, than the four units in the last
    // place that a float object does not tell apart.
    std::mt19937 rng(99);
    for (int i = 0; i < 200000; i++) {
        float f = std::ldexp((float)(rng() % 10000000) / 10000000.0f + 0.1f, (int)(rng() % 80) - 40);
        int prec = (int)(rng() % 8);
        char style = "efg"[rng() % 3];
        std::string s = fmt(f, style, prec);
        double got = strtod(s.c_str(), NULL);
        // The step at the last digit shown.
        int e = (int)std::floor(std::log10((double)f));
        int last = style == 'f' ? -prec : style == 'e' ? e - prec : e - std::max(prec, 1) + 1;
        if (style == 'f' && (double)f >= 1e20) {
            continue;
        }
        double step = std::pow(10.0, last);
        ASSERT_LE(std::fabs(got - (double)f), step * 0.5 + std::fabs((double)f) * 6e-7 + 1e-45)
            << f << " '" << style << "' " << prec << " -> " << s;
    }
}

// ---- Buffers -------------------------------------------------------------------------------

TEST(FormatFloat, StaysInsideSmallBuffersForAnyPrecision) {
    const float values[] = {0.0f, 1.0f, -1.0f, 9.999999f, 0.5f, 1e-10f, 1e10f, -3.4e38f, 1.4e-45f, 123.456f, 1e30f};
    for (size_t size = KEL_FORMAT_FLOAT_MIN_SIZE; size <= 40; size++) {
        for (float f : values) {
            for (char style : {'e', 'f', 'g', 'E'}) {
                for (int prec : {-1, 0, 1, 5, 9, 10, 15, 16, 17, 20, 25, 30, 31, 32, 33, 40, 98, 99, 100, 1000}) {
                    for (char sign : {(char)0, '+'}) {
                        char buf[64];
                        memset(buf, 'Z', sizeof(buf));
                        int len = kel_format_float(f, buf, size, style, prec, sign);
                        ASSERT_LT((size_t)len, size);
                        ASSERT_EQ(buf[len], 0);
                        ASSERT_EQ(buf[size], 'Z') << "wrote past the buffer";
                        ASSERT_GT(len, 0);
                    }
                }
            }
        }
    }
}

TEST(FormatFloat, FixedTextsKeepTheirDecimalsWhenTheyFit) {
    // The fixed style keeps exactly prec decimals; the longest fit the 33-byte buffer.
    EXPECT_EQ(fmt(0.5f, 'f', 30), "0.500000000000000000000000000000");
    EXPECT_EQ(fmt(0.5f, 'f', 40), "0.500000000000000000000000000000");  // cut to what fits
    EXPECT_EQ(fmt(-0.5f, 'f', 30), "-0.50000000000000000000000000000");
    EXPECT_EQ(fmt(5.0f, 'f', 28), "5.0000000000000000000000000000");
    EXPECT_EQ(fmt(2.0f, 'f', 99), "2.000000000");  // precision 99 means 9
}

TEST(FormatFloat, TooSmallBufferWritesNothing) {
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(kel_format_float(1.0f, buf, sizeof(buf), 'g', -1, 0), 0);
    EXPECT_EQ(buf[0], 0);
}

// ---- The decimal reading -------------------------------------------------------------------

TEST(FormatFloatParse, Forms) {
    struct {
        const char *text;
        float want;
    } cases[] = {
        {"1e5", 100000.0f},     {"1E+5", 100000.0f},   {"1.5", 1.5f},     {".5", 0.5f},
        {"5.", 5.0f},           {"1_000.5", 1000.5f},  {"0", 0.0f},       {"000", 0.0f},
        {"0.000001", 1e-6f},    {"1e-45", 1.4e-45f},   {"3.4028235e38", 3.4028235e38f},
        {"1e39", INFINITY},     {"1e-50", 0.0f},       {"1e400000000000", INFINITY},
        {"100000000000000000000000000000", 1e29f},     {"0.1000000000000000000000000000000000001", 0.1f},
        {"123456789012", 123456789012.0f},             {"4294967295", 4294967295.0f},
        {"2.5e-3", 0.0025f},    {"1e0", 1.0f},         {"10e-1", 1.0f},
    };
    for (auto &c : cases) {
        EXPECT_EQ(parse(c.text), c.want) << c.text;
    }
}

TEST(FormatFloatParse, StopsAndErrors) {
    float f;
    const char *t = "12.5x";
    EXPECT_EQ(kel_format_float_parse(t, 5, &f), t + 4);
    EXPECT_EQ(f, 12.5f);
    t = "1.2.3";
    EXPECT_EQ(kel_format_float_parse(t, 5, &f), t + 3);
    for (const char *bad : {"", ".", "e5", "1e", "1e+", "1E-", "_"}) {
        EXPECT_EQ(kel_format_float_parse(bad, strlen(bad), &f), nullptr) << bad;
    }
}

TEST(FormatFloatParse, CorrectlyRoundedUpToNineDigits) {
    // Random decimal texts of up to nine digits, across and beyond the float range, read as the
    // C library's correctly rounded strtof does.
    static const uint32_t pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    std::mt19937 rng(31337);
    for (int i = 0; i < 500000; i++) {
        int digits = 1 + (int)(rng() % 9);
        uint32_t mant = 1 + rng() % (pow10[digits] - 1);
        int e10 = (int)(rng() % 110) - 65;
        std::string m = std::to_string(mant);
        std::string text = rng() % 2 ? m + "e" + std::to_string(e10)
                                     : "0." + m + "e" + std::to_string(e10 + (int)m.size());
        ASSERT_EQ(to_bits(parse(text)), to_bits(strtof(text.c_str(), NULL))) << text;
    }
}

TEST(FormatFloatParse, DigitsBeyondTheMantissaAreDropped) {
    // The mantissa takes digits while it is at most 429496727; later ones only count as powers
    // of ten, so long texts read as their first nine or ten digits would.
    struct {
        const char *text, *same_as;
    } cases[] = {
        {"0.7695853639e-15", "0.769585363e-15"},
        {"4294967279", "4294967279"},
        {"42949672799", "42949672790"},
        {"1234567890123456789", "1234567890000000000"},
        {"3.14159265358979323846", "3.141592653"},
        {"0.00000000000000000000123456789999", "0.00000000000000000000123456789"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(to_bits(parse(c.text)), to_bits(strtof(c.same_as, NULL))) << c.text;
    }
}

TEST(FormatFloatParse, DecimalExp) {
    EXPECT_EQ(kel_format_float_decimal_exp(1.0f, 0), 1.0f);
    EXPECT_EQ(kel_format_float_decimal_exp(1.0f, 3), 1000.0f);
    EXPECT_EQ(kel_format_float_decimal_exp(1.0f, -1), 0.1f);
    EXPECT_EQ(kel_format_float_decimal_exp(3.0f, -10), 3e-10f);
    EXPECT_EQ(kel_format_float_decimal_exp(0.0f, 30), 0.0f);
    EXPECT_EQ(kel_format_float_decimal_exp(-2.0f, 2), -200.0f);
    EXPECT_EQ(kel_format_float_decimal_exp(1.0f, 39), INFINITY);
    EXPECT_EQ(kel_format_float_decimal_exp(1.0f, -46), 0.0f);
    EXPECT_EQ(kel_format_float_decimal_exp(1.0f, 100000), INFINITY);
    EXPECT_EQ(kel_format_float_decimal_exp(1e30f, -1000000), 0.0f);
    EXPECT_NEAR(kel_format_float_decimal_exp(from_bits(1), 45), 1.4012985f, 1e-6f);  // a subnormal scaled up
}

}  // namespace
