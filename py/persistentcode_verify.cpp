// Verification of code blocks read from compiled module files.
//
// The interpreter trusts its bytecode: it decodes operands without bounds,
// indexes the constant tables and the locals directly and jumps where an
// offset says. Code the compiler made on the board earns that trust; a code
// block from a file must first be shown to stay inside itself. One linear
// pass walks the instructions in order, checking each operand as it is
// decoded and recording in two bitmaps where instructions start and where
// jumps land; afterwards every landing place must be a start. Nothing here
// runs any of the code, and nothing reads a byte outside the block.
#include <cstring>

#include "py/bc.h"
#include "py/malloc.h"
#include "py/persistentcode.h"

namespace {

struct verify_t {
    const byte *bc; // first opcode
    size_t len;     // bytes of bytecode
    const kel_persistent_limits_t *limits;
    kel_bytecode_sig_t sig;
    uint32_t *starts;  // bit per offset: an instruction starts here
    uint32_t *targets; // bit per offset: a jump or handler lands here
};

} // namespace

static void bit_set(uint32_t *map, size_t i) {
    map[i / 32] |= (uint32_t)1 << (i % 32);
}

// A var-uint of at most 32 bits ending before end; false when it runs past
// end or overflows.
static bool read_uint(const byte **pp, const byte *end, size_t *out) {
    const byte *p = *pp;
    uint32_t v = 0;
    for (;;) {
        if (p >= end || (v >> 25) != 0) {
            return false;
        }
        byte b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            break;
        }
    }
    *pp = p;
    *out = v;
    return true;
}

// The signed operand of LOAD_CONST_SMALL_INT; false unless it ends before
// end and its value is a small int.
static bool read_sint(const byte **pp, const byte *end) {
    const byte *p = *pp;
    if (p >= end) {
        return false;
    }
    int64_t v = (*p & 0x40) ? -1 : 0;
    for (unsigned n = 0;; ++n) {
        if (p >= end || n >= 5) {
            return false;
        }
        byte b = *p++;
        v = (int64_t)((uint64_t)v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            break;
        }
    }
    *pp = p;
    return v >= KEL_SMALL_INT_MIN && v <= KEL_SMALL_INT_MAX;
}

// ---- Prelude ----

// The numbers of the signature agree with each other and with the formats
// that hold them (the code state keeps n_state and the handler count in 16
// bits; the argument slots and the defaults must fit the locals).
static bool sig_is_sane(const kel_bytecode_sig_t *s) {
    if (s->n_state < 1 || s->n_state > 0xFFFF || s->n_exc_stack > 0xFFFF ||
        (s->scope_flags & ~(unsigned)KEL_SCOPE_FLAG_ALL_SIG) != 0) {
        return false;
    }
    size_t slots = s->n_pos_args + s->n_kwonly_args +
                   ((s->scope_flags & KEL_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                   ((s->scope_flags & KEL_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    return slots <= s->n_state && s->n_def_pos_args <= s->n_pos_args;
}

// Name indices, the line table and the cell list.
static kel_persistent_verdict_t verify_prelude_tables(const kel_bytecode_prelude_t *pr,
                                                      const verify_t *v) {
    size_t n_qstr = v->limits->n_qstr;
    if (pr->name_index >= n_qstr) {
        return KEL_PERSISTENT_BAD_INDEX;
    }
    const byte *p = pr->arg_names;
    for (size_t i = 0; i < pr->sig.n_pos_args + pr->sig.n_kwonly_args; ++i) {
        size_t idx;
        if (!read_uint(&p, pr->line_info, &idx)) {
            return KEL_PERSISTENT_BAD_PRELUDE;
        }
        if (idx >= n_qstr) {
            return KEL_PERSISTENT_BAD_INDEX;
        }
    }
    // Two-byte line entries (first byte's bit 7 set) must end inside the table.
    for (p = pr->line_info; p < pr->line_info_top; ++p) {
        if ((*p & 0x80) && ++p >= pr->line_info_top) {
            return KEL_PERSISTENT_BAD_PRELUDE;
        }
    }
    for (size_t c = 0; c < pr->n_cell; ++c) {
        if (pr->cells[c] >= pr->sig.n_state) {
            return KEL_PERSISTENT_BAD_INDEX;
        }
    }
    return KEL_PERSISTENT_OK;
}

// ---- Instructions ----

// A local number (LOAD_FAST_N ... DELETE_DEREF and the one-byte forms).
static bool local_ok(const verify_t *v, size_t local) {
    return local < v->sig.n_state;
}

// The var-uint operand of op (not LOAD_CONST_SMALL_INT).
static kel_persistent_verdict_t check_uint_operand(const verify_t *v, byte op, size_t arg) {
    switch (op) {
        case KEL_BC_MAKE_CLOSURE:
        case KEL_BC_MAKE_CLOSURE_DEFARGS:
        case KEL_BC_MAKE_FUNCTION:
        case KEL_BC_MAKE_FUNCTION_DEFARGS:
            return arg < v->limits->n_children ? KEL_PERSISTENT_OK : KEL_PERSISTENT_BAD_INDEX;
        case KEL_BC_LOAD_CONST_OBJ:
            return arg < v->limits->n_obj ? KEL_PERSISTENT_OK : KEL_PERSISTENT_BAD_INDEX;
        case KEL_BC_LOAD_FAST_N:
        case KEL_BC_LOAD_DEREF:
        case KEL_BC_STORE_FAST_N:
        case KEL_BC_STORE_DEREF:
        case KEL_BC_DELETE_FAST:
        case KEL_BC_DELETE_DEREF:
            return local_ok(v, arg) ? KEL_PERSISTENT_OK : KEL_PERSISTENT_BAD_INDEX;
        case KEL_BC_BUILD_SLICE:
            return (arg == 2 || arg == 3) ? KEL_PERSISTENT_OK : KEL_PERSISTENT_BAD_BYTECODE;
        case KEL_BC_STORE_COMP:
            return (arg & 3) <= KEL_BC_STORE_COMP_SET ? KEL_PERSISTENT_OK
                                                      : KEL_PERSISTENT_BAD_BYTECODE;
        default:
            return KEL_PERSISTENT_OK;
    }
}

// A jump's offset at *pp (advanced past it, and past UNWIND_JUMP's byte);
// records where it lands.
static kel_persistent_verdict_t check_jump(verify_t *v, byte op, const byte **pp) {
    const byte *p = *pp;
    const byte *end = v->bc + v->len;
    if (p >= end || ((*p & 0x80) && p + 1 >= end)) {
        return KEL_PERSISTENT_BAD_BYTECODE;
    }
    int32_t off = kel_bc_decode_offset(op, &p);
    int64_t target = (int64_t)(p - v->bc) + off;
    if (target < 0 || target >= (int64_t)v->len) {
        return KEL_PERSISTENT_BAD_BYTECODE;
    }
    bit_set(v->targets, (size_t)target);
    if (op == KEL_BC_UNWIND_JUMP) {
        // Handler records to leave: at least one, never more than exist.
        if (p >= end) {
            return KEL_PERSISTENT_BAD_BYTECODE;
        }
        size_t depth = *p++ & 0x7F;
        if (depth == 0 || depth > v->sig.n_exc_stack) {
            return KEL_PERSISTENT_BAD_BYTECODE;
        }
    }
    *pp = p;
    return KEL_PERSISTENT_OK;
}

// The one-byte forms that carry a local number, and the yields, which only a
// generator's code may hold (a plain call cannot be suspended).
static kel_persistent_verdict_t check_byte_op(const verify_t *v, byte op) {
    if (op >= KEL_BC_LOAD_FAST_MULTI && op < KEL_BC_LOAD_FAST_MULTI + KEL_BC_LOAD_FAST_MULTI_NUM) {
        return local_ok(v, op - KEL_BC_LOAD_FAST_MULTI) ? KEL_PERSISTENT_OK
                                                        : KEL_PERSISTENT_BAD_INDEX;
    }
    if (op >= KEL_BC_STORE_FAST_MULTI &&
        op < KEL_BC_STORE_FAST_MULTI + KEL_BC_STORE_FAST_MULTI_NUM) {
        return local_ok(v, op - KEL_BC_STORE_FAST_MULTI) ? KEL_PERSISTENT_OK
                                                         : KEL_PERSISTENT_BAD_INDEX;
    }
    if ((op == KEL_BC_YIELD_VALUE || op == KEL_BC_YIELD_FROM) &&
        !(v->sig.scope_flags & KEL_SCOPE_FLAG_GENERATOR)) {
        return KEL_PERSISTENT_BAD_BYTECODE;
    }
    return KEL_PERSISTENT_OK;
}

// The instruction at *pp: its opcode is assigned and every operand byte lies
// inside the block and in range. Advances *pp past it.
static kel_persistent_verdict_t check_instruction(verify_t *v, const byte **pp) {
    const byte *end = v->bc + v->len;
    const byte *p = *pp;
    byte op = *p++;
    if (kel_bc_opcode_name(op) == nullptr) {
        return KEL_PERSISTENT_BAD_BYTECODE;
    }
    kel_persistent_verdict_t r = KEL_PERSISTENT_OK;
    size_t arg = 0;
    switch (kel_bc_opcode_format_class(op)) {
        case KEL_BC_FORMAT_QSTR:
            if (!read_uint(&p, end, &arg)) {
                return KEL_PERSISTENT_BAD_BYTECODE;
            }
            r = arg < v->limits->n_qstr ? KEL_PERSISTENT_OK : KEL_PERSISTENT_BAD_INDEX;
            break;
        case KEL_BC_FORMAT_VAR_UINT:
            if (op == KEL_BC_LOAD_CONST_SMALL_INT) {
                r = read_sint(&p, end) ? KEL_PERSISTENT_OK : KEL_PERSISTENT_BAD_BYTECODE;
                break;
            }
            if (!read_uint(&p, end, &arg)) {
                return KEL_PERSISTENT_BAD_BYTECODE;
            }
            r = check_uint_operand(v, op, arg);
            if (r == KEL_PERSISTENT_OK && kel_bc_has_extra_byte(op)) {
                // MAKE_CLOSURE's cell count.
                if (p >= end) {
                    return KEL_PERSISTENT_BAD_BYTECODE;
                }
                ++p;
            }
            break;
        case KEL_BC_FORMAT_OFFSET:
            r = check_jump(v, op, &p);
            break;
        default:
            r = check_byte_op(v, op);
            break;
    }
    *pp = p;
    return r;
}

// Control never runs past the last instruction.
static bool ends_control_flow(byte op) {
    switch (op) {
        case KEL_BC_RETURN_VALUE:
        case KEL_BC_JUMP:
        case KEL_BC_UNWIND_JUMP:
        case KEL_BC_POP_EXCEPT_JUMP:
        case KEL_BC_RAISE_LAST:
        case KEL_BC_RAISE_OBJ:
        case KEL_BC_RAISE_FROM:
            return true;
        default:
            return false;
    }
}

// The pass over the instructions, then the landing places.
static kel_persistent_verdict_t verify_instructions(verify_t *v) {
    const byte *p = v->bc;
    const byte *end = v->bc + v->len;
    byte last_op = 0;
    while (p < end) {
        bit_set(v->starts, (size_t)(p - v->bc));
        last_op = *p;
        kel_persistent_verdict_t r = check_instruction(v, &p);
        if (r != KEL_PERSISTENT_OK) {
            return r;
        }
    }
    if (!ends_control_flow(last_op)) {
        return KEL_PERSISTENT_BAD_BYTECODE;
    }
    for (size_t w = 0; w < (v->len + 31) / 32; ++w) {
        if (v->targets[w] & ~v->starts[w]) {
            return KEL_PERSISTENT_BAD_BYTECODE;
        }
    }
    return KEL_PERSISTENT_OK;
}

kel_persistent_verdict_t kel_persistent_verify_block(const byte *code, size_t len,
                                                     const kel_persistent_limits_t *limits,
                                                     unsigned *scope_flags) {
    kel_bytecode_prelude_t pr;
    if (!kel_bytecode_prelude_decode_checked(code, len, &pr) || !sig_is_sane(&pr.sig)) {
        return KEL_PERSISTENT_BAD_PRELUDE;
    }
    verify_t v;
    v.bc = pr.bytecode;
    v.len = (size_t)(code + len - pr.bytecode);
    v.limits = limits;
    v.sig = pr.sig;
    kel_persistent_verdict_t r = verify_prelude_tables(&pr, &v);
    if (r != KEL_PERSISTENT_OK) {
        return r;
    }
    if (v.len == 0) {
        return KEL_PERSISTENT_BAD_BYTECODE;
    }
    // Both bitmaps in one zeroed block, freed on every path below (nothing
    // between here and the free can raise).
    size_t words = (v.len + 31) / 32;
    uint32_t *maps = m_new(uint32_t, 2 * words);
    memset(maps, 0, 2 * words * sizeof(uint32_t));
    v.starts = maps;
    v.targets = maps + words;
    r = verify_instructions(&v);
    m_free(maps);
    if (r == KEL_PERSISTENT_OK) {
        *scope_flags = pr.sig.scope_flags;
    }
    return r;
}
