// The object word and type records.
//
// Every Python value is one 32-bit word, kel_obj_t. The low bits select the
// kind, tested in this order wherever the kind matters:
//
//   xxxx xxxx xxxx xxxx xxxx xxxx xxxx xxx1   small int, value = o >> 1 (signed)
//   xxxx xxxx xxxx xxxx xxxx xxxx xxxx xx00   pointer to a record (0 and 4 reserved)
//   0000 0000 0iii iiii iiii iiii iiii 0110   qstr, id = o >> 4
//   0000 0000 0vvv vvvv vvvv vvvv vvvv 1110   immediate: None 0x0E, False 0x1E, True 0x3E
//   anything else ending in 10                float: IEEE single, 2 low mantissa bits dropped
//
// Floats are stored as ((bits & ~3) | 2) + 0x80800000. The offset moves every
// non-NaN float away from the qstr/immediate patterns (top nine bits zero);
// every NaN is stored as the one word 0x00400002. Loading refills the two
// dropped bits with a copy of mantissa bits 2-3, so floats keep 30 bits.
// The payoff: small ints, names, None/True/False and floats never touch the
// heap, so arithmetic and attribute lookup allocate nothing.
//
// Everything else is a pointer to a record whose first field is the type
// pointer (kel_obj_base_t). A type record keeps one byte per slot saying
// where (1-based) in its compact slots[] array the slot is, 0 when absent, so
// the hundreds of read-only types in flash carry only the slots they use.
// Read-only types are defined with KEL_DEFINE_CONST_OBJ_TYPE, listing slot
// names and functions in pairs; the compiler numbers them and checks each
// function's signature against its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/kelconfig.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime0.h"

typedef uintptr_t kel_obj_t;
typedef intptr_t kel_int_t;
typedef uintptr_t kel_uint_t;
typedef float kel_float_t;

struct kel_obj_type_t;

// ---- Reserved words -------------------------------------------------------

// No object: not found, end of iteration, "delete" to a subscr slot.
#define KEL_OBJ_NULL ((kel_obj_t)0)
#define KEL_OBJ_STOP_ITERATION ((kel_obj_t)0)
// "Load" to a subscr slot; the removed-entry marker of hash tables.
#define KEL_OBJ_SENTINEL ((kel_obj_t)4)

// Turn a pointer word into any record pointer: `kel_obj_list_t *l =
// KEL_OBJ_TO_PTR(o);`. A plain cast would need the type spelled twice.
struct kel_obj_ptr_cast_t {
    kel_obj_t o;
    template <typename T> operator T *() const { return reinterpret_cast<T *>(o); }
};
#define KEL_OBJ_TO_PTR(o) (kel_obj_ptr_cast_t{(kel_obj_t)(o)})
#define KEL_OBJ_FROM_PTR(p) ((kel_obj_t)(p))

// ---- Small ints -----------------------------------------------------------

static inline bool kel_obj_is_small_int(kel_obj_t o) { return (o & 1) != 0; }
static inline kel_int_t kel_obj_small_int_value(kel_obj_t o) { return ((kel_int_t)o) >> 1; }
static constexpr kel_obj_t kel_obj_new_small_int(kel_int_t v) {
    return (kel_obj_t)((((kel_uint_t)v) << 1) | 1);
}
#define KEL_OBJ_IS_SMALL_INT(o) (kel_obj_is_small_int(o))
#define KEL_OBJ_SMALL_INT_VALUE(o) (kel_obj_small_int_value(o))
#define KEL_OBJ_NEW_SMALL_INT(v) (kel_obj_new_small_int((kel_int_t)(v)))
#if UINTPTR_MAX == 0xFFFFFFFFu
// A signed value fits when bits 31 and 30 agree.
#define KEL_SMALL_INT_FITS(v)                                                                     \
    ((((kel_int_t)(v)) ^ (kel_int_t)((kel_uint_t)(v) << 1)) >= 0)
#else
// Host tools built with a 64-bit word (kel-cross) keep the board's 31-bit
// small ints, so that constant folding, and with it the compiled bytecode,
// comes out exactly as on the board.
#define KEL_SMALL_INT_FITS(v)                                                                     \
    ((kel_int_t)(v) >= KEL_SMALL_INT_MIN && (kel_int_t)(v) <= KEL_SMALL_INT_MAX)
#endif
#define KEL_SMALL_INT_FITS_UNSIGNED(v) ((kel_uint_t)(v) < ((kel_uint_t)1 << 30))

// ---- Pointers -------------------------------------------------------------

static inline bool kel_obj_is_obj(kel_obj_t o) { return (o & 3) == 0; }
#define KEL_OBJ_IS_OBJ(o) (kel_obj_is_obj(o))

// ---- Qstrs and immediates -------------------------------------------------

static inline bool kel_obj_is_qstr(kel_obj_t o) { return (o & 0xFF80000F) == 0x00000006; }
static inline qstr kel_obj_qstr_value(kel_obj_t o) { return (qstr)(o >> 4); }
static constexpr kel_obj_t kel_obj_new_qstr(qstr q) { return (kel_obj_t)((q << 4) | 6); }
#define KEL_OBJ_IS_QSTR(o) (kel_obj_is_qstr(o))
#define KEL_OBJ_QSTR_VALUE(o) (kel_obj_qstr_value(o))
#define KEL_OBJ_NEW_QSTR(q) (kel_obj_new_qstr((qstr)(q)))

static inline bool kel_obj_is_immediate_obj(kel_obj_t o) { return (o & 0xFF80000F) == 0x0000000E; }
#define KEL_OBJ_IS_IMMEDIATE_OBJ(o) (kel_obj_is_immediate_obj(o))
#define KEL_OBJ_IMMEDIATE_OBJ_VALUE(o) ((o) >> 4)
#define KEL_OBJ_NEW_IMMEDIATE_OBJ(v) ((kel_obj_t)(((v) << 4) | 0xE))

static constexpr kel_obj_t kel_const_none = 0x0E;
static constexpr kel_obj_t kel_const_false = 0x1E;
static constexpr kel_obj_t kel_const_true = 0x3E;
#define KEL_OBJ_NEW_BOOL(b) ((b) ? kel_const_true : kel_const_false)

// ---- Floats ---------------------------------------------------------------

// Neither a small int, a pointer, a qstr nor an immediate.
static inline bool kel_obj_is_float(kel_obj_t o) {
    return (o & 3) == 2 && (o & 0xFF800007) != 0x00000006;
}
#define KEL_OBJ_IS_FLOAT(o) (kel_obj_is_float(o))

#define KEL_OBJ_FLOAT_NAN_WORD ((kel_obj_t)0x00400002)

static inline kel_obj_t kel_obj_new_float(kel_float_t f) {
    if (f != f) {
        return KEL_OBJ_FLOAT_NAN_WORD;
    }
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return (kel_obj_t)((((b & ~(uint32_t)3) | 2) + 0x80800000u));
}
static inline kel_float_t kel_obj_float_get(kel_obj_t o) {
    uint32_t u = (uint32_t)o + 0x7F800000u;
    uint32_t b = (u & ~(uint32_t)3) | ((u >> 2) & 3);
    kel_float_t f;
    memcpy(&f, &b, sizeof(f));
    return f;
}

// ---- Records --------------------------------------------------------------

struct kel_obj_base_t {
    const kel_obj_type_t *type;
};

// Caller-supplied storage for an iterator: 4 words.
struct kel_obj_iter_buf_t {
    kel_obj_base_t base;
    kel_obj_t buf[3];
};

// Buffer protocol.
struct kel_buffer_info_t {
    void *buf;
    size_t len;
    int typecode; // struct-module letter, e.g. 'B'
};
#define KEL_BUFFER_READ (1)
#define KEL_BUFFER_WRITE (2)
#define KEL_BUFFER_RW (KEL_BUFFER_READ | KEL_BUFFER_WRITE)
#define KEL_BUFFER_RAISE_IF_UNSUPPORTED (4)

// ---- Type slots -----------------------------------------------------------

typedef kel_obj_t (*kel_make_new_fun_t)(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                        const kel_obj_t *args);
typedef void (*kel_print_fun_t)(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind);
typedef kel_obj_t (*kel_call_fun_t)(kel_obj_t fun, size_t n_args, size_t n_kw,
                                    const kel_obj_t *args);
typedef kel_obj_t (*kel_unary_op_fun_t)(kel_unary_op_t op, kel_obj_t o);
typedef kel_obj_t (*kel_binary_op_fun_t)(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);
// dest[0] == NULL: load (fill dest); dest[0] == SENTINEL: store dest[1]
// (NULL deletes), success is signalled by clearing dest[0].
typedef void (*kel_attr_fun_t)(kel_obj_t self, qstr attr, kel_obj_t *dest);
// value: SENTINEL load, NULL delete, else store. NULL result: unsupported.
typedef kel_obj_t (*kel_subscr_fun_t)(kel_obj_t self, kel_obj_t index, kel_obj_t value);
typedef kel_obj_t (*kel_getiter_fun_t)(kel_obj_t self, kel_obj_iter_buf_t *iter_buf);
typedef kel_obj_t (*kel_iternext_fun_t)(kel_obj_t self);
// 0 on success; flags are the KEL_BUFFER_READ/WRITE bits.
typedef int (*kel_buffer_fun_t)(kel_obj_t obj, kel_buffer_info_t *bufinfo, unsigned flags);

struct kel_getiter_iternext_custom_t {
    kel_getiter_fun_t getiter;
    kel_iternext_fun_t iternext;
};

struct kel_obj_dict_t;

// One entry of a type's compact slot array. Which member is live is given by
// the slot_index field that points at it.
union kel_type_slot_t {
    kel_make_new_fun_t make_new;
    kel_print_fun_t print;
    kel_call_fun_t call;
    kel_unary_op_fun_t unary_op;
    kel_binary_op_fun_t binary_op;
    kel_attr_fun_t attr;
    kel_subscr_fun_t subscr;
    kel_getiter_fun_t getiter;
    kel_iternext_fun_t iternext;
    const kel_getiter_iternext_custom_t *iter_custom;
    kel_buffer_fun_t buffer;
    const void *protocol; // record whose first field is a uint16 qstr naming the protocol
    const void *parent;   // base type, or a tuple of base types
    kel_obj_dict_t *locals_dict;
    const void *iter; // the iter slot seen as a plain pointer (see the flags)

    constexpr kel_type_slot_t(kel_make_new_fun_t f) : make_new(f) {}
    constexpr kel_type_slot_t(kel_print_fun_t f) : print(f) {}
    constexpr kel_type_slot_t(kel_call_fun_t f) : call(f) {}
    constexpr kel_type_slot_t(kel_unary_op_fun_t f) : unary_op(f) {}
    constexpr kel_type_slot_t(kel_binary_op_fun_t f) : binary_op(f) {}
    constexpr kel_type_slot_t(kel_attr_fun_t f) : attr(f) {}
    constexpr kel_type_slot_t(kel_subscr_fun_t f) : subscr(f) {}
    constexpr kel_type_slot_t(kel_getiter_fun_t f) : getiter(f) {}
    constexpr kel_type_slot_t(kel_iternext_fun_t f) : iternext(f) {}
    constexpr kel_type_slot_t(const kel_getiter_iternext_custom_t *p) : iter_custom(p) {}
    constexpr kel_type_slot_t(kel_buffer_fun_t f) : buffer(f) {}
    constexpr kel_type_slot_t(const void *p) : protocol(p) {}
    constexpr kel_type_slot_t(const kel_obj_dict_t *d)
        : locals_dict(const_cast<kel_obj_dict_t *>(d)) {}

    // One typed constructor per slot name, used by KEL_DEFINE_CONST_OBJ_TYPE
    // so that a function of the wrong signature does not compile.
    static constexpr kel_type_slot_t of_make_new(kel_make_new_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_print(kel_print_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_call(kel_call_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_unary_op(kel_unary_op_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_binary_op(kel_binary_op_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_attr(kel_attr_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_subscr(kel_subscr_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_iter(kel_getiter_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_iter(kel_iternext_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_iter(const kel_getiter_iternext_custom_t *p) { return p; }
    static constexpr kel_type_slot_t of_buffer(kel_buffer_fun_t f) { return f; }
    static constexpr kel_type_slot_t of_protocol(const void *p) { return p; }
    static constexpr kel_type_slot_t of_parent(const kel_obj_type_t *p) {
        return static_cast<const void *>(p);
    }
    static constexpr kel_type_slot_t of_parent(const void *p) { return p; }
    static constexpr kel_type_slot_t of_locals_dict(const kel_obj_dict_t *d) { return d; }
};

// Type flags.
#define KEL_TYPE_FLAG_NONE (0x0000)
#define KEL_TYPE_FLAG_SUBCLASSED (0x0001)
#define KEL_TYPE_FLAG_SPECIAL_ACCESSORS (0x0002)
#define KEL_TYPE_FLAG_EQ_IRREFLEXIVE (0x0004)
#define KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE (0x0008)
#define KEL_TYPE_FLAG_EQ_TRIES_NE (0x0010)
#define KEL_TYPE_FLAG_BINDS_SELF (0x0020)
#define KEL_TYPE_FLAG_NATIVE_FUN (0x0040)
#define KEL_TYPE_FLAG_ITER_NEXT (0x0080)
#define KEL_TYPE_FLAG_ITER_PAIR (0x0100)
#define KEL_TYPE_FLAG_ITER_STREAM (0x0180)
#define KEL_TYPE_FLAG_ITER_MASK (0x0180)
#define KEL_TYPE_FLAG_CLASS_INSTANCES (0x0200)
#define KEL_TYPE_FLAG_STACK_SLICE_OK (0x0400)
#define KEL_TYPE_FLAG_JSON_PRINTABLE (0x0800)
// Class records only: a native type other than object is among the bases,
// so instances carry a native part (set when the class is made).
#define KEL_TYPE_FLAG_NATIVE_BASE (0x1000)

// The type record. slot_index_X is 0 when the type lacks slot X, else the
// slot is slots[slot_index_X - 1].
struct kel_obj_type_t {
    kel_obj_base_t base; // the `type` type
    uint16_t flags;
    uint16_t name; // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    kel_type_slot_t slots[]; // only the slots the type uses
};

// Bytes needed for a type record with n slots (class statements build them).
#define KEL_OBJ_TYPE_SIZE(n) (sizeof(kel_obj_type_t) + (n) * sizeof(kel_type_slot_t))

#define KEL_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define KEL_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
#define KEL_OBJ_TYPE_GET_SLOT_OR_NULL(t, f)                                                       \
    (KEL_OBJ_TYPE_HAS_SLOT(t, f) ? KEL_OBJ_TYPE_GET_SLOT(t, f) : nullptr)
// The iter slot as the member its flags select: getiter (no iteration flag),
// iternext (KEL_TYPE_FLAG_ITER_NEXT) or iter_custom (KEL_TYPE_FLAG_ITER_PAIR).
#define KEL_OBJ_TYPE_GET_ITER_SLOT(t, member) ((t)->slots[(t)->slot_index_iter - 1].member)
// Run-time types: place slot f at slots[n] (0-based).
#define KEL_OBJ_TYPE_SET_SLOT(t, f, val, n)                                                       \
    do {                                                                                           \
        (t)->slot_index_##f = (uint8_t)((n) + 1);                                                  \
        (t)->slots[(n)].f = (val);                                                                 \
    } while (0)

// ---- Compile-time type definitions ----------------------------------------
//
//   KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bool, KEL_QSTR_bool,
//       KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE | KEL_TYPE_FLAG_JSON_PRINTABLE,
//       make_new, bool_make_new,
//       print, bool_print,
//       unary_op, bool_unary_op,
//       binary_op, bool_binary_op);
//
// Slots are numbered 1, 2, 3 ... in the order written. Up to 12 pairs.

enum kel_type_slot_id_t {
    KEL_TYPE_SLOT_make_new = 1,
    KEL_TYPE_SLOT_print,
    KEL_TYPE_SLOT_call,
    KEL_TYPE_SLOT_unary_op,
    KEL_TYPE_SLOT_binary_op,
    KEL_TYPE_SLOT_attr,
    KEL_TYPE_SLOT_subscr,
    KEL_TYPE_SLOT_iter,
    KEL_TYPE_SLOT_buffer,
    KEL_TYPE_SLOT_protocol,
    KEL_TYPE_SLOT_parent,
    KEL_TYPE_SLOT_locals_dict,
};

// 1-based position of `want` among the listed slot ids, 0 when absent.
constexpr uint8_t kel_type_slot_pos(int want, int pos) { return (void)want, (void)pos, 0; }
template <typename... R>
constexpr uint8_t kel_type_slot_pos(int want, int pos, int first, R... rest) {
    return first == want ? (uint8_t)pos : kel_type_slot_pos(want, pos + 1, rest...);
}

#define KEL_TYPE_NARG_(...)                                                                       \
    KEL_TYPE_NARG_N_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, \
                     8, 7, 6, 5, 4, 3, 2, 1, 0)
#define KEL_TYPE_NARG_N_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16,   \
                         _17, _18, _19, _20, _21, _22, _23, _24, N, ...)                           \
    N
#define KEL_TYPE_CAT_(a, b) KEL_TYPE_CAT2_(a, b)
#define KEL_TYPE_CAT2_(a, b) a##b
// Apply M(slot, value) to each pair; an odd count names an undefined macro.
#define KEL_TYPE_EACH_(M, ...) KEL_TYPE_CAT_(KEL_TYPE_EACH_, KEL_TYPE_NARG_(__VA_ARGS__))(M, __VA_ARGS__)
#define KEL_TYPE_EACH_2(M, s, v) M(s, v)
#define KEL_TYPE_EACH_4(M, s, v, ...) M(s, v) KEL_TYPE_EACH_2(M, __VA_ARGS__)
#define KEL_TYPE_EACH_6(M, s, v, ...) M(s, v) KEL_TYPE_EACH_4(M, __VA_ARGS__)
#define KEL_TYPE_EACH_8(M, s, v, ...) M(s, v) KEL_TYPE_EACH_6(M, __VA_ARGS__)
#define KEL_TYPE_EACH_10(M, s, v, ...) M(s, v) KEL_TYPE_EACH_8(M, __VA_ARGS__)
#define KEL_TYPE_EACH_12(M, s, v, ...) M(s, v) KEL_TYPE_EACH_10(M, __VA_ARGS__)
#define KEL_TYPE_EACH_14(M, s, v, ...) M(s, v) KEL_TYPE_EACH_12(M, __VA_ARGS__)
#define KEL_TYPE_EACH_16(M, s, v, ...) M(s, v) KEL_TYPE_EACH_14(M, __VA_ARGS__)
#define KEL_TYPE_EACH_18(M, s, v, ...) M(s, v) KEL_TYPE_EACH_16(M, __VA_ARGS__)
#define KEL_TYPE_EACH_20(M, s, v, ...) M(s, v) KEL_TYPE_EACH_18(M, __VA_ARGS__)
#define KEL_TYPE_EACH_22(M, s, v, ...) M(s, v) KEL_TYPE_EACH_20(M, __VA_ARGS__)
#define KEL_TYPE_EACH_24(M, s, v, ...) M(s, v) KEL_TYPE_EACH_22(M, __VA_ARGS__)
#define KEL_TYPE_ID_(s, v) , KEL_TYPE_SLOT_##s
#define KEL_TYPE_VALUE_(s, v) kel_type_slot_t::of_##s(v),
#define KEL_TYPE_POS_(slot, ...) kel_type_slot_pos(KEL_TYPE_SLOT_##slot, 1 __VA_ARGS__)
#define KEL_TYPE_INDICES_(...)                                                                    \
    KEL_TYPE_POS_(make_new, __VA_ARGS__), KEL_TYPE_POS_(print, __VA_ARGS__),                      \
        KEL_TYPE_POS_(call, __VA_ARGS__), KEL_TYPE_POS_(unary_op, __VA_ARGS__),                   \
        KEL_TYPE_POS_(binary_op, __VA_ARGS__), KEL_TYPE_POS_(attr, __VA_ARGS__),                  \
        KEL_TYPE_POS_(subscr, __VA_ARGS__), KEL_TYPE_POS_(iter, __VA_ARGS__),                     \
        KEL_TYPE_POS_(buffer, __VA_ARGS__), KEL_TYPE_POS_(protocol, __VA_ARGS__),                 \
        KEL_TYPE_POS_(parent, __VA_ARGS__), KEL_TYPE_POS_(locals_dict, __VA_ARGS__)

extern const kel_obj_type_t kel_type_type;

#define KEL_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, type_flags, ...)                                \
    const kel_obj_type_t sym = {                                                                   \
        {&kel_type_type},                                                                          \
        (uint16_t)(type_flags),                                                                    \
        (uint16_t)(name_qstr),                                                                     \
        KEL_TYPE_INDICES_(KEL_TYPE_EACH_(KEL_TYPE_ID_, __VA_ARGS__)),                              \
        {KEL_TYPE_EACH_(KEL_TYPE_VALUE_, __VA_ARGS__)}}

// A type with no slots at all.
#define KEL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(sym, name_qstr, type_flags)                             \
    const kel_obj_type_t sym = {                                                                   \
        {&kel_type_type}, (uint16_t)(type_flags), (uint16_t)(name_qstr), 0, 0, 0, 0, 0, 0, 0, 0, 0, \
        0, 0, 0, {}}

// ---- Containers read by every part of the system --------------------------

struct kel_obj_tuple_t {
    kel_obj_base_t base;
    size_t len;
    kel_obj_t items[];
};

struct kel_obj_list_t {
    kel_obj_base_t base;
    size_t alloc;
    size_t len;
    kel_obj_t *items;
};

struct kel_obj_dict_t {
    kel_obj_base_t base;
    kel_map_t map;
};

// A str or bytes object that is not interned.
struct kel_obj_str_t {
    kel_obj_base_t base;
    size_t hash; // qstr_compute_hash of the bytes; 0 = not yet computed
    size_t len;  // bytes
    const byte *data;
};

// Ellipsis and NotImplemented.
struct kel_obj_singleton_t {
    kel_obj_base_t base;
    qstr name;
};

// A read-only dict over a flash table (see KEL_DEFINE_CONST_MAP).
#define KEL_DEFINE_CONST_DICT(dict_name, table_name)                                              \
    const kel_obj_dict_t dict_name = {                                                            \
        {&kel_type_dict},                                                                          \
        {1, 1, 1, KEL_ARRAY_SIZE(table_name), KEL_ARRAY_SIZE(table_name),                          \
         const_cast<kel_map_elem_t *>(table_name)}}

// Words for read-only tables.
#define KEL_ROM_QSTR(q) (kel_obj_new_qstr(q))
#define KEL_ROM_INT(i) (kel_obj_new_small_int(i))
#define KEL_ROM_PTR(p) ((kel_obj_t)(p))
#define KEL_ROM_NONE (kel_const_none)
#define KEL_ROM_FALSE (kel_const_false)
#define KEL_ROM_TRUE (kel_const_true)

// ---- Built-in types -------------------------------------------------------

extern const kel_obj_type_t kel_type_object;
extern const kel_obj_type_t kel_type_NoneType;
extern const kel_obj_type_t kel_type_bool;
extern const kel_obj_type_t kel_type_int;
extern const kel_obj_type_t kel_type_float;
extern const kel_obj_type_t kel_type_complex;
extern const kel_obj_type_t kel_type_str;
extern const kel_obj_type_t kel_type_bytes;
extern const kel_obj_type_t kel_type_bytearray;
extern const kel_obj_type_t kel_type_memoryview;
extern const kel_obj_type_t kel_type_tuple;
extern const kel_obj_type_t kel_type_list;
extern const kel_obj_type_t kel_type_dict;
extern const kel_obj_type_t kel_type_ordereddict;
extern const kel_obj_type_t kel_type_set;
extern const kel_obj_type_t kel_type_frozenset;
extern const kel_obj_type_t kel_type_range;
extern const kel_obj_type_t kel_type_slice;
extern const kel_obj_type_t kel_type_singleton;
extern const kel_obj_type_t kel_type_polymorph_iter;
extern const kel_obj_type_t kel_type_property;
extern const kel_obj_type_t kel_type_staticmethod;
extern const kel_obj_type_t kel_type_classmethod;

// Exception types (the exception records themselves: py/objexcept.h).
extern const kel_obj_type_t kel_type_BaseException;
extern const kel_obj_type_t kel_type_Exception;
extern const kel_obj_type_t kel_type_ArithmeticError;
extern const kel_obj_type_t kel_type_AssertionError;
extern const kel_obj_type_t kel_type_AttributeError;
extern const kel_obj_type_t kel_type_EOFError;
extern const kel_obj_type_t kel_type_GeneratorExit;
extern const kel_obj_type_t kel_type_ImportError;
extern const kel_obj_type_t kel_type_IndentationError;
extern const kel_obj_type_t kel_type_IndexError;
extern const kel_obj_type_t kel_type_KeyboardInterrupt;
extern const kel_obj_type_t kel_type_KeyError;
extern const kel_obj_type_t kel_type_LookupError;
extern const kel_obj_type_t kel_type_MemoryError;
extern const kel_obj_type_t kel_type_NameError;
extern const kel_obj_type_t kel_type_NotImplementedError;
extern const kel_obj_type_t kel_type_OSError;
extern const kel_obj_type_t kel_type_OverflowError;
extern const kel_obj_type_t kel_type_RuntimeError;
extern const kel_obj_type_t kel_type_StopIteration;
extern const kel_obj_type_t kel_type_SyntaxError;
extern const kel_obj_type_t kel_type_SystemExit;
extern const kel_obj_type_t kel_type_TypeError;
extern const kel_obj_type_t kel_type_UnicodeError;
extern const kel_obj_type_t kel_type_ValueError;
extern const kel_obj_type_t kel_type_ZeroDivisionError;

// Read-only constants: creating an empty one allocates nothing.
extern const kel_obj_tuple_t kel_const_empty_tuple_obj;
extern const kel_obj_str_t kel_const_empty_bytes_obj;
extern const kel_obj_dict_t kel_const_empty_dict_obj;
extern const kel_obj_singleton_t kel_const_ellipsis_obj;
extern const kel_obj_singleton_t kel_const_notimplemented_obj;
#define kel_const_empty_tuple (KEL_OBJ_FROM_PTR(&kel_const_empty_tuple_obj))
#define kel_const_empty_bytes (KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj))
#define kel_const_ellipsis (KEL_OBJ_FROM_PTR(&kel_const_ellipsis_obj))
#define kel_const_notimplemented (KEL_OBJ_FROM_PTR(&kel_const_notimplemented_obj))

// ---- Generic object operations --------------------------------------------

const kel_obj_type_t *kel_obj_get_type(kel_obj_t o);
const char *kel_obj_get_type_str(kel_obj_t o);
qstr kel_obj_get_type_qstr(kel_obj_t o);

// True when o is a pointer to a record of exactly type t.
static inline bool kel_obj_is_type(kel_obj_t o, const kel_obj_type_t *t) {
    return kel_obj_is_obj(o) && ((const kel_obj_base_t *)o)->type == t;
}
#define KEL_OBJ_IS_TYPE(o, t) (kel_obj_is_type((o), (t)))
// A qstr word or an exact str object.
static inline bool kel_obj_is_str(kel_obj_t o) {
    return kel_obj_is_qstr(o) || kel_obj_is_type(o, &kel_type_str);
}
static inline bool kel_obj_is_small_int_or_bool(kel_obj_t o) {
    return kel_obj_is_small_int(o) || o == kel_const_false || o == kel_const_true;
}

void kel_obj_print_helper(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind);
void kel_obj_print(kel_obj_t o, kel_print_kind_t kind);
void kel_obj_print_exception(const kel_print_t *print, kel_obj_t exc);
// limit 0: every traceback entry; n > 0 the outermost n; -n the innermost n.
void kel_obj_print_exception_with_limit(const kel_print_t *print, kel_obj_t exc, int limit);

bool kel_obj_is_true(kel_obj_t arg);
bool kel_obj_is_callable(kel_obj_t o_in);
// op is KEL_BINARY_OP_EQUAL or KEL_BINARY_OP_NOT_EQUAL.
kel_obj_t kel_obj_equal_not_equal(kel_binary_op_t op, kel_obj_t o1, kel_obj_t o2);
bool kel_obj_equal(kel_obj_t o1, kel_obj_t o2);

kel_int_t kel_obj_get_int(kel_obj_t arg);
kel_int_t kel_obj_get_int_truncated(kel_obj_t arg);
bool kel_obj_get_int_maybe(kel_obj_t arg, kel_int_t *value);
kel_float_t kel_obj_get_float(kel_obj_t self_in);
bool kel_obj_get_float_maybe(kel_obj_t arg, kel_float_t *value);
void kel_obj_get_complex(kel_obj_t arg, kel_float_t *real, kel_float_t *imag);
bool kel_obj_get_complex_maybe(kel_obj_t arg, kel_float_t *real, kel_float_t *imag);
// Items of a tuple or list in place (TypeError otherwise).
void kel_obj_get_array(kel_obj_t o, size_t *len, kel_obj_t **items);
void kel_obj_get_array_fixed_n(kel_obj_t o, size_t len, kel_obj_t **items);
size_t kel_get_index(const kel_obj_type_t *type, size_t len, kel_obj_t index, bool is_slice);
kel_obj_t kel_obj_id(kel_obj_t o_in);
kel_obj_t kel_obj_len(kel_obj_t o_in);
kel_obj_t kel_obj_len_maybe(kel_obj_t o_in);
kel_obj_t kel_obj_subscr(kel_obj_t base, kel_obj_t index, kel_obj_t val);
kel_obj_t kel_obj_generic_subscript_getiter(kel_obj_t obj, kel_obj_iter_buf_t *iter_buf);
kel_obj_t kel_identity(kel_obj_t self);
bool kel_get_buffer(kel_obj_t obj, kel_buffer_info_t *bufinfo, unsigned flags);
void kel_get_buffer_raise(kel_obj_t obj, kel_buffer_info_t *bufinfo, unsigned flags);
const void *kel_proto_get(uint16_t name, kel_obj_t obj);
const void *kel_proto_get_or_throw(uint16_t name, kel_obj_t obj);

// obj itself when its type is exactly native_type; the native sub-object
// when obj is an instance of a class deriving from native_type; else NULL.
kel_obj_t kel_obj_cast_to_native_base(kel_obj_t obj, const kel_obj_type_t *native_type);

// Hash of any object as the map uses it (the HASH unary operation; qstrs use
// their stored byte).
kel_uint_t kel_obj_hash(kel_obj_t o);

// ---- Objects of the built-in value types ----------------------------------

// Integers: a small int when the value fits, else a heap integer.
kel_obj_t kel_obj_new_int(kel_int_t value);
kel_obj_t kel_obj_new_int_from_uint(kel_uint_t value);
kel_obj_t kel_obj_new_int_from_ll(long long val);
kel_obj_t kel_obj_new_int_from_ull(unsigned long long val);
// A heap integer from the digits of base (2-36) at *str, advancing *str past
// them (the number parser uses it for literals too large for a small int).
kel_obj_t kel_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// Value of a small or heap integer (OverflowError beyond a machine word).
kel_int_t kel_obj_int_get_checked(kel_obj_t self_in);
kel_int_t kel_obj_int_get_truncated(kel_obj_t self_in);
kel_float_t kel_obj_int_as_float_impl(kel_obj_t self_in);

// Floats.
static inline kel_float_t kel_obj_float_get_value(kel_obj_t o) { return kel_obj_float_get(o); }
// Hash of a float: equal to the hash of the int it equals when integral, and
// defined for every value (inf, NaN, huge).
kel_int_t kel_float_hash(kel_float_t f);
kel_obj_t kel_obj_float_binary_op(kel_binary_op_t op, kel_float_t lhs_val, kel_obj_t rhs_in);
// Python's float divmod: *x becomes the floor quotient of x / y, *y the
// modulo (with y's sign).
void kel_obj_float_divmod(kel_float_t *x, kel_float_t *y);

// Complex numbers (the complex type's own module builds them).
kel_obj_t kel_obj_new_complex(kel_float_t real, kel_float_t imag);
void kel_obj_complex_get(kel_obj_t self_in, kel_float_t *real, kel_float_t *imag);
// (lhs_real + lhs_imag j) op rhs for any rhs that converts to complex; NULL
// when unsupported.
kel_obj_t kel_obj_complex_binary_op(kel_binary_op_t op, kel_float_t lhs_real, kel_float_t lhs_imag,
                                    kel_obj_t rhs_in);

// Strings and bytes (the full set of constructors is the str module's).
kel_obj_t kel_obj_new_str(const char *data, size_t len);
kel_obj_t kel_obj_new_str_copy(const kel_obj_type_t *type, const byte *data, size_t len);
kel_obj_t kel_obj_new_str_via_qstr(const char *data, size_t len);
kel_obj_t kel_obj_new_str_from_cstr(const char *str);
kel_obj_t kel_obj_new_bytes(const byte *data, size_t len);
// Bytes and length of a qstr or a str/bytes object, without a type check.
const byte *kel_obj_str_get_data_no_check(kel_obj_t self_in, size_t *len);
// As above, raising TypeError for other objects.
const char *kel_obj_str_get_data(kel_obj_t self_in, size_t *len);
const char *kel_obj_str_get_str(kel_obj_t self_in);
qstr kel_obj_str_get_qstr(kel_obj_t self_in);
bool kel_obj_str_equal(kel_obj_t s1, kel_obj_t s2);
kel_obj_t kel_obj_str_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
// True for a qstr word and for objects whose type's binary_op is
// kel_obj_str_binary_op (str and bytes).
bool kel_obj_is_str_or_bytes(kel_obj_t o);
KEL_NORETURN void kel_obj_str_bad_implicit_conversion(kel_obj_t self_in);
// Quoted repr of text; JSON form.
void kel_str_print_quoted(const kel_print_t *print, const byte *str_data, size_t str_len,
                          bool is_bytes);
void kel_str_print_json(const kel_print_t *print, const byte *str_data, size_t str_len);

// Tuples and lists (built by the sequence types).
kel_obj_t kel_obj_new_tuple(size_t n, const kel_obj_t *items);
kel_obj_t kel_obj_new_list(size_t n, kel_obj_t *items);
kel_obj_t kel_obj_tuple_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf);
void kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg);

// Dicts, sets and slices (built by the container types; the interpreter
// makes them for displays, comprehensions, keyword collections and slices).
kel_obj_t kel_obj_new_dict(size_t n_args);
kel_obj_t kel_obj_dict_store(kel_obj_t self_in, kel_obj_t key, kel_obj_t value);
kel_obj_t kel_obj_new_set(size_t n_args, kel_obj_t *items);
void kel_obj_set_store(kel_obj_t self_in, kel_obj_t item);
kel_obj_t kel_obj_new_slice(kel_obj_t start, kel_obj_t stop, kel_obj_t step);
struct kel_obj_slice_t {
    kel_obj_base_t base;
    kel_obj_t start;
    kel_obj_t stop;
    kel_obj_t step;
};
