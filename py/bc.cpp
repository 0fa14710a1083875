// Encoding and decoding of the bytecode's integers, prelude and line table.
#include "py/bc.h"

// ---- Operand class and instruction length ----

kel_bc_format_t kel_opcode_format(const uint8_t *ip, size_t *size) {
    uint8_t op = ip[0];
    kel_bc_format_t f = kel_bc_opcode_format_class(op);
    const uint8_t *p = ip + 1;
    if (f == KEL_BC_FORMAT_QSTR || f == KEL_BC_FORMAT_VAR_UINT) {
        // Only the continuation bits matter for the length, so the signed operand of
        // LOAD_CONST_SMALL_INT, which uses them the same way, is measured here too.
        p = kel_decode_uint_skip(p);
    } else if (f == KEL_BC_FORMAT_OFFSET) {
        // Bit 7 of the first offset byte selects the two-byte form. The second byte is all data,
        // so its own top bit must not be read as a continuation.
        p += (*p & 0x80) ? 2 : 1;
    }
    // The raw byte follows the operand: an UNWIND_JUMP with a short offset is three bytes long,
    // opcode, offset and this one.
    if (kel_bc_has_extra_byte(op)) {
        p += 1;
    }
    *size = (size_t)(p - ip);
    return f;
}

// The switch is generated from the opcode table, so a new entry there gets its name without a
// change here, and a number used twice fails to compile as a duplicate case. The one-byte families
// are not in that table and need the range tests below.
const char *kel_bc_opcode_name(uint8_t op) {
    switch (op) {
#define KEL_BC_X(name, num)                                                                        \
    case num:                                                                                      \
        return #name;
        KEL_BC_FOR_EACH_OPCODE(KEL_BC_X)
#undef KEL_BC_X
    default:
        break;
    }
    if (op >= KEL_BC_LOAD_CONST_SMALL_INT_MULTI &&
        op < KEL_BC_LOAD_CONST_SMALL_INT_MULTI + KEL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM) {
        return "LOAD_CONST_SMALL_INT_MULTI";
    }
    if (op >= KEL_BC_LOAD_FAST_MULTI && op < KEL_BC_LOAD_FAST_MULTI + KEL_BC_LOAD_FAST_MULTI_NUM) {
        return "LOAD_FAST_MULTI";
    }
    if (op >= KEL_BC_STORE_FAST_MULTI &&
        op < KEL_BC_STORE_FAST_MULTI + KEL_BC_STORE_FAST_MULTI_NUM) {
        return "STORE_FAST_MULTI";
    }
    if (op >= KEL_BC_UNARY_OP_MULTI && op < KEL_BC_UNARY_OP_MULTI + KEL_BC_UNARY_OP_MULTI_NUM) {
        return "UNARY_OP_MULTI";
    }
    if (op >= KEL_BC_BINARY_OP_MULTI && op < KEL_BC_BINARY_OP_MULTI + KEL_BC_BINARY_OP_MULTI_NUM) {
        return "BINARY_OP_MULTI";
    }
    // Gaps in the numbering end here, such as 0x41, 0xD4 to 0xD6, and 0xFA upward, where the
    // binary family stops (0xD7 + 35).
    return nullptr;
}

// ---- Integer operands ----

size_t kel_encode_uint_buf(uint8_t *buf, size_t val) {
    // Collect 7-bit groups from the low end, then store them high end first.
    uint8_t tmp[5];
    size_t n = 0;
    // The test comes last so that zero still produces one group, and therefore one byte.
    do {
        tmp[n++] = val & 0x7F;
        val >>= 7;
    } while (val != 0);
    for (size_t i = 0; i < n; i++) {
        uint8_t b = tmp[n - 1 - i];
        // For 300 the groups are 0x2C then 0x02, stored reversed as 0x82 0x2C; the clear bit 7 of
        // the last byte is what ends decoding.
        buf[i] = (i + 1 < n) ? (uint8_t)(b | 0x80) : b;
    }
    return n;
}

void kel_encode_uint(void *env, kel_encode_uint_allocator_t allocator, size_t val) {
    uint8_t tmp[5];
    // The allocator must be told the exact length before anything is written, so the value is
    // encoded into a local buffer first.
    size_t n = kel_encode_uint_buf(tmp, val);
    uint8_t *c = allocator(env, n);
    if (c != nullptr) {
        for (size_t i = 0; i < n; i++) {
            c[i] = tmp[i];
        }
    }
}

size_t kel_encode_sint_buf(uint8_t *buf, int32_t val) {
    // Groups from the low end until only sign bits remain; bit 0x40 of the
    // highest stored group must then agree with the sign, else one more
    // group carries it.
    uint8_t tmp[6];
    size_t n = 0;
    int32_t num = val;
    do {
        tmp[n++] = (uint8_t)(num & 0x7F);
        num >>= 7; // arithmetic: -1 stays -1
    } while (num != 0 && num != -1);
    // The decoder takes the sign from the first stored byte. 64 leaves the single group 0x40,
    // which would read back as -64, so it becomes 0x80 0x40; -65 leaves 0x3F and becomes 0xFF
    // 0x3F.
    if (num == -1 && (tmp[n - 1] & 0x40) == 0) {
        tmp[n++] = 0x7F;
    } else if (num == 0 && (tmp[n - 1] & 0x40) != 0) {
        tmp[n++] = 0x00;
    }
    for (size_t i = 0; i < n; i++) {
        uint8_t b = tmp[n - 1 - i];
        buf[i] = (i + 1 < n) ? (uint8_t)(b | 0x80) : b;
    }
    return n;
}

// No length is passed in: reading stops only at a byte with bit 7 clear, so the caller must point
// at a complete var-uint.
size_t kel_decode_uint(const uint8_t **ptr) {
    size_t v = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    return v;
}

size_t kel_decode_uint_value(const uint8_t *ptr) {
    // ptr is this function's own copy, so the advance is lost on return and the caller's position
    // stays put.
    return kel_decode_uint(&ptr);
}

const uint8_t *kel_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

int32_t kel_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    // Starting from all ones makes the bits above the stored groups sign bits: the single byte
    // 0x7F gives -1. The value stays unsigned while shifting and is converted at the end.
    uint32_t v = (*p & 0x40) ? 0xFFFFFFFFu : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *ptr = p;
    return (int32_t)v;
}

int32_t kel_bc_decode_offset(uint8_t op, const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    int32_t v = p[0];
    bool two = (v & 0x80) != 0;
    if (two) {
        // Unlike a var-uint, the low seven bits come first and the second byte supplies bits 7 to
        // 14.
        v = (v & 0x7F) | (p[1] << 7);
        *ptr = p + 2;
    } else {
        *ptr = p + 1;
    }
    if (kel_bc_jump_is_signed(op)) {
        // Signed offsets are stored with the bias added, giving -64 to 63 in one byte and -16384
        // to 16383 in two. The byte 0x3E means -2, and 0x80 0x80 means 0.
        v -= two ? KEL_BC_JUMP_BIAS_LONG : KEL_BC_JUMP_BIAS_SHORT;
    }
    return v;
}

// ---- Prelude ----

size_t kel_bytecode_encode_sig(uint8_t *buf, const kel_bytecode_sig_t *sig) {
    // A state count is at least 1, so one less is stored; a zero here would wrap around.
    size_t S = sig->n_state - 1;
    size_t E = sig->n_exc_stack;
    size_t F = sig->scope_flags & KEL_SCOPE_FLAG_ALL_SIG;
    size_t A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    size_t n = 0;
    // First byte xSSSSEAA, then xFSSKAED while any bits remain.
    uint8_t z = (uint8_t)((S & 0xF) << 3 | (E & 1) << 2 | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // z is held back one round because its continuation bit depends on whether anything remains.
    // Flags, keyword-only arguments and defaults have no room in the first byte, so any of them
    // forces a second. An n_state of 17 alone gives 0x80 0x10.
    while (S | E | F | A | K | D) {
        buf[n++] = (uint8_t)(0x80 | z);
        z = (uint8_t)((F & 1) << 6 | (S & 3) << 4 | (K & 1) << 3 | (A & 1) << 2 | (E & 1) << 1 |
                      (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    buf[n++] = z;
    return n;
}

size_t kel_bytecode_encode_size(uint8_t *buf, size_t n_info, size_t n_cell) {
    // Each byte xIIIIIIC: six bits of n_info (lowest first), one of n_cell.
    size_t n = 0;
    // Both counts shrink together until neither has bits left; 70 and 1 give 0x8D 0x02, and two
    // zeros still take one byte.
    do {
        uint8_t z = (uint8_t)((n_info & 0x3F) << 1 | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        buf[n++] = z;
    } while (n_info | n_cell);
    return n;
}

// Decodes a size header from p (bounded by end); NULL when malformed.
static const uint8_t *decode_size_bounded(const uint8_t *p, const uint8_t *end, size_t *n_info,
                                          size_t *n_cell) {
    size_t I = 0;
    size_t C = 0;
    for (unsigned n = 0;; ++n) {
        // n_cell gains one bit a byte (up to 255 cells: 8 bytes); n_info
        // six, so its bits must run out before they pass a 32-bit word.
        if (p >= end || n >= 16) {
            return nullptr;
        }
        uint8_t z = *p++;
        size_t info_bits = (size_t)((z & 0x7E) >> 1);
        C |= (size_t)(z & 1) << n;
        if (6 * n < 32) {
            // From the seventh byte on, only cell bits may be set; nonzero info bits there reject
            // the header.
            I |= info_bits << (6 * n);
        } else if (info_bits != 0) {
            return nullptr;
        }
        if (!(z & 0x80)) {
            break;
        }
    }
    *n_info = I;
    *n_cell = C;
    return p;
}

// The system's own code blocks are well formed: their preludes decode
// without bounds (every raise decodes one for its traceback entry).
void kel_bytecode_decode_sig(const uint8_t **ip, kel_bytecode_sig_t *sig) {
    *ip = kel_bytecode_decode_sig_at(*ip, nullptr, sig);
}

void kel_bytecode_decode_size(const uint8_t **ip, size_t *n_info, size_t *n_cell) {
    const uint8_t *p = *ip;
    size_t I = 0;
    size_t C = 0;
    for (unsigned n = 0;; ++n) {
        uint8_t z = *p++;
        // These tests keep the shift counts below 32, so longer headers never shift by more than
        // the word width; bits beyond are dropped rather than reported.
        if (6 * n < 32) {
            I |= (size_t)((z & 0x7E) >> 1) << (6 * n);
        }
        if (n < 32) {
            C |= (size_t)(z & 1) << n;
        }
        if (!(z & 0x80)) {
            break;
        }
    }
    *n_info = I;
    *n_cell = C;
    *ip = p;
}

// Reads a var-uint bounded by end; NULL when it runs past end or is too long.
static const uint8_t *decode_uint_bounded(const uint8_t *p, const uint8_t *end, size_t *out) {
    size_t v = 0;
    for (unsigned n = 0;; ++n) {
        // Checked before each read, so a fifth byte that still has its continuation bit set is
        // refused. On failure *out is left untouched.
        if (p >= end || n >= 5) {
            return nullptr;
        }
        uint8_t b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            break;
        }
    }
    *out = v;
    return p;
}

// On false, out may already be partly filled and must not be used.
bool kel_bytecode_prelude_decode_checked(const uint8_t *code, size_t len,
                                         kel_bytecode_prelude_t *out) {
    const uint8_t *end = code + len;
    const uint8_t *p = kel_bytecode_decode_sig_at(code, end, &out->sig);
    if (p == nullptr) {
        return false;
    }
    p = decode_size_bounded(p, end, &out->n_info, &out->n_cell);
    // The first test guarantees that the subtraction in the second cannot wrap, and comparing this
    // way avoids adding two sizes taken from the input.
    if (p == nullptr || out->n_info > (size_t)(end - p) ||
        out->n_cell > (size_t)(end - p) - out->n_info) {
        return false;
    }
    const uint8_t *info_end = p + out->n_info;
    // The limit is now the end of the info section, not of the block, so names cannot run into the
    // cells.
    p = decode_uint_bounded(p, info_end, &out->name_index);
    if (p == nullptr) {
        return false;
    }
    out->arg_names = p;
    size_t n_args = out->sig.n_pos_args + out->sig.n_kwonly_args;
    // The indices are decoded only to find where they end. Each takes at least one byte, so a
    // large argument count runs into info_end and fails.
    for (size_t i = 0; i < n_args; i++) {
        size_t dummy;
        p = decode_uint_bounded(p, info_end, &dummy);
        if (p == nullptr) {
            return false;
        }
    }
    out->line_info = p;
    out->line_info_top = info_end;
    out->cells = info_end;
    out->bytecode = info_end + out->n_cell;
    return true;
}

void kel_bytecode_prelude_decode(const uint8_t *code, kel_bytecode_prelude_t *out) {
    const uint8_t *p = code;
    kel_bytecode_decode_sig(&p, &out->sig);
    kel_bytecode_decode_size(&p, &out->n_info, &out->n_cell);
    // n_info counts from just after the size header, so this must be computed before p moves on to
    // the name.
    const uint8_t *info_end = p + out->n_info;
    out->name_index = kel_decode_uint(&p);
    out->arg_names = p;
    size_t n_args = out->sig.n_pos_args + out->sig.n_kwonly_args;
    for (size_t i = 0; i < n_args; i++) {
        p = kel_decode_uint_skip(p);
    }
    out->line_info = p;
    out->line_info_top = info_end;
    out->cells = info_end;
    out->bytecode = info_end + out->n_cell;
}

// ---- Line-number table ----

kel_code_lineinfo_t kel_bytecode_decode_lineinfo(const uint8_t **line_info) {
    kel_code_lineinfo_t r;
    uint8_t c = *(*line_info)++;
    if ((c & 0x80) == 0) {
        // 0LLBBBBB
        r.bc_increment = c & 0x1F;
        r.line_increment = (c >> 5) & 3;
    } else {
        // 1LLLBBBB LLLLLLLL
        r.bc_increment = c & 0x0F;
        // Bits 4 to 6 become bits 8 to 10 of the line step, for up to 2047 lines: 0x92 0x05 means
        // 2 bytecode bytes and 261 lines.
        r.line_increment = ((size_t)(c & 0x70) << 4) | *(*line_info)++;
    }
    return r;
}

size_t kel_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top,
                                    size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        kel_code_lineinfo_t e = kel_bytecode_decode_lineinfo(&line_info);
        if (bc_offset < e.bc_increment) {
            break;
        }
        bc_offset -= e.bc_increment;
        line += e.line_increment;
    }
    return line;
}
