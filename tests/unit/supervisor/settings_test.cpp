// The settings-file reader on a RAM-disk FAT volume: what os.getenv and
// supervisor.get_setting would see for each kind of line, the no-heap typed
// readers and their error line, the buffers, and the failure paths.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "tests/unit/supervisor/settings_fixture.h"

namespace {

// The two views of one lookup: the value text (what os.getenv returns when
// the result is SETTINGS_OK) and the typed value (what supervisor.get_setting
// builds). For SETTINGS_KIND_STR the typed value is `text`.
struct Case {
    const char *name;
    // The bytes of the whole file. It is a std::string because some rows have a NUL in the middle.
    std::string file;
    const char *key;
    // Expected from settings_get_buf. It can differ from typed_err: True can be read as text but
    // is no valid typed value, so its row has OK here and BAD there.
    settings_err_t raw_err;
    // Compared with the raw text when raw_err is OK, and with the typed text when the kind is STR.
    // Rows that expect an error leave it empty.
    std::string text;
    settings_err_t typed_err;
    // Checked, like num, only when typed_err is OK. In rows that expect an error, STR and 0 are
    // filler.
    settings_kind_t kind;
    // A double holds every 32-bit integer exactly, so one field can serve all the number kinds.
    double num;  // bool (0/1), int or float
};

const double kInf = INFINITY;
const double kNaN = NAN;
const settings_err_t OK = SETTINGS_OK;
const settings_err_t BAD = SETTINGS_ERR_BAD_VALUE;
const settings_err_t NOT_FOUND = SETTINGS_ERR_NOT_FOUND;
const settings_err_t UNICODE = SETTINGS_ERR_UNICODE;
const settings_kind_t STR = SETTINGS_KIND_STR;
const settings_kind_t BOOL = SETTINGS_KIND_BOOL;
const settings_kind_t INT = SETTINGS_KIND_INT;
const settings_kind_t FLOAT = SETTINGS_KIND_FLOAT;

// Takes the length explicitly because building a std::string from a plain literal stops at the
// first NUL. n leaves out the literal's own terminator: "a\0b" is 3.
std::string S(const char *s, size_t n) { return std::string(s, n); }

// Rows near a limit come in pairs. 2147483648 is one too big for an integer and comes back as a
// float, while 0x80000000 is BAD because the float parser takes no hex. 08 is no octal number, so
// it reads as 8.0. A float of 47 characters ("1." and 45 zeros) is accepted and one of 48 is BAD.
// A line that ends after the equals sign is BAD in both views, but with a comment there the text
// is empty and OK. Unquoted words succeed as text and fail as typed values.
const Case kCases[] = {
    // Kinds of value.
    {"int", "KEY = 5\n", "KEY", OK, "5", OK, INT, 5},
    {"quoted_int", "KEY = \"5\"\n", "KEY", OK, "5", OK, STR, 0},
    {"true", "KEY = true\n", "KEY", OK, "true", OK, BOOL, 1},
    {"false", "KEY = false\n", "KEY", OK, "false", OK, BOOL, 0},
    {"capital_true", "KEY = True\n", "KEY", OK, "True", BAD, STR, 0},
    {"hex", "KEY = 0x10\n", "KEY", OK, "0x10", OK, INT, 16},
    {"negative_hex", "KEY = -0x10\n", "KEY", OK, "-0x10", OK, INT, -16},
    {"octal", "KEY = 010\n", "KEY", OK, "010", OK, INT, 8},
    {"bad_octal_reads_as_float", "KEY = 08\n", "KEY", OK, "08", OK, FLOAT, 8},
    {"plus", "KEY = +42\n", "KEY", OK, "+42", OK, INT, 42},
    {"float", "KEY = 1.5e3\n", "KEY", OK, "1.5e3", OK, FLOAT, 1500},
    {"neg_inf", "KEY = -inf\n", "KEY", OK, "-inf", OK, FLOAT, -kInf},
    {"plus_inf", "KEY = +inf\n", "KEY", OK, "+inf", OK, FLOAT, kInf},
    {"nan", "KEY = nan\n", "KEY", OK, "nan", OK, FLOAT, kNaN},
    {"infinity", "KEY = infinity\n", "KEY", OK, "infinity", BAD, STR, 0},
    {"inf_suffix", "KEY = inf1\n", "KEY", OK, "inf1", BAD, STR, 0},
    {"int_too_long_reads_as_float", "KEY = 1234567890123456\n", "KEY", OK, "1234567890123456", OK, FLOAT,
     1234567890123456.0},
    {"float_too_long", "KEY = 1." + std::string(46, '0') + "\n", "KEY", OK, "1." + std::string(46, '0'), BAD,
     STR, 0},
    {"float_longest", "KEY = 1." + std::string(45, '0') + "\n", "KEY", OK, "1." + std::string(45, '0'), OK,
     FLOAT, 1.0},
    // Integers that do not fit 32 bits are bad integers (and floats when they
    // read as one), never clamped.
    {"int_max", "KEY = 2147483647\n", "KEY", OK, "2147483647", OK, INT, 2147483647},
    {"int_min", "KEY = -2147483648\n", "KEY", OK, "-2147483648", OK, INT, -2147483648.0},
    {"int_over", "KEY = 2147483648\n", "KEY", OK, "2147483648", OK, FLOAT, 2147483648.0},
    {"int_under", "KEY = -2147483649\n", "KEY", OK, "-2147483649", OK, FLOAT, -2147483649.0f},
    {"hex_over", "KEY = 0x80000000\n", "KEY", OK, "0x80000000", BAD, STR, 0},
    {"hex_max", "KEY = 0x7fffffff\n", "KEY", OK, "0x7fffffff", OK, INT, 2147483647},
    // Escapes.
    {"tab_escape", "KEY = \"a\\tb\"\n", "KEY", OK, "a\tb", OK, STR, 0},
    {"all_escapes", "KEY = \"\\b\\f\\n\\r\\t\\v\\\"\\\\\"\n", "KEY", OK, "\b\f\n\r\t\v\"\\", OK, STR, 0},
    {"u_escape", "KEY = \"\\u00e9\"\n", "KEY", OK, "\xc3\xa9", OK, STR, 0},
    {"u_escape_upper_hex", "KEY = \"\\u00E9\"\n", "KEY", OK, "\xc3\xa9", OK, STR, 0},
    {"U_escape", "KEY = \"\\U0001F600\"\n", "KEY", OK, "\xf0\x9f\x98\x80", OK, STR, 0},
    {"U_max", "KEY = \"\\U0010FFFF\"\n", "KEY", OK, "\xf4\x8f\xbf\xbf", OK, STR, 0},
    {"u_nul", "KEY = \"a\\u0000b\"\n", "KEY", OK, S("a\0b", 3), OK, STR, 0},
    {"U_beyond", "KEY = \"\\U00110000\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"U_huge", "KEY = \"\\UFFFFFFFF\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"surrogate_low", "KEY = \"\\uD800\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"surrogate_high", "KEY = \"\\uDFFF\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"surrogate_U", "KEY = \"\\U0000D801\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"below_surrogates", "KEY = \"\\uD7FF\"\n", "KEY", OK, "\xed\x9f\xbf", OK, STR, 0},
    {"above_surrogates", "KEY = \"\\uE000\"\n", "KEY", OK, "\xee\x80\x80", OK, STR, 0},
    {"u_bad_hex", "KEY = \"\\u00g1\"\n", "KEY", BAD, "", BAD, STR, 0},
    {"u_sign", "KEY = \"\\u+041\"\n", "KEY", BAD, "", BAD, STR, 0},
    {"u_hex_prefix", "KEY = \"\\u0x41\"\n", "KEY", BAD, "", BAD, STR, 0},
    {"u_short", "KEY = \"\\u12\"\n", "KEY", BAD, "", BAD, STR, 0},
    {"u_at_end", "KEY = \"\\u12", "KEY", BAD, "", BAD, STR, 0},
    {"unknown_escape", "KEY = \"\\q\"\n", "KEY", OK, "q", OK, STR, 0},
    {"backslash_newline", "KEY = \"a\\\nb\"\n", "KEY", BAD, "", BAD, STR, 0},
    {"backslash_at_end", "KEY = \"a\\", "KEY", BAD, "", BAD, STR, 0},
    // What may follow a value.
    {"quoted_comment", "KEY = \"abc\" # note\n", "KEY", OK, "abc", OK, STR, 0},
    {"quoted_comment_attached", "KEY = \"abc\"#note\n", "KEY", OK, "abc", OK, STR, 0},
    {"quoted_hash_inside", "KEY = \"a#b\"\n", "KEY", OK, "a#b", OK, STR, 0},
    {"quoted_trailing_text", "KEY = \"abc\" x\n", "KEY", BAD, "", BAD, STR, 0},
    {"quoted_concat", "KEY = \"a\" \"b\"\n", "KEY", BAD, "", BAD, STR, 0},
    {"unterminated", "KEY = \"abc\n", "KEY", BAD, "", BAD, STR, 0},
    {"unterminated_at_eof", "KEY = \"abc", "KEY", BAD, "", BAD, STR, 0},
    {"multiline_string", "KEY = \"\"\"abc\"\"\"\n", "KEY", BAD, "", BAD, STR, 0},
    {"empty_string", "KEY = \"\"\n", "KEY", OK, "", OK, STR, 0},
    {"unquoted_comment", "KEY = abc   # note\n", "KEY", OK, "abc", BAD, STR, 0},
    {"unquoted_inner_blanks", "KEY = a b\t c \t\r\n", "KEY", OK, "a b\t c", BAD, STR, 0},
    {"int_comment", "KEY = 6#7\n", "KEY", OK, "6", OK, INT, 6},
    {"int_text_after", "KEY = 42 the answer\n", "KEY", OK, "42 the answer", BAD, STR, 0},
    {"no_value", "KEY =\n", "KEY", BAD, "", BAD, STR, 0},
    {"no_value_blanks", "KEY =   \n", "KEY", BAD, "", BAD, STR, 0},
    {"no_value_at_eof", "KEY =", "KEY", BAD, "", BAD, STR, 0},
    {"only_comment", "KEY = # note\n", "KEY", OK, "", BAD, STR, 0},
    {"no_final_newline", "KEY = abc", "KEY", OK, "abc", BAD, STR, 0},
    {"literal_string_is_text", "KEY = 'abc'\n", "KEY", OK, "'abc'", BAD, STR, 0},
    // Finding the line.
    {"longer_key", "KEY2 = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"shorter_key", "KE = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"prefix_then_newline", "KE\nKEY = 1\n", "KEY", OK, "1", OK, INT, 1},
    {"indented", "  KEY = 1\n", "KEY", OK, "1", OK, INT, 1},
    {"tab_indented", "\t\tKEY\t=\t1\n", "KEY", OK, "1", OK, INT, 1},
    {"no_spaces", "KEY=1\n", "KEY", OK, "1", OK, INT, 1},
    {"first_wins", "KEY = 1\nKEY = 2\n", "KEY", OK, "1", OK, INT, 1},
    {"first_wins_even_if_bad", "KEY = \"x\nKEY = 2\n", "KEY", BAD, "", BAD, STR, 0},
    {"later_line", "A = 1\n\n# KEY = 3\nB = \"KEY = 4\"\nKEY = 5\n", "KEY", OK, "5", OK, INT, 5},
    {"commented_out", "# KEY = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"key_then_word", "KEY x = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"key_without_equals", "KEY\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"case_sensitive", "key = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"after_table", "[section]\nKEY = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"after_indented_table", "A = 1\n  [t]\nKEY = 2\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"before_table", "KEY = 1\n[section]\nKEY = 2\n", "KEY", OK, "1", OK, INT, 1},
    {"crlf", "A = \"x\"\r\nKEY = 2\r\n", "KEY", OK, "2", OK, INT, 2},
    {"crlf_quoted", "KEY = \"x\"\r\nB = 2\r\n", "KEY", OK, "x", OK, STR, 0},
    {"crlf_unquoted", "KEY = abc\r\n", "KEY", OK, "abc", BAD, STR, 0},
    {"empty_file", "", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"blank_lines", "\n\n  \n\r\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"empty_key", " = 1\n", "", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"key_with_newline", "A\nB = 1\n", "A\nB", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"bom", "\xef\xbb\xbfKEY = 1\n", "KEY", OK, "1", OK, INT, 1},
    {"bom_only", "\xef\xbb\xbf", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"part_of_bom", "\xef\xbbKEY = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"bom_later", "A = 1\n\xef\xbb\xbfKEY = 1\n", "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"nul_ends_the_search", S("A = 1\n\0\nKEY = 2\n", 16), "KEY", NOT_FOUND, "", NOT_FOUND, STR, 0},
    {"nul_in_string", S("KEY = \"a\0b\"\n", 12), "KEY", BAD, "", BAD, STR, 0},
    {"nul_ends_unquoted", S("KEY = ab\0cd\n", 12), "KEY", OK, "ab", BAD, STR, 0},
    // The value must be UTF-8: Python strings are built from it.
    {"utf8", "KEY = \"caf\xc3\xa9\"\n", "KEY", OK, "caf\xc3\xa9", OK, STR, 0},
    {"utf8_unquoted", "KEY = caf\xc3\xa9\n", "KEY", OK, "caf\xc3\xa9", BAD, STR, 0},
    {"utf8_truncated", "KEY = \"caf\xc3\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_truncated_unquoted", "KEY = caf\xc3\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_lone_continuation", "KEY = \"\x80\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_overlong", "KEY = \"\xc0\x80\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_overlong_3", "KEY = \"\xe0\x80\x80\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_surrogate", "KEY = \"\xed\xa0\x80\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_beyond", "KEY = \"\xf4\x90\x80\x80\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_f5", "KEY = \"\xf5\x80\x80\x80\"\n", "KEY", UNICODE, "", UNICODE, STR, 0},
    {"utf8_max", "KEY = \"\xf4\x8f\xbf\xbf\"\n", "KEY", OK, "\xf4\x8f\xbf\xbf", OK, STR, 0},
    {"utf8_in_other_lines", "A = \"\xff\"\nKEY = 1\n", "KEY", OK, "1", OK, INT, 1},
};

// GoogleTest builds a new fixture object for each row, so each row starts on a freshly formatted
// volume with nothing printed.
class SettingsCases : public testing::TestWithParam<Case> {
protected:
    SettingsDrive drive;
};

// Compares the number that goes with the expected kind. Strings have no number to check; the
// caller compares their text from the buffer.
void expect_number(const Case &c, const settings_value_t &v) {
    switch (c.kind) {
    case SETTINGS_KIND_BOOL:
        EXPECT_EQ(v.b, c.num != 0);
        break;
    case SETTINGS_KIND_INT:
        EXPECT_EQ(v.i, (int32_t)c.num);
        break;
    case SETTINGS_KIND_FLOAT:
        // NaN is unequal even to itself, so EXPECT_EQ could not pass here.
        if (isnan(c.num)) {
            EXPECT_TRUE(isnan(v.f));
        } else {
            // The expected number has to be rounded to float as the result was. 1234567890123456
            // has no exact float, so comparing it as a double would fail even for a correctly
            // rounded result.
            EXPECT_EQ(v.f, (float)c.num);
        }
        break;
    case SETTINGS_KIND_STR:
        break;
    }
}

// Looks the key up twice in the same file, first as text and then as a typed value, each time with
// its own buffer. The result codes are asserted, so a wrong one ends the row before any value is
// compared.
TEST_P(SettingsCases, TextAndTypedValue) {
    const Case &c = GetParam();
    drive.write(c.file);

    GrowBuf raw;
    // Starts as true, so rows with bool or number values pass the later check only if the lookup
    // clears it.
    bool quoted = true;
    ASSERT_EQ(settings_get_buf(c.key, &raw.buf, &quoted), c.raw_err);
    if (c.raw_err == SETTINGS_OK) {
        EXPECT_EQ(raw.value(), c.text);
        // value() is built from the stored count, while len is the room the value needs. Both have
        // to match the expected text, which shows that nothing was cut off.
        EXPECT_EQ(raw.buf.len, c.text.size());
    }

    GrowBuf typed_buf;
    // No row expects -1, so an integer or float row passes only if the reader stores its result.
    settings_value_t v = {SETTINGS_KIND_STR, false, -1, -1.0f};
    ASSERT_EQ(settings_get_typed(c.key, &typed_buf.buf, test_parse_float, &v), c.typed_err);
    if (c.typed_err == SETTINGS_OK) {
        // Asserted because expect_number chooses what to compare by the expected kind, which means
        // nothing if the kinds differ.
        ASSERT_EQ(v.kind, c.kind);
        // Ties the two lookups together: the flag from the raw lookup must be true exactly when
        // the typed value is a string. That is why "5" in quotes is a string and a bare 5 an
        // integer.
        EXPECT_EQ(quoted, c.kind == SETTINGS_KIND_STR);
        if (c.kind == SETTINGS_KIND_STR) {
            EXPECT_EQ(typed_buf.value(), c.text);
        }
        expect_number(c, v);
    }
    // Only settings_get_str and settings_get_int print.
    EXPECT_EQ(drive.printed, "");
}

// The row name becomes the end of the test name, as in Lines/SettingsCases.TextAndTypedValue/hex.
// GoogleTest needs these names to be unique and made of ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, SettingsCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The table can't check these signs, because isnan ignores the sign and -0.0 equals 0.0.
// test_parse_float rejects a leading sign, so C passes only if the reader takes the minus off
// before the parser runs and puts it back on the result.
TEST(SettingsFloat, NegativeNaNHasTheSignBit) {
    SettingsDrive drive;
    drive.write("A = -nan\nB = nan\nC = -0.0\n");
    float f = 0;
    ASSERT_EQ(settings_get_float("A", test_parse_float, &f), SETTINGS_OK);
    EXPECT_TRUE(isnan(f) && signbit(f));
    ASSERT_EQ(settings_get_float("B", test_parse_float, &f), SETTINGS_OK);
    EXPECT_TRUE(isnan(f) && !signbit(f));
    ASSERT_EQ(settings_get_float("C", test_parse_float, &f), SETTINGS_OK);
    EXPECT_TRUE(f == 0 && signbit(f));
}

// ---- The no-heap readers ---------------------------------------------------

class SettingsReaders : public testing::Test {
protected:
    // Starts formatted but without a settings file; each test writes its own.
    SettingsDrive drive;
};

TEST_F(SettingsReaders, StringReader) {
    drive.write("S = \"hello\"\nU = hello\nN = 5\nE = \"\\uD800\"\nBAD = \"x\n");
    char buf[32];
    EXPECT_EQ(settings_get_str("S", buf, sizeof buf), SETTINGS_OK);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(drive.printed, "");

    // Unquoted values are not strings.
    memcpy(buf, "junk", 5);
    // The buffer holds "junk" before the call, so the empty string afterwards comes from the
    // failing call itself.
    EXPECT_EQ(settings_get_str("U", buf, sizeof buf), SETTINGS_ERR_BAD_VALUE);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(settings_get_str("N", buf, sizeof buf), SETTINGS_ERR_BAD_VALUE);
    // The captured text adds up over calls, so both messages are expected here, in call order.
    EXPECT_EQ(drive.printed, "Ignoring setting U in /settings.toml: invalid value\n"
                             "Ignoring setting N in /settings.toml: invalid value\n");

    drive.printed.clear();
    // The escape is well formed but names a surrogate, which UTF-8 can't encode. That gives a
    // result and message of its own, apart from the missing closing quote in BAD.
    EXPECT_EQ(settings_get_str("E", buf, sizeof buf), SETTINGS_ERR_UNICODE);
    EXPECT_EQ(settings_get_str("BAD", buf, sizeof buf), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(drive.printed, "Ignoring setting E in /settings.toml: invalid Unicode\n"
                             "Ignoring setting BAD in /settings.toml: invalid value\n");

    // Absent keys and missing files are silent: the caller keeps its default.
    drive.printed.clear();
    EXPECT_EQ(settings_get_str("MISSING", buf, sizeof buf), SETTINGS_ERR_NOT_FOUND);
    EXPECT_EQ(f_unlink(&drive.vol.fs, SETTINGS_PATH), FR_OK);
    // S was read successfully above, so the changed result comes from deleting the file alone.
    EXPECT_EQ(settings_get_str("S", buf, sizeof buf), SETTINGS_ERR_OPEN);
    EXPECT_EQ(drive.printed, "");
}

// The size given to settings_get_str includes the terminating NUL. "abcdef" therefore fails with 6
// and succeeds with 7. The X bytes behind the stated size show whether a failing call writes too
// far.
TEST_F(SettingsReaders, StringLengthIsExactAndNothingIsWrittenPastTheBuffer) {
    drive.write("S = \"abcdef\"\nT = \"\\u00e9\\u00e9\"\n");
    char buf[16];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(settings_get_str("S", buf, 6), SETTINGS_ERR_LENGTH);  // needs 7 with the NUL
    // A value that is too long leaves an empty string, not its first five characters.
    EXPECT_EQ(buf[0], 0);
    for (size_t i = 6; i < sizeof buf; i++) {
        EXPECT_EQ(buf[i], 'X') << i;
    }
    EXPECT_EQ(drive.printed, "Ignoring setting S in /settings.toml: value too long\n");
    EXPECT_EQ(settings_get_str("S", buf, 7), SETTINGS_OK);
    EXPECT_STREQ(buf, "abcdef");
    // With size 0 there is no room even for the NUL, so the call has to report the length without
    // writing through the null pointer.
    EXPECT_EQ(settings_get_str("S", nullptr, 0), SETTINGS_ERR_LENGTH);

    // Four bytes of UTF-8 need five.
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(settings_get_str("T", buf, 4), SETTINGS_ERR_LENGTH);
    for (size_t i = 4; i < sizeof buf; i++) {
        EXPECT_EQ(buf[i], 'X') << i;
    }
    EXPECT_EQ(settings_get_str("T", buf, 5), SETTINGS_OK);
    EXPECT_STREQ(buf, "\xc3\xa9\xc3\xa9");
}

// Integers are accepted from unquoted text of up to 15 characters whose value fits 32 bits. Text
// that is too long and a number that is too big give different results: C has 15 digits and is an
// invalid value, D has 16 and is too long.
TEST_F(SettingsReaders, IntReader) {
    drive.write("A = 42\nB = \"42\"\nC = 123456789012345\nD = 1234567890123456\nE = 2147483648\n"
                "F = -2147483648\nG = 1.5\nH = 0x\nI = 12 \v\n");
    int32_t v = 7;
    EXPECT_EQ(settings_get_int("A", &v), SETTINGS_OK);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(settings_get_int("F", &v), SETTINGS_OK);
    EXPECT_EQ(v, INT32_MIN);
    // The line ends in a space and a vertical tab, and neither spoils the number.
    EXPECT_EQ(settings_get_int("I", &v), SETTINGS_OK);  // blanks after the number
    EXPECT_EQ(v, 12);
    EXPECT_EQ(drive.printed, "");

    // Set back to a number that no line in this file holds, so a store by one of the failing calls
    // below would show.
    v = 7;
    EXPECT_EQ(settings_get_int("B", &v), SETTINGS_ERR_BAD_VALUE);  // a string, not an integer
    EXPECT_EQ(settings_get_int("C", &v), SETTINGS_ERR_BAD_VALUE);  // 15 characters, too big
    // settings_get_typed returns a float for these same digits; this reader has no float to fall
    // back on.
    EXPECT_EQ(settings_get_int("D", &v), SETTINGS_ERR_LENGTH);     // 16 characters
    EXPECT_EQ(settings_get_int("E", &v), SETTINGS_ERR_BAD_VALUE);  // overflow
    EXPECT_EQ(settings_get_int("G", &v), SETTINGS_ERR_BAD_VALUE);
    // The hex prefix needs at least one digit after it.
    EXPECT_EQ(settings_get_int("H", &v), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(v, 7);  // untouched on failure
    // Each failed call prints one line, and only D has the wording for length.
    EXPECT_EQ(drive.printed, "Ignoring setting B in /settings.toml: invalid value\n"
                             "Ignoring setting C in /settings.toml: invalid value\n"
                             "Ignoring setting D in /settings.toml: value too long\n"
                             "Ignoring setting E in /settings.toml: invalid value\n"
                             "Ignoring setting G in /settings.toml: invalid value\n"
                             "Ignoring setting H in /settings.toml: invalid value\n");
    drive.printed.clear();
    EXPECT_EQ(settings_get_int("Z", &v), SETTINGS_ERR_NOT_FOUND);
    EXPECT_EQ(drive.printed, "");
}

// These two readers report failures by their result alone. The failing lookups of X, Q and P would
// each have left a line in the captured text if they printed as the string and integer readers do.
TEST_F(SettingsReaders, BoolAndFloatReadersArePrintless) {
    drive.write("T = true\nF = false\nX = yes\nQ = \"true\"\nP = 2.5\nI = -inf\nN = 7\n");
    bool b = false;
    EXPECT_EQ(settings_get_bool("T", &b), SETTINGS_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(settings_get_bool("F", &b), SETTINGS_OK);
    EXPECT_FALSE(b);
    EXPECT_EQ(settings_get_bool("X", &b), SETTINGS_ERR_BAD_VALUE);
    // Quotes make it a string even though the text inside is a valid bool.
    EXPECT_EQ(settings_get_bool("Q", &b), SETTINGS_ERR_BAD_VALUE);

    float f = 0;
    EXPECT_EQ(settings_get_float("P", test_parse_float, &f), SETTINGS_OK);
    EXPECT_EQ(f, 2.5f);
    // A whole number is also a valid float here, although settings_get_typed would return it as an
    // integer.
    EXPECT_EQ(settings_get_float("N", test_parse_float, &f), SETTINGS_OK);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(settings_get_float("Q", test_parse_float, &f), SETTINGS_ERR_BAD_VALUE);
    // Without a literal parser only inf and nan are floats.
    EXPECT_EQ(settings_get_float("P", nullptr, &f), SETTINGS_ERR_BAD_VALUE);
    // The reader recognises inf and its sign without help from the parser, so a null parser still
    // works for this line. P needs digits converted and fails.
    EXPECT_EQ(settings_get_float("I", nullptr, &f), SETTINGS_OK);
    EXPECT_EQ(f, -INFINITY);
    EXPECT_EQ(drive.printed, "");
}

// The arguments are the key, the default and the smallest accepted size. A number below the
// minimum gives the default, not the minimum: 100 becomes 8192, not 1024. The minimum itself is
// accepted.
TEST_F(SettingsReaders, SizesForTheRunCycle) {
    drive.write("GOOD = 16384\nZERO = 0\nNEG = -4096\nSMALL = 100\nBAD = big\nMIN = 1024\n");
    EXPECT_EQ(settings_get_size("GOOD", 8192, 1024), 16384u);
    EXPECT_EQ(settings_get_size("MIN", 8192, 1024), 1024u);
    EXPECT_EQ(settings_get_size("ZERO", 8192, 1024), 8192u);
    // The sign has to be checked before the number becomes unsigned; otherwise -4096 would turn
    // into a huge size and pass the minimum.
    EXPECT_EQ(settings_get_size("NEG", 8192, 1024), 8192u);
    EXPECT_EQ(settings_get_size("SMALL", 8192, 1024), 8192u);
    EXPECT_EQ(settings_get_size("MISSING", 8192, 1024), 8192u);
    // Numbers out of range and absent keys fall back to the default silently; a value that is no
    // integer, like BAD below, also prints a message.
    EXPECT_EQ(drive.printed, "");
    EXPECT_EQ(settings_get_size("BAD", 8192, 1024), 8192u);
    EXPECT_EQ(drive.printed, "Ignoring setting BAD in /settings.toml: invalid value\n");
}

// ---- Buffers ---------------------------------------------------------------

TEST_F(SettingsReaders, FixedBufferMeasuresWhatDoesNotFit) {
    // The escape becomes two bytes, so the value is 1 + 2 + 1 + 1 = 5 bytes long and the buffer
    // has room for 2.
    drive.write("K = \"a\\u00e9bc\"\n");
    char data[2] = {'X', 'X'};
    settings_buf_t buf;
    settings_buf_init_fixed(&buf, data, sizeof data);
    bool quoted = false;
    EXPECT_EQ(settings_get_buf("K", &buf, &quoted), SETTINGS_ERR_LENGTH);
    // The flag is set even though the lookup fails for length.
    EXPECT_TRUE(quoted);
    EXPECT_EQ(buf.len, 5u);     // the room the value needs
    EXPECT_EQ(buf.stored, 1u);  // "a": the two bytes of é are never split
    EXPECT_EQ(data[0], 'a');
    // The later b would fit in this free byte, but nothing is stored once a character has been
    // dropped. What is stored is therefore a true beginning of the value.
    EXPECT_EQ(data[1], 'X');
}

TEST_F(SettingsReaders, GrowableBufferTakesLongValues) {
    // The letters repeat every 26 characters, so a shifted or misplaced piece can show up in the
    // comparison; a run of one letter would hide it.
    std::string big;
    for (int i = 0; i < 10000; i++) {
        big.push_back((char)('a' + i % 26));
    }
    // RAW is the same text without quotes and with three blanks behind it, which must not become
    // part of the value.
    drive.write("# a comment\nBIG = \"" + big + "\"\nRAW = " + big + "   \n");
    // The store starts at 32 bytes and at least doubles with each grow, so nine grows at most
    // reach 16384, enough for the 10000 letters.
    GrowBuf g;
    bool quoted = false;
    ASSERT_EQ(settings_get_buf("BIG", &g.buf, &quoted), SETTINGS_OK);
    EXPECT_EQ(g.value(), big);
    EXPECT_TRUE(quoted);
    GrowBuf r;
    ASSERT_EQ(settings_get_buf("RAW", &r.buf, &quoted), SETTINGS_OK);
    EXPECT_EQ(r.value(), big);
    EXPECT_FALSE(quoted);

    // A grow that runs out of memory is asked once and the lookup reports it.
    GrowBuf small(100);
    EXPECT_EQ(settings_get_buf("BIG", &small.buf, &quoted), SETTINGS_ERR_LENGTH);
    // The full length is still counted after the buffer has stopped growing, so a caller can learn
    // how much room the value needs.
    EXPECT_EQ(small.buf.len, big.size());
    EXPECT_EQ(small.value(), big.substr(0, small.buf.stored));
    EXPECT_LE(small.buf.stored, 100u);
    unsigned grows = small.grows;
    // From 32 bytes the store can go to 64 and then 100, and the next request is refused, which
    // makes three calls. Asking again for each of the remaining letters would go far beyond this
    // bound.
    EXPECT_LE(grows, 4u);
    settings_value_t v;
    // A new buffer makes the typed lookup go through the same growth and refusal. It must pass the
    // length error on and not judge the value by its stored beginning.
    GrowBuf small2(100);
    EXPECT_EQ(settings_get_typed("BIG", &small2.buf, test_parse_float, &v), SETTINGS_ERR_LENGTH);
}

TEST_F(SettingsReaders, TrailingBlanksBeyondAFullBufferStillFit) {
    // The blanks are counted while reading and removed at the end.
    drive.write("K = abcd     \n");
    // Exactly enough for the four letters and the NUL. If the five blanks took up room as they
    // were read, the lookup would fail for length.
    char buf[5];
    EXPECT_EQ(settings_get_buf_terminated("K", buf, sizeof buf, nullptr), SETTINGS_OK);
    EXPECT_STREQ(buf, "abcd");
}

// ---- Failures --------------------------------------------------------------

TEST_F(SettingsReaders, NoDriveOrNoFileIsOpenError) {
    char buf[8];
    int32_t v;
    EXPECT_EQ(settings_get_str("K", buf, sizeof buf), SETTINGS_ERR_OPEN);  // no file yet
    drive.write("K = 1\n");
    // Shows that the file can be read, so the failures below come from the removed hooks and not
    // from the content.
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_OK);
    // The print hook stays installed, so the empty output checked at the end shows that the reader
    // kept silent, not that its text got lost.
    drive.detach();
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_ERR_OPEN);
    GrowBuf g;
    settings_value_t tv;
    EXPECT_EQ(settings_get_typed("K", &g.buf, test_parse_float, &tv), SETTINGS_ERR_OPEN);
    // Drops the print hook as well. The drive's destructor passes null again later.
    settings_set_hooks(nullptr);
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_ERR_OPEN);
    EXPECT_EQ(drive.printed, "");
}

TEST_F(SettingsReaders, DirectoryNamedSettingsIsOpenError) {
    // The path exists but names a directory, so a lookup that only checked for the name would go
    // wrong here.
    ASSERT_EQ(f_mkdir(&drive.vol.fs, SETTINGS_PATH), FR_OK);
    int32_t v;
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_ERR_OPEN);
}

TEST_F(SettingsReaders, UnformattedDriveIsOpenError) {
    memset(drive.vol.disk.sector(0), 0, 512);
    // The volume is formatted without a partition table, so sector 0 is its boot sector. The
    // unmount makes the next lookup mount the volume again and meet the zeroed sector; a mounted
    // volume would go on with the layout kept in its FATFS object.
    f_umount(&drive.vol.fs);
    int32_t v;
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_ERR_OPEN);
}

// The data sector holding byte `offset` of the settings file.
static LBA_t file_sector(FATFS *fs, FSIZE_t offset) {
    FIL f;
    // The file must have been written already. This helper reads the sector itself, so it also has
    // to run while no read failure is set for it.
    EXPECT_EQ(f_open(fs, &f, SETTINGS_PATH, FA_READ), FR_OK);
    EXPECT_EQ(f_lseek(&f, offset), FR_OK);
    BYTE b;
    UINT n;
    EXPECT_EQ(f_read(&f, &b, 1, &n), FR_OK);
    // sect is FatFs's own record of the sector in the file's buffer. Seeking to a multiple of the
    // sector size, such as 512, loads nothing, so the one-byte read above is what brings it up to
    // date.
    LBA_t s = f.sect;
    f_close(&f);
    return s;
}

TEST_F(SettingsReaders, ReadErrorIsNeverAShorterValue) {
    // The value 123456789 runs across the first sector boundary of the file.
    std::string pad = "#" + std::string(504, '-') + "\n";  // 506 bytes
    // The value starts at byte 506 + 4 = 510, so 1 and 2 are in the first sector and 3 to 9 in the
    // next. A reader that took the failed read for the end of the file would return 12.
    drive.write(pad + "K = 123456789\nL = 2\n");
    int32_t v = 0;
    // Reads the value once without a failure, to show that the file itself is good.
    ASSERT_EQ(settings_get_int("K", &v), SETTINGS_OK);
    ASSERT_EQ(v, 123456789);
    // The sector is looked up before the assignment takes effect, so the helper's own read still
    // succeeds.
    drive.vol.disk.fail_read_at = file_sector(&drive.vol.fs, 512);
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_ERR_OPEN);
    GrowBuf g;
    bool quoted;
    EXPECT_EQ(settings_get_buf("K", &g.buf, &quoted), SETTINGS_ERR_OPEN);
    // Nor an absent key.
    EXPECT_EQ(settings_get_int("L", &v), SETTINGS_ERR_OPEN);
    // M is not in the file, but the reader can't know that without the second sector. Reporting it
    // as not found would let a caller take its default by mistake.
    EXPECT_EQ(settings_get_int("M", &v), SETTINGS_ERR_OPEN);
    // Keys before the bad sector are still read.
    drive.vol.disk.fail_read_at = -1;
    // A is in the first sector and the file is 6 + 506 + 506 = 1018 bytes long, so byte 600 is in
    // the second. The lookup can succeed because the first match settles it.
    drive.write("A = 5\n" + pad + pad);
    drive.vol.disk.fail_read_at = file_sector(&drive.vol.fs, 600);
    EXPECT_EQ(settings_get_int("A", &v), SETTINGS_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(drive.printed, "");
}

// Both files have the same length, so a reader that kept old content and compared sizes would
// still return 1.
TEST_F(SettingsReaders, EditsTakeEffectAtTheNextLookup) {
    int32_t v = 0;
    drive.write("K = 1\n");
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_OK);
    EXPECT_EQ(v, 1);
    drive.write("K = 2\n");
    EXPECT_EQ(settings_get_int("K", &v), SETTINGS_OK);
    EXPECT_EQ(v, 2);
}

TEST_F(SettingsReaders, LongFilesAreScannedToTheEnd) {
    std::string file;
    // KEY_1, KEY_19 and KEY_199 come before KEY_1999, so accepting a key that is only the
    // beginning of the wanted one would give a wrong number.
    for (int i = 0; i < 2000; i++) {
        file += "KEY_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    std::string no_newline(100000, 'x');
    // The last line has 100000 characters, no equals sign and no newline, so the search for an
    // absent key has to end at the end of the file.
    drive.write(file + no_newline);
    int32_t v = 0;
    EXPECT_EQ(settings_get_int("KEY_1999", &v), SETTINGS_OK);
    EXPECT_EQ(v, 1999);
    EXPECT_EQ(settings_get_int("KEY_2000", &v), SETTINGS_ERR_NOT_FOUND);
    // One line longer than any buffer.
    drive.write("K = " + no_newline + "\n");
    char buf[16];
    // The value is reported as too long and not passed off as its first 15 characters.
    EXPECT_EQ(settings_get_buf_terminated("K", buf, sizeof buf, nullptr), SETTINGS_ERR_LENGTH);
}

}  // namespace
