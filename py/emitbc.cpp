// The bytecode emitter: byte output, stack accounting and label resolution.
#include "py/emitbc.h"

#include "py/bc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "py/state.h"

// Every single write the emitter makes (opcode with a 5-byte operand aside,
// which is written in two steps) fits here when nothing is to be stored.
#define DUMMY_DATA_SIZE (5)

// Largest state (locals plus value stack) an activation can have: its slot
// count is 16 bits wide.
#define STATE_MAX (0xFFFF)

// The 4 slots a for loop's iterator occupies on the value stack.
#define ITER_BUF_NSLOTS (4)

struct _emit_t {
    byte dummy_data[DUMMY_DATA_SIZE];
    pass_kind_t pass;
    bool suppress; // dead code: bytecode writes go to dummy_data
    int stack_size;
    kel_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    byte *code_base;
    bool overflow;
    size_t n_info;
    size_t n_cell;
    size_t n_info_written; // n_info stored in this pass's size header
    bool state_too_big;    // locals plus stack beyond STATE_MAX slots
};

// ---- Shared tables ----

void kel_emit_common_init(kel_emit_common_t *emit_common, qstr source_file) {
    emit_common->pass = KEL_PASS_SCOPE;
    emit_common->ct_cur_child = 0;
    emit_common->children = nullptr;
    kel_map_init(&emit_common->qstr_map, 1);
    emit_common->const_obj_len = 0;
    emit_common->const_obj_alloc = 0;
    emit_common->const_obj_list = nullptr;
    kel_emit_common_use_qstr(emit_common, source_file);
}

size_t kel_emit_common_use_qstr(kel_emit_common_t *emit_common, qstr qst) {
    kel_map_elem_t *elem = kel_map_lookup(&emit_common->qstr_map, KEL_OBJ_NEW_QSTR(qst),
                                          KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == KEL_OBJ_NULL) {
        elem->value = KEL_OBJ_NEW_SMALL_INT(emit_common->qstr_map.used - 1);
    }
    return (size_t)KEL_OBJ_SMALL_INT_VALUE(elem->value);
}

// The float components of a number constant, when it is a float or complex.
static bool const_get_float_parts(kel_obj_t o, kel_float_t *re, kel_float_t *im) {
    if (kel_obj_is_float(o)) {
        *re = kel_obj_float_get(o);
        *im = 0;
        return true;
    }
    if (kel_obj_is_type(o, &kel_type_complex)) {
        kel_obj_get_complex(o, re, im);
        return true;
    }
    return false;
}

// Equal floats with the same sign: 0.0 and -0.0 stay separate constants.
static bool float_strict_equal(kel_float_t a, kel_float_t b) {
    return a == b && __builtin_signbit(a) == __builtin_signbit(b);
}

// Constants are shared only when they are interchangeable: the same word,
// or the same type and the same value (1, 1.0 and True never merge, nor do
// 0.0 and -0.0). Tuples compare element by element with the same rule.
static bool const_strict_equal(kel_obj_t a, kel_obj_t b) {
    if (a == b) {
        return true;
    }
    if (kel_obj_get_type(a) != kel_obj_get_type(b)) {
        return false;
    }
    if (kel_obj_is_type(a, &kel_type_tuple)) {
        kel_obj_tuple_t *ta = KEL_OBJ_TO_PTR(a);
        kel_obj_tuple_t *tb = KEL_OBJ_TO_PTR(b);
        if (ta->len != tb->len) {
            return false;
        }
        const kel_obj_t *ia = ta->items, *ib = tb->items;
        for (size_t n = ta->len; n != 0; n--) {
            if (!const_strict_equal(*ia++, *ib++)) {
                return false;
            }
        }
        return true;
    }
    kel_float_t are, aim, bre, bim;
    if (const_get_float_parts(a, &are, &aim) && const_get_float_parts(b, &bre, &bim)) {
        return float_strict_equal(are, bre) && float_strict_equal(aim, bim);
    }
    return kel_obj_equal(a, b);
}

size_t kel_emit_common_use_const_obj(kel_emit_common_t *emit_common, kel_obj_t obj) {
    for (size_t i = 0; i < emit_common->const_obj_len; i++) {
        if (const_strict_equal(emit_common->const_obj_list[i], obj)) {
            return i;
        }
    }
    if (emit_common->const_obj_len >= emit_common->const_obj_alloc) {
        size_t new_alloc = emit_common->const_obj_alloc + 8;
        emit_common->const_obj_list = m_renew(kel_obj_t, emit_common->const_obj_list,
                                              emit_common->const_obj_alloc, new_alloc);
        emit_common->const_obj_alloc = new_alloc;
    }
    emit_common->const_obj_list[emit_common->const_obj_len] = obj;
    return emit_common->const_obj_len++;
}

// ---- Lifecycle ----

emit_t *emit_bc_new(kel_emit_common_t *emit_common) {
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = m_new(size_t, max_num_labels);
}

void emit_bc_free(emit_t *emit) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del_obj(emit_t, emit);
}

size_t kel_emit_bc_get_bytecode_size(const emit_t *emit) {
    return emit->bytecode_size;
}

size_t kel_emit_bc_get_code_info_size(const emit_t *emit) {
    return emit->code_info_size;
}

// ---- Raw writers ----

// Where to write n bytes of code info: a scratch area before the emit pass.
static byte *emit_get_cur_to_write_code_info(void *env, size_t n) {
    emit_t *emit = static_cast<emit_t *>(env);
    if (emit->pass < KEL_PASS_EMIT) {
        emit->code_info_offset += n;
        return emit->dummy_data;
    }
    kel_assert(emit->code_info_offset + n <= emit->code_info_size);
    byte *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += n;
    return c;
}

static void emit_write_code_info_byte(emit_t *emit, byte b) {
    *emit_get_cur_to_write_code_info(emit, 1) = b;
}

static void emit_write_code_info_bytes(emit_t *emit, const byte *data, size_t n) {
    for (size_t i = 0; i < n; i++) {
        emit_write_code_info_byte(emit, data[i]);
    }
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    kel_encode_uint(emit, emit_get_cur_to_write_code_info,
                    kel_emit_common_use_qstr(emit->emit_common, qst));
}

// Where to write n bytes of bytecode; dead code and early passes land in
// the scratch area (only the offset moves, and not for dead code).
static byte *emit_get_cur_to_write_bytecode(void *env, size_t n) {
    emit_t *emit = static_cast<emit_t *>(env);
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < KEL_PASS_EMIT) {
        emit->bytecode_offset += n;
        return emit->dummy_data;
    }
    kel_assert(emit->bytecode_offset + n <= emit->bytecode_size);
    byte *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += n;
    return c;
}

// A byte that is part of a larger instruction: no stack accounting.
static void emit_write_bytecode_raw_byte(emit_t *emit, byte b) {
    *emit_get_cur_to_write_bytecode(emit, 1) = b;
}

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, byte b) {
    kel_emit_bc_adjust_stack_size(emit, stack_adj);
    *emit_get_cur_to_write_bytecode(emit, 1) = b;
}

static void emit_write_bytecode_bytes(emit_t *emit, const byte *data, size_t n) {
    byte *c = emit_get_cur_to_write_bytecode(emit, n);
    for (size_t i = 0; i < n; i++) {
        c[i] = data[i];
    }
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, byte b, size_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    kel_encode_uint(emit, emit_get_cur_to_write_bytecode, val);
}

static void emit_write_bytecode_byte_int(emit_t *emit, int stack_adj, byte b, kel_int_t num) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    byte buf[DUMMY_DATA_SIZE];
    size_t n = kel_encode_sint_buf(buf, (int32_t)num);
    emit_write_bytecode_bytes(emit, buf, n);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, byte b, qstr qst) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b,
                                  kel_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, byte b, kel_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b,
                                  kel_emit_common_use_const_obj(emit->emit_common, obj));
}

// The operand is the child's index; the raw code is recorded at that index
// in the emit pass.
static void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, byte b,
                                           kel_raw_code_t *rc) {
    kel_emit_common_t *ec = emit->emit_common;
    size_t idx = ec->ct_cur_child++;
    emit_write_bytecode_byte_uint(emit, stack_adj, b, idx);
    if (emit->pass == KEL_PASS_EMIT) {
        ec->children[idx] = rc;
    }
}

// A jump to label. Offsets are relative to the end of the offset bytes;
// before the code size is known every jump takes its 3-byte form.
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, byte b1, size_t label) {
    kel_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    const bool is_signed = kel_bc_jump_is_signed(b1);
    bool long_form = true;
    kel_int_t jump_offset = 0;
    if (emit->pass >= KEL_PASS_CODE_SIZE) {
        kel_assert(label < emit->max_num_labels);
        // -2: the opcode and at least one offset byte.
        jump_offset = (kel_int_t)emit->label_offsets[label] - (kel_int_t)emit->bytecode_offset - 2;
        if (is_signed) {
            long_form = !(-64 <= jump_offset && jump_offset <= 63);
        } else {
            long_form = !(0 <= jump_offset && jump_offset <= 127);
        }
        if (long_form) {
            jump_offset -= 1;
        }
        kel_assert(is_signed || jump_offset >= 0);
    }
    byte *c = emit_get_cur_to_write_bytecode(emit, long_form ? 3 : 2);
    c[0] = b1;
    if (!long_form) {
        if (is_signed) {
            jump_offset += KEL_BC_JUMP_BIAS_SHORT;
        }
        c[1] = (byte)jump_offset;
    } else {
        if (is_signed) {
            jump_offset += KEL_BC_JUMP_BIAS_LONG;
        }
        if (emit->pass == KEL_PASS_EMIT && !(0 <= jump_offset && jump_offset <= 0x7FFF)) {
            emit->overflow = true;
        }
        c[1] = (byte)(0x80 | (jump_offset & 0x7F));
        c[2] = (byte)((jump_offset >> 7) & 0xFF);
    }
}

// ---- Passes ----

// The argument name for position i: the parameter identifier with that slot
// (closed-over cells take the first slots and have none: "*").
static qstr emit_arg_name(const scope_t *scope, size_t i) {
    for (size_t j = 0; j < scope->id_info_len; ++j) {
        const id_info_t *id = &scope->id_info[j];
        if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
            return id->qst;
        }
    }
    return KEL_QSTR__star_;
}

void kel_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    emit->state_too_big = false;

    // Signature. A state of at least one slot: an exception leaving the
    // function is returned through slot 0.
    kel_bytecode_sig_t sig;
    sig.n_state = (size_t)scope->num_locals + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    byte buf[KEL_BC_PRELUDE_MAX_BYTES];
    emit_write_code_info_bytes(emit, buf, kel_bytecode_encode_sig(buf, &sig));

    // Size header, from the previous pass's sizes (unknown in pass 2).
    emit->n_info_written = emit->n_info;
    if (pass >= KEL_PASS_CODE_SIZE) {
        emit_write_code_info_bytes(emit, buf,
                                   kel_bytecode_encode_size(buf, emit->n_info, emit->n_cell));
    }

    // Simple name and argument names open the n_info part.
    emit->n_info = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; i++) {
        emit_write_code_info_qstr(emit, emit_arg_name(scope, i));
    }

    if (pass == KEL_PASS_STACK_SIZE) {
        // Offsets are recomputed by every later pass; here nothing is known.
        for (size_t i = 0; i < emit->max_num_labels; i++) {
            emit->label_offsets[i] = (size_t)-1;
        }
    }
}

bool kel_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == KEL_PASS_SCOPE) {
        return true;
    }
    kel_assert(emit->stack_size == 0);
    if (emit->state_too_big ||
        (size_t)emit->scope->num_locals + emit->scope->stack_size > STATE_MAX) {
        kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("code too complex"));
    }

    emit->n_info = emit->code_info_offset - emit->n_info;

    // Cell list: the locals that inner scopes capture.
    emit->n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; ++i) {
        const id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // The compiler refuses scopes whose cells do not fit a byte.
            kel_assert(id->local_num <= 255);
            emit_write_code_info_byte(emit, (byte)id->local_num);
            ++emit->n_cell;
        }
    }

    if (emit->pass == KEL_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // Bytecode holds indices, never object words: it need not be scanned.
        emit->code_base = m_new_without_collect(byte, emit->code_info_size + emit->bytecode_size);
    } else if (emit->pass == KEL_PASS_EMIT) {
        kel_assert(emit->code_info_offset <= emit->code_info_size);
        kel_assert(emit->bytecode_offset <= emit->bytecode_size);
        // A shorter jump moves every later label, and the size header was
        // written from the previous pass's n_info: go again until both
        // are settled. The buffer is reused as it is (never shrunk).
        if (emit->code_info_offset != emit->code_info_size ||
            emit->bytecode_offset != emit->bytecode_size || emit->n_info != emit->n_info_written) {
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            return false;
        }
        if (emit->overflow) {
            kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("bytecode overflow"));
        }
        kel_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base,
                                      emit->emit_common->children, emit->scope->scope_flags);
        kel_emit_glue_set_sizes(emit->scope->raw_code, emit->code_info_size + emit->bytecode_size,
                                emit->emit_common->ct_cur_child);
    }
    return true;
}

// ---- Operations ----

// Line-table entries covering bytes_to_skip bytes and lines_to_skip lines.
static void emit_write_code_info_bytes_lines(emit_t *emit, size_t bytes_to_skip,
                                             size_t lines_to_skip) {
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        size_t b, l;
        if (lines_to_skip <= 6 || bytes_to_skip > 0xF) {
            // 0LLBBBBB: no lines can be skipped until all bytes are.
            b = KEL_MIN(bytes_to_skip, (size_t)0x1F);
            l = b < bytes_to_skip ? 0 : KEL_MIN(lines_to_skip, (size_t)0x3);
            emit_write_code_info_byte(emit, (byte)(b | (l << 5)));
        } else {
            // 1LLLBBBB LLLLLLLL
            b = KEL_MIN(bytes_to_skip, (size_t)0xF);
            l = KEL_MIN(lines_to_skip, (size_t)0x7FF);
            byte *ci = emit_get_cur_to_write_code_info(emit, 2);
            ci[0] = (byte)(0x80 | b | ((l >> 4) & 0x70));
            ci[1] = (byte)(l & 0xFF);
        }
        bytes_to_skip -= b;
        lines_to_skip -= l;
    }
}

void kel_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    if (KEL_STATE_VM(kel_optimise_value) >= 3) {
        return;
    }
    if (source_line > emit->last_source_line) {
        size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
        size_t lines_to_skip = source_line - emit->last_source_line;
        emit_write_code_info_bytes_lines(emit, bytes_to_skip, lines_to_skip);
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = source_line;
    }
}

void kel_emit_bc_label_assign(emit_t *emit, size_t l) {
    // A label is reachable: code after it is live again.
    emit->suppress = false;
    if (emit->pass == KEL_PASS_SCOPE) {
        return;
    }
    kel_assert(l < emit->max_num_labels);
    if (emit->pass > KEL_PASS_STACK_SIZE) {
        // Jumps were sized from the previous offsets: they may only shrink.
        kel_assert(emit->label_offsets[l] >= emit->bytecode_offset);
    }
    emit->label_offsets[l] = emit->bytecode_offset;
}

void kel_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == KEL_PASS_SCOPE) {
        return;
    }
    kel_assert(emit->stack_size + delta >= 0);
    emit->stack_size += delta;
    if (emit->stack_size > emit->scope->stack_size) {
        // The state size is a 16-bit count for the interpreter: a deeper
        // stack is refused at the end of the pass, never truncated.
        if (emit->stack_size > STATE_MAX) {
            emit->state_too_big = true;
            return;
        }
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

void kel_emit_bc_load_const_tok(emit_t *emit, int tok) {
    switch (tok) {
    case KEL_TOKEN_KW_FALSE:
    case KEL_TOKEN_KW_NONE:
    case KEL_TOKEN_KW_TRUE:
        emit_write_bytecode_byte(emit, 1,
                                 (byte)(KEL_BC_LOAD_CONST_FALSE + (tok - KEL_TOKEN_KW_FALSE)));
        break;
    default:
        kel_assert(tok == KEL_TOKEN_ELLIPSIS);
        emit_write_bytecode_byte_obj(emit, 1, KEL_BC_LOAD_CONST_OBJ, kel_const_ellipsis);
        break;
    }
}

void kel_emit_bc_load_const_small_int(emit_t *emit, kel_int_t arg) {
    kel_assert(KEL_SMALL_INT_FITS(arg));
    if (-KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS <= arg &&
        arg < KEL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        emit_write_bytecode_byte(emit, 1,
                                 (byte)(KEL_BC_LOAD_CONST_SMALL_INT_MULTI +
                                        KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        emit_write_bytecode_byte_int(emit, 1, KEL_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void kel_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, KEL_BC_LOAD_CONST_STRING, qst);
}

void kel_emit_bc_load_const_obj(emit_t *emit, kel_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, KEL_BC_LOAD_CONST_OBJ, obj);
}

void kel_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KEL_BC_LOAD_NULL);
}

void kel_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == KEL_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < KEL_BC_LOAD_FAST_MULTI_NUM) {
            emit_write_bytecode_byte(emit, 1, (byte)(KEL_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, KEL_BC_LOAD_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, KEL_BC_LOAD_DEREF, local_num);
    }
}

void kel_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(
        emit, 1, kind == KEL_EMIT_IDOP_GLOBAL_NAME ? KEL_BC_LOAD_NAME : KEL_BC_LOAD_GLOBAL, qst);
}

void kel_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == KEL_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < KEL_BC_STORE_FAST_MULTI_NUM) {
            emit_write_bytecode_byte(emit, -1, (byte)(KEL_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, KEL_BC_STORE_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, KEL_BC_STORE_DEREF, local_num);
    }
}

void kel_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(
        emit, -1, kind == KEL_EMIT_IDOP_GLOBAL_NAME ? KEL_BC_STORE_NAME : KEL_BC_STORE_GLOBAL, qst);
}

void kel_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    emit_write_bytecode_byte_uint(
        emit, 0, kind == KEL_EMIT_IDOP_LOCAL_FAST ? KEL_BC_DELETE_FAST : KEL_BC_DELETE_DEREF,
        local_num);
}

void kel_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(
        emit, 0, kind == KEL_EMIT_IDOP_GLOBAL_NAME ? KEL_BC_DELETE_NAME : KEL_BC_DELETE_GLOBAL,
        qst);
}

void kel_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1,
                                  is_super ? KEL_BC_LOAD_SUPER_METHOD : KEL_BC_LOAD_METHOD, qst);
}

void kel_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KEL_BC_LOAD_BUILD_CLASS);
}

void kel_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == KEL_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, KEL_BC_LOAD_SUBSCR);
    } else {
        if (kind == KEL_EMIT_SUBSCR_DELETE) {
            // Storing NULL deletes.
            kel_emit_bc_load_null(emit);
            kel_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, -3, KEL_BC_STORE_SUBSCR);
    }
}

void kel_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == KEL_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, KEL_BC_LOAD_ATTR, qst);
    } else {
        if (kind == KEL_EMIT_ATTR_DELETE) {
            kel_emit_bc_load_null(emit);
            kel_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, KEL_BC_STORE_ATTR, qst);
    }
}

void kel_emit_bc_dup_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KEL_BC_DUP_TOP);
}

void kel_emit_bc_dup_top_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 2, KEL_BC_DUP_TOP_TWO);
}

void kel_emit_bc_pop_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KEL_BC_POP_TOP);
}

void kel_emit_bc_rot_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, KEL_BC_ROT_TWO);
}

void kel_emit_bc_rot_three(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, KEL_BC_ROT_THREE);
}

void kel_emit_bc_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, KEL_BC_JUMP, label);
    emit->suppress = true;
}

void kel_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(
        emit, -1, cond ? KEL_BC_POP_JUMP_IF_TRUE : KEL_BC_POP_JUMP_IF_FALSE, label);
}

void kel_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(
        emit, -1, cond ? KEL_BC_JUMP_IF_TRUE_OR_POP : KEL_BC_JUMP_IF_FALSE_OR_POP, label);
}

void kel_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    size_t target = label & ~(size_t)KEL_EMIT_BREAK_FROM_FOR;
    bool from_for = (label & KEL_EMIT_BREAK_FROM_FOR) != 0;
    if (except_depth == 0) {
        if (from_for) {
            // Drop the loop's 4-slot iterator on the way out.
            for (size_t i = 0; i < ITER_BUF_NSLOTS; ++i) {
                emit_write_bytecode_raw_byte(emit, KEL_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, 0, KEL_BC_JUMP, target);
    } else {
        // The compiler refuses depths that do not fit the 7-bit count.
        kel_assert(except_depth <= 0x7F);
        emit_write_bytecode_byte_label(emit, 0, KEL_BC_UNWIND_JUMP, target);
        emit_write_bytecode_raw_byte(
            emit, (byte)((from_for ? KEL_BC_UNWIND_FROM_FOR : 0) | except_depth));
    }
    emit->suppress = true;
}

void kel_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    // SETUP_WITH replaces the manager by __exit__, self and the entered value.
    int stack_adj = kind == KEL_EMIT_SETUP_BLOCK_WITH ? 2 : 0;
    emit_write_bytecode_byte_label(emit, stack_adj, (byte)(KEL_BC_SETUP_WITH + kind), label);
}

void kel_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_label_assign(emit, label);
    // +2: room for the three arguments of the __exit__ call.
    emit_write_bytecode_byte(emit, 2, KEL_BC_WITH_CLEANUP);
    // Undo that, and the +2 of SETUP_WITH.
    kel_emit_bc_adjust_stack_size(emit, -4);
}

void kel_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc,
                                          size_t label_finally_block,
                                          size_t label_ret_unwind_jump) {
    // The normal path: None under the entered value, then to __aexit__.
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_rot_two(emit);
    kel_emit_bc_jump(emit, label_aexit_no_exc);
    // The finally path: an exception goes to __aexit__, a pending return or
    // jump to the unwind path.
    kel_emit_bc_label_assign(emit, label_finally_block);
    kel_emit_bc_dup_top(emit);
    kel_emit_bc_load_global(emit, KEL_QSTR_BaseException, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
    kel_emit_bc_binary_op(emit, KEL_BINARY_OP_EXCEPTION_MATCH);
    kel_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

void kel_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KEL_BC_END_FINALLY);
}

void kel_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler) {
    (void)within_exc_handler;
    emit_write_bytecode_byte_label(emit, 0, KEL_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

void kel_emit_bc_start_except_handler(emit_t *emit) {
    // The handler is entered with the exception and room for an unwind.
    kel_emit_bc_adjust_stack_size(emit, 4);
}

void kel_emit_bc_end_except_handler(emit_t *emit) {
    kel_emit_bc_adjust_stack_size(emit, -3);
}

void kel_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        emit_write_bytecode_byte(emit, ITER_BUF_NSLOTS - 1, KEL_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, KEL_BC_GET_ITER);
    }
}

void kel_emit_bc_for_iter(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 1, KEL_BC_FOR_ITER, label);
}

void kel_emit_bc_for_iter_end(emit_t *emit) {
    kel_emit_bc_adjust_stack_size(emit, -ITER_BUF_NSLOTS);
}

void kel_emit_bc_unary_op(emit_t *emit, kel_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, (byte)(KEL_BC_UNARY_OP_MULTI + op));
}

void kel_emit_bc_binary_op(emit_t *emit, kel_binary_op_t op) {
    // "not in" and "is not" are "in" and "is" followed by not.
    bool invert = false;
    if (op == KEL_BINARY_OP_NOT_IN) {
        invert = true;
        op = KEL_BINARY_OP_IN;
    } else if (op == KEL_BINARY_OP_IS_NOT) {
        invert = true;
        op = KEL_BINARY_OP_IS;
    }
    kel_assert((int)op < (int)KEL_BC_BINARY_OP_MULTI_NUM);
    emit_write_bytecode_byte(emit, -1, (byte)(KEL_BC_BINARY_OP_MULTI + op));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, (byte)(KEL_BC_UNARY_OP_MULTI + KEL_UNARY_OP_NOT));
    }
}

void kel_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    int stack_adj = kind == KEL_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    emit_write_bytecode_byte_uint(emit, stack_adj, (byte)(KEL_BC_BUILD_TUPLE + kind), n_args);
}

void kel_emit_bc_store_map(emit_t *emit) {
    emit_write_bytecode_byte(emit, -2, KEL_BC_STORE_MAP);
}

void kel_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    size_t t;
    size_t n;
    if (kind == SCOPE_LIST_COMP) {
        t = KEL_BC_STORE_COMP_LIST;
        n = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        // A dict comprehension pushed two items: the value, then the key.
        t = KEL_BC_STORE_COMP_DICT;
        n = 1;
    } else {
        t = KEL_BC_STORE_COMP_SET;
        n = 0;
    }
    emit_write_bytecode_byte_uint(emit, -1 - (int)n, KEL_BC_STORE_COMP,
                                  ((collection_stack_index + n) << 2) | t);
}

void kel_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_write_bytecode_byte_uint(emit, -1 + (int)n_args, KEL_BC_UNPACK_SEQUENCE, n_args);
}

void kel_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // The compiler refuses counts that do not fit their byte.
    kel_assert(n_left <= 0xFF && n_right <= 0xFF);
    emit_write_bytecode_byte_uint(emit, -1 + (int)(n_left + n_right + 1), KEL_BC_UNPACK_EX,
                                  n_left | (n_right << 8));
}

void kel_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults,
                               size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, KEL_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1, KEL_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void kel_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over,
                              size_t n_pos_defaults, size_t n_kw_defaults) {
    // The compiler refuses more cells than the count byte holds.
    kel_assert(n_closed_over <= 255);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1 - (int)n_closed_over, KEL_BC_MAKE_CLOSURE,
                                       scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1 - (int)n_closed_over, KEL_BC_MAKE_CLOSURE_DEFARGS,
                                       scope->raw_code);
    }
    emit_write_bytecode_raw_byte(emit, (byte)n_closed_over);
}

// Calls: one word per positional argument, two per keyword pair, and with
// star arguments one more for the star map.
static void emit_bc_call_helper(emit_t *emit, int stack_adj, byte op, size_t n_positional,
                                size_t n_keyword, size_t star_flags) {
    // The compiler refuses counts that do not fit their byte.
    kel_assert(n_positional <= 0xFF && n_keyword <= 0xFF);
    stack_adj -= (int)n_positional + 2 * (int)n_keyword;
    if (star_flags) {
        stack_adj -= 1;
        op += 1; // the _VAR_KW form
    }
    emit_write_bytecode_byte_uint(emit, stack_adj, op, (n_keyword << 8) | n_positional);
}

void kel_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                               size_t star_flags) {
    emit_bc_call_helper(emit, 0, KEL_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void kel_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword,
                             size_t star_flags) {
    emit_bc_call_helper(emit, -1, KEL_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void kel_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KEL_BC_RETURN_VALUE);
    emit->suppress = true;
}

void kel_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    kel_assert(n_args <= 2);
    emit_write_bytecode_byte(emit, -(int)n_args, (byte)(KEL_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void kel_emit_bc_yield(emit_t *emit, int kind) {
    emit_write_bytecode_byte(emit, -kind, (byte)(KEL_BC_YIELD_VALUE + kind));
    emit->scope->scope_flags |= KEL_SCOPE_FLAG_GENERATOR;
}

void kel_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == KEL_EMIT_IMPORT_NAME) {
        emit_write_bytecode_byte_qstr(emit, -1, KEL_BC_IMPORT_NAME, qst);
    } else if (kind == KEL_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, KEL_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, KEL_BC_IMPORT_STAR);
    }
}

// ---- Identifier operations ----

id_info_t *kel_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, nullptr);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        if (SCOPE_IS_FUNC_LIKE(scope->kind)) {
            id->kind = ID_INFO_KIND_LOCAL;
        } else {
            id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
        }
    }
    return id;
}

void kel_emit_common_id_op(emit_t *emit, const kel_emit_method_table_id_ops_t *emit_method_table,
                           scope_t *scope, qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    kel_assert(id != nullptr);
    switch (id->kind) {
    case ID_INFO_KIND_GLOBAL_IMPLICIT:
    case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
        emit_method_table->global(emit, qst, KEL_EMIT_IDOP_GLOBAL_NAME);
        break;
    case ID_INFO_KIND_GLOBAL_EXPLICIT:
        emit_method_table->global(emit, qst, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
        break;
    case ID_INFO_KIND_LOCAL:
        emit_method_table->local(emit, qst, id->local_num, KEL_EMIT_IDOP_LOCAL_FAST);
        break;
    default:
        kel_assert(id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE);
        emit_method_table->local(emit, qst, id->local_num, KEL_EMIT_IDOP_LOCAL_DEREF);
        break;
    }
}

const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_load_id_ops = {
    kel_emit_bc_load_local,
    kel_emit_bc_load_global,
};
const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_store_id_ops = {
    kel_emit_bc_store_local,
    kel_emit_bc_store_global,
};
const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_delete_id_ops = {
    kel_emit_bc_delete_local,
    kel_emit_bc_delete_global,
};
