// str and bytes: the string module's shared declarations.
//
// A string value is either a qstr word (always a `str`) or a pointer to a
// kel_obj_str_t {base, hash, len, data}; every operation treats the two forms
// alike, and constructors that produce an already interned text return the
// qstr word instead of allocating. Bytes are never written after creation, so
// `data` may be shared between objects (bytes(s), str(b), encode, decode).
//
// `str` is UTF-8: indexing, slicing, len, iteration and the character counts
// of the methods work on code points, and every operation keeps a str valid
// UTF-8 (a byte search for a valid UTF-8 needle in valid UTF-8 text can only
// match at code-point boundaries, so only empty needles and character sets
// need code-point walking). Character classes and case are ASCII only.
//
// The files: objstr.cpp (construction, access, operators, bytes), objstrunicode.cpp
// (code-point indexing, str printing and iteration), objstr_methods.cpp (the
// shared method table), objstr_modulo.cpp (`%`), objstr_format.cpp (str.format).
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/vstr.h"

// ---- Construction ------------------------------------------------------------

// Takes the vstr's buffer (leaving the vstr empty): a str whose text is
// already interned comes back as the qstr word (the buffer is freed); a
// bytearray wraps the buffer; other types get a record over the buffer,
// shrunk to len + 1 and NUL-terminated. The caller vouches for UTF-8.
kel_obj_t kel_obj_new_str_type_from_vstr(const kel_obj_type_t *type, vstr_t *vstr);
// The same for str, checking UTF-8 first (UnicodeError).
kel_obj_t kel_obj_new_str_from_vstr(vstr_t *vstr);
// The same for str, trusting the caller that the text is UTF-8.
kel_obj_t kel_obj_new_str_from_utf8_vstr(vstr_t *vstr);
kel_obj_t kel_obj_new_bytes_from_vstr(vstr_t *vstr);
kel_obj_t kel_obj_new_bytes_of_zeros(size_t len);
// A str (no UTF-8 check: the bytes come from valid text), bytes or bytearray
// holding a copy of data.
kel_obj_t kel_obj_new_str_of_type(const kel_obj_type_t *type, const byte *data, size_t len);
// False when the text is certainly not interned (so constructors skip the
// lookup and leave the hash to be computed on first use).
bool kel_str_may_be_interned(const byte *data, size_t len);
// Forgets the dynamic names in that filter (qstr_reset calls it: the pools
// are being replaced); it is rebuilt on the next use.
void kel_str_interned_filter_reset(void);
// The qstr word of a string or bytes object's text (interning it).
kel_obj_t kel_obj_str_intern_checked(kel_obj_t self_in);

// ---- Access --------------------------------------------------------------------

// The bytes of a str, bytes or bytearray-like value: strings directly,
// anything else through its read buffer (TypeError when it has none).
const byte *kel_str_get_bytes(kel_obj_t o, size_t *len);
// str, bytes or bytearray when type is one of them or a class deriving from
// one; otherwise type itself.
const kel_obj_type_t *kel_str_native_type(const kel_obj_type_t *type);
// The argument must be of the receiver's family (bytearray counts as bytes);
// otherwise TypeError through kel_obj_str_bad_implicit_conversion(arg).
void str_check_arg_type(const kel_obj_type_t *self_type, kel_obj_t arg);
// First (direction 1) or last (-1) occurrence of needle, or NULL. An empty
// needle matches at the first position scanned.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen,
                          int direction);
// index as a pointer into the text: bytes for every type but str, code points
// for str. Out of range: IndexError, or with is_slice the nearer end.
const byte *str_index_to_ptr(const kel_obj_type_t *type, const byte *self_data, size_t self_len,
                             kel_obj_t index, bool is_slice);
// Bytes in the UTF-8 sequence that starts with lead byte b (1 to 4).
static inline size_t kel_utf8_seq_len(byte b) {
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}
// Code points in len bytes of valid UTF-8 (as utf8_charlen, word at a time).
size_t kel_str_charlen(const byte *text, size_t len);
// Number of bytes that the first n code points of text take (all of them
// when it has fewer).
size_t kel_utf8_prefix_bytes(const byte *text, size_t len, size_t n);

// ---- Operations called from outside --------------------------------------------

// args[0] is the template; the result has its type.
kel_obj_t kel_obj_str_format(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs);
// The text of template [str, top) with its fields filled in; *arg_i counts
// automatic fields (-1 once a number was used). Recursion for nested fields.
vstr_t kel_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args,
                                 const kel_obj_t *args, kel_map_t *kwargs);
// template % rhs; the result has the template's type.
kel_obj_t str_modulo_format(kel_obj_t template_in, kel_obj_t rhs);
kel_obj_t kel_obj_str_split(size_t n_args, const kel_obj_t *args);

// ---- Formatting helpers shared by `%` and format() --------------------------------

// The first size of the output buffer for a template of tlen bytes: a
// short template gets the usual 16 bytes (one heap block), a longer one room
// for its text and a few short fields, so that most results need no growth.
static inline size_t kel_str_format_out_size(size_t tlen) {
    return tlen < 8 ? 16 : tlen + 24;
}

// Writes text cut to prec characters (prec < 0: no cut) and padded with fill
// to width characters, aligned by KEL_FMT_LEFT / KEL_FMT_CENTER (else right).
// For str output (is_str) characters are code points and fill may be any code
// point; otherwise they are bytes and fill is one byte.
int kel_str_print_text(const kel_print_t *print, const byte *text, size_t len, bool is_str,
                       int prec, unsigned flags, unichar fill, int width);
// The character with value v into buf (4 bytes): UTF-8 for str output
// (ValueError outside 0..0x10FFFF), the low byte otherwise. Returns its length.
size_t kel_str_encode_char(kel_int_t v, bool is_str, char *buf);

// ---- Type slots (shared between the files) ----------------------------------------

kel_obj_t kel_obj_str_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                               const kel_obj_t *args);
void uni_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind);
kel_obj_t uni_unary_op(kel_unary_op_t op, kel_obj_t self_in);
kel_obj_t str_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value);
kel_obj_t kel_obj_new_str_iterator(kel_obj_t str, kel_obj_iter_buf_t *iter_buf);
int kel_obj_str_get_buffer(kel_obj_t self_in, kel_buffer_info_t *bufinfo, unsigned flags);

// ---- The shared method table ------------------------------------------------------
//
// One read-only table; each type's locals dict is a fixed map over a
// contiguous window of it. Entries 0-31 are shared with bytearray and the
// array type: append, extend (the array type's), hex, fromhex, decode, find,
// rfind, index, rindex, join, split, splitlines, rsplit, startswith,
// endswith, strip, lstrip, rstrip, format, replace, count, partition,
// rpartition, center, lower, upper, isspace, isalpha, isdigit, isupper,
// islower, encode. Entries 32-34 (ljust, rjust, zfill) exist for str only.
#define KEL_STR_LOCALS_TABLE_LEN (35)
#define KEL_STR_LOCALS_STR_FIRST (5)
#define KEL_STR_LOCALS_STR_COUNT (30)
#define KEL_STR_LOCALS_BYTES_FIRST (2)
#define KEL_STR_LOCALS_BYTES_COUNT (29)
#define KEL_STR_LOCALS_BYTEARRAY_FIRST (0)
#define KEL_STR_LOCALS_BYTEARRAY_COUNT (31)
#define KEL_STR_LOCALS_ARRAY_FIRST (0)
#define KEL_STR_LOCALS_ARRAY_COUNT (2)
extern const kel_map_elem_t kel_obj_str_locals_table[KEL_STR_LOCALS_TABLE_LEN];
extern const kel_obj_dict_t kel_obj_str_locals_dict;
extern const kel_obj_dict_t kel_obj_bytes_locals_dict;

// A fixed dict over entries [first, first + count) of the shared table (the
// bytearray and array types build theirs with it).
#define KEL_DEFINE_STR_LOCALS_WINDOW(dict_name, first, count)                                     \
    const kel_obj_dict_t dict_name = {                                                            \
        {&kel_type_dict},                                                                          \
        {1, 1, 1, (count), (count), const_cast<kel_map_elem_t *>(&kel_obj_str_locals_table[first])}}

// ---- Supplied by the array types -------------------------------------------------

// append(x) and extend(iterable) of bytearray and array (entries 0 and 1).
extern const kel_obj_fun_builtin_fixed_t kel_obj_array_append_obj;
extern const kel_obj_fun_builtin_fixed_t kel_obj_array_extend_obj;
// A bytearray holding a copy of n bytes; one that adopts the heap buffer
// items (of n bytes) without copying.
kel_obj_t kel_obj_new_bytearray(size_t n, const void *items);
kel_obj_t kel_obj_new_bytearray_by_ref(size_t n, void *items);
