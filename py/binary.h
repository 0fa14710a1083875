// The binary layer: typecodes, element sizes and the conversion of Python
// values to and from raw bytes, shared by array, bytearray, memoryview and
// the struct module.
//
// A typecode is a struct-module letter (b B h H i I l L q Q f d, plus e and x
// for struct) or KEL_BYTEARRAY_TYPECODE, the unsigned byte of a bytearray.
// Lower-case letters are signed. In native mode ('@') every value is as large
// as its alignment; in the standard modes ('<' little-endian, '>' big-endian)
// the sizes are the same and nothing is aligned. The board and the host are
// both little-endian, so native data is little-endian data.
//
// Conversions check ranges: an integer that does not fit its element raises
// OverflowError, a non-number TypeError. The float object is single
// precision, so a 'd' element is written widened and read back narrowed.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The element code of bytearray (unsigned bytes); also what bytearray's
// elements read as. Not a letter, so never confused with a struct code.
#define KEL_BYTEARRAY_TYPECODE (1)

// Byte-order and alignment modes (the prefix of a struct format; '!' is read
// as '>' by the format scanner, '=' is accepted as a prefix but knows no
// typecodes).
#define KEL_BINARY_NATIVE ('@')
#define KEL_BINARY_LITTLE ('<')
#define KEL_BINARY_BIG ('>')

// Size of one value of val_type in mode struct_type; *palign (may be NULL)
// gets its alignment. ValueError (bad typecode) for a code the mode does not
// know.
size_t kel_binary_get_size(char struct_type, int val_type, size_t *palign);
// True for the codes an array or memoryview may hold (no 'x', no 'e').
bool kel_binary_is_array_typecode(int typecode);

// Element index of an array of native elements at p.
kel_obj_t kel_binary_get_val_array(int typecode, const void *p, size_t index);
// Converts val_in (range-checked) into element index at p.
void kel_binary_set_val_array(int typecode, void *p, size_t index, kel_obj_t val_in);
void kel_binary_set_val_array_from_int(int typecode, void *p, size_t index, kel_int_t val);

// The value at *ptr in mode struct_type, first aligning *ptr (native mode)
// to a multiple of the size counted from p_base; *ptr ends after the value.
kel_obj_t kel_binary_get_val(char struct_type, int val_type, const byte *p_base, const byte **ptr);
// The same for writing val_in ('x' writes a zero byte and ignores val_in).
void kel_binary_set_val(char struct_type, int val_type, kel_obj_t val_in, byte *p_base, byte **ptr);

// An integer of size bytes (1 to 8) at src, sign- or zero-extended.
long long kel_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
// The low size bytes of val at dest.
void kel_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val);

// IEEE half precision. Encoding rounds half-way cases away from zero;
// values beyond the largest half become infinity, values below the smallest
// subnormal zero (both keep the sign).
uint16_t kel_binary_float_to_half(float f);
float kel_binary_half_to_float(uint16_t h);
