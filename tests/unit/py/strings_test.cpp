// str and bytes: the pure helpers (search, code-point indexing, padding,
// character encoding, quoting, buffer adoption) as tables, and the Python
// scripts of tests/py/strings run through the compiler and interpreter with
// their output compared to the .exp file beside each (the same scripts the
// virtual board runs).
//
// The scripts may use these builtins, which this harness provides until the
// builtins module exists: print (positional arguments only), repr, len, chr,
// ord, the types str, bytes, int and float, and the exception types.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "tests/unit/py/support/heap_fixture.h"
#include "tests/unit/support/scripts.h"

namespace {

// Appends exactly len bytes to the std::string behind data, so a NUL in the printed text is kept.
// Every kel_print_t built below passes the address of its target string as data, and that string
// must outlive the printing.
void string_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// For tests that create objects or expect an exception. The pure helpers run as plain TEST cases
// under StrHelpers, without a heap or interpreter.
class Strings : public ::testing::Test {
  protected:
    void SetUp() override {
        // The heap and stack have to exist before kel_init starts the interpreter on them.
        test_vm_memory_start(256 * 1024, 16 * 1024);
        kel_init();
    }
    void TearDown() override { test_vm_memory_end(); }
};

// The exception type f raised, or NULL.
template <typename F> const kel_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    // nlr_push gives 0 when the handler is set. A raise inside f comes back to this same call with
    // a nonzero result, skips the block and leaves the exception in nlr.ret_val.
    if (nlr_push(&nlr) == 0) {
        f();
        // Only the normal path pops. The handler lives in this stack frame, so it must be unlinked
        // before the function returns.
        nlr_pop();
        return nullptr;
    }
    return kel_obj_get_type(KEL_OBJ_FROM_PTR(nlr.ret_val));
}

std::string text_of(kel_obj_t o, kel_print_kind_t kind = PRINT_STR) {
    std::string s;
    kel_print_t print = {&s, string_strn};
    kel_obj_print_helper(&print, o, kind);
    return s;
}

// The result can be a qstr word or a heap record, depending on whether s is interned, so callers
// must not assume a kel_obj_str_t behind it.
kel_obj_t str_obj(const char *s) {
    return kel_obj_new_str(s, strlen(s));
}

// ---- Searching -----------------------------------------------------------------------

TEST(StrHelpers, FindSubbytes) {
    // Direction 1 finds the first match and -1 the last: "bc" in "abcabc" is at 1 or 4. An empty
    // needle matches at the end the search starts from, 0 or 3 in "abc". Matches may overlap, so
    // the last "aa" in "aaa" is at 1.
    struct {
        const char *hay, *needle;
        int direction;
        int at; // -1: not found
    } cases[] = {
        {"abcabc", "bc", 1, 1},  {"abcabc", "bc", -1, 4}, {"abc", "", 1, 0},
        {"abc", "", -1, 3},      {"abc", "abcd", 1, -1},  {"", "", 1, 0},
        {"aaa", "aa", -1, 1},    {"abc", "x", 1, -1},     {"abc", "c", -1, 2},
    };
    for (auto &c : cases) {
        const byte *h = (const byte *)c.hay;
        const byte *p = find_subbytes(h, strlen(c.hay), (const byte *)c.needle, strlen(c.needle),
                                      c.direction);
        // Turns the returned pointer into an offset from the start of hay, with null mapped to the
        // table's -1.
        EXPECT_EQ(p == nullptr ? -1 : (int)(p - h), c.at) << c.hay << " / " << c.needle;
    }
}

TEST(StrHelpers, Utf8PrefixBytes) {
    const char *t = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"; // a é € 😀 z
    size_t len = strlen(t);
    // Entry n is the byte length of the first n characters. The pieces take 1, 2, 3, 4 and 1
    // bytes, which gives 1, 3, 6, 10 and 11; asking for a sixth character stays at the full 11.
    size_t expect[] = {0, 1, 3, 6, 10, 11, 11};
    for (size_t n = 0; n < KEL_ARRAY_SIZE(expect); n++) {
        EXPECT_EQ(kel_utf8_prefix_bytes((const byte *)t, len, n), expect[n]) << n;
    }
    // The lead byte alone decides the length of a sequence, one value being tried for each length
    // from 1 to 4.
    EXPECT_EQ(kel_utf8_seq_len(0x41), 1u);
    EXPECT_EQ(kel_utf8_seq_len(0xC3), 2u);
    EXPECT_EQ(kel_utf8_seq_len(0xE2), 3u);
    EXPECT_EQ(kel_utf8_seq_len(0xF0), 4u);
}

TEST_F(Strings, IndexToPtrCountsCodePoints) {
    const char *t = "a\xc3\xa9\xe2\x82\xac"; // a é €: offsets 0, 1, 3; length 6
    const byte *d = (const byte *)t;
    // Negative indexes count characters from the end, so -1 is character 2 at byte 3. Out of
    // range, a plain index raises while a slice bound is clamped: 9 becomes the end at 6 and -9
    // the start at 0. Index 3, one past the last character, is an error as an index but a valid
    // slice bound.
    struct {
        int index;
        bool is_slice;
        int offset; // -1: IndexError
    } cases[] = {
        {0, false, 0},  {1, false, 1},  {2, false, 3},   {3, false, -1}, {-1, false, 3},
        {-3, false, 0}, {-4, false, -1}, {3, true, 6},   {9, true, 6},   {-9, true, 0},
        {-2, true, 1},
    };
    for (auto &c : cases) {
        // Assigned inside the lambda, so it stays null when the call raises; the offset is
        // therefore compared only in the branch that expects no exception.
        const byte *p = nullptr;
        const kel_obj_type_t *exc = raised([&] {
            p = str_index_to_ptr(&kel_type_str, d, 6, kel_obj_new_small_int(c.index), c.is_slice);
        });
        if (c.offset < 0) {
            EXPECT_EQ(exc, &kel_type_IndexError) << c.index;
        } else {
            EXPECT_EQ(exc, nullptr) << c.index;
            EXPECT_EQ(p - d, c.offset) << c.index << (c.is_slice ? " slice" : "");
        }
    }
    // bytes index bytes.
    const byte *p = str_index_to_ptr(&kel_type_bytes, d, 6, kel_obj_new_small_int(2), false);
    // Byte 2 lies inside the two-byte é. The same index on a str gives offset 3, as the table
    // above checks.
    EXPECT_EQ(p - d, 2);
    EXPECT_EQ(raised([&] { str_index_to_ptr(&kel_type_str, d, 6, str_obj("x"), false); }),
              &kel_type_TypeError);
}

// ---- Text padding and characters ----------------------------------------------------------

TEST(StrHelpers, PrintTextCountsCharacters) {
    // A prec of -1 sets no limit and 0 drops the whole text. For str, prec and width count
    // characters; for bytes they count bytes, so prec 2 keeps "ét" of "été" in one case and only
    // the two bytes of é in the other. When centred padding is odd, the spare fill goes right:
    // "ab" in width 5 has three fills, one before and two after.
    struct {
        const char *text;
        bool is_str;
        int prec;
        unsigned flags;
        unichar fill;
        int width;
        const char *out;
    } cases[] = {
        {"ab", true, -1, 0, ' ', 5, "   ab"},
        {"ab", true, -1, KEL_FMT_LEFT, '*', 5, "ab***"},
        {"ab", true, -1, KEL_FMT_CENTER, '-', 5, "-ab--"},
        {"\xc3\xa9", true, -1, KEL_FMT_CENTER, ' ', 6, "  \xc3\xa9   "},
        {"\xc3\xa9t\xc3\xa9", true, 2, KEL_FMT_LEFT, ' ', 4, "\xc3\xa9t  "},
        {"\xc3\xa9t\xc3\xa9", false, 2, KEL_FMT_LEFT, ' ', 4, "\xc3\xa9  "},
        {"x", true, -1, 0, 0xE9, 3, "\xc3\xa9\xc3\xa9x"},
        {"x", true, -1, KEL_FMT_CENTER, 0x20AC, 4, "\xe2\x82\xacx\xe2\x82\xac\xe2\x82\xac"},
        {"abc", true, 0, 0, ' ', 2, "  "},
        {"abc", true, 5, 0, ' ', 0, "abc"},
    };
    for (auto &c : cases) {
        std::string s;
        kel_print_t print = {&s, string_strn};
        int n = kel_str_print_text(&print, (const byte *)c.text, strlen(c.text), c.is_str, c.prec,
                                   c.flags, c.fill, c.width);
        EXPECT_EQ(s, c.out) << c.text;
        // The return value counts bytes written, not characters: é centred in width 6 is five
        // spaces plus two bytes, so 7.
        EXPECT_EQ(n, (int)s.size()) << c.text;
    }
}

TEST_F(Strings, EncodeChar) {
    struct {
        kel_int_t v;
        const char *utf8;
    } cases[] = {
        {0x41, "A"}, {0xE9, "\xc3\xa9"}, {0x20AC, "\xe2\x82\xac"}, {0x1F600, "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (auto &c : cases) {
        // Four bytes hold the longest UTF-8 sequence with no room for a terminator, which is why
        // the string is built from buf and n.
        char buf[4];
        size_t n = kel_str_encode_char(c.v, true, buf);
        EXPECT_EQ(std::string(buf, n), c.utf8) << c.v;
    }
    char buf[4];
    // With false the value becomes a single byte holding its low eight bits, so 0x141 is stored as
    // 0x41 and no range error is raised.
    EXPECT_EQ(kel_str_encode_char(0x141, false, buf), 1u);
    EXPECT_EQ((byte)buf[0], 0x41);
    // 0x10FFFF, the last row of the table, is the highest code point; the next value and a
    // negative one are both refused.
    EXPECT_EQ(raised([&] { kel_str_encode_char(0x110000, true, buf); }), &kel_type_ValueError);
    EXPECT_EQ(raised([&] { kel_str_encode_char(-1, true, buf); }), &kel_type_ValueError);
}

// ---- Printing --------------------------------------------------------------------------------

TEST_F(Strings, QuotedForms) {
    struct {
        const char *text;
        bool is_bytes;
        const char *out;
    } cases[] = {
        {"it's", false, "\"it's\""},
        {"say \"x\"", false, "'say \"x\"'"},
        {"a'b\"c", false, "'a\\'b\"c'"},
        {"\x7f\xc2\xa0\xc3\xa9", false, "'\\x7f\\xa0\xc3\xa9'"},
        {"\t\n\r\\", false, "'\\t\\n\\r\\\\'"},
        {"\xc2\xad\xe2\x80\x8b\xe2\x80\xa8\xef\xbf\xbf", false, "'\\xad\\u200b\\u2028\\uffff'"},
        {"\xf0\x9f\xbf\xbf", false, "'\\U0001ffff'"},
        {"\xe2\x82\xac", false, "'\xe2\x82\xac'"},
        {"\x00\x7f\x80" "a", true, "'\\x00\\x7f\\x80a'"},
        {"\xc3\xa9", true, "'\\xc3\\xa9'"},
    };
    for (auto &c : cases) {
        std::string s;
        kel_print_t print = {&s, string_strn};
        // strlen gives 0 for the row that starts with a NUL byte, so its real length of 4 is added
        // by hand. Another bytes row starting with NUL would need the same length.
        size_t len = strlen(c.text) + (c.is_bytes && c.text[0] == 0 ? 4 : 0);
        kel_str_print_quoted(&print, (const byte *)c.text, len, c.is_bytes);
        EXPECT_EQ(s, c.out) << c.text;
    }
}

TEST_F(Strings, JsonForm) {
    std::string s;
    kel_print_t print = {&s, string_strn};
    const char text[] = "a\"\\\n\r\t\x01\x1f\xc3\xa9";
    kel_str_print_json(&print, (const byte *)text, sizeof(text) - 1);
    EXPECT_EQ(s, "\"a\\\"\\\\\\n\\r\\t\\u0001\\u001f\xc3\xa9\"");
}

// ---- Construction ------------------------------------------------------------------------

TEST_F(Strings, VstrAdoptionInternsOrTakesTheBuffer) {
    // An interned text comes back as its qstr and allocates no record.
    vstr_t vstr;
    vstr_init(&vstr, 16);
    vstr_add_str(&vstr, "str");
    kel_obj_t o = kel_obj_new_str_from_vstr(&vstr);
    EXPECT_TRUE(kel_obj_is_qstr(o));
    EXPECT_EQ(kel_obj_qstr_value(o), (qstr)KEL_QSTR_str);
    // The call has consumed the vstr: its buffer is gone and the caller has nothing left to
    // release.
    EXPECT_EQ(vstr.buf, nullptr);

    // Otherwise the record adopts the buffer, shrunk to len + 1 and
    // NUL-terminated.
    vstr_init(&vstr, 64);
    vstr_add_str(&vstr, "not interned anywhere");
    // Remembered before the call so that the record's data pointer can be compared with it
    // afterwards.
    char *buf = vstr.buf;
    o = kel_obj_new_str_from_vstr(&vstr);
    ASSERT_TRUE(kel_obj_is_type(o, &kel_type_str));
    kel_obj_str_t *s = KEL_OBJ_TO_PTR(o);
    EXPECT_EQ(s->len, 21u);
    EXPECT_EQ(s->data[21], '\0');
    EXPECT_EQ((const char *)s->data, buf); // shrunk in place
    // The hash is stored, or left 0 to be computed on first use.
    EXPECT_TRUE(s->hash == 0 || s->hash == qstr_compute_hash(s->data, s->len));
    // Holds in both cases: a stored hash is returned, and a 0 makes kel_obj_hash compute the same
    // value from the text.
    EXPECT_EQ(kel_obj_hash(o), qstr_compute_hash(s->data, s->len));

    // Empty bytes is the one constant; invalid UTF-8 is a UnicodeError.
    vstr_init(&vstr, 4);
    // Compares the object words, so this checks identity with the constant and not merely equal
    // contents.
    EXPECT_EQ(kel_obj_new_bytes_from_vstr(&vstr), kel_const_empty_bytes);
    vstr_init(&vstr, 4);
    // 0xFF cannot occur anywhere in valid UTF-8.
    vstr_add_byte(&vstr, 0xFF);
    EXPECT_EQ(raised([&] { kel_obj_new_str_from_vstr(&vstr); }), &kel_type_UnicodeError);
}

TEST_F(Strings, StrAndQstrAreOneValue) {
    kel_obj_t q = kel_obj_new_qstr(KEL_QSTR_format);
    // Makes a heap record although "format" is already interned. That puts the two representations
    // of one text side by side, and lets the data pointer of o be read below.
    kel_obj_t o = kel_obj_new_str_copy(&kel_type_str, (const byte *)"format", 6);
    EXPECT_TRUE(kel_obj_str_equal(q, o));
    EXPECT_TRUE(kel_obj_equal(o, q));
    EXPECT_EQ(kel_obj_hash(o), kel_obj_hash(q));
    EXPECT_EQ(kel_obj_str_intern_checked(o), q);
    // Constructors return the qstr for interned text.
    EXPECT_EQ(kel_obj_new_str("format", 6), q);
    // bytes(s, enc) and str(b, enc) share the bytes.
    kel_obj_t args[2] = {o, str_obj("utf-8")};
    kel_obj_t b = kel_call_function_n_kw(KEL_OBJ_FROM_PTR(&kel_type_bytes), 2, 0, args);
    // Compares addresses, not contents: the bytes object points into the same character data as
    // the str it was made from.
    EXPECT_EQ(((kel_obj_str_t *)KEL_OBJ_TO_PTR(b))->data, ((kel_obj_str_t *)KEL_OBJ_TO_PTR(o))->data);
    EXPECT_EQ(text_of(b, PRINT_REPR), "b'format'");
}

// The word-at-a-time count of code points against the byte-by-byte one, for
// texts of every length and alignment up to a few words.
TEST_F(Strings, CharlenMatchesTheByteCount) {
    const char *pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "\x7f"};
    for (size_t seed = 0; seed < 6; seed++) {
        std::string text;
        for (size_t n = 0; n < 40; n++) {
            // Starting up to three bytes in varies the alignment and may begin in the middle of a
            // character, where both counts must still agree. The bound on text.size() keeps the
            // unsigned len below from wrapping while the text is short.
            for (size_t off = 0; off < 4 && off <= text.size(); off++) {
                const byte *d = (const byte *)text.data() + off;
                size_t len = text.size() - off;
                EXPECT_EQ(kel_str_charlen(d, len), utf8_charlen(d, len)) << seed << " " << n;
            }
            // The text grows only after it was checked, so the first pass covers length 0. The
            // seed sets the step through pieces: seed 0 takes them in turn, seed 1 takes é, 😀 and
            // \x7f in rotation, and seed 5 repeats \x7f.
            text += pieces[(seed + n * (seed + 1)) % 6];
        }
    }
    EXPECT_EQ(kel_str_charlen((const byte *)"", 0), 0u);
}

// Constructors skip the interning lookup only for texts no qstr can equal:
// every interned text, built-in or interned at run time (also after the
// pools were replaced by a reset), still comes back as its qstr word, and a
// record left with hash 0 hashes and compares as the qstr would.
TEST_F(Strings, InterningFilterNeverHidesAQstr) {
    struct Case {
        const char *text;
        bool interned_before; // built-in name
    };
    const Case cases[] = {
        {"format", true}, {"str", true}, {"__init__", true}, {"a", true},
        {"made up at run time", false}, {"\xc3\xa9t\xc3\xa9", false}, {"x9", false},
    };
    // The second round runs after qstr_reset, so the names interned in the first must again be
    // unknown at the start while the built-in ones are still found.
    for (int round = 0; round < 2; round++) {
        for (const Case &c : cases) {
            size_t len = strlen(c.text);
            // This constructor does not intern a new text, so what it returns tells whether the
            // text was interned already.
            kel_obj_t before = kel_obj_new_str_of_type(&kel_type_str, (const byte *)c.text, len);
            EXPECT_EQ(kel_obj_is_qstr(before), c.interned_before) << c.text;
            if (!kel_obj_is_qstr(before)) {
                kel_obj_str_t *rec = (kel_obj_str_t *)KEL_OBJ_TO_PTR(before);
                EXPECT_TRUE(rec->hash == 0 || rec->hash == qstr_compute_hash(rec->data, len));
            }
            // Interns the text now. The object made before this must hash and compare like the new
            // qstr, or a dict lookup could miss a key stored in the other form.
            qstr q = qstr_from_strn(c.text, len);
            EXPECT_EQ(kel_obj_hash(before), qstr_hash(q)) << c.text;
            EXPECT_TRUE(kel_obj_str_equal(before, kel_obj_new_qstr(q))) << c.text;
            // Once interned, every constructor finds it.
            EXPECT_EQ(kel_obj_new_str_of_type(&kel_type_str, (const byte *)c.text, len),
                      kel_obj_new_qstr(q)) << c.text;
            EXPECT_EQ(kel_obj_new_str(c.text, len), kel_obj_new_qstr(q)) << c.text;
            vstr_t vstr;
            // Starts smaller than most of the texts, so the buffer also has to grow before it is
            // handed over.
            vstr_init(&vstr, 4);
            vstr_add_strn(&vstr, c.text, len);
            EXPECT_EQ(kel_obj_new_str_from_vstr(&vstr), kel_obj_new_qstr(q)) << c.text;
            // The filter may answer true for a text that is not interned, which costs just a
            // lookup. Answering false for an interned one would produce a record where its qstr is
            // expected.
            EXPECT_TRUE(kel_str_may_be_interned((const byte *)c.text, len));
        }
        // Many more names (past the first dynamic pool), each found at once.
        for (int i = 0; i < 200; i++) {
            std::string name = "name_" + std::to_string(round) + "_" + std::to_string(i);
            qstr q = qstr_from_strn(name.data(), name.size());
            EXPECT_EQ(kel_obj_new_str(name.data(), name.size()), kel_obj_new_qstr(q)) << name;
        }
        // A new run of user code: the dynamic names are forgotten.
        qstr_reset();
    }
    EXPECT_TRUE(kel_str_may_be_interned((const byte *)"", 0));
}

// ---- Scripts -------------------------------------------------------------------------------

std::string g_out;
// Bound to g_out for the whole program, so print and the exception line of run end up in one
// string in the order they happen.
const kel_print_t g_print = {&g_out, string_strn};

// Puts one space between arguments and a newline after the last; without arguments it prints the
// newline alone.
kel_obj_t test_print(size_t n_args, const kel_obj_t *args) {
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            g_out += " ";
        }
        kel_obj_print_helper(&g_print, args[i], PRINT_STR);
    }
    g_out += "\n";
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR(test_print_obj, 0, test_print);

// Prints into a vstr and hands its buffer to the new string, so the text is not built in a host
// string first.
kel_obj_t test_repr(kel_obj_t x) {
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_helper(&print, x, PRINT_REPR);
    return kel_obj_new_str_from_vstr(&vstr);
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_repr_obj, test_repr);

kel_obj_t test_len(kel_obj_t x) {
    return kel_obj_len(x);
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_len_obj, test_len);

// Values outside the code point range raise ValueError in kel_str_encode_char, which reaches the
// script as an ordinary exception.
kel_obj_t test_chr(kel_obj_t x) {
    char buf[4];
    size_t n = kel_str_encode_char(kel_obj_get_int(x), true, buf);
    return kel_obj_new_str_via_qstr(buf, n);
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_chr_obj, test_chr);

kel_obj_t test_ord(kel_obj_t x) {
    size_t len;
    const byte *s = (const byte *)kel_obj_str_get_data(x, &len);
    // A str is decoded as UTF-8 and bytes give their first byte: "é" yields 233, b'\xc3\xa9'
    // yields 195.
    return kel_obj_new_small_int(kel_obj_is_str(x) ? utf8_get_char(s) : s[0]);
}
KEL_DEFINE_CONST_FUN_OBJ_1(test_ord_obj, test_ord);

struct builtin_t {
    qstr name;
    kel_obj_t value;
};

// The values point at static objects, not at a test's heap, so one table serves every test. A new
// entry needs no other change, because SetUp sizes and fills the dict from this array.
const builtin_t kBuiltins[] = {
    {KEL_QSTR_print, KEL_OBJ_FROM_PTR(&test_print_obj)},
    {KEL_QSTR_repr, KEL_OBJ_FROM_PTR(&test_repr_obj)},
    {KEL_QSTR_len, KEL_OBJ_FROM_PTR(&test_len_obj)},
    {KEL_QSTR_chr, KEL_OBJ_FROM_PTR(&test_chr_obj)},
    {KEL_QSTR_ord, KEL_OBJ_FROM_PTR(&test_ord_obj)},
    {KEL_QSTR_str, KEL_OBJ_FROM_PTR(&kel_type_str)},
    {KEL_QSTR_bytes, KEL_OBJ_FROM_PTR(&kel_type_bytes)},
    {KEL_QSTR_int, KEL_OBJ_FROM_PTR(&kel_type_int)},
    {KEL_QSTR_float, KEL_OBJ_FROM_PTR(&kel_type_float)},
    {KEL_QSTR_Exception, KEL_OBJ_FROM_PTR(&kel_type_Exception)},
    {KEL_QSTR_ValueError, KEL_OBJ_FROM_PTR(&kel_type_ValueError)},
    {KEL_QSTR_TypeError, KEL_OBJ_FROM_PTR(&kel_type_TypeError)},
    {KEL_QSTR_KeyError, KEL_OBJ_FROM_PTR(&kel_type_KeyError)},
    {KEL_QSTR_IndexError, KEL_OBJ_FROM_PTR(&kel_type_IndexError)},
    {KEL_QSTR_UnicodeError, KEL_OBJ_FROM_PTR(&kel_type_UnicodeError)},
    {KEL_QSTR_OverflowError, KEL_OBJ_FROM_PTR(&kel_type_OverflowError)},
    {KEL_QSTR_NotImplementedError, KEL_OBJ_FROM_PTR(&kel_type_NotImplementedError)},
};

const char *const kScriptDir = TARVIK_SOURCE_DIR "/tests/py/strings";

// The parameter is a script's name without its .py ending. Each script gets a fresh heap and
// interpreter, so no script sees names or objects left by another.
class StringScripts : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        test_vm_memory_start(1024 * 1024, 32 * 1024);
        kel_init();
        // The dict lives on the heap of the current test, so it is rebuilt in every SetUp, after
        // kel_init.
        kel_obj_t d = kel_obj_new_dict(KEL_ARRAY_SIZE(kBuiltins));
        for (const builtin_t &b : kBuiltins) {
            kel_obj_dict_store(d, kel_obj_new_qstr(b.name), b.value);
        }
        // Scripts find print, len and the other names through this dict, without an import.
        KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(d);
    }
    void TearDown() override { test_vm_memory_end(); }

    // Runs src as a module; what it printed, then "!TYPE: message" when an
    // exception escaped.
    std::string run(const std::string &name, const std::string &src) {
        // g_out is shared by all scripts and would otherwise still hold the previous one's output.
        g_out.clear();
        nlr_buf_t nlr;
        // One handler covers lexing, parsing, compiling and running, so an exception from any of
        // these steps is reported in the same form. Output printed before it is kept, with the "!"
        // line after it.
        if (nlr_push(&nlr) == 0) {
            qstr file = qstr_from_str(name.c_str());
            kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            // Compiling yields a function for the module body; the script's statements run only
            // when it is called on the next line.
            kel_obj_t fun = kel_compile(&tree, file, false);
            kel_call_function_0(fun);
            nlr_pop();
        } else {
            g_out += "!";
            kel_obj_print_helper(&g_print, KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
            g_out += "\n";
        }
        return g_out;
    }
};

TEST_P(StringScripts, OutputMatches) {
    std::string base = std::string(kScriptDir) + "/" + GetParam() + ".py";
    std::string src = read_file(base);
    // An empty script would print nothing and match an empty expectation, so the test stops here
    // instead of passing without having run anything.
    ASSERT_FALSE(src.empty()) << base;
    std::string expected = read_file(base + ".exp");
    std::string got = run(GetParam() + ".py", src);
    // With the variable set to an existing directory, the output is written there before the
    // comparison, so it is available for failing scripts too. Binary mode keeps the newlines as
    // printed.
    if (const char *dump = getenv("TARVIK_DUMP_OUTPUT")) {
        std::ofstream(std::string(dump) + "/" + GetParam() + ".out", std::ios::binary) << got;
    }
    // Line by line, so that a failure shows where the outputs part.
    std::istringstream e(expected), g(got);
    std::string el, gl;
    for (int line = 1;; line++) {
        // Both streams are read on every pass, before either result is tested, so they stay in
        // step. getline drops the newline, so a missing one at the very end of a file does not
        // count as a difference.
        bool more_e = (bool)std::getline(e, el), more_g = (bool)std::getline(g, gl);
        if (!more_e && !more_g) {
            break;
        }
        if (!more_e || !more_g || el != gl) {
            ADD_FAILURE() << GetParam() << ".py output line " << line << "\n  got:      "
                          << (more_g ? gl : "<end of output>") << "\n  expected: "
                          << (more_e ? el : "<end of expected>");
            // Stops at the first difference, since one extra or missing line would make all the
            // following ones differ as well.
            break;
        }
    }
}

// Registers one test per script found in the directory, so a new script needs no edit here. The
// script's name becomes the test's name, and googletest accepts only unique names of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Py, StringScripts, ::testing::ValuesIn(script_names(kScriptDir)),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
