// Bytecode format: the opcode table, operand encodings, the prelude that
// opens every code block, and the line-number table.
//
// A code block is one byte array:
//
//   signature | size header | name | arg names | line table | cells | bytecode
//   `---------- prelude (decoded by kel_bytecode_prelude_decode) -----'
//
// The signature packs six counts into as few bytes as possible (most
// functions need one byte), the size header says how long the name, argument
// names and line table are (n_info) and how many cells follow (n_cell).
// Opcodes are grouped by operand kind so that one range test tells a decoder
// how long an instruction is: 0x10-0x1F carry a qstr index, 0x20-0x3F a
// var-uint, 0x40-0x4F a jump offset, everything else no operand (or the
// operand folded into the opcode for 0x70 and up). Compiled module files
// store this exact layout, so none of the numbers here may move.
#ifndef KEL_PY_BC_H
#define KEL_PY_BC_H

#include <stddef.h>
#include <stdint.h>

// X(name, number). The order is the numbering; the numbers are fixed by the
// compiled-module format.
#define KEL_BC_FOR_EACH_OPCODE(X)                                                                  \
    X(LOAD_CONST_STRING, 0x10)                                                                     \
    X(LOAD_NAME, 0x11)                                                                             \
    X(LOAD_GLOBAL, 0x12)                                                                           \
    X(LOAD_ATTR, 0x13)                                                                             \
    X(LOAD_METHOD, 0x14)                                                                           \
    X(LOAD_SUPER_METHOD, 0x15)                                                                     \
    X(STORE_NAME, 0x16)                                                                            \
    X(STORE_GLOBAL, 0x17)                                                                          \
    X(STORE_ATTR, 0x18)                                                                            \
    X(DELETE_NAME, 0x19)                                                                           \
    X(DELETE_GLOBAL, 0x1A)                                                                         \
    X(IMPORT_NAME, 0x1B)                                                                           \
    X(IMPORT_FROM, 0x1C)                                                                           \
    X(MAKE_CLOSURE, 0x20)                                                                          \
    X(MAKE_CLOSURE_DEFARGS, 0x21)                                                                  \
    X(LOAD_CONST_SMALL_INT, 0x22)                                                                  \
    X(LOAD_CONST_OBJ, 0x23)                                                                        \
    X(LOAD_FAST_N, 0x24)                                                                           \
    X(LOAD_DEREF, 0x25)                                                                            \
    X(STORE_FAST_N, 0x26)                                                                          \
    X(STORE_DEREF, 0x27)                                                                           \
    X(DELETE_FAST, 0x28)                                                                           \
    X(DELETE_DEREF, 0x29)                                                                          \
    X(BUILD_TUPLE, 0x2A)                                                                           \
    X(BUILD_LIST, 0x2B)                                                                            \
    X(BUILD_MAP, 0x2C)                                                                             \
    X(BUILD_SET, 0x2D)                                                                             \
    X(BUILD_SLICE, 0x2E)                                                                           \
    X(STORE_COMP, 0x2F)                                                                            \
    X(UNPACK_SEQUENCE, 0x30)                                                                       \
    X(UNPACK_EX, 0x31)                                                                             \
    X(MAKE_FUNCTION, 0x32)                                                                         \
    X(MAKE_FUNCTION_DEFARGS, 0x33)                                                                 \
    X(CALL_FUNCTION, 0x34)                                                                         \
    X(CALL_FUNCTION_VAR_KW, 0x35)                                                                  \
    X(CALL_METHOD, 0x36)                                                                           \
    X(CALL_METHOD_VAR_KW, 0x37)                                                                    \
    X(UNWIND_JUMP, 0x40)                                                                           \
    X(JUMP, 0x42)                                                                                  \
    X(POP_JUMP_IF_TRUE, 0x43)                                                                      \
    X(POP_JUMP_IF_FALSE, 0x44)                                                                     \
    X(JUMP_IF_TRUE_OR_POP, 0x45)                                                                   \
    X(JUMP_IF_FALSE_OR_POP, 0x46)                                                                  \
    X(SETUP_WITH, 0x47)                                                                            \
    X(SETUP_EXCEPT, 0x48)                                                                          \
    X(SETUP_FINALLY, 0x49)                                                                         \
    X(POP_EXCEPT_JUMP, 0x4A)                                                                       \
    X(FOR_ITER, 0x4B)                                                                              \
    X(LOAD_CONST_FALSE, 0x50)                                                                      \
    X(LOAD_CONST_NONE, 0x51)                                                                       \
    X(LOAD_CONST_TRUE, 0x52)                                                                       \
    X(LOAD_NULL, 0x53)                                                                             \
    X(LOAD_BUILD_CLASS, 0x54)                                                                      \
    X(LOAD_SUBSCR, 0x55)                                                                           \
    X(STORE_SUBSCR, 0x56)                                                                          \
    X(DUP_TOP, 0x57)                                                                               \
    X(DUP_TOP_TWO, 0x58)                                                                           \
    X(POP_TOP, 0x59)                                                                               \
    X(ROT_TWO, 0x5A)                                                                               \
    X(ROT_THREE, 0x5B)                                                                             \
    X(WITH_CLEANUP, 0x5C)                                                                          \
    X(END_FINALLY, 0x5D)                                                                           \
    X(GET_ITER, 0x5E)                                                                              \
    X(GET_ITER_STACK, 0x5F)                                                                        \
    X(STORE_MAP, 0x62)                                                                             \
    X(RETURN_VALUE, 0x63)                                                                          \
    X(RAISE_LAST, 0x64)                                                                            \
    X(RAISE_OBJ, 0x65)                                                                             \
    X(RAISE_FROM, 0x66)                                                                            \
    X(YIELD_VALUE, 0x67)                                                                           \
    X(YIELD_FROM, 0x68)                                                                            \
    X(IMPORT_STAR, 0x69)

enum {
#define KEL_BC_X(name, num) KEL_BC_##name = num,
    KEL_BC_FOR_EACH_OPCODE(KEL_BC_X)
#undef KEL_BC_X
};

// One-byte forms with the operand folded into the opcode.
enum {
    KEL_BC_LOAD_CONST_SMALL_INT_MULTI = 0x70, // value = opcode - 0x80
    KEL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM = 64,
    KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS = 16,
    KEL_BC_LOAD_FAST_MULTI = 0xB0,
    KEL_BC_LOAD_FAST_MULTI_NUM = 16,
    KEL_BC_STORE_FAST_MULTI = 0xC0,
    KEL_BC_STORE_FAST_MULTI_NUM = 16,
    KEL_BC_UNARY_OP_MULTI = 0xD0,
    KEL_BC_UNARY_OP_MULTI_NUM = 4, // POSITIVE, NEGATIVE, INVERT, NOT
    KEL_BC_BINARY_OP_MULTI = 0xD7,
    KEL_BC_BINARY_OP_MULTI_NUM = 35, // LESS (0) .. POWER (34)
};

// Operand classes, decided by the opcode number alone.
typedef enum {
    KEL_BC_FORMAT_BYTE = 0,     // no operand (or folded into the opcode)
    KEL_BC_FORMAT_QSTR = 1,     // var-uint index into the module's qstr table
    KEL_BC_FORMAT_VAR_UINT = 2, // var-uint (signed var-int for LOAD_CONST_SMALL_INT)
    KEL_BC_FORMAT_OFFSET = 3,   // 1- or 2-byte jump offset
} kel_bc_format_t;

// Biases of the signed jump offsets (0x40..0x44) in their two encodings.
#define KEL_BC_JUMP_BIAS_SHORT (0x40)
#define KEL_BC_JUMP_BIAS_LONG (0x4000)

// UNWIND_JUMP's trailing byte: handler records to leave, plus this bit when
// the jump also leaves a for loop whose iterator must be dropped.
#define KEL_BC_UNWIND_FROM_FOR (0x80)

// STORE_COMP kinds, in the low two bits of its operand.
#define KEL_BC_STORE_COMP_LIST (0)
#define KEL_BC_STORE_COMP_DICT (1)
#define KEL_BC_STORE_COMP_SET (2)

// Scope flags stored in the signature (the low five bits of scope_flags).
#define KEL_SCOPE_FLAG_GENERATOR (0x01)
#define KEL_SCOPE_FLAG_VARKEYWORDS (0x02)
#define KEL_SCOPE_FLAG_VARARGS (0x04)
#define KEL_SCOPE_FLAG_DEFKWARGS (0x08)
#define KEL_SCOPE_FLAG_ASYNC (0x10)
#define KEL_SCOPE_FLAG_ALL_SIG (0x1F)

// ---- Operand class and instruction length ----

// Operand class of an opcode byte.
static inline kel_bc_format_t kel_bc_opcode_format_class(uint8_t op) {
    if (op >= 0x10 && op <= 0x1F) {
        return KEL_BC_FORMAT_QSTR;
    }
    if (op >= 0x20 && op <= 0x3F) {
        return KEL_BC_FORMAT_VAR_UINT;
    }
    if (op >= 0x40 && op <= 0x4F) {
        return KEL_BC_FORMAT_OFFSET;
    }
    return KEL_BC_FORMAT_BYTE;
}

// True for the jumps whose offset is signed (UNWIND_JUMP .. POP_JUMP_IF_FALSE).
static inline bool kel_bc_jump_is_signed(uint8_t op) {
    return op >= 0x40 && op <= 0x44;
}

// True for the opcodes followed by one raw byte after their operand.
static inline bool kel_bc_has_extra_byte(uint8_t op) {
    return op == KEL_BC_MAKE_CLOSURE || op == KEL_BC_MAKE_CLOSURE_DEFARGS ||
           op == KEL_BC_UNWIND_JUMP;
}

// Operand class of the instruction at ip; *size receives its total length
// in bytes (opcode, operand and any extra byte).
kel_bc_format_t kel_opcode_format(const uint8_t *ip, size_t *size);

// Name of an assigned opcode ("LOAD_NAME"); NULL for an unassigned number.
// The one-byte forms report their family name ("LOAD_FAST_MULTI").
const char *kel_bc_opcode_name(uint8_t op);

// ---- Integer operands ----

// Allocator callback for kel_encode_uint: returns where to write n bytes
// (or NULL to count nothing and write nothing).
typedef uint8_t *(*kel_encode_uint_allocator_t)(void *env, size_t n);

// Writes val as a var-uint through allocator: 7 bits a byte, most
// significant group first, bit 7 set on every byte but the last.
void kel_encode_uint(void *env, kel_encode_uint_allocator_t allocator, size_t val);

// Encodes val into buf (at least 5 bytes); returns the byte count.
size_t kel_encode_uint_buf(uint8_t *buf, size_t val);

// Encodes the signed var-int operand of LOAD_CONST_SMALL_INT into buf (at
// least 5 bytes); returns the byte count.
size_t kel_encode_sint_buf(uint8_t *buf, int32_t val);

// Reads a var-uint and advances *ptr past it.
size_t kel_decode_uint(const uint8_t **ptr);
// Reads a var-uint without advancing.
size_t kel_decode_uint_value(const uint8_t *ptr);
// Returns the address just past the var-uint at ptr.
const uint8_t *kel_decode_uint_skip(const uint8_t *ptr);
// Reads a signed var-int (bit 0x40 of the first byte is the sign).
int32_t kel_decode_sint(const uint8_t **ptr);

// Reads a jump offset of a jump opcode op and advances *ptr past it; the
// result is relative to the address just after the offset bytes.
int32_t kel_bc_decode_offset(uint8_t op, const uint8_t **ptr);

// ---- Prelude ----

// The six numbers of the signature, decoded (n_state already has its +1).
typedef struct _kel_bytecode_sig_t {
    size_t n_state;
    size_t n_exc_stack;
    unsigned scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
} kel_bytecode_sig_t;

// Longest signature or size header any encoder writes, in bytes.
#define KEL_BC_PRELUDE_MAX_BYTES (40)

// Encodes the signature into buf (KEL_BC_PRELUDE_MAX_BYTES); returns the
// byte count. sig->n_state must be at least 1.
size_t kel_bytecode_encode_sig(uint8_t *buf, const kel_bytecode_sig_t *sig);
// Encodes the size header (n_info, n_cell) into buf; returns the count.
size_t kel_bytecode_encode_size(uint8_t *buf, size_t n_info, size_t n_cell);

// Decodes a signature from p; returns the address after it. With `end`, reads
// stop there and a signature that runs past it, or holds more bits than a
// word, gives NULL; without (NULL), the code is trusted (the system's own) and
// nothing is checked. Inline: every call of a function decodes one.
static inline const uint8_t *kel_bytecode_decode_sig_at(const uint8_t *p, const uint8_t *end,
                                                       kel_bytecode_sig_t *sig) {
    if (end && p >= end) {
        return nullptr;
    }
    // First byte xSSSSEAA, then xFSSKAED while the continuation bit is set.
    uint8_t z = *p++;
    size_t S = (z >> 3) & 0xF;
    size_t E = (z >> 2) & 1;
    size_t F = 0;
    size_t A = z & 3;
    size_t K = 0;
    size_t D = 0;
    for (unsigned n = 0; z & 0x80; ++n) {
        // The widest field (S) gains two bits a byte from bit 4: 14 bytes
        // fill a 32-bit word.
        if (end && (p >= end || n >= 14)) {
            return nullptr;
        }
        z = *p++;
        S |= (size_t)(z & 0x30) << (2 * n);
        E |= (size_t)(z & 0x02) << n;
        F |= (size_t)((z & 0x40) >> 6) << n;
        A |= (size_t)(z & 0x04) << n;
        K |= (size_t)((z & 0x08) >> 3) << n;
        D |= (size_t)(z & 0x01) << n;
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = (unsigned)F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    return p;
}
// Decodes a trusted signature at *ip and advances past it.
void kel_bytecode_decode_sig(const uint8_t **ip, kel_bytecode_sig_t *sig);
// Decodes a size header at *ip and advances past it.
void kel_bytecode_decode_size(const uint8_t **ip, size_t *n_info, size_t *n_cell);

// Every part of a decoded prelude.
typedef struct _kel_bytecode_prelude_t {
    kel_bytecode_sig_t sig;
    size_t n_info;
    size_t n_cell;
    size_t name_index;            // qstr-table index of the simple name
    const uint8_t *arg_names;     // n_pos_args + n_kwonly_args var-uint indices
    const uint8_t *line_info;     // first line-table entry
    const uint8_t *line_info_top; // just past the line table
    const uint8_t *cells;         // n_cell local numbers
    const uint8_t *bytecode;      // first opcode
} kel_bytecode_prelude_t;

// Decodes the prelude of a code block the system built itself.
void kel_bytecode_prelude_decode(const uint8_t *code, kel_bytecode_prelude_t *out);

// Same, for a block of len bytes from outside: false when the prelude does
// not fit the block or its numbers are out of range, instead of reading past.
bool kel_bytecode_prelude_decode_checked(const uint8_t *code, size_t len,
                                         kel_bytecode_prelude_t *out);

// ---- Line-number table ----

typedef struct _kel_code_lineinfo_t {
    size_t bc_increment;
    size_t line_increment;
} kel_code_lineinfo_t;

// Decodes one line-table entry at *line_info and advances past it.
kel_code_lineinfo_t kel_bytecode_decode_lineinfo(const uint8_t **line_info);

// Source line of the instruction at bytecode offset bc_offset.
size_t kel_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top,
                                    size_t bc_offset);

// ---- Code state: one activation of a bytecode function ----
//
// An activation is one record: a small header and then its state array,
// n_state object words followed by n_exc_stack handler records. Local i
// lives in state[n_state - 1 - i] (locals count down from the top slot); the
// value stack grows upward from state[0], and sp points at its top item (one
// below state[0] when empty). Handler records are pushed upward after the
// last state slot. Ordinary calls put the record on the Python stack and drop
// it on return; a generator keeps it inside its heap object, so the
// addresses held in it (sp, handler val_sp) stay valid across yields.

typedef uintptr_t kel_obj_t;
struct kel_obj_fun_bc_t;
struct kel_obj_dict_t;

// How an activation or a resumption ended.
enum kel_vm_return_kind_t {
    KEL_VM_RETURN_NORMAL = 0,    // return value at *sp
    KEL_VM_RETURN_YIELD = 1,     // yielded value at *sp; ip, sp, exc_sp_idx saved
    KEL_VM_RETURN_EXCEPTION = 2, // exception instance in state[0]
};

// A try/with block in force. val_sp is the value-stack pointer to restore on
// entry to the handler, with bit 1 set when the block is a finally or with
// (its handler must also run on return, break and continue); bit 0 is clear.
struct kel_exc_stack_t {
    const uint8_t *handler;
    kel_obj_t *val_sp;
    kel_obj_t prev_exc; // the exception this block's handler is handling, or 0
};

#define KEL_EXC_STACK_FINALLY_TAG ((uintptr_t)2)
static inline kel_obj_t *kel_exc_stack_val_sp(const kel_exc_stack_t *e) {
    return (kel_obj_t *)((uintptr_t)e->val_sp & ~(uintptr_t)3);
}
static inline bool kel_exc_stack_is_finally(const kel_exc_stack_t *e) {
    return ((uintptr_t)e->val_sp & KEL_EXC_STACK_FINALLY_TAG) != 0;
}

struct kel_code_state_t {
    struct kel_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;                  // next instruction; while one runs, its opcode
    kel_obj_t *sp;                      // top of the value stack
    uint16_t n_state;                   // words in state[]
    uint16_t exc_sp_idx;                // active handler records (saved across a yield)
    struct kel_obj_dict_t *old_globals; // the caller's globals, restored by the caller
    kel_obj_t state[];                  // n_state words, then the handler records
};

// Bytes of a code state with n_state slots and n_exc_stack handler records.
static inline size_t kel_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(kel_code_state_t) + n_state * sizeof(kel_obj_t) +
           n_exc_stack * sizeof(kel_exc_stack_t);
}

// The handler records of a code state.
static inline kel_exc_stack_t *kel_code_state_exc_stack(kel_code_state_t *cs) {
    return (kel_exc_stack_t *)(cs->state + cs->n_state);
}

// Reads n_state and n_exc_stack from the signature at the start of a code
// block, without decoding the rest.
void kel_bytecode_decode_state_size(const uint8_t *code, size_t *n_state, size_t *n_exc_stack);

// Binds a call's arguments into a fresh activation: the caller has set
// fun_bc and n_state; this sets ip (first opcode), sp, exc_sp_idx, fills the
// locals (positionals, defaults, keywords, star and double-star collections)
// and wraps captured locals in cells. Argument errors raise TypeError.
void kel_setup_code_state(kel_code_state_t *code_state, size_t n_args, size_t n_kw,
                          const kel_obj_t *args);

#endif // KEL_PY_BC_H
