// The lexer: Python source bytes in, one token at a time out.
//
// The parser pulls tokens on demand; there is no token list. The lexer holds
// only the current token, a three-character look-ahead window (chr0..chr2)
// fed one byte at a time from a reader, the indentation stack and two text
// buffers. Indentation becomes INDENT/DEDENT tokens, line endings are
// normalised to "\n" as bytes arrive, and adjacent string literals are joined
// into one token.
//
// f-strings are rewritten inside the token stream: f"a{x}b{y!r}" is returned
// as the STRING token "a{}b{!r}", after which the lexer replays the text
// ".format((x),(y),)" from its second buffer through the same window, so the
// parser sees an ordinary method call and needs no f-string rules of its own.
//
// Lexical errors never raise: they come out as the token kinds INVALID,
// LONELY_STRING_OPEN, MALFORMED_FSTRING and DEDENT_MISMATCH (and INDENT for
// an indented first line), which the parser turns into SyntaxError or
// IndentationError at the token's line. Raised from here are only
// MemoryError, NotImplementedError for "\N{...}" escapes and whatever the
// reader raises (a file read error).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qstr.h"
#include "py/reader.h"
#include "py/vstr.h"

// Token kinds. The numbering is shared with the parser's grammar tables and
// must not change.
typedef enum kel_token_kind_t : uint8_t {
    KEL_TOKEN_END = 0,
    KEL_TOKEN_INVALID = 1,
    KEL_TOKEN_DEDENT_MISMATCH = 2,
    KEL_TOKEN_LONELY_STRING_OPEN = 3,
    KEL_TOKEN_MALFORMED_FSTRING = 4,
    KEL_TOKEN_NEWLINE = 5,
    KEL_TOKEN_INDENT = 6,
    KEL_TOKEN_DEDENT = 7,
    KEL_TOKEN_NAME = 8,
    KEL_TOKEN_INTEGER = 9,
    KEL_TOKEN_FLOAT_OR_IMAG = 10,
    KEL_TOKEN_STRING = 11,
    KEL_TOKEN_BYTES = 12,
    KEL_TOKEN_ELLIPSIS = 13,

    // Keywords, in the sorted order of the keyword table.
    KEL_TOKEN_KW_FALSE = 14,
    KEL_TOKEN_KW_NONE = 15,
    KEL_TOKEN_KW_TRUE = 16,
    KEL_TOKEN_KW___DEBUG__ = 17,
    KEL_TOKEN_KW_AND = 18,
    KEL_TOKEN_KW_AS = 19,
    KEL_TOKEN_KW_ASSERT = 20,
    KEL_TOKEN_KW_ASYNC = 21,
    KEL_TOKEN_KW_AWAIT = 22,
    KEL_TOKEN_KW_BREAK = 23,
    KEL_TOKEN_KW_CLASS = 24,
    KEL_TOKEN_KW_CONTINUE = 25,
    KEL_TOKEN_KW_DEF = 26,
    KEL_TOKEN_KW_DEL = 27,
    KEL_TOKEN_KW_ELIF = 28,
    KEL_TOKEN_KW_ELSE = 29,
    KEL_TOKEN_KW_EXCEPT = 30,
    KEL_TOKEN_KW_FINALLY = 31,
    KEL_TOKEN_KW_FOR = 32,
    KEL_TOKEN_KW_FROM = 33,
    KEL_TOKEN_KW_GLOBAL = 34,
    KEL_TOKEN_KW_IF = 35,
    KEL_TOKEN_KW_IMPORT = 36,
    KEL_TOKEN_KW_IN = 37,
    KEL_TOKEN_KW_IS = 38,
    KEL_TOKEN_KW_LAMBDA = 39,
    KEL_TOKEN_KW_NONLOCAL = 40,
    KEL_TOKEN_KW_NOT = 41,
    KEL_TOKEN_KW_OR = 42,
    KEL_TOKEN_KW_PASS = 43,
    KEL_TOKEN_KW_RAISE = 44,
    KEL_TOKEN_KW_RETURN = 45,
    KEL_TOKEN_KW_TRY = 46,
    KEL_TOKEN_KW_WHILE = 47,
    KEL_TOKEN_KW_WITH = 48,
    KEL_TOKEN_KW_YIELD = 49,

    // Operators and delimiters.
    KEL_TOKEN_OP_ASSIGN = 50,    // :=
    KEL_TOKEN_OP_TILDE = 51,     // ~
    KEL_TOKEN_OP_LESS = 52,      // <
    KEL_TOKEN_OP_MORE = 53,      // >
    KEL_TOKEN_OP_DBL_EQUAL = 54, // ==
    KEL_TOKEN_OP_LESS_EQUAL = 55,
    KEL_TOKEN_OP_MORE_EQUAL = 56,
    KEL_TOKEN_OP_NOT_EQUAL = 57,
    KEL_TOKEN_OP_PIPE = 58,
    KEL_TOKEN_OP_CARET = 59,
    KEL_TOKEN_OP_AMPERSAND = 60,
    KEL_TOKEN_OP_DBL_LESS = 61,
    KEL_TOKEN_OP_DBL_MORE = 62,
    KEL_TOKEN_OP_PLUS = 63,
    KEL_TOKEN_OP_MINUS = 64,
    KEL_TOKEN_OP_STAR = 65,
    KEL_TOKEN_OP_AT = 66,
    KEL_TOKEN_OP_DBL_SLASH = 67,
    KEL_TOKEN_OP_SLASH = 68,
    KEL_TOKEN_OP_PERCENT = 69,
    KEL_TOKEN_OP_DBL_STAR = 70,
    KEL_TOKEN_DEL_PIPE_EQUAL = 71,
    KEL_TOKEN_DEL_CARET_EQUAL = 72,
    KEL_TOKEN_DEL_AMPERSAND_EQUAL = 73,
    KEL_TOKEN_DEL_DBL_LESS_EQUAL = 74,
    KEL_TOKEN_DEL_DBL_MORE_EQUAL = 75,
    KEL_TOKEN_DEL_PLUS_EQUAL = 76,
    KEL_TOKEN_DEL_MINUS_EQUAL = 77,
    KEL_TOKEN_DEL_STAR_EQUAL = 78,
    KEL_TOKEN_DEL_AT_EQUAL = 79,
    KEL_TOKEN_DEL_DBL_SLASH_EQUAL = 80,
    KEL_TOKEN_DEL_SLASH_EQUAL = 81,
    KEL_TOKEN_DEL_PERCENT_EQUAL = 82,
    KEL_TOKEN_DEL_DBL_STAR_EQUAL = 83,
    KEL_TOKEN_DEL_PAREN_OPEN = 84,
    KEL_TOKEN_DEL_PAREN_CLOSE = 85,
    KEL_TOKEN_DEL_BRACKET_OPEN = 86,
    KEL_TOKEN_DEL_BRACKET_CLOSE = 87,
    KEL_TOKEN_DEL_BRACE_OPEN = 88,
    KEL_TOKEN_DEL_BRACE_CLOSE = 89,
    KEL_TOKEN_DEL_COMMA = 90,
    KEL_TOKEN_DEL_COLON = 91,
    KEL_TOKEN_DEL_PERIOD = 92,
    KEL_TOKEN_DEL_SEMICOLON = 93,
    KEL_TOKEN_DEL_EQUAL = 94,
    KEL_TOKEN_DEL_MINUS_MORE = 95, // ->

    KEL_TOKEN_NUMBER_OF = 96,
} kel_token_kind_t;

// End of input as a character value (all bits set).
#define KEL_LEXER_EOF ((unichar)(-1))

// The lexer record. The parser reads tok_kind, tok_line, tok_column and
// vstr; everything else is the lexer's own.
typedef struct kel_lexer_t {
    qstr source_name;     // file name, for error locations
    kel_reader_t reader;
    unichar chr0, chr1, chr2;                   // look-ahead window
    unichar chr0_saved, chr1_saved, chr2_saved; // window parked during an f-string replay
    size_t line;   // position of chr0, 1-based
    size_t column;
    intptr_t emit_dent;            // > 0: INDENTs pending, < 0: DEDENTs pending
    intptr_t nested_bracket_level; // open ( [ {
    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level; // stack of indentation widths; bottom entry 0
    size_t tok_line;        // where the current token starts
    size_t tok_column;
    kel_token_kind_t tok_kind;
    vstr_t vstr;            // token text: name, number text or decoded literal
    vstr_t fstring_args;    // ".format(" arguments built from f-string fields
    size_t fstring_args_idx; // replay position; 0 when not replaying
} kel_lexer_t;

// Creates a lexer over reader (which it now owns) and lexes the first token.
// A first token that is indented comes out as INDENT. Raises MemoryError (or
// whatever the reader raises); on any exception the reader is closed and
// nothing is left behind.
kel_lexer_t *kel_lexer_new(qstr src_name, kel_reader_t reader);

// A lexer over the len bytes at str; free_len as for kel_reader_new_mem (0
// keeps the buffer the caller's).
kel_lexer_t *kel_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);

// A lexer over the file of that (interned) name; OSError when it cannot be
// opened.
kel_lexer_t *kel_lexer_new_from_file(qstr filename);

// Closes the reader and frees the lexer's memory. NULL is ignored.
void kel_lexer_free(kel_lexer_t *lex);

// Advances to the next token: tok_kind, tok_line, tok_column and vstr then
// describe it.
void kel_lexer_to_next(kel_lexer_t *lex);
