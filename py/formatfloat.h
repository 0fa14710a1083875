// Float to text for the single-precision floats of the object model.
//
// Design. A float object keeps 30 of the 32 bits of an IEEE single (the two lowest mantissa
// bits are refilled from bits 2-3 when it is loaded), so two floats that differ only in those
// bits are the same object. The formatter therefore looks for the shortest text that reads back
// to the same object: it computes 6 significant digits, reads the text back and compares with
// the two lowest mantissa bits cleared, and only when that fails refines the last digit and
// tries 7, 8 and at most 9 digits. Texts that ask for more digits than 9 get zeros after the
// ninth. The same search, with the digit count set by the precision, gives printf-style "e",
// "f" and "g" formatting.
//
// Everything here is pure: floats in, bytes into a caller buffer out; no objects, no heap, no
// exceptions. The text is read back with the decimal reading of number literals (a 32-bit
// mantissa times 10^e, rounded once to the nearest float); it lives here so that this file links
// on its own, and the number parser must read with the same rounding, or a repr could read back
// as a neighbouring float.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Buffer size the formatter needs at least (an internal assertion below this). The callers'
// stack buffers are 33 bytes.
#define KEL_FORMAT_FLOAT_MIN_SIZE 19

// The precision that asks for the shortest form (repr): 9 digits at most, fixed notation for
// decimal exponents -4 to 15.
#define KEL_FORMAT_FLOAT_PREC_SHORTEST 99

// Writes `f` as text into buf (size bytes, at least KEL_FORMAT_FLOAT_MIN_SIZE) and returns the
// length, always below size; the text is NUL-terminated.
//   fmt: 'e'/'E' exponent style, 'f'/'F' fixed, 'g'/'G' general (any other letter acts as 'e');
//        upper-case letters give "E", "INF" and "NAN".
//   prec: digits after the point ('e', 'f') or significant digits ('g'); negative means 6;
//        KEL_FORMAT_FLOAT_PREC_SHORTEST is the repr form.
//   sign: '+' or ' ' to mark non-negative values (also NaN), 0 for none. Negative values,
//        including -0.0, get '-'; NaN never does.
int kel_format_float(float f, char *buf, size_t size, char fmt, int prec, char sign);

// The text of repr(f) and str(f): the shortest form, with ".0" added when it shows neither a
// point nor an exponent nor "inf"/"nan" (so 1.0 is "1.0"). Same buffer rules.
int kel_format_float_repr(float f, char *buf, size_t size);

// The decimal reading used to check the formatter's texts (the number parser's algorithm):
// digits, an optional point and more digits, an optional exponent (e or E, optional sign,
// digits), '_' allowed between two digits. This is the one decimal reading of the system: number
// literals and float() use it too, so every repr reads back to the same float. Returns the end of what was read, or NULL when there are
// no digits or the exponent has none. No sign, no white space, no inf/nan.
const char *kel_format_float_parse(const char *text, size_t len, float *out);

// value x 10^exp as the float nearest the exact product (2^exp moves the binary exponent, the
// product with 5^exp is formed in 96-bit integers and rounded once); 0 or infinity beyond the
// float range, with value's sign.
float kel_format_float_decimal_exp(float value, int exp);
