// The lexer, seen as the parser sees it: token streams for sources, and the
// error tokens (with their lines) that the parser turns into SyntaxError.
//
// A stream is written as one line: names, numbers and literals as
// NAME(x) INT(1) FLOAT(2.5) STR(text) BYTES(text), keywords and operators
// by their spelling, and NL IND DED END for NEWLINE, INDENT, DEDENT and END.
// Control and non-ASCII bytes in literal text are shown as \xNN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// Spelling of every token kind, indexed by kind.
const char *const kind_text[] = {
    "END", "INVALID", "MISMATCH", "LONELY", "MALFORMED", "NL", "IND", "DED",
    "NAME", "INT", "FLOAT", "STR", "BYTES", "...",
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-",
    "*", "@", "//", "/", "%", "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=",
    "@=", "//=", "/=", "%=", "**=", "(", ")", "[", "]", "{", "}", ",", ":", ".", ";",
    "=", "->",
};
static_assert(sizeof(kind_text) / sizeof(kind_text[0]) == KEL_TOKEN_NUMBER_OF, "one per kind");

std::string shown(const char *buf, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)buf[i];
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

std::string token_text(const kel_lexer_t *lex) {
    std::string s = kind_text[lex->tok_kind];
    switch (lex->tok_kind) {
        case KEL_TOKEN_NAME:
        case KEL_TOKEN_INTEGER:
        case KEL_TOKEN_FLOAT_OR_IMAG:
        case KEL_TOKEN_STRING:
        case KEL_TOKEN_BYTES:
            s += "(" + shown(lex->vstr.buf, lex->vstr.len) + ")";
            break;
        default:
            break;
    }
    return s;
}

struct Token {
    kel_token_kind_t kind;
    size_t line;
    size_t column;
    std::string text;
};

// What lexing a whole source produced: the tokens up to END or the first
// error token (included), or the exception that was raised.
struct LexResult {
    std::vector<Token> tokens;
    const kel_obj_type_t *raised = nullptr;

    std::string stream() const {
        std::string s;
        for (const Token &t : tokens) {
            s += (s.empty() ? "" : " ") + t.text;
        }
        return s;
    }
    const Token &last() const { return tokens.back(); }
};

bool is_error_kind(kel_token_kind_t k) {
    return k == KEL_TOKEN_INVALID || k == KEL_TOKEN_DEDENT_MISMATCH ||
           k == KEL_TOKEN_LONELY_STRING_OPEN || k == KEL_TOKEN_MALFORMED_FSTRING;
}

void record(kel_lexer_t *lex, LexResult *out) {
    out->tokens.push_back({lex->tok_kind, lex->tok_line, lex->tok_column, token_text(lex)});
}

// Pulls every token of lex into out. Holds nothing with a destructor, so a
// raise inside the lexer may unwind to here.
void pull_all(kel_lexer_t *lex, LexResult *out) {
    for (int n = 0; n < 10000; n++) {
        record(lex, out);
        if (lex->tok_kind == KEL_TOKEN_END || is_error_kind(lex->tok_kind)) {
            return;
        }
        kel_lexer_to_next(lex);
    }
    ADD_FAILURE() << "no END after 10000 tokens";
}

// The stand-in raise helpers jump with a record whose first word is the
// exception type.
const kel_obj_type_t *raised_type(void *exc) { return ((kel_obj_base_t *)exc)->type; }

void lex_reader(kel_reader_t reader, LexResult *out) {
    nlr_buf_t nlr;
    kel_lexer_t *volatile lex = nullptr;
    if (nlr_push(&nlr) == 0) {
        lex = kel_lexer_new(KEL_QSTR_, reader);
        pull_all(lex, out);
        nlr_pop();
    } else {
        out->raised = raised_type(nlr.ret_val);
    }
    kel_lexer_free(lex);
}

LexResult lex(const std::string &src) {
    LexResult r;
    kel_reader_t reader;
    kel_reader_new_mem(&reader, (const uint8_t *)src.data(), src.size(), 0);
    lex_reader(reader, &r);
    return r;
}

std::string stream(const std::string &src) { return lex(src).stream(); }

class LexerTest : public VmMemoryTest {};

struct StreamCase {
    const char *src;
    const char *tokens;
};

void check_streams(const std::vector<StreamCase> &cases) {
    for (const StreamCase &c : cases) {
        EXPECT_EQ(stream(c.src), c.tokens) << "source: " << shown(c.src, strlen(c.src));
    }
}

// ---- Token streams -----------------------------------------------------------

TEST_F(LexerTest, LinesAndIndentation) {
    check_streams({
        {"", "END"},
        {"x = 1", "NAME(x) = INT(1) NL END"},
        {"x = 1\n", "NAME(x) = INT(1) NL END"},
        {"\n\n# only a comment\n", "NL END"},
        {"   \n", "NL END"},
        {"if x:\n    y\n", "if NAME(x) : NL IND NAME(y) NL DED END"},
        {"if x:\n    y\nz\n", "if NAME(x) : NL IND NAME(y) NL DED NAME(z) NL END"},
        {"if a:\n  if b:\n    c\nd", "if NAME(a) : NL IND if NAME(b) : NL IND NAME(c) NL DED DED NAME(d) NL END"},
        // Blank lines and comment lines do not count for indentation.
        {"if a:\n\n      \n  # note\n  b\n", "if NAME(a) : NL IND NAME(b) NL DED END"},
        // The input ends inside a block: the pending DEDENTs still come.
        {"def f():\n  return 1", "def NAME(f) ( ) : NL IND return INT(1) NL DED END"},
        // Tab stops every 8 columns: a tab equals 8 spaces from column 1.
        {"if a:\n\tb\n        c\n", "if NAME(a) : NL IND NAME(b) NL NAME(c) NL DED END"},
        {"if a:\n  \tb\n        c\n", "if NAME(a) : NL IND NAME(b) NL NAME(c) NL DED END"},
        // Inside brackets newlines and comments vanish.
        {"f(1,  # one\n  2\n)\n", "NAME(f) ( INT(1) , INT(2) ) NL END"},
        {"[\n1,\n]", "[ INT(1) , ] NL END"},
        // Explicit line joining.
        {"x = 1 + \\\n    2\n", "NAME(x) = INT(1) + INT(2) NL END"},
        {"a; b", "NAME(a) ; NAME(b) NL END"},
        // A leading byte-order mark is skipped (only there).
        {"\xEF\xBB\xBFx = 1", "NAME(x) = INT(1) NL END"},
        {"x\n\xEF\xBB\xBF", "NAME(x) NL NAME(\\xEF\\xBB\\xBF) NL END"},
        // A stray closer does not make later newlines disappear.
        {") x\ny", ") NAME(x) NL NAME(y) NL END"},
    });
}

TEST_F(LexerTest, LineEndingsAreNormalised) {
    check_streams({
        {"a\r\nb\r\n", "NAME(a) NL NAME(b) NL END"},
        {"a\rb\r", "NAME(a) NL NAME(b) NL END"},
        {"a\r\n\r\nb", "NAME(a) NL NAME(b) NL END"},
        {"if a:\r\n  b\r\nc", "if NAME(a) : NL IND NAME(b) NL DED NAME(c) NL END"},
        {"'''a\r\nb\rc'''", "STR(a\\x0Ab\\x0Ac) NL END"},
        {"x = \\\r\n 1", "NAME(x) = INT(1) NL END"},
    });
}

TEST_F(LexerTest, NamesAndKeywords) {
    check_streams({
        {"_a1 B2_", "NAME(_a1) NAME(B2_) NL END"},
        {"False None True and as assert async await break class continue def",
         "False None True and as assert async await break class continue def NL END"},
        {"del elif else except finally for from global if import in is lambda",
         "del elif else except finally for from global if import in is lambda NL END"},
        {"nonlocal not or pass raise return try while with yield",
         "nonlocal not or pass raise return try while with yield NL END"},
        // Near misses stay names.
        {"Falsey iff _ __debug yields", "NAME(Falsey) NAME(iff) NAME(_) NAME(__debug) NAME(yields) NL END"},
        // UTF-8 names.
        {"\xC3\xA9t\xC3\xA9 = 1", "NAME(\\xC3\\xA9t\\xC3\\xA9) = INT(1) NL END"},
        {"x\xE2\x82\xAC", "NAME(x\\xE2\\x82\\xAC) NL END"},
    });
}

TEST_F(LexerTest, DebugFollowsTheOptimisationLevel) {
    EXPECT_EQ(stream("__debug__"), "True NL END");
    KEL_STATE_VM(kel_optimise_value) = 1;
    EXPECT_EQ(stream("__debug__"), "False NL END");
    KEL_STATE_VM(kel_optimise_value) = 0;
}

TEST_F(LexerTest, Numbers) {
    check_streams({
        {"0 7 123", "INT(0) INT(7) INT(123) NL END"},
        {"1_000 0x_1f 1__0", "INT(1000) INT(0x1f) INT(10) NL END"},
        {"0x1e5 0XFF 0o17 0b101 0B1", "INT(0x1e5) INT(0XFF) INT(0o17) INT(0b101) INT(0B1) NL END"},
        {"1e5 1E+5 1e-3 2.5e10", "FLOAT(1e5) FLOAT(1e+5) FLOAT(1e-3) FLOAT(2.5e10) NL END"},
        {"1. .5 2j 3J 1.5j 1e5j", "FLOAT(1.) FLOAT(.5) FLOAT(2j) FLOAT(3J) FLOAT(1.5j) FLOAT(1e5j) NL END"},
        // The text is only checked when the parser converts it.
        {"0x 1e 12abc", "INT(0x) FLOAT(1e) INT(12abc) NL END"},
        {"1..2", "FLOAT(1..2) NL END"},
        // A minus is an operator of its own; so is a lone dot.
        {"-1 x.y", "- INT(1) NAME(x) . NAME(y) NL END"},
        {"1+2", "INT(1) + INT(2) NL END"},
        {"1e+", "FLOAT(1e+) NL END"},
    });
}

TEST_F(LexerTest, OperatorsAndDelimiters) {
    check_streams({
        {"( ) [ ] { } , ; ~ : :=", "( ) [ ] { } , ; ~ : := NL END"},
        {"< <= << <<= > >= >> >>=", "< <= << <<= > >= >> >>= NL END"},
        {"* *= ** **= + += - -= ->", "* *= ** **= + += - -= -> NL END"},
        {"& &= | |= / /= // //= % %= ^ ^= @ @= = == !=",
         "& &= | |= / /= // //= % %= ^ ^= @ @= = == != NL END"},
        // Longest match, without spaces.
        {"a<<=b**=c//d", "NAME(a) <<= NAME(b) **= NAME(c) // NAME(d) NL END"},
        {"x==-1", "NAME(x) == - INT(1) NL END"},
        {"a->b", "NAME(a) -> NAME(b) NL END"},
        {"a...b", "NAME(a) ... NAME(b) NL END"},
        {"a..b", "NAME(a) . . NAME(b) NL END"},
        {"<<<", "<< < NL END"},
        {"***", "** * NL END"},
        {"===", "== = NL END"},
    });
}

TEST_F(LexerTest, StringLiterals) {
    check_streams({
        {"'a' \"b\"", "STR(ab) NL END"},
        {"'a' 'b' 'c'", "STR(abc) NL END"},
        {"''", "STR() NL END"},
        {"'\"' \"'\"", "STR(\"') NL END"},
        {"u'x'", "STR(x) NL END"},
        {"'''a\nb''' \"\"\"c\"\"\"", "STR(a\\x0Abc) NL END"},
        {"'''a''b'''", "STR(a''b) NL END"},
        {"'''a'''' '", "STR(a ) NL END"},
        {"''''''", "STR() NL END"},
        // Adjacent literals may be split over lines inside brackets only.
        {"('a'\n 'b')", "( STR(ab) ) NL END"},
        {"'a'\n'b'", "STR(a) NL STR(b) NL END"},
        {"'a' \\\n 'b'", "STR(ab) NL END"},
        // str and bytes do not mix: the other kind starts a new token.
        {"'a' b'b'", "STR(a) BYTES(b) NL END"},
        {"b'a' b'b' 'c'", "BYTES(ab) STR(c) NL END"},
        {"b'a' rb'\\b' br'\\c'", "BYTES(a\\b\\c) NL END"},
        // A prefix letter not directly before the quote is a name.
        {"b 'a'", "NAME(b) STR(a) NL END"},
        {"rb", "NAME(rb) NL END"},
        {"x.b'1'", "NAME(x) . BYTES(1) NL END"},
        // Upper-case prefixes and "bu"/"ur" are not prefixes.
        {"R'a'", "NAME(R) STR(a) NL END"},
        // Non-ASCII text is copied as it is, into bytes as well.
        {"'\xC3\xA9' b'\xC3\xA9'", "STR(\\xC3\\xA9) BYTES(\\xC3\\xA9) NL END"},
    });
}

TEST_F(LexerTest, Escapes) {
    check_streams({
        {"'\\\\ \\' \\\"'", "STR(\\ ' \") NL END"},
        {"'\\a\\b\\f\\n\\r\\t\\v'", "STR(\\x07\\x08\\x0C\\x0A\\x0D\\x09\\x0B) NL END"},
        {"'\\x41\\x7a'", "STR(Az) NL END"},
        {"'\\101\\0\\7\\1234'", "STR(A\\x00\\x07S4) NL END"},
        {"'\\u0041\\u00e9\\u20AC'", "STR(A\\xC3\\xA9\\xE2\\x82\\xAC) NL END"},
        {"'\\U0001F600'", "STR(\\xF0\\x9F\\x98\\x80) NL END"},
        {"'\\x80\\xff'", "STR(\\xC2\\x80\\xC3\\xBF) NL END"},
        {"'\\q\\8\\ '", "STR(\\q\\8\\ ) NL END"},
        // Backslash-newline continues the literal and is dropped.
        {"'a\\\nb'", "STR(ab) NL END"},
        {"'''a\\\nb'''", "STR(ab) NL END"},
        // Bytes: one byte per code, and \u \U are not escapes.
        {"b'\\x41\\xff\\377\\0'", "BYTES(A\\xFF\\xFF\\x00) NL END"},
        {"b'\\u0041'", "BYTES(\\u0041) NL END"},
        {"b'\\U00000041'", "BYTES(\\U00000041) NL END"},
        {"b'\\N'", "BYTES(\\N) NL END"},
        // Raw: the backslash stays with the next character.
        {"r'\\n\\x41'", "STR(\\n\\x41) NL END"},
        {"r'\\''", "STR(\\') NL END"},
        {"r'a\\\nb'", "STR(a\\\\x0Ab) NL END"},
        {"r'\\\\'", "STR(\\\\) NL END"},
    });
}

TEST_F(LexerTest, FStringsBecomeFormatCalls) {
    check_streams({
        {"f'a{x}b{y!r:>4}'",
         "STR(a{}b{!r:>4}) . NAME(format) ( ( NAME(x) ) , ( NAME(y) ) , ) NL END"},
        {"f'plain'", "STR(plain) . NAME(format) ( ) NL END"},
        {"f'{x=}'", "STR(x={}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"f'{a + 1=:5}'", "STR(a + 1={:5}) . NAME(format) ( ( NAME(a) + INT(1) ) , ) NL END"},
        {"f'{{}}'", "STR({{}}) . NAME(format) ( ) NL END"},
        {"f'{{{x}}}'", "STR({{{}}}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"f'{x!s}'", "STR({!s}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        // "!=" inside the expression is not a conversion.
        {"f'{a!=b}'", "STR({}) . NAME(format) ( ( NAME(a) != NAME(b) ) , ) NL END"},
        // Nested fields in the format spec are fields too.
        {"f'{x:{w}.{p}}'",
         "STR({:{}.{}}) . NAME(format) ( ( NAME(x) ) , ( NAME(w) ) , ( NAME(p) ) , ) NL END"},
        // Brackets hide ":" and "}".
        {"f'{d[\"k\"]}{ {1:2}[1] }'",
         "STR({}{}) . NAME(format) ( ( NAME(d) [ STR(k) ] ) , ( { INT(1) : INT(2) } [ INT(1) ] ) , ) NL END"},
        {"f\"{x['a']}\"", "STR({}) . NAME(format) ( ( NAME(x) [ STR(a) ] ) , ) NL END"},
        // Adjacent f-strings share one argument list.
        {"f'{a}' f'{b}'", "STR({}{}) . NAME(format) ( ( NAME(a) ) , ( NAME(b) ) , ) NL END"},
        // Plain literals joined to an f-string have their braces doubled.
        {"'{a}' f'{x}'", "STR({{a}}{}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"f'{x}' '{a}'", "STR({}{{a}}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"'\\x7b' f''", "STR({{) . NAME(format) ( ) NL END"},
        {"f'\\x7b\\x7d'", "STR({{}}) . NAME(format) ( ) NL END"},
        // A backslash does not hide a field.
        {"rf'\\{x}'", "STR(\\{}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"fr'\\d{x}'", "STR(\\d{}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        // Triple-quoted, and the tokens after the call.
        {"y = f'''{a}\n{b}''' + z\nw",
         "NAME(y) = STR({}\\x0A{}) . NAME(format) ( ( NAME(a) ) , ( NAME(b) ) , ) + NAME(z) NL NAME(w) NL END"},
        {"print(f'{x}', f'{y}')",
         "NAME(print) ( STR({}) . NAME(format) ( ( NAME(x) ) , ) , STR({}) . NAME(format) ( ( NAME(y) ) , ) ) NL END"},
        {"if a:\n  s = f'{a}'\nb",
         "if NAME(a) : NL IND NAME(s) = STR({}) . NAME(format) ( ( NAME(a) ) , ) NL DED NAME(b) NL END"},
    });
}

TEST_F(LexerTest, FStringReplayKeepsLines) {
    LexResult r = lex("x = f'{a}'\ny\n");
    ASSERT_EQ(r.stream(), "NAME(x) = STR({}) . NAME(format) ( ( NAME(a) ) , ) NL NAME(y) NL END");
    size_t i = 0;
    for (; r.tokens[i].text != "NAME(y)"; i++) {
        EXPECT_EQ(r.tokens[i].line, 1u) << r.tokens[i].text;
    }
    EXPECT_EQ(r.tokens[i].line, 2u);
    EXPECT_EQ(r.tokens[i].column, 1u);
}

// ---- Positions -------------------------------------------------------------------

TEST_F(LexerTest, TokenPositions) {
    struct {
        const char *src;
        const char *token;
        size_t line, column;
    } cases[] = {
        {"abc = 1", "INT(1)", 1, 7},
        {"if a:\n\tx", "NAME(x)", 2, 9},
        {"if a:\n       \tx", "NAME(x)", 2, 9},
        {"if a:\n        \tx", "NAME(x)", 2, 17},
        {"a\r\nb\r\nc", "NAME(c)", 3, 1},
        {"a\rb\rc", "NAME(c)", 3, 1},
        {"'''x\ny''' z", "NAME(z)", 2, 6},
        {"(1,\n\n  2)", "INT(2)", 3, 3},
        {"a = \\\n  b", "NAME(b)", 2, 3},
    };
    for (auto &c : cases) {
        LexResult r = lex(c.src);
        bool found = false;
        for (const Token &t : r.tokens) {
            if (t.text == c.token) {
                found = true;
                EXPECT_EQ(t.line, c.line) << shown(c.src, strlen(c.src));
                EXPECT_EQ(t.column, c.column) << shown(c.src, strlen(c.src));
            }
        }
        EXPECT_TRUE(found) << shown(c.src, strlen(c.src));
    }
}

// ---- Errors ----------------------------------------------------------------------

TEST_F(LexerTest, ErrorTokensAndTheirLines) {
    struct {
        const char *src;
        kel_token_kind_t kind;
        size_t line;
    } cases[] = {
        // Indentation.
        {"  x = 1", KEL_TOKEN_INDENT, 1},
        {"\tx", KEL_TOKEN_INDENT, 1},
        // Reported on the line that dedents.
        {"if a:\n    b\n  c\n", KEL_TOKEN_DEDENT_MISMATCH, 3},
        {"if a:\n  if b:\n    c\n\n # x\n d\n", KEL_TOKEN_DEDENT_MISMATCH, 6},
        // Characters that start no token.
        {"a = $", KEL_TOKEN_INVALID, 1},
        {"x\n!", KEL_TOKEN_INVALID, 2},
        {"a ? b", KEL_TOKEN_INVALID, 1},
        {"x = \\ 1", KEL_TOKEN_INVALID, 1},
        {"`x`", KEL_TOKEN_INVALID, 1},
        // Open literals: a single-quoted one ends at its line.
        {"'abc", KEL_TOKEN_LONELY_STRING_OPEN, 1},
        {"x\ny = 'abc\n'", KEL_TOKEN_LONELY_STRING_OPEN, 2},
        {"'''abc\n\n", KEL_TOKEN_LONELY_STRING_OPEN, 1},
        {"x = \"\"\"a\"\"", KEL_TOKEN_LONELY_STRING_OPEN, 1},
        {"'a' 'b", KEL_TOKEN_LONELY_STRING_OPEN, 1},
        {"r'\\'", KEL_TOKEN_LONELY_STRING_OPEN, 1},
        {"'abc\\", KEL_TOKEN_LONELY_STRING_OPEN, 1},
        // Bad escapes.
        {"'\\x4'", KEL_TOKEN_INVALID, 1},
        {"'\\xg0'", KEL_TOKEN_INVALID, 1},
        {"'\\u123'", KEL_TOKEN_INVALID, 1},
        {"\n\n'\\U0011FFFF'", KEL_TOKEN_INVALID, 3},
        {"'\\U00110000'", KEL_TOKEN_INVALID, 1},
        {"b'\\400'", KEL_TOKEN_INVALID, 1},
        {"'ok' '\\x'", KEL_TOKEN_INVALID, 1},
        // Malformed f-strings: empty fields, and fields cut off by the end of
        // the line or the input.
        {"f'{}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{ }'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{=}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{!r}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'a{:>3}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"x\nf'{x'\ny}", KEL_TOKEN_MALFORMED_FSTRING, 2},
        {"f'''{x\n}'''", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{x", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{a[0}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{x#}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{f\"{x}\"}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        {"f'{\"a}'", KEL_TOKEN_MALFORMED_FSTRING, 1},
        // Source that is not valid UTF-8, in names and in literals.
        {"a\xFF = 1", KEL_TOKEN_INVALID, 1},
        {"x\n\xC3 = 1", KEL_TOKEN_INVALID, 2},
        {"\xE2\x82 = 1", KEL_TOKEN_INVALID, 1},
        {"'\xFF'", KEL_TOKEN_INVALID, 1},
        {"'\xC3'", KEL_TOKEN_INVALID, 1},
        {"'\x80'", KEL_TOKEN_INVALID, 1},
        {"'\xC0\xAF'", KEL_TOKEN_INVALID, 1},          // over-long "/"
        {"'\xED\xA0\x80'", KEL_TOKEN_INVALID, 1},      // a surrogate
        {"'\xF4\x90\x80\x80'", KEL_TOKEN_INVALID, 1},  // above U+10FFFF
        {"'\xC3\\n'", KEL_TOKEN_INVALID, 1},
        {"b'\xFF'", KEL_TOKEN_INVALID, 1},
        {"r'\\\xFF'", KEL_TOKEN_INVALID, 1},
        {"'ok' '''\n\xE9'''", KEL_TOKEN_INVALID, 1},
        {"f'{x}\xC3'", KEL_TOKEN_INVALID, 1},
    };
    for (auto &c : cases) {
        LexResult r = lex(c.src);
        ASSERT_FALSE(r.tokens.empty()) << shown(c.src, strlen(c.src));
        const Token &t = c.kind == KEL_TOKEN_INDENT ? r.tokens.front() : r.last();
        EXPECT_EQ(t.kind, c.kind) << shown(c.src, strlen(c.src)) << " -> " << r.stream();
        EXPECT_EQ(t.line, c.line) << shown(c.src, strlen(c.src));
    }
}

TEST_F(LexerTest, NameEscapeRaisesNotImplementedError) {
    LexResult r = lex("x = 1\ny = '\\N{DASH}'\n");
    EXPECT_EQ(r.raised, &kel_type_NotImplementedError);
    EXPECT_EQ(r.stream(), "NAME(x) = INT(1) NL NAME(y) =");
}

// ---- Readers and ownership --------------------------------------------------------

// A reader over a string that counts how often it is closed.
struct CountingReader {
    const char *src;
    size_t pos;
    int closes;
};

uintptr_t counting_readbyte(void *data) {
    CountingReader *r = (CountingReader *)data;
    if (r->src[r->pos] == 0) {
        return KEL_READER_EOF;
    }
    return (uint8_t)r->src[r->pos++];
}

void counting_close(void *data) { ((CountingReader *)data)->closes++; }

kel_reader_t counting_reader(CountingReader *r) { return {r, counting_readbyte, counting_close}; }

TEST_F(LexerTest, FreeClosesTheReaderOnce) {
    CountingReader cr = {"a = 1\n", 0, 0};
    LexResult r;
    lex_reader(counting_reader(&cr), &r);
    EXPECT_EQ(r.stream(), "NAME(a) = INT(1) NL END");
    EXPECT_EQ(cr.closes, 1);
    kel_lexer_free(nullptr); // accepted
}

TEST_F(LexerTest, ErrorInTheFirstTokenClosesTheReader) {
    // The first token is lexed inside kel_lexer_new, before the caller can
    // own the lexer: the reader must be closed on the way out.
    CountingReader cr = {"'\\N{BULLET}'", 0, 0};
    nlr_buf_t nlr;
    kel_lexer_t *volatile lex = nullptr;
    if (nlr_push(&nlr) == 0) {
        lex = kel_lexer_new(KEL_QSTR_, counting_reader(&cr));
        nlr_pop();
        ADD_FAILURE() << "no exception";
    } else {
        EXPECT_EQ(raised_type(nlr.ret_val), &kel_type_NotImplementedError);
    }
    EXPECT_EQ(lex, nullptr);
    EXPECT_EQ(cr.closes, 1);
    EXPECT_EQ(KEL_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(LexerTest, ReaderErrorInTheFirstTokenClosesTheReader) {
    // A reader whose read raises (as a file read error would).
    struct RaisingReader {
        int reads;
        int closes;
    } rr = {0, 0};
    kel_reader_t reader = {
        &rr,
        [](void *data) -> uintptr_t {
            RaisingReader *r = (RaisingReader *)data;
            if (++r->reads > 2) {
                kel_raise_OSError(5);
            }
            return 'a';
        },
        [](void *data) { ((RaisingReader *)data)->closes++; },
    };
    LexResult r;
    lex_reader(reader, &r);
    EXPECT_EQ(r.raised, &kel_type_OSError);
    EXPECT_EQ(rr.closes, 1);
}

TEST_F(LexerTest, MemoryReaderFreesAHandedOverBuffer) {
    // free_len 0 or all ones: the caller keeps the buffer.
    const char *text = "abc";
    for (size_t free_len : {(size_t)0, SIZE_MAX}) {
        kel_reader_t reader;
        kel_reader_new_mem(&reader, (const uint8_t *)text, 3, free_len);
        EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)'a');
        EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)'b');
        EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)'c');
        EXPECT_EQ(reader.readbyte(reader.data), KEL_READER_EOF);
        EXPECT_EQ(reader.readbyte(reader.data), KEL_READER_EOF);
        reader.close(reader.data);
    }
    // Any other free_len hands a heap buffer over to the reader.
    char *buf = (char *)m_malloc(16);
    memcpy(buf, "x = 2", 5);
    kel_lexer_t *lex = kel_lexer_new_from_str_len(KEL_QSTR_, buf, 5, 16);
    EXPECT_EQ(lex->tok_kind, KEL_TOKEN_NAME);
    kel_lexer_free(lex);
    EXPECT_EQ(gc_nbytes(buf), 0u) << "buffer still allocated";
}

TEST_F(LexerTest, LongTokensAndDeepIndentationGrow) {
    std::string name(1000, 'n');
    EXPECT_EQ(stream(name), "NAME(" + name + ") NL END");
    std::string lit = "'" + std::string(5000, 'z') + "'";
    EXPECT_EQ(stream(lit), "STR(" + std::string(5000, 'z') + ") NL END");

    // 40 nested blocks: the indentation stack grows past its first 10 levels.
    std::string src, want;
    for (int i = 0; i < 40; i++) {
        src += std::string(i, ' ') + "if a:\n";
        want += std::string(i == 0 ? "" : "IND ") + "if NAME(a) : NL ";
    }
    src += std::string(40, ' ') + "b\n";
    want += "IND NAME(b) NL";
    for (int i = 0; i < 40; i++) {
        want += " DED";
    }
    want += " END";
    EXPECT_EQ(stream(src), want);
}

TEST_F(LexerTest, TokensSurviveCollections) {
    // Collecting between tokens must not free anything the lexer still uses:
    // the token text, the argument buffer being replayed, the reader.
    const char *src = "def f(a):\n    return f'{a!r:>{w}}' 'x' + \"\"\"doc\n\"\"\"\nf(1)\n";
    std::string want = stream(src);
    LexResult r;
    kel_reader_t reader;
    kel_reader_new_mem(&reader, (const uint8_t *)src, strlen(src), 0);
    kel_lexer_t *lex = kel_lexer_new(KEL_QSTR_, reader);
    for (int n = 0; n < 200; n++) {
        gc_collect();
        record(lex, &r);
        if (lex->tok_kind == KEL_TOKEN_END) {
            break;
        }
        kel_lexer_to_next(lex);
    }
    kel_lexer_free(lex);
    EXPECT_EQ(r.stream(), want);
    EXPECT_NE(want.find("NAME(format)"), std::string::npos);
}

// True when lexing src, past any error tokens, reaches END (or raises, as
// "\N" does) within 1000 tokens.
bool lexes_to_end(const std::string &src) {
    kel_reader_t reader;
    kel_reader_new_mem(&reader, (const uint8_t *)src.data(), src.size(), 0);
    nlr_buf_t nlr;
    kel_lexer_t *volatile lex = nullptr;
    volatile bool ended = false;
    if (nlr_push(&nlr) == 0) {
        lex = kel_lexer_new(KEL_QSTR_, reader);
        for (int n = 0; n < 1000 && !ended; n++) {
            ended = lex->tok_kind == KEL_TOKEN_END;
            kel_lexer_to_next(lex);
        }
        nlr_pop();
    } else {
        ended = true;
    }
    kel_lexer_free(lex);
    return ended;
}

TEST_F(LexerTest, ArbitraryBytesAlwaysReachTheEnd) {
    // Whatever the bytes, lexing (going on past error tokens, as a careless
    // caller might) ends at END without a crash or a hang.
    static const char alphabet[] = "ab1_ .eEjx0({[]})'\"\\\n\r\t#:!=rfbu{}\x80\xC3\xFF\x00";
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; round++) {
        std::string src;
        seed = seed * 1103515245 + 12345;
        size_t len = (seed >> 16) % 24;
        for (size_t i = 0; i < len; i++) {
            seed = seed * 1103515245 + 12345;
            src += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
        }
        ASSERT_TRUE(lexes_to_end(src)) << shown(src.data(), src.size());
    }
}

} // namespace
