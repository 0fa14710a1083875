// The bytecode emitter: one call per construct, turned into bytes.
//
// The compiler walks each scope four times and calls the same operations in
// every pass; only the emitter's behaviour differs:
//
//   1 scope       nothing is accounted or stored
//   2 stack size  stack depth is accounted, every jump counts as 3 bytes
//   3 code size   real jump sizes from the label offsets of pass 2 (never
//                 too small, since offsets only shrink); the buffer is
//                 allocated at the end
//   4 emit        bytes are stored; if anything came out smaller than in the
//                 previous pass the pass is run again until sizes settle
//
// After a jump, return or raise the emitter drops bytes until the next
// label (dead code) but keeps accounting the stack. Qstr and constant
// operands are indices into the module's shared tables (kel_emit_common_t).
#pragma once

#include "py/obj.h"
#include "py/scope.h"

typedef enum {
    KEL_PASS_SCOPE = 1,
    KEL_PASS_STACK_SIZE = 2,
    KEL_PASS_CODE_SIZE = 3,
    KEL_PASS_EMIT = 4,
} pass_kind_t;

// A break label of a for loop carries this bit: leaving the loop must also
// drop the loop's 4-slot iterator.
#define KEL_EMIT_BREAK_FROM_FOR (0x8000)

#define KEL_EMIT_STAR_FLAG_SINGLE (0x01)
#define KEL_EMIT_STAR_FLAG_DOUBLE (0x02)

#define KEL_EMIT_IDOP_LOCAL_FAST (0)
#define KEL_EMIT_IDOP_LOCAL_DEREF (1)
#define KEL_EMIT_IDOP_GLOBAL_NAME (0)
#define KEL_EMIT_IDOP_GLOBAL_GLOBAL (1)

#define KEL_EMIT_SUBSCR_LOAD (0)
#define KEL_EMIT_SUBSCR_STORE (1)
#define KEL_EMIT_SUBSCR_DELETE (2)

#define KEL_EMIT_ATTR_LOAD (0)
#define KEL_EMIT_ATTR_STORE (1)
#define KEL_EMIT_ATTR_DELETE (2)

#define KEL_EMIT_SETUP_BLOCK_WITH (0)
#define KEL_EMIT_SETUP_BLOCK_EXCEPT (1)
#define KEL_EMIT_SETUP_BLOCK_FINALLY (2)

#define KEL_EMIT_BUILD_TUPLE (0)
#define KEL_EMIT_BUILD_LIST (1)
#define KEL_EMIT_BUILD_MAP (2)
#define KEL_EMIT_BUILD_SET (3)
#define KEL_EMIT_BUILD_SLICE (4)

#define KEL_EMIT_YIELD_VALUE (0)
#define KEL_EMIT_YIELD_FROM (1)

#define KEL_EMIT_IMPORT_NAME (0)
#define KEL_EMIT_IMPORT_FROM (1)
#define KEL_EMIT_IMPORT_STAR (2)

// State shared by the compiler and the emitter for one compilation: the
// module's qstr and constant tables as they grow, and the current scope's
// child table.
typedef struct _kel_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;     // children emitted so far in this scope
    kel_raw_code_t **children; // allocated in the code-size pass
    kel_map_t qstr_map;        // qstr -> index (small int)
    // The constant objects in first-use order.
    size_t const_obj_len;
    size_t const_obj_alloc;
    kel_obj_t *const_obj_list;
} kel_emit_common_t;

// Prepares the tables; the source file qstr becomes qstr index 0.
void kel_emit_common_init(kel_emit_common_t *emit_common, qstr source_file);
// Index of qst in the module's qstr table, adding it when new.
size_t kel_emit_common_use_qstr(kel_emit_common_t *emit_common, qstr qst);
// Index of a strictly equal constant in the object table, adding obj when new.
size_t kel_emit_common_use_const_obj(kel_emit_common_t *emit_common, kel_obj_t obj);

typedef struct _emit_t emit_t;

// Identifier operations: one entry for locals and cells, one for globals
// and names looked up at run time.
typedef struct _kel_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, size_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
} kel_emit_method_table_id_ops_t;

extern const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_load_id_ops;
extern const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_store_id_ops;
extern const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_delete_id_ops;

// Pass 1: the identifier for a name that is stored or deleted in scope.
id_info_t *kel_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// Passes 2-4: the load, store or delete of qst by its resolved kind.
void kel_emit_common_id_op(emit_t *emit, const kel_emit_method_table_id_ops_t *emit_method_table,
                           scope_t *scope, qstr qst);

// ---- Lifecycle ----

emit_t *emit_bc_new(kel_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void kel_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// True when the pass is complete; false asks for another emit pass.
bool kel_emit_bc_end_pass(emit_t *emit);

// Whether the last pass stored dead code (for tests of the emitter).
size_t kel_emit_bc_get_bytecode_size(const emit_t *emit);
size_t kel_emit_bc_get_code_info_size(const emit_t *emit);

// ---- Operations ----

void kel_emit_bc_set_source_line(emit_t *emit, size_t line);
void kel_emit_bc_label_assign(emit_t *emit, size_t label);
void kel_emit_bc_adjust_stack_size(emit_t *emit, int delta);

void kel_emit_bc_load_const_tok(emit_t *emit, int tok);
void kel_emit_bc_load_const_small_int(emit_t *emit, kel_int_t arg);
void kel_emit_bc_load_const_str(emit_t *emit, qstr qst);
void kel_emit_bc_load_const_obj(emit_t *emit, kel_obj_t obj);
void kel_emit_bc_load_null(emit_t *emit);

void kel_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void kel_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void kel_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void kel_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void kel_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void kel_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);

void kel_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void kel_emit_bc_load_build_class(emit_t *emit);
void kel_emit_bc_subscr(emit_t *emit, int kind);
void kel_emit_bc_attr(emit_t *emit, qstr qst, int kind);

void kel_emit_bc_dup_top(emit_t *emit);
void kel_emit_bc_dup_top_two(emit_t *emit);
void kel_emit_bc_pop_top(emit_t *emit);
void kel_emit_bc_rot_two(emit_t *emit);
void kel_emit_bc_rot_three(emit_t *emit);

void kel_emit_bc_jump(emit_t *emit, size_t label);
void kel_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void kel_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
void kel_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);

void kel_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void kel_emit_bc_with_cleanup(emit_t *emit, size_t label);
void kel_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc,
                                          size_t label_finally_block, size_t label_ret_unwind_jump);
void kel_emit_bc_end_finally(emit_t *emit);
void kel_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler);
void kel_emit_bc_start_except_handler(emit_t *emit);
void kel_emit_bc_end_except_handler(emit_t *emit);

void kel_emit_bc_get_iter(emit_t *emit, bool use_stack);
void kel_emit_bc_for_iter(emit_t *emit, size_t label);
void kel_emit_bc_for_iter_end(emit_t *emit);

void kel_emit_bc_unary_op(emit_t *emit, kel_unary_op_t op);
void kel_emit_bc_binary_op(emit_t *emit, kel_binary_op_t op);

void kel_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void kel_emit_bc_store_map(emit_t *emit);
void kel_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void kel_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void kel_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);

void kel_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults,
                               size_t n_kw_defaults);
void kel_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over,
                              size_t n_pos_defaults, size_t n_kw_defaults);
void kel_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                               size_t star_flags);
void kel_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword,
                             size_t star_flags);
void kel_emit_bc_return_value(emit_t *emit);
void kel_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void kel_emit_bc_yield(emit_t *emit, int kind);
void kel_emit_bc_import(emit_t *emit, qstr qst, int kind);
