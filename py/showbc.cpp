// Disassembly listings of raw code.
#include "py/showbc.h"

#include "py/bc.h"
#include "py/obj.h"

// Short names of the operators reachable from bytecode, by number.
static const char *const unary_op_names[KEL_BC_UNARY_OP_MULTI_NUM] = {
    "POSITIVE",
    "NEGATIVE",
    "INVERT",
    "NOT",
};

// Indexed by opcode minus KEL_BC_BINARY_OP_MULTI, so the order here must match the operator
// numbering of the bytecode exactly. The array takes its size from the constant, not from the
// list: an operator number added without a name leaves a null entry, and the compiler does not
// complain.
static const char *const binary_op_names[KEL_BC_BINARY_OP_MULTI_NUM] = {
    "LESS",
    "MORE",
    "EQUAL",
    "LESS_EQUAL",
    "MORE_EQUAL",
    "NOT_EQUAL",
    "IN",
    "IS",
    "EXCEPTION_MATCH",
    "INPLACE_OR",
    "INPLACE_XOR",
    "INPLACE_AND",
    "INPLACE_LSHIFT",
    "INPLACE_RSHIFT",
    "INPLACE_ADD",
    "INPLACE_SUBTRACT",
    "INPLACE_MULTIPLY",
    "INPLACE_MAT_MULTIPLY",
    "INPLACE_FLOOR_DIVIDE",
    "INPLACE_TRUE_DIVIDE",
    "INPLACE_MODULO",
    "INPLACE_POWER",
    "OR",
    "XOR",
    "AND",
    "LSHIFT",
    "RSHIFT",
    "ADD",
    "SUBTRACT",
    "MULTIPLY",
    "MAT_MULTIPLY",
    "FLOOR_DIVIDE",
    "TRUE_DIVIDE",
    "MODULO",
    "POWER",
};

// The kind is the low two bits of the STORE_COMP operand. The fourth entry gives the value 3
// something to print, so that every masked value has a name.
static const char *const store_comp_kinds[4] = {"list", "dict", "set", "?"};

// Bytes of an instruction shown in the hex column before it overflows.
#define HEX_COLUMN_BYTES (6)

// idx must be a slot of this module's table, so cm has to belong to the module whose code is being
// listed.
static qstr table_qstr(const kel_module_constants_t *cm, size_t idx) {
    return cm->qstr_table[idx];
}

// Separators go between bytes and not after the last one, so n bytes take 3n - 1 columns. The
// padding in kel_bytecode_print_instructions counts on that width.
static void print_hex(const kel_print_t *print, const byte *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        kel_printf(print, i == 0 ? "%02x" : " %02x", p[i]);
    }
}

static void print_quoted_qstr(const kel_print_t *print, qstr q) {
    size_t len;
    const byte *data = qstr_data(q, &len);
    kel_str_print_quoted(print, data, len, false);
}

// The operand of a qstr-class instruction.
static void print_qstr_operand(const kel_print_t *print, byte op, const byte **ip,
                               const kel_module_constants_t *cm) {
    // Decoding moves *ip past the operand. The index read there is a position in the module's
    // table, not the qstr itself.
    qstr q = table_qstr(cm, kel_decode_uint(ip));
    // A string constant is quoted, which sets it apart from the bare names that the other qstr
    // instructions carry.
    if (op == KEL_BC_LOAD_CONST_STRING) {
        print_quoted_qstr(print, q);
    } else {
        kel_printf(print, "%q", q);
    }
}

// A constant object. Tuples are spelled out here so that a listing does not
// depend on how the tuple type prints.
static void print_const_obj(const kel_print_t *print, kel_obj_t o) {
    if (!kel_obj_is_type(o, &kel_type_tuple)) {
        kel_obj_print_helper(print, o, PRINT_REPR);
        return;
    }
    // Items are printed by recursion, so nested tuples are spelled out the same way at any depth,
    // while other items use their own repr.
    const kel_obj_tuple_t *t = (const kel_obj_tuple_t *)o;
    kel_print_str(print, "(");
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        print_const_obj(print, t->items[i]);
    }
    // Follows Python's notation: one item gives (1,) with its trailing comma, two give (1, 2), and
    // an empty tuple gives ().
    kel_print_str(print, t->len == 1 ? ",)" : ")");
}

// The operand of a var-uint-class instruction.
static void print_uint_operand(const kel_print_t *print, byte op, const byte **ip,
                               const kel_module_constants_t *cm) {
    // This operand is signed and has its own decoder. It must be picked out before the unsigned
    // decode below, which would consume the same bytes and give a different number.
    if (op == KEL_BC_LOAD_CONST_SMALL_INT) {
        kel_printf(print, "%d", (int)kel_decode_sint(ip));
        return;
    }
    size_t v = kel_decode_uint(ip);
    switch (op) {
    case KEL_BC_LOAD_CONST_OBJ:
        print_const_obj(print, cm->obj_table[v]);
        break;
    case KEL_BC_MAKE_CLOSURE:
    case KEL_BC_MAKE_CLOSURE_DEFARGS: {
        // The closure forms carry one more byte after the var-uint, the number of cells. It is
        // read from *ip, so it must come after the decode of v.
        unsigned n = *(*ip)++;
        kel_printf(print, "child %u, %u cells", (unsigned)v, n);
        break;
    }
    case KEL_BC_MAKE_FUNCTION:
    case KEL_BC_MAKE_FUNCTION_DEFARGS:
        kel_printf(print, "child %u", (unsigned)v);
        break;
    case KEL_BC_STORE_COMP:
        // Kind and depth share one number: v = 9 is binary 1001, so the low bits 01 select dict
        // and 9 >> 2 gives 2 down.
        kel_printf(print, "%s, %u down", store_comp_kinds[v & 3], (unsigned)(v >> 2));
        break;
    case KEL_BC_UNPACK_EX:
        // Two counts are packed in one number, the first in the low byte: v = 0x0102 prints as 2,
        // 1.
        kel_printf(print, "%u, %u", (unsigned)(v & 0xFF), (unsigned)(v >> 8));
        break;
    case KEL_BC_CALL_FUNCTION:
    case KEL_BC_CALL_FUNCTION_VAR_KW:
    case KEL_BC_CALL_METHOD:
    case KEL_BC_CALL_METHOD_VAR_KW:
        // The low byte is the positional count and the next byte the keyword count, so v = 0x0203
        // prints as n=3 nkw=2.
        kel_printf(print, "n=%u nkw=%u", (unsigned)(v & 0xFF), (unsigned)((v >> 8) & 0xFF));
        break;
    default:
        kel_printf(print, "%u", (unsigned)v);
        break;
    }
}

// The operand of a jump: its absolute target offset.
static void print_offset_operand(const kel_print_t *print, byte op, const byte **ip,
                                 const byte *bc_start) {
    int32_t off = kel_bc_decode_offset(op, ip);
    // The offset counts from the byte after the offset field, where *ip stands once it is decoded.
    // With *ip at offset 10 and off = -4 the target printed is 6. For UNWIND_JUMP this has to
    // happen before the extra byte below is read, or the target would come out one too high.
    kel_printf(print, "%d", (int)(*ip + off - bc_start));
    if (op == KEL_BC_UNWIND_JUMP) {
        unsigned b = *(*ip)++;
        // The low seven bits hold the depth; the flag is tested separately and adds the word
        // "for".
        kel_printf(print, " depth %u%s", b & 0x7F, (b & KEL_BC_UNWIND_FROM_FOR) ? " for" : "");
    }
}

// A one-byte form with its operand folded into the opcode.
static void print_multi(const kel_print_t *print, byte op) {
    if (op >= KEL_BC_LOAD_CONST_SMALL_INT_MULTI && op < KEL_BC_LOAD_FAST_MULTI) {
        // The value is stored with a bias of 0x80, which lets one-byte forms hold small negative
        // numbers too: opcode 0x7f stands for -1 and 0x80 for 0.
        kel_printf(print, "LOAD_CONST_SMALL_INT %d", (int)op - 0x80);
    } else if (op >= KEL_BC_LOAD_FAST_MULTI && op < KEL_BC_STORE_FAST_MULTI) {
        // The range tests form a ladder in opcode order, each range ending where the next begins.
        // A new one-byte form has to be slotted in at its numeric place.
        kel_printf(print, "LOAD_FAST %u", (unsigned)(op - KEL_BC_LOAD_FAST_MULTI));
    } else if (op >= KEL_BC_STORE_FAST_MULTI && op < KEL_BC_UNARY_OP_MULTI) {
        kel_printf(print, "STORE_FAST %u", (unsigned)(op - KEL_BC_STORE_FAST_MULTI));
    } else if (op >= KEL_BC_UNARY_OP_MULTI &&
               op < KEL_BC_UNARY_OP_MULTI + KEL_BC_UNARY_OP_MULTI_NUM) {
        kel_printf(print, "UNARY_OP %s", unary_op_names[op - KEL_BC_UNARY_OP_MULTI]);
    } else if (op >= KEL_BC_BINARY_OP_MULTI &&
               op < KEL_BC_BINARY_OP_MULTI + KEL_BC_BINARY_OP_MULTI_NUM) {
        kel_printf(print, "BINARY_OP %s", binary_op_names[op - KEL_BC_BINARY_OP_MULTI]);
    } else {
        // Also reached for opcodes below the one-byte ranges that have no name, because
        // print_instruction sends those here as well.
        kel_printf(print, "UNKNOWN 0x%02x", op);
    }
}

// One instruction at *ip (advanced past it), without the leading columns.
static void print_instruction(const kel_print_t *print, const byte **ip, const byte *bc_start,
                              const kel_module_constants_t *cm) {
    byte op = *(*ip)++;
    const char *name = kel_bc_opcode_name(op);
    // One-byte forms have no operand to decode, and an opcode without a name has no format to
    // trust, so both finish here without reading past the opcode.
    if (op >= KEL_BC_LOAD_CONST_SMALL_INT_MULTI || name == nullptr) {
        print_multi(print, op);
        return;
    }
    kel_printf(print, "%s", name);
    // The class decides how the following bytes are decoded. An instruction of any other class
    // prints only its name.
    switch (kel_bc_opcode_format_class(op)) {
    case KEL_BC_FORMAT_QSTR:
        kel_print_str(print, " ");
        print_qstr_operand(print, op, ip, cm);
        break;
    case KEL_BC_FORMAT_VAR_UINT:
        kel_print_str(print, " ");
        print_uint_operand(print, op, ip, cm);
        break;
    case KEL_BC_FORMAT_OFFSET:
        kel_print_str(print, " ");
        print_offset_operand(print, op, ip, bc_start);
        break;
    default:
        break;
    }
}

// Walks from ip to end one instruction at a time. Each instruction is measured first, then printed
// as source line, offset, hex bytes and decoded text. The measured size, not the decoder, moves
// the walk on. Offsets and jump targets both count from bc_start, so a target can be looked up in
// the offset column.
void kel_bytecode_print_instructions(const kel_print_t *print, const byte *bc_start, const byte *ip,
                                     const byte *end, const byte *line_info,
                                     const byte *line_info_top, const kel_module_constants_t *cm) {
    size_t last_line = 0;
    while (ip < end) {
        size_t size;
        kel_opcode_format(ip, &size);
        size_t off = (size_t)(ip - bc_start);
        size_t line = kel_bytecode_get_source_line(line_info, line_info_top, off);
        // The line number appears only when it changes. The blank alternative is seven characters
        // wide, like "  %5u", so the columns stay aligned.
        if (line != last_line) {
            kel_printf(print, "  %5u", (unsigned)line);
            last_line = line;
        } else {
            kel_print_str(print, "       ");
        }
        kel_printf(print, " %4u  ", (unsigned)off);
        // Checked before decoding, because the operand decoders are not given end and would read
        // past the block.
        if (ip + size > end) {
            // A truncated instruction: show what is there and stop.
            print_hex(print, ip, (size_t)(end - ip));
            kel_print_str(print, "  (truncated)\n");
            return;
        }
        print_hex(print, ip, size);
        // Each missing byte is padded with three spaces: a two-byte instruction prints 5
        // characters plus 4 x 3, the same 17 as a six-byte one. Longer instructions get no padding
        // and push the text to the right.
        for (size_t i = size; i < HEX_COLUMN_BYTES; i++) {
            kel_print_str(print, "   ");
        }
        kel_print_str(print, "  ");
        // Decoding advances a copy, so ip still marks the start of the instruction when size is
        // added below.
        const byte *p = ip;
        print_instruction(print, &p, bc_start, cm);
        kel_print_str(print, "\n");
        ip += size;
    }
}

// The header lines: names, raw prelude and its decoded numbers.
static void print_prelude(const kel_print_t *print, const byte *code,
                          const kel_bytecode_prelude_t *pr, const kel_module_constants_t *cm) {
    const kel_bytecode_sig_t *s = &pr->sig;
    // Slot 0 of the qstr table holds the source file name; the block's own name is found through
    // the prelude.
    kel_printf(print, "code %q (file %q)\n", table_qstr(cm, pr->name_index), table_qstr(cm, 0));
    kel_print_str(print, "  prelude ");
    // The prelude is everything from the start of the block up to its first instruction.
    print_hex(print, code, (size_t)(pr->bytecode - code));
    kel_printf(print,
               "\n  n_state %u, n_exc_stack %u, flags 0x%02x, pos %u, kwonly %u, def_pos %u\n",
               (unsigned)s->n_state, (unsigned)s->n_exc_stack, s->scope_flags,
               (unsigned)s->n_pos_args, (unsigned)s->n_kwonly_args, (unsigned)s->n_def_pos_args);
    size_t n_args = s->n_pos_args + s->n_kwonly_args;
    if (n_args > 0) {
        kel_print_str(print, "  args");
        // Argument names are a run of var-uints, each an index into the qstr table. Decoding one
        // moves a to the next, so they can only be read in order, positional names before
        // keyword-only ones.
        const byte *a = pr->arg_names;
        for (size_t i = 0; i < n_args; i++) {
            kel_printf(print, " %q", table_qstr(cm, kel_decode_uint(&a)));
        }
        kel_print_str(print, "\n");
    }
    if (pr->n_cell > 0) {
        kel_print_str(print, "  cells");
        for (size_t i = 0; i < pr->n_cell; i++) {
            kel_printf(print, " %u", pr->cells[i]);
        }
        kel_print_str(print, "\n");
    }
}

// The prelude is decoded with a check against len first, since it supplies the pointers for
// everything after it. If that fails, one line is printed and no instruction is touched.
void kel_bytecode_print_block(const kel_print_t *print, const byte *code, size_t len,
                              const kel_module_constants_t *cm) {
    kel_bytecode_prelude_t pr;
    if (!kel_bytecode_prelude_decode_checked(code, len, &pr)) {
        kel_print_str(print, "code with an invalid prelude\n");
        return;
    }
    print_prelude(print, code, &pr, cm);
    kel_bytecode_print_instructions(print, pr.bytecode, pr.bytecode, code + len, pr.line_info,
                                    pr.line_info_top, cm);
}

// Prints the block, then calls itself for each child in table order, with a blank line between
// blocks. All of them share cm, as the tables belong to the module. Child numbers shown by
// MAKE_FUNCTION and MAKE_CLOSURE count in the parent's own list.
void kel_bytecode_print(const kel_print_t *print, const kel_raw_code_t *rc,
                        const kel_module_constants_t *cm) {
    // Other kinds hold no bytecode to decode, so only the kind is reported and their children are
    // not visited.
    if (rc->kind != KEL_CODE_BYTECODE) {
        kel_printf(print, "code of kind %u\n", rc->kind);
        return;
    }
    kel_bytecode_print_block(print, rc->fun_data, rc->fun_data_len, cm);
    for (size_t i = 0; i < rc->n_children; i++) {
        kel_print_str(print, "\n");
        kel_bytecode_print(print, rc->children[i], cm);
    }
}
