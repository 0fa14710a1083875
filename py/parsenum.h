// Number text to number objects: integer literals in any base with "_"
// separators, decimal floats with exponents, and imaginary and complex
// numbers.
//
// The same code converts number literals in source and the text given to
// int(), float() and complex(), so the rules agree exactly. Bad text raises
// ValueError; when a lexer is given (the text is a literal in source) the
// error is a SyntaxError located at the lexer's current token instead.
//
// Floats are IEEE single precision, read by the float formatter's decimal
// reader (py/formatfloat.h), so literals, float() and repr agree.
#pragma once

#include <cstddef>

#include "py/lexer.h"
#include "py/obj.h"

// An int object (small or heap) from the len bytes at str; base 0 means
// "as in source": a 0x/0o/0b prefix picks the base, else 10, and a leading
// zero may only be followed by zeros. Other bases must lie in 2..36.
// Surrounding white space and a sign are allowed.
kel_obj_t kel_parse_num_integer(const char *str, size_t len, int base, kel_lexer_t *lex);

// A float, or with allow_imag a complex number when the text ends in j/J;
// with force_complex always a complex, and "1+2j" is accepted. Surrounding
// white space, a sign, "inf", "infinity" and "nan" (any case) are allowed.
kel_obj_t kel_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                                kel_lexer_t *lex);

// Consumes a 0x/0o/0b prefix (either case) when *base is 0 or matches it,
// setting *base to 16, 8 or 2. Otherwise a base of 0 becomes 10, or 1 when the
// text is "0" followed by anything (only zeros are digits in base 1). Returns
// the prefix length.
size_t kel_parse_num_base(const char *str, size_t len, int *base);

// Reads digits, an optional "." and an optional exponent (no sign, no white
// space) into *res. Returns the end of what was read, or NULL when there is
// no digit or the exponent has none.
const char *kel_parse_float_internal(const char *str, size_t len, kel_float_t *res);

// num x 10^dec_exp, without ever wrapping: huge exponents give inf or 0.
kel_float_t kel_decimal_exp(kel_float_t num, int dec_exp);
