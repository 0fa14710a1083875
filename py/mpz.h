// Arbitrary-precision integers for the int type.
//
// Design. A number is sign and magnitude: `neg` plus an array of 16-bit
// digits, least significant first, with no zero digit at the top (len 0 is
// the value zero, which is never negative). 16-bit digits keep every partial
// product and carry inside a 32-bit word, so the board's core needs no 64-bit
// arithmetic in the inner loops. Digit blocks are sized exactly, with no
// growth factor, to keep heap use small; a number may also run on caller
// storage (`fixed_dig`), which is how a small int is widened on the machine
// stack without allocating.
//
// Every operation writes into `dest`, which may be the same record as any
// operand. Bitwise operations and shifts behave as on the infinite
// two's-complement form (Python's semantics), division floors, and the
// remainder takes the divisor's sign. Long multiplications run the
// supervisor's background callbacks after every row so that USB and display
// work keep going.
//
// Digits live on the collector's heap in blocks that are never scanned. Out
// of memory raises MemoryError; what was partly built is left to the
// collector. Conditions that Python code cannot cause (a zero divisor, a
// base out of range, growing fixed storage) are internal assertions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK ((mpz_dbl_dig_t)0xFFFF)

// Digits needed for a 32-bit magnitude (small ints widened on the stack).
#define MPZ_NUM_DIG_FOR_INT (2)
// Digits needed for a 64-bit magnitude.
#define MPZ_NUM_DIG_FOR_LL (4)

struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};

// ---- Storage ----------------------------------------------------------------

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, intptr_t val);
// z runs on the caller's digit storage (alloc digits), holding val.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, intptr_t val);
// Frees the digits unless they are fixed storage.
void mpz_deinit(mpz_t *z);
// A new heap record (for temporaries); mpz_free releases record and digits.
mpz_t *mpz_zero(void);
void mpz_free(mpz_t *z);
// A new heap record holding a copy of src.
mpz_t *mpz_clone(const mpz_t *src);
// Makes room for at least need digits (exactly max(need, 2) when it grows).
void mpz_need_dig(mpz_t *z, size_t need);

// ---- Setting ------------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, intptr_t val);
// A 64-bit value; is_signed says whether its top bit is a sign.
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The integer part of a finite float (truncated toward zero), exactly.
void mpz_set_from_float(mpz_t *z, float src);
// Digits of base (2-36; 0-9 then a-z or A-Z) from str, stopping at the first
// other character; returns how many characters were used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// Unsigned magnitude of len bytes.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf);

// ---- Queries ------------------------------------------------------------------

static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
static inline bool mpz_is_odd(const mpz_t *z) { return z->len > 0 && (z->dig[0] & 1) != 0; }
// Sign of lhs - rhs: -1, 0 or 1.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
// Sign of z - f for a finite f, computed exactly (no rounding of z).
int mpz_cmp_float(const mpz_t *z, float f);
// Bits of |z|; 0 for zero.
size_t mpz_bit_length(const mpz_t *z);
// The value modulo 2^32 as a signed word.
intptr_t mpz_hash(const mpz_t *z);

// ---- Arithmetic (dest may be an operand) ----------------------------------------

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// -z - 1.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t bits);
// Rounds toward minus infinity, as Python's >> does.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t bits);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs; 0 for a zero base or a negative exponent (callers deal with
// negative exponents).
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs modulo mod (rhs >= 0, mod != 0); the result has mod's sign, as
// Python's three-argument pow.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod);
// Floor division: quo = lhs // rhs, rem = lhs % rhs (rhs != 0). quo and rem
// must be different records; either may be an operand.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);
// Either half of mpz_divmod_inpl alone (dest may be an operand): the half
// not wanted costs no digits.
void mpz_floordiv_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mod_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);

// ---- Conversions ----------------------------------------------------------------

// The value when its magnitude is below 2^31.
bool mpz_as_int_checked(const mpz_t *z, intptr_t *value);
// The value when it fits a signed 64-bit word.
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
// The value modulo 2^64 (unsigned view, sign applied).
unsigned long long mpz_as_ull_truncated(const mpz_t *z);
// z as the nearest float (ties to even); false when it is too large for one.
bool mpz_as_float_checked(const mpz_t *z, float *out);
// As above, giving an infinity for values too large.
float mpz_as_float(const mpz_t *z);
// lhs / rhs rounded once to the nearest float, however large both are
// (rhs != 0); false when the quotient is too large for a float.
bool mpz_true_divide(const mpz_t *lhs, const mpz_t *rhs, float *out);
// Two's complement of z into len bytes (little-endian from buf[0], or
// big-endian ending at buf[len - 1]); false when z does not fit (as_signed:
// the top bit of the result must also agree with the sign).
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, byte *buf);
// Text of z in base 2-36: "-", prefix, digits (letters from base_char, 'a'
// or 'A'), with the grouping character (0: none) every 3 digits in base 10
// and every 4 in other bases. NUL-terminated; returns the length. out must
// hold kel_int_format_size(mpz_bit_length, base, prefix, comma) bytes.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char,
                       char comma, char *out);

// ---- Digit arrays ----------------------------------------------------------------

// Length of the array without its zero digits at the top.
size_t mpn_remove_trailing_zeros(const mpz_dig_t *oidig, const mpz_dig_t *idig);
// Sign of (jdig, jlen) - (kdig, klen) as magnitudes.
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);
// i = j + k with jlen >= klen; returns the length of i (room for jlen + 1).
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig,
               size_t klen);
// i = j - k with j >= k; returns the trimmed length of i.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig,
               size_t klen);
// i = j >> n bits; returns the trimmed length of i.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n);
