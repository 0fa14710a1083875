// Integer operations shared by int, bool and the runtime's small-int fast
// paths. Small ints live in the word (py/obj.h); results that leave the
// small range become heap integers.
#pragma once

#include "py/obj.h"

// Unary operation on the small-int value v; NULL when unsupported.
kel_obj_t kel_small_int_unary_op(kel_unary_op_t op, kel_int_t v);
// Binary operation on two small-int values; NULL when unsupported.
kel_obj_t kel_small_int_binary_op(kel_binary_op_t op, kel_int_t lhs, kel_int_t rhs);
// The int type's binary_op slot (lhs an int, rhs anything).
kel_obj_t kel_obj_int_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);

// ---- Heap integers ------------------------------------------------------------
//
// Integers outside the small range are records holding an mpz_t whose digits
// are a separate, unscanned heap block. Every arithmetic result that fits the
// small range is returned as a small int; a few constructors (and values
// read from bytes) may leave a small value in a heap record, and every
// operation accepts that. An operand that is a small int is widened into
// fixed digit storage on the machine stack, so mixed operations allocate
// only their result.

#include "py/mpz.h"

struct kel_obj_int_t {
    kel_obj_base_t base;
    mpz_t mpz;
};

// A new heap integer holding zero.
kel_obj_int_t *kel_obj_int_new_mpz(void);
// Heap integers from machine values (the word-sized constructors in py/obj.h
// fold small values back to small ints and come here for the rest).
kel_obj_t kel_obj_int_heap_from_ll(long long val);
kel_obj_t kel_obj_int_heap_from_ull(unsigned long long val);
// Digits of base at *str (advanced past them), as kel_obj_new_int_from_str_len.
kel_obj_t kel_obj_int_heap_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// The integer part of a float: ValueError for NaN, OverflowError for an
// infinity; exact for every finite value.
kel_obj_t kel_obj_new_int_from_float(kel_float_t val);
// An int from the len bytes at buf (unsigned magnitude).
kel_obj_t kel_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);
// -1, 0 or 1 for any int (small or heap).
int kel_obj_int_sign(kel_obj_t self_in);
// Value of a heap integer as a machine word; OverflowError beyond 31 bits
// of magnitude.
kel_int_t kel_obj_int_heap_get_checked(kel_obj_t self_in);
// Value modulo 2^32 with the sign applied.
kel_int_t kel_obj_int_heap_get_truncated(kel_obj_t self_in);
// The nearest float; OverflowError when the value is too large for one.
kel_float_t kel_obj_int_heap_as_float(kel_obj_t self_in);
// The value of any int as a signed 64-bit word; false when it does not fit.
bool kel_obj_int_get_ll_maybe(kel_obj_t self_in, long long *value);

// Text of an int in base 2-36: "-", prefix, digits (letters from base_char),
// grouped by comma (0: none) every 3 digits in base 10 and 4 in others.
// The text is built in *buf (size *buf_size); when that is too small a heap
// buffer replaces it (the caller frees it when *buf changed). Returns a
// pointer into *buf to the NUL-terminated text, its length in *fmt_size.
char *kel_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kel_obj_t self_in,
                            int base, const char *prefix, char base_char, char comma);
// Buffer size kel_obj_int_formatted needs for a value of num_bits bits.
size_t kel_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

// Two's complement of the int into len bytes; false when it does not fit.
bool kel_obj_int_to_bytes_impl(kel_obj_t self_in, bool big_endian, size_t len, byte *buf);
// OverflowError unless the value fits nbytes (signed or unsigned).
void kel_obj_int_buffer_overflow_check(kel_obj_t self_in, size_t nbytes, bool is_signed);
void kel_small_int_buffer_overflow_check(kel_int_t val, size_t nbytes, bool is_signed);

// Floor division and modulo of small-int values (denom != 0).
kel_int_t kel_small_int_floor_divide(kel_int_t num, kel_int_t denom);
kel_int_t kel_small_int_modulo(kel_int_t dividend, kel_int_t divisor);

// The int operations for heap integers and for mixed int/float operands:
// lhs an int (small or heap), rhs anything; NULL when unsupported.
kel_obj_t kel_obj_int_binary_op_mpz(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
// rhs a bool (the operation again with 0 or 1) or a sequence to repeat.
kel_obj_t kel_obj_int_binary_op_extra_cases(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
kel_obj_t kel_obj_int_unary_op_mpz(kel_unary_op_t op, kel_obj_t self_in);
// a / b for ints, rounded once (exact however large both are).
kel_obj_t kel_obj_int_true_divide(kel_obj_t lhs_in, kel_obj_t rhs_in);
// Exact comparison of an int with a float (op LESS .. NOT_EQUAL); the
// result as True or False.
kel_obj_t kel_obj_int_float_compare(kel_binary_op_t op, kel_obj_t int_in, kel_float_t f);
// pow(base, exp, mod) for ints: TypeError for other operands, ValueError for
// mod 0 or a base that has no inverse (negative exp); the result has mod's
// sign.
kel_obj_t kel_obj_int_pow3(kel_obj_t base, kel_obj_t exp, kel_obj_t mod);

// The int type's slots for heap integers.
kel_obj_t kel_obj_int_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                               const kel_obj_t *args);
void kel_obj_int_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind);
// The int type's methods: bit_length, to_bytes, from_bytes (class method).
extern const kel_obj_dict_t kel_obj_int_locals_dict;
