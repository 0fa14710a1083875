// The binary layer: sizes, range-checked conversions and byte orders (see
// binary.h). Every conversion goes through a little-endian scratch of up to
// eight bytes, so the value rules are written once and the byte order is a
// copy direction; the struct module's common case, a small integer in an
// element of up to four bytes, takes a direct path through one 32-bit word.
#include "py/binary.h"

#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

// ---- Sizes ----------------------------------------------------------------------------

// Size of every code known to both modes, indexed by code (0: unknown). A
// table rather than a switch: the struct module asks for a size once per
// value it converts.
struct code_size_table_t {
    uint8_t size[128];
};

static constexpr code_size_table_t make_code_sizes() {
    code_size_table_t t = {};
    const char *one = "bBx", *two = "hHe", *four = "iIlLf", *eight = "qQd";
    t.size[KEL_BYTEARRAY_TYPECODE] = 1;
    for (const char *c = one; *c; c++) {
        t.size[(int)*c] = 1;
    }
    for (const char *c = two; *c; c++) {
        t.size[(int)*c] = 2;
    }
    for (const char *c = four; *c; c++) {
        t.size[(int)*c] = 4;
    }
    for (const char *c = eight; *c; c++) {
        t.size[(int)*c] = 8;
    }
    return t;
}

static constexpr code_size_table_t code_sizes = make_code_sizes();

static size_t code_size(int val_type) {
    return val_type >= 0 && val_type < 128 ? code_sizes.size[val_type] : 0;
}

size_t kel_binary_get_size(char struct_type, int val_type, size_t *palign) {
    size_t size = 0;
    if (struct_type == KEL_BINARY_NATIVE || struct_type == KEL_BINARY_LITTLE ||
        struct_type == KEL_BINARY_BIG) {
        size = code_size(val_type);
    }
    if (size == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = struct_type == KEL_BINARY_NATIVE ? size : 1;
    }
    return size;
}

bool kel_binary_is_array_typecode(int typecode) {
    return typecode != 'x' && typecode != 'e' && code_size(typecode) != 0;
}

static bool is_signed_code(int val_type) {
    return val_type > 90; // lower-case letters; the bytearray code is 1
}

static bool is_float_code(int val_type) {
    return val_type == 'f' || val_type == 'd' || val_type == 'e';
}

// ---- Integers -----------------------------------------------------------------------

long long kel_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    unsigned long long v = 0;
    for (size_t i = 0; i < size; i++) {
        byte b = big_endian ? src[i] : src[size - 1 - i];
        v = (v << 8) | b;
    }
    if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) {
        v |= ~0ULL << (8 * size); // sign-extend
    }
    return (long long)v;
}

void kel_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val) {
    for (size_t i = 0; i < size; i++) {
        dest[big_endian ? size - 1 - i : i] = (byte)val;
        val >>= 8;
    }
}

// True when v fits size bytes of the given signedness.
static bool int_fits(long long v, size_t size, bool is_signed) {
    if (size >= 8) {
        return is_signed || v >= 0;
    }
    long long lo = is_signed ? -(1LL << (8 * size - 1)) : 0;
    long long hi = is_signed ? (1LL << (8 * size - 1)) - 1 : (1LL << (8 * size)) - 1;
    return v >= lo && v <= hi;
}

// The integer layer's OverflowError for v, which does not fit size bytes.
KEL_NORETURN static void raise_int_overflow(kel_int_t v, size_t size, bool is_signed) {
    kel_obj_int_buffer_overflow_check(kel_obj_new_int(v), size, is_signed);
    kel_raise_OverflowError_varg(KEL_ERROR_TEXT("value would overflow a %d byte buffer"), (int)size);
}

// val_in as size little-endian bytes; OverflowError when it does not fit.
static void int_to_bytes(kel_obj_t val_in, size_t size, bool is_signed, byte *out) {
    if (kel_obj_is_type(val_in, &kel_type_int)) {
        kel_obj_int_buffer_overflow_check(val_in, size, is_signed);
        kel_obj_int_to_bytes_impl(val_in, false, size, out);
        return;
    }
    kel_int_t v = kel_obj_get_int(val_in); // bools, small ints, __int__-like objects
    if (!int_fits(v, size, is_signed)) {
        raise_int_overflow(v, size, is_signed);
    }
    kel_binary_set_int(size, false, out, (unsigned long long)(long long)v);
}

static kel_obj_t int_from_bytes(const byte *le, size_t size, bool is_signed) {
    long long v = kel_binary_get_int(size, is_signed, false, le);
    if (size == 8 && !is_signed) {
        return kel_obj_new_int_from_ull((unsigned long long)v);
    }
    return kel_obj_new_int_from_ll(v);
}

// ---- Half floats --------------------------------------------------------------------

uint16_t kel_binary_float_to_half(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    uint16_t sign = (uint16_t)((b >> 16) & 0x8000);
    uint32_t e = (b >> 23) & 0xFF;
    uint32_t m = b & 0x7FFFFF;
    if (e == 255) {
        // Infinity keeps a zero mantissa; a NaN keeps its top bits and stays
        // a NaN even when those are all zero.
        uint32_t hm = m >> 13;
        if (m != 0 && hm == 0) {
            hm = 0x200;
        }
        return (uint16_t)(sign | 0x7C00 | hm);
    }
    if (e > 142) {
        return (uint16_t)(sign | 0x7C00); // beyond the largest half: infinity
    }
    if (e >= 113) {
        // Normal half: exponent e - 112 and the mantissa rounded to 10 bits by
        // adding the next lower bit; a carry out of the mantissa moves into
        // the exponent (and from the top exponent into infinity), which the
        // addition does by itself.
        uint32_t h = ((e - 112) << 10) + ((m + 0x1000) >> 13);
        return (uint16_t)(sign | (h > 0x7C00 ? 0x7C00 : h));
    }
    if (e > 100) {
        // Subnormal half: the full 24-bit mantissa scaled to units of 2^-24,
        // rounded the same way (it may round up into the smallest normal).
        uint32_t full = m | 0x800000;
        uint32_t shift = 126 - e; // 14 .. 25
        return (uint16_t)(sign | ((full + (1u << (shift - 1))) >> shift));
    }
    return sign; // zero, single subnormals and everything below 2^-25
}

float kel_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1F;
    uint32_t m = h & 0x3FF;
    uint32_t b;
    if (e == 31) {
        b = sign | 0x7F800000 | (m << 13);
    } else if (e == 0) {
        // Subnormal (or zero): m units of 2^-24, exact in a single.
        float f = (float)m * (1.0f / 16777216.0f);
        return sign ? -f : f;
    } else {
        b = sign | ((e + 112) << 23) | (m << 13);
    }
    float f;
    memcpy(&f, &b, sizeof(f));
    return f;
}

// ---- Values <-> little-endian bytes --------------------------------------------------

// val_in as the size little-endian bytes of val_type.
static void value_to_bytes(int val_type, size_t size, kel_obj_t val_in, byte *out) {
    if (!is_float_code(val_type)) {
        int_to_bytes(val_in, size, is_signed_code(val_type), out);
        return;
    }
    float f = kel_obj_get_float(val_in);
    if (val_type == 'e') {
        kel_binary_set_int(2, false, out, kel_binary_float_to_half(f));
    } else if (val_type == 'f') {
        uint32_t u;
        memcpy(&u, &f, sizeof(u));
        kel_binary_set_int(4, false, out, u);
    } else {
        double d = f;
        uint64_t u;
        memcpy(&u, &d, sizeof(u));
        kel_binary_set_int(8, false, out, u);
    }
}

static kel_obj_t value_from_bytes(int val_type, size_t size, const byte *le) {
    if (!is_float_code(val_type)) {
        return int_from_bytes(le, size, is_signed_code(val_type));
    }
    if (val_type == 'e') {
        return kel_obj_new_float(kel_binary_half_to_float((uint16_t)kel_binary_get_int(2, false, false, le)));
    }
    if (val_type == 'f') {
        uint32_t u = (uint32_t)kel_binary_get_int(4, false, false, le);
        float f;
        memcpy(&f, &u, sizeof(f));
        return kel_obj_new_float(f);
    }
    uint64_t u = (uint64_t)kel_binary_get_int(8, false, false, le);
    double d;
    memcpy(&d, &u, sizeof(d));
    return kel_obj_new_float((float)d);
}

// ---- Arrays (native layout) ----------------------------------------------------------

kel_obj_t kel_binary_get_val_array(int typecode, const void *p, size_t index) {
    size_t size = kel_binary_get_size(KEL_BINARY_NATIVE, typecode, nullptr);
    const byte *src = (const byte *)p + index * size;
    if (size == 1) {
        return kel_obj_new_small_int(is_signed_code(typecode) ? (kel_int_t)(int8_t)*src : (kel_int_t)*src);
    }
    return value_from_bytes(typecode, size, src);
}

void kel_binary_set_val_array(int typecode, void *p, size_t index, kel_obj_t val_in) {
    size_t size = kel_binary_get_size(KEL_BINARY_NATIVE, typecode, nullptr);
    byte tmp[8];
    value_to_bytes(typecode, size, val_in, tmp);
    memcpy((byte *)p + index * size, tmp, size);
}

void kel_binary_set_val_array_from_int(int typecode, void *p, size_t index, kel_int_t val) {
    size_t size = kel_binary_get_size(KEL_BINARY_NATIVE, typecode, nullptr);
    byte tmp[8];
    if (is_float_code(typecode)) {
        value_to_bytes(typecode, size, kel_obj_new_float((kel_float_t)val), tmp);
    } else {
        if (!int_fits(val, size, is_signed_code(typecode))) {
            raise_int_overflow(val, size, is_signed_code(typecode));
        }
        kel_binary_set_int(size, false, tmp, (unsigned long long)(long long)val);
    }
    memcpy((byte *)p + index * size, tmp, size);
}

// ---- Struct-level values --------------------------------------------------------------

// Integer elements of up to four bytes go through one 32-bit word: the
// common struct values need no 64-bit arithmetic and no scratch copy.
static uint32_t get_word(size_t size, bool big_endian, const byte *p) {
    uint32_t v = 0;
    if (big_endian) {
        for (size_t i = 0; i < size; i++) {
            v = (v << 8) | p[i];
        }
    } else {
        for (size_t i = size; i-- > 0;) {
            v = (v << 8) | p[i];
        }
    }
    return v;
}

static void put_word(size_t size, bool big_endian, byte *p, uint32_t v) {
    for (size_t i = 0; i < size; i++) {
        p[big_endian ? size - 1 - i : i] = (byte)v;
        v >>= 8;
    }
}

// int_fits for a small-int value and a size of at most four bytes.
static bool small_fits(kel_int_t v, size_t size, bool is_signed) {
    if (size == 4) {
        return is_signed || v >= 0; // a small int has 31 bits
    }
    kel_int_t half = (kel_int_t)1 << (8 * size - 1);
    return is_signed ? (v >= -half && v < half) : (v >= 0 && v < 2 * half);
}

// *ptr rounded up to a multiple of align counted from p_base.
static size_t align_offset(size_t offset, size_t align) {
    return (offset + align - 1) / align * align;
}

kel_obj_t kel_binary_get_val(char struct_type, int val_type, const byte *p_base, const byte **ptr) {
    size_t align;
    size_t size = kel_binary_get_size(struct_type, val_type, &align);
    const byte *p = p_base + align_offset((size_t)(*ptr - p_base), align);
    *ptr = p + size;
    if (size <= 4 && !is_float_code(val_type)) {
        uint32_t v = get_word(size, struct_type == KEL_BINARY_BIG, p);
        if (!is_signed_code(val_type)) {
            return kel_obj_new_int_from_uint(v);
        }
        unsigned unused = 32 - 8 * (unsigned)size;
        return kel_obj_new_int((kel_int_t)((int32_t)(v << unused) >> unused));
    }
    byte le[8];
    for (size_t i = 0; i < size; i++) {
        le[i] = struct_type == KEL_BINARY_BIG ? p[size - 1 - i] : p[i];
    }
    return value_from_bytes(val_type, size, le);
}

void kel_binary_set_val(char struct_type, int val_type, kel_obj_t val_in, byte *p_base, byte **ptr) {
    size_t align;
    size_t size = kel_binary_get_size(struct_type, val_type, &align);
    byte *p = p_base + align_offset((size_t)(*ptr - p_base), align);
    if (size <= 4 && kel_obj_is_small_int(val_in) && !is_float_code(val_type) && val_type != 'x') {
        kel_int_t v = kel_obj_small_int_value(val_in);
        bool is_signed = is_signed_code(val_type);
        if (!small_fits(v, size, is_signed)) {
            raise_int_overflow(v, size, is_signed);
        }
        put_word(size, struct_type == KEL_BINARY_BIG, p, (uint32_t)v);
        *ptr = p + size;
        return;
    }
    byte le[8] = {0};
    if (val_type != 'x') {
        value_to_bytes(val_type, size, val_in, le);
    }
    for (size_t i = 0; i < size; i++) {
        p[i] = struct_type == KEL_BINARY_BIG ? le[size - 1 - i] : le[i];
    }
    *ptr = p + size;
}
