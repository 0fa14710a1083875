// The lexer (see lexer.h for the design).
#include "py/lexer.h"

#include <cstring>

#include "py/malloc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/unicode.h"

// Tab stops are every 8 columns (1, 9, 17 ...).
#define TAB_SIZE (8)
// The indentation stack starts with room for this many levels and grows by
// LEXER_INDENT_GROW_BY; real code rarely nests deeper than a handful.
#define LEXER_INDENT_INIT (10)
#define LEXER_INDENT_GROW_BY (8)
// Token text buffer: long enough for most names and numbers.
#define LEXER_VSTR_INIT (32)

// ---- The window --------------------------------------------------------------

static bool is_end(kel_lexer_t *lex) { return lex->chr0 == KEL_LEXER_EOF; }

static bool is_physical_newline(kel_lexer_t *lex) { return lex->chr0 == '\n'; }

static bool is_char(kel_lexer_t *lex, unichar c) { return lex->chr0 == c; }

static bool is_char_or(kel_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr0 == c1 || lex->chr0 == c2;
}

static bool is_char_or3(kel_lexer_t *lex, unichar c1, unichar c2, unichar c3) {
    return lex->chr0 == c1 || lex->chr0 == c2 || lex->chr0 == c3;
}

static bool is_char_following(kel_lexer_t *lex, unichar c) { return lex->chr1 == c; }

static bool is_char_following_following(kel_lexer_t *lex, unichar c) { return lex->chr2 == c; }

static bool is_char_and(kel_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr0 == c1 && lex->chr1 == c2;
}

static bool is_whitespace(kel_lexer_t *lex) { return unichar_isspace(lex->chr0); }

static bool is_letter(kel_lexer_t *lex) { return unichar_isalpha(lex->chr0); }

static bool is_digit(kel_lexer_t *lex) { return unichar_isdigit(lex->chr0); }

static bool is_following_digit(kel_lexer_t *lex) { return unichar_isdigit(lex->chr1); }

static bool is_following_base_char(kel_lexer_t *lex) {
    unichar c = lex->chr1 | 0x20; // ASCII lower case
    return c == 'b' || c == 'o' || c == 'x';
}

// Names start with a letter, "_" or any non-ASCII byte (checked as UTF-8 once
// the name is complete).
static bool is_head_of_identifier(kel_lexer_t *lex) {
    return is_letter(lex) || lex->chr0 == '_' || (lex->chr0 >= 0x80 && lex->chr0 != KEL_LEXER_EOF);
}

static bool is_tail_of_identifier(kel_lexer_t *lex) {
    return is_head_of_identifier(lex) || is_digit(lex);
}

static bool is_quote(unichar c) { return c == '\'' || c == '"'; }

// Moves the window on by one character, keeping line and column in step.
// While an f-string's arguments are replayed the new character comes from
// that buffer; a 0 past its end ends the replay and restores the window that
// was parked when it began.
static void next_char(kel_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + TAB_SIZE - 1) & ~(size_t)(TAB_SIZE - 1)) + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (byte)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            lex->fstring_args.len = 0;
            lex->fstring_args_idx = 0;
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
        }
    } else {
        lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
    }

    // CR LF and lone CR both become LF.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
        }
    }

    // Every input ends with a newline, so that the last line is complete.
    if (lex->chr2 == KEL_LEXER_EOF && lex->chr1 != KEL_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// Skips white space, comments and explicit line joins. Returns true when it
// stopped at a newline that ends a logical line (only asked for with
// stop_at_newline, and only outside brackets).
static bool skip_whitespace(kel_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_whitespace(lex)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char_and(lex, '\\', '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- UTF-8 validation of source text -------------------------------------------

// An incremental check that source bytes form valid UTF-8: no stray or
// missing continuation bytes, no over-long forms, no surrogates, nothing
// above U+10FFFF. Fed one source byte at a time; ASCII resets nothing but
// is itself an error in the middle of a sequence.
typedef struct utf8_validator_t {
    uint8_t need;  // continuation bytes still expected
    bool bad;
    uint32_t cp;   // code point being assembled
    uint32_t min;  // smallest code point its length may encode
} utf8_validator_t;

static void utf8_validator_init(utf8_validator_t *v) {
    v->need = 0;
    v->bad = false;
    v->cp = 0;
    v->min = 0;
}

static void utf8_validator_feed(utf8_validator_t *v, unichar c) {
    if (v->need != 0) {
        if ((c & 0xC0) != 0x80) {
            v->bad = true;
            v->need = 0;
            return;
        }
        v->cp = (v->cp << 6) | (c & 0x3F);
        if (--v->need == 0 && (v->cp < v->min || (v->cp >= 0xD800 && v->cp <= 0xDFFF) || v->cp > 0x10FFFF)) {
            v->bad = true;
        }
    } else if (c < 0x80) {
        // ASCII
    } else if (c >= 0xC0 && c < 0xE0) {
        v->need = 1, v->cp = c & 0x1F, v->min = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
        v->need = 2, v->cp = c & 0x0F, v->min = 0x800;
    } else if (c >= 0xF0 && c < 0xF8) {
        v->need = 3, v->cp = c & 0x07, v->min = 0x10000;
    } else {
        v->bad = true;
    }
}

// True when everything fed so far was complete, valid UTF-8.
static bool utf8_validator_ok(const utf8_validator_t *v) { return !v->bad && v->need == 0; }

// ---- String and bytes literals -------------------------------------------------

// True when the window starts a literal: a quote, or one of the prefixes b f
// r u br rb fr rf ("u" only alone) directly followed by a quote.
static bool is_string_or_bytes(kel_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1;
    if (is_quote(c0)) {
        return true;
    }
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && is_quote(c1)) {
        return true;
    }
    bool two = (c0 == 'r' && (c1 == 'b' || c1 == 'f')) || ((c0 == 'b' || c0 == 'f') && c1 == 'r');
    return two && is_quote(lex->chr2);
}

// Whether the literal at the window (is_string_or_bytes holds) is bytes.
static bool literal_is_bytes(kel_lexer_t *lex) {
    return lex->chr0 == 'b' || (lex->chr0 == 'r' && lex->chr1 == 'b');
}

// What the literal loop needs to know about the literal being read and the
// token it belongs to.
typedef struct literal_t {
    bool is_raw;
    bool is_bytes;
    bool is_fstring;
    bool token_has_fstring; // some literal of this token is an f-string
    unichar quote;
    size_t n_quotes;        // 1 or 3
    kel_token_kind_t kind;  // STRING/BYTES, or INVALID once an escape was bad
    utf8_validator_t utf8;  // over every source byte of the token's literals
} literal_t;

// Appends one byte to the token text. Once the token is a format template,
// a brace that stands for itself is written twice, which format() turns back
// into one.
static void add_text_byte(kel_lexer_t *lex, const literal_t *lit, byte b) {
    vstr_add_byte(&lex->vstr, b);
    if (lit->token_has_fstring && (b == '{' || b == '}')) {
        vstr_add_byte(&lex->vstr, b);
    }
}

// Appends the source character in the window (the one after a backslash),
// checking it as UTF-8, and moves on.
static void take_source(kel_lexer_t *lex, literal_t *lit) {
    utf8_validator_feed(&lit->utf8, lex->chr0);
    add_text_byte(lex, lit, (byte)lex->chr0);
    next_char(lex);
}

// Doubles every brace already in the token text: plain literals read before
// the token turned out to hold an f-string.
static void double_braces(vstr_t *v) {
    size_t n = 0;
    for (size_t i = 0; i < v->len; i++) {
        n += v->buf[i] == '{' || v->buf[i] == '}';
    }
    if (n == 0) {
        return;
    }
    size_t src = v->len;
    vstr_add_len(v, n);
    size_t dst = v->len;
    while (src > 0) {
        char c = v->buf[--src];
        v->buf[--dst] = c;
        if (c == '{' || c == '}') {
            v->buf[--dst] = c;
        }
    }
}

// Stores the code point of a \x, \u, \U or octal escape: one byte in bytes
// literals (above 255 is an error), UTF-8 in str literals (above U+10FFFF
// is an error).
static void add_text_code(kel_lexer_t *lex, literal_t *lit, unichar code) {
    if (lit->is_bytes) {
        if (code > 0xFF) {
            lit->kind = KEL_TOKEN_INVALID;
        } else {
            vstr_add_byte(&lex->vstr, (byte)code);
        }
    } else if (code >= 0x110000) {
        lit->kind = KEL_TOKEN_INVALID;
    } else if (code < 0x80) {
        add_text_byte(lex, lit, (byte)code);
    } else {
        vstr_add_char(&lex->vstr, code);
    }
}

// Reads n hex digits at the window into *code; false (nothing more consumed)
// at the first character that is not one.
static bool read_hex(kel_lexer_t *lex, size_t n, unichar *code) {
    unichar v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!unichar_isxdigit(lex->chr0)) {
            return false;
        }
        v = (v << 4) | unichar_xdigit_value(lex->chr0);
        next_char(lex);
    }
    *code = v;
    return true;
}

// Decodes the escape whose backslash has just been consumed (non-raw
// literals). Unknown escapes keep the backslash and the character.
static void parse_escape(kel_lexer_t *lex, literal_t *lit) {
    unichar c = lex->chr0;
    if (c == KEL_LEXER_EOF) {
        return; // the literal loop reports the open literal
    }
    unichar simple = 0;
    switch (c) {
        case '\n': // line continuation inside the literal: dropped
            next_char(lex);
            return;
        case '\\': case '\'': case '"':
            simple = c;
            break;
        case 'a': simple = 0x07; break;
        case 'b': simple = 0x08; break;
        case 'f': simple = 0x0C; break;
        case 'n': simple = 0x0A; break;
        case 'r': simple = 0x0D; break;
        case 't': simple = 0x09; break;
        case 'v': simple = 0x0B; break;
        default:
            break;
    }
    if (simple != 0) {
        next_char(lex);
        add_text_byte(lex, lit, (byte)simple);
        return;
    }
    size_t n_hex = c == 'x' ? 2 : (!lit->is_bytes && c == 'u') ? 4 : (!lit->is_bytes && c == 'U') ? 8 : 0;
    if (n_hex != 0) {
        next_char(lex);
        unichar code;
        if (read_hex(lex, n_hex, &code)) {
            add_text_code(lex, lit, code);
        } else {
            lit->kind = KEL_TOKEN_INVALID;
        }
        return;
    }
    if (c >= '0' && c <= '7') {
        unichar code = 0;
        for (size_t i = 0; i < 3 && lex->chr0 >= '0' && lex->chr0 <= '7'; i++) {
            code = code * 8 + (lex->chr0 - '0');
            next_char(lex);
        }
        add_text_code(lex, lit, code);
        return;
    }
    if (c == 'N' && !lit->is_bytes) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("unicode name escapes"));
    }
    // Not an escape: both characters stay. In an f-string a brace after the
    // backslash is still a brace and is handled by the literal loop.
    add_text_byte(lex, lit, '\\');
    if (lit->is_fstring && (c == '{' || c == '}')) {
        return;
    }
    take_source(lex, lit);
}

// True at the characters that end an f-string field's expression at bracket
// depth 0: ":" (format spec), "}" and "!r"/"!s" followed by ":" or "}".
static bool is_fstring_field_end(kel_lexer_t *lex) {
    unichar c = lex->chr0;
    if (c == ':' || c == '}') {
        return true;
    }
    return c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}');
}

// Reads the field that starts at the "{" in the window: its expression goes
// to the argument buffer as "(expr),", the token text gets "{". The
// conversion, format spec and closing "}" are left for the literal loop.
// False when the field is malformed: empty (or only white space), or cut off
// by the end of the line or of the input.
static bool parse_fstring_field(kel_lexer_t *lex, literal_t *lit) {
    vstr_t *args = &lex->fstring_args;
    next_char(lex); // the "{"
    vstr_add_byte(args, '(');
    size_t expr_start = args->len;
    intptr_t depth = 0;
    while (depth != 0 || !is_fstring_field_end(lex)) {
        unichar c = lex->chr0;
        // A 0 byte would end the later replay early and a comment would run
        // past it, so both are refused.
        if (c == KEL_LEXER_EOF || c == '\n' || c == 0 || c == '#') {
            return false;
        }
        if (c == '[' || c == '{') {
            depth++;
        } else if (c == ']' || c == '}') {
            depth--;
        }
        utf8_validator_feed(&lit->utf8, c);
        vstr_add_byte(args, (byte)c);
        next_char(lex);
    }
    if (args->len > expr_start && args->buf[args->len - 1] == '=') {
        // Self-documenting field: the text "expr=" is printed before the value.
        for (size_t i = expr_start; i < args->len; i++) {
            add_text_byte(lex, lit, (byte)args->buf[i]);
        }
        args->len -= 1;
    }
    bool empty = true;
    for (size_t i = expr_start; i < args->len && empty; i++) {
        empty = unichar_isspace((byte)args->buf[i]);
    }
    if (empty) {
        return false;
    }
    vstr_add_byte(args, ')');
    vstr_add_byte(args, ',');
    vstr_add_byte(&lex->vstr, '{');
    return true;
}

// Reads one literal (prefix, quotes, body, closing quotes) into the token
// text. Returns false when the token cannot go on: the literal is still open
// at the end of its line or of the input (LONELY_STRING_OPEN), or an
// f-string is malformed; lit->kind says which.
static bool parse_literal(kel_lexer_t *lex, literal_t *lit) {
    // Literals inside a field's replayed text must end inside it.
    bool replaying = lex->fstring_args_idx != 0;
    lit->is_raw = false;
    lit->is_fstring = false;
    while (!is_quote(lex->chr0)) {
        if (lex->chr0 == 'r') {
            lit->is_raw = true;
        } else if (lex->chr0 == 'f') {
            lit->is_fstring = true;
        }
        next_char(lex);
    }
    lit->quote = lex->chr0;
    lit->n_quotes = 1;
    if (lex->chr1 == lit->quote && lex->chr2 == lit->quote) {
        lit->n_quotes = 3;
        next_char(lex);
        next_char(lex);
    }
    next_char(lex);

    if (lit->is_fstring) {
        if (replaying) {
            // An f-string inside a field: the argument buffer is in use.
            lit->kind = KEL_TOKEN_MALFORMED_FSTRING;
            return false;
        }
        if (!lit->token_has_fstring) {
            double_braces(&lex->vstr);
            lit->token_has_fstring = true;
        }
        if (lex->fstring_args.len == 0) {
            vstr_add_str(&lex->fstring_args, ".format(");
        }
    }

    size_t n_closing = 0;
    for (;;) {
        unichar c = lex->chr0;
        if (replaying && lex->fstring_args_idx == 0) {
            lit->kind = KEL_TOKEN_MALFORMED_FSTRING;
            return false;
        }
        if (c == KEL_LEXER_EOF || (c == '\n' && lit->n_quotes == 1)) {
            lit->kind = KEL_TOKEN_LONELY_STRING_OPEN;
            return false;
        }
        utf8_validator_feed(&lit->utf8, c);
        if (c == lit->quote) {
            next_char(lex);
            if (++n_closing == lit->n_quotes) {
                vstr_cut_tail_bytes(&lex->vstr, n_closing - 1);
                return true;
            }
            vstr_add_byte(&lex->vstr, (byte)c);
            continue;
        }
        n_closing = 0;
        if (c == '\\') {
            next_char(lex);
            if (!lit->is_raw) {
                parse_escape(lex, lit);
            } else {
                // Raw: the backslash stays, and so does the character after
                // it (a quote there does not end the literal), except a brace
                // of an f-string, which is still a field or a literal brace.
                vstr_add_byte(&lex->vstr, '\\');
                unichar d = lex->chr0;
                if (d != KEL_LEXER_EOF && !(lit->is_fstring && (d == '{' || d == '}'))) {
                    take_source(lex, lit);
                }
            }
            continue;
        }
        if (lit->is_fstring && c == '{') {
            if (lex->chr1 == '{') {
                // "{{" is a literal brace; format() reads it as one.
                vstr_add_strn(&lex->vstr, "{{", 2);
                next_char(lex);
                next_char(lex);
            } else if (!parse_fstring_field(lex, lit)) {
                lit->kind = KEL_TOKEN_MALFORMED_FSTRING;
                return false;
            }
            continue;
        }
        if (lit->is_fstring && c == '}') {
            // Copied as it is: "}}" is a literal brace for format().
            vstr_add_byte(&lex->vstr, '}');
        } else {
            add_text_byte(lex, lit, (byte)c);
        }
        next_char(lex);
    }
}

// Reads a string or bytes token: one literal and every adjacent literal of
// the same kind (str with str, bytes with bytes).
static void parse_string_token(kel_lexer_t *lex) {
    literal_t lit;
    lit.is_bytes = literal_is_bytes(lex);
    lit.token_has_fstring = false;
    lit.kind = lit.is_bytes ? KEL_TOKEN_BYTES : KEL_TOKEN_STRING;
    utf8_validator_init(&lit.utf8);
    while (parse_literal(lex, &lit)) {
        skip_whitespace(lex, true);
        if (!is_string_or_bytes(lex) || literal_is_bytes(lex) != lit.is_bytes) {
            break;
        }
    }
    if ((lit.kind == KEL_TOKEN_STRING || lit.kind == KEL_TOKEN_BYTES) && !utf8_validator_ok(&lit.utf8)) {
        lit.kind = KEL_TOKEN_INVALID;
    }
    if (lit.kind != KEL_TOKEN_STRING && lex->fstring_args_idx == 0) {
        // The token is an error: nothing of its fields is to be replayed.
        lex->fstring_args.len = 0;
    }
    lex->tok_kind = lit.kind;
}

// ---- Names, numbers, operators -------------------------------------------------

// Keywords sorted by strcmp; the token kind is KEL_TOKEN_KW_FALSE plus the
// index, so this order is fixed by the token numbering.
static const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(KEL_ARRAY_SIZE(tok_kw) == KEL_TOKEN_KW_YIELD - KEL_TOKEN_KW_FALSE + 1,
    "keyword table and token numbering disagree");

// Reads a name; keywords get their own kinds. Non-ASCII bytes are allowed
// but must form valid UTF-8.
static void parse_name(kel_lexer_t *lex) {
    utf8_validator_t utf8;
    utf8_validator_init(&utf8);
    while (!is_end(lex) && is_tail_of_identifier(lex)) {
        utf8_validator_feed(&utf8, lex->chr0);
        vstr_add_byte(&lex->vstr, (byte)lex->chr0);
        next_char(lex);
    }
    if (!utf8_validator_ok(&utf8)) {
        lex->tok_kind = KEL_TOKEN_INVALID;
        return;
    }
    lex->tok_kind = KEL_TOKEN_NAME;
    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < KEL_ARRAY_SIZE(tok_kw); i++) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp < 0) {
            break; // sorted: no later entry can match
        }
        if (cmp == 0) {
            lex->tok_kind = (kel_token_kind_t)(KEL_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == KEL_TOKEN_KW___DEBUG__) {
                lex->tok_kind = KEL_STATE_VM(kel_optimise_value) == 0 ? KEL_TOKEN_KW_TRUE : KEL_TOKEN_KW_FALSE;
            }
            break;
        }
    }
}

// Reads the text of a number; it is checked when the parser converts it.
// "_" separators are dropped, an exponent is stored as "e" with its sign.
static void parse_number(kel_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = KEL_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = KEL_TOKEN_INTEGER;
        // In 0x/0o/0b numbers "e" is a digit, not an exponent.
        forced_integer = is_char(lex, '0') && is_following_base_char(lex);
    }
    vstr_add_byte(&lex->vstr, (byte)lex->chr0);
    next_char(lex);
    for (;;) {
        if (!forced_integer && is_char_or(lex, 'e', 'E')) {
            lex->tok_kind = KEL_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (byte)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter(lex) || is_digit(lex) || is_char(lex, '.')) {
            if (is_char_or3(lex, '.', 'j', 'J')) {
                lex->tok_kind = KEL_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (byte)lex->chr0);
            next_char(lex);
        } else if (is_char(lex, '_')) {
            next_char(lex);
        } else {
            break;
        }
    }
}

// The operator recogniser. Each character of tok_enc that is not part of an
// "e"/"c" pair starts a token; "eX" after a token means "if X follows, the
// token is the next kind, and it ends there"; "cX" means "if X follows, the
// token is the next kind, and matching goes on" (for << and ** which may
// take a further =). Every start and every pair has one entry of
// tok_enc_kind, in order. "!" and "." are handled on their own.
static const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=";

static const uint8_t tok_enc_kind[] = {
    KEL_TOKEN_DEL_PAREN_OPEN, KEL_TOKEN_DEL_PAREN_CLOSE,
    KEL_TOKEN_DEL_BRACKET_OPEN, KEL_TOKEN_DEL_BRACKET_CLOSE,
    KEL_TOKEN_DEL_BRACE_OPEN, KEL_TOKEN_DEL_BRACE_CLOSE,
    KEL_TOKEN_DEL_COMMA, KEL_TOKEN_DEL_SEMICOLON, KEL_TOKEN_OP_TILDE,
    KEL_TOKEN_DEL_COLON, KEL_TOKEN_OP_ASSIGN,
    KEL_TOKEN_OP_LESS, KEL_TOKEN_OP_LESS_EQUAL, KEL_TOKEN_OP_DBL_LESS, KEL_TOKEN_DEL_DBL_LESS_EQUAL,
    KEL_TOKEN_OP_MORE, KEL_TOKEN_OP_MORE_EQUAL, KEL_TOKEN_OP_DBL_MORE, KEL_TOKEN_DEL_DBL_MORE_EQUAL,
    KEL_TOKEN_OP_STAR, KEL_TOKEN_DEL_STAR_EQUAL, KEL_TOKEN_OP_DBL_STAR, KEL_TOKEN_DEL_DBL_STAR_EQUAL,
    KEL_TOKEN_OP_PLUS, KEL_TOKEN_DEL_PLUS_EQUAL,
    KEL_TOKEN_OP_MINUS, KEL_TOKEN_DEL_MINUS_EQUAL, KEL_TOKEN_DEL_MINUS_MORE,
    KEL_TOKEN_OP_AMPERSAND, KEL_TOKEN_DEL_AMPERSAND_EQUAL,
    KEL_TOKEN_OP_PIPE, KEL_TOKEN_DEL_PIPE_EQUAL,
    KEL_TOKEN_OP_SLASH, KEL_TOKEN_DEL_SLASH_EQUAL, KEL_TOKEN_OP_DBL_SLASH, KEL_TOKEN_DEL_DBL_SLASH_EQUAL,
    KEL_TOKEN_OP_PERCENT, KEL_TOKEN_DEL_PERCENT_EQUAL,
    KEL_TOKEN_OP_CARET, KEL_TOKEN_DEL_CARET_EQUAL,
    KEL_TOKEN_OP_AT, KEL_TOKEN_DEL_AT_EQUAL,
    KEL_TOKEN_DEL_EQUAL, KEL_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44, "one kind per token start and per e/c pair");

// Reads an operator or delimiter (longest match), "!=", "." or "...";
// anything else is consumed as one INVALID character.
static void parse_operator(kel_lexer_t *lex) {
    if (is_char(lex, '!')) {
        next_char(lex);
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = KEL_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KEL_TOKEN_INVALID;
        }
        return;
    }
    if (is_char(lex, '.')) {
        if (is_char_following(lex, '.') && is_char_following_following(lex, '.')) {
            next_char(lex);
            next_char(lex);
            next_char(lex);
            lex->tok_kind = KEL_TOKEN_ELLIPSIS;
        } else {
            next_char(lex);
            lex->tok_kind = KEL_TOKEN_DEL_PERIOD;
        }
        return;
    }

    // Find the token start, counting the kinds passed over.
    const char *t = tok_enc;
    size_t k = 0;
    while (*t != 0 && (*t == 'e' || *t == 'c' || (unichar)(byte)*t != lex->chr0)) {
        t += (*t == 'e' || *t == 'c') ? 2 : 1;
        k++;
    }
    next_char(lex);
    if (*t == 0) {
        lex->tok_kind = KEL_TOKEN_INVALID;
        return;
    }
    kel_token_kind_t kind = (kel_token_kind_t)tok_enc_kind[k++];
    for (t++; *t == 'e' || *t == 'c'; t += 2) {
        bool go_on = *t == 'c';
        if (lex->chr0 == (unichar)(byte)t[1]) {
            next_char(lex);
            kind = (kel_token_kind_t)tok_enc_kind[k++];
            if (!go_on) {
                break;
            }
        } else if (go_on) {
            break;
        } else {
            k++;
        }
    }
    lex->tok_kind = kind;

    if (kind == KEL_TOKEN_DEL_PAREN_OPEN || kind == KEL_TOKEN_DEL_BRACKET_OPEN || kind == KEL_TOKEN_DEL_BRACE_OPEN) {
        lex->nested_bracket_level += 1;
    } else if (kind == KEL_TOKEN_DEL_PAREN_CLOSE || kind == KEL_TOKEN_DEL_BRACKET_CLOSE || kind == KEL_TOKEN_DEL_BRACE_CLOSE) {
        // A stray closer must not leave the depth negative, or every later
        // newline would be taken for one inside brackets.
        if (lex->nested_bracket_level > 0) {
            lex->nested_bracket_level -= 1;
        }
    }
}

// ---- Indentation -------------------------------------------------------------

static size_t indent_top(kel_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

static void indent_push(kel_lexer_t *lex, size_t width) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
            lex->alloc_indent_level + LEXER_INDENT_GROW_BY);
        lex->alloc_indent_level += LEXER_INDENT_GROW_BY;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)width;
}

// At the newline that ends a logical line: skips blank lines and comments,
// then compares the next line's indentation with the stack, queueing the
// INDENT or DEDENTs that the following calls return.
static void parse_newline(kel_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = KEL_TOKEN_NEWLINE;
    size_t width = lex->column - 1;
    if (width == indent_top(lex)) {
        return;
    }
    if (width > indent_top(lex)) {
        if (width > UINT16_MAX) {
            lex->tok_kind = KEL_TOKEN_INVALID; // deeper than the stack can record
            return;
        }
        indent_push(lex, width);
        lex->emit_dent += 1;
        return;
    }
    while (width < indent_top(lex)) {
        lex->num_indent_level -= 1;
        lex->emit_dent -= 1;
    }
    if (width != indent_top(lex)) {
        // Reported where the bad line starts, not where the last one ended.
        lex->tok_kind = KEL_TOKEN_DEDENT_MISMATCH;
        lex->tok_line = lex->line;
        lex->tok_column = lex->column;
    }
}

// ---- Tokens --------------------------------------------------------------------

// Parks the window and feeds the f-string arguments, closed with ")", to
// the lexer as if they followed the literal in the source.
static void start_fstring_replay(kel_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, ')');
    lex->chr0_saved = lex->chr0;
    lex->chr1_saved = lex->chr1;
    lex->chr2_saved = lex->chr2;
    lex->chr0 = (byte)lex->fstring_args.buf[0];
    lex->chr1 = (byte)lex->fstring_args.buf[1];
    lex->chr2 = (byte)lex->fstring_args.buf[2];
    lex->fstring_args_idx = 3;
}

void kel_lexer_to_next(kel_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        start_fstring_replay(lex);
    }

    vstr_reset(&lex->vstr);
    bool had_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = KEL_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KEL_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_newline) {
        parse_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = KEL_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_string_token(lex);
    } else if (is_head_of_identifier(lex)) {
        parse_name(lex);
    } else if (is_digit(lex) || (is_char(lex, '.') && is_following_digit(lex))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

// ---- Life cycle ------------------------------------------------------------------

// Local record of kel_lexer_new: releases the half-made lexer (and with it
// the reader) if lexing the first token raises.
typedef struct lexer_new_guard_t {
    nlr_jump_callback_node_t node; // first, so the node's address is the record's
    kel_lexer_t *lex;
} lexer_new_guard_t;

static void lexer_new_guard_release(void *ctx) {
    kel_lexer_free(((lexer_new_guard_t *)ctx)->lex);
}

kel_lexer_t *kel_lexer_new(qstr src_name, kel_reader_t reader) {
    kel_lexer_t *lex = m_new_obj_maybe(kel_lexer_t);
    if (lex == NULL) {
        reader.close(reader.data);
        m_malloc_fail(sizeof(kel_lexer_t));
    }
    memset(lex, 0, sizeof(*lex));
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2; // the three reads below move it to 1
    lex->chr0 = lex->chr1 = lex->chr2 = KEL_LEXER_EOF;

    lexer_new_guard_t guard;
    guard.lex = lex;
    nlr_push_jump_callback(&guard.node, lexer_new_guard_release);
    lex->alloc_indent_level = LEXER_INDENT_INIT;
    lex->indent_level = m_new_without_collect(uint16_t, LEXER_INDENT_INIT);
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, LEXER_VSTR_INIT);
    vstr_init(&lex->fstring_args, 0);

    next_char(lex);
    next_char(lex);
    next_char(lex);
    // Editors on some hosts start UTF-8 files with a byte-order mark; it is
    // not part of the program.
    if (lex->chr0 == 0xEF && lex->chr1 == 0xBB && lex->chr2 == 0xBF) {
        next_char(lex);
        next_char(lex);
        next_char(lex);
        lex->column = 1;
    }
    kel_lexer_to_next(lex);
    nlr_pop_jump_callback(false);

    // An indented first line: the parser reports "unexpected indent".
    if (lex->tok_column != 1 && lex->tok_kind != KEL_TOKEN_NEWLINE) {
        lex->tok_kind = KEL_TOKEN_INDENT;
    }
    return lex;
}

kel_lexer_t *kel_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    kel_reader_t reader;
    kel_reader_new_mem(&reader, (const byte *)str, len, free_len);
    return kel_lexer_new(src_name, reader);
}

kel_lexer_t *kel_lexer_new_from_file(qstr filename) {
    kel_reader_t reader;
    kel_reader_new_file(&reader, qstr_str(filename));
    return kel_lexer_new(filename, reader);
}

void kel_lexer_free(kel_lexer_t *lex) {
    if (lex == NULL) {
        return;
    }
    if (lex->reader.close != NULL) {
        lex->reader.close(lex->reader.data);
    }
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(kel_lexer_t, lex);
}
