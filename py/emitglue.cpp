// Raw-code records and their conversion into function objects.
#include "py/emitglue.h"

#include "py/bc.h"
#include "py/malloc.h"
#include "py/objfun.h"

// The record starts in the reserved kind, and kel_make_function_from_proto_fun asserts on it until
// kel_emit_glue_assign_bytecode has run.
kel_raw_code_t *kel_emit_glue_new_raw_code(void) {
    kel_raw_code_t *rc = m_new0(kel_raw_code_t, 1);
    rc->proto_fun_indicator[0] = KEL_PROTO_FUN_INDICATOR_RAW_CODE_0;
    rc->proto_fun_indicator[1] = KEL_PROTO_FUN_INDICATOR_RAW_CODE_1;
    rc->kind = KEL_CODE_RESERVED;
    return rc;
}

// Only the pointers are stored, so code and children must stay valid for as long as the record is
// used.
void kel_emit_glue_assign_bytecode(kel_raw_code_t *rc, const byte *code,
                                   kel_raw_code_t *const *children, uint16_t scope_flags) {
    rc->kind = KEL_CODE_BYTECODE;
    rc->is_generator = (scope_flags & KEL_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & KEL_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}

void kel_emit_glue_set_sizes(kel_raw_code_t *rc, size_t fun_data_len, size_t n_children) {
    // The casts keep 32 bits of the length and 16 of the child count, so callers must stay within
    // those ranges.
    rc->fun_data_len = (uint32_t)fun_data_len;
    rc->n_children = (uint16_t)n_children;
}

kel_obj_t kel_make_function_from_proto_fun(kel_proto_fun_t proto_fun,
                                           const kel_module_context_t *context,
                                           const kel_obj_t *def_args) {
    const kel_raw_code_t *rc = static_cast<const kel_raw_code_t *>(proto_fun);
    kel_assert(rc != nullptr && rc->kind == KEL_CODE_BYTECODE);
    kel_obj_t fun = kel_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // Generator and coroutine functions share the function record; only the
    // type differs, and it decides what a call does.
    kel_obj_fun_bc_t *f = KEL_OBJ_TO_PTR(fun);
    // Async is tested first, so a scope with both flags set gets the coroutine type.
    if (rc->is_async) {
        f->base.type = &kel_type_coro_wrap;
    } else if (rc->is_generator) {
        f->base.type = &kel_type_gen_wrap;
    }
    return fun;
}

kel_obj_t kel_make_closure_from_proto_fun(kel_proto_fun_t proto_fun,
                                          const kel_module_context_t *context, size_t n_closed_over,
                                          const kel_obj_t *args) {
    // The low byte of n_closed_over counts the cells; bit 0x100 says that two default-argument
    // slots come before them in args. With 0x103, args[0] and args[1] are the defaults and args[2]
    // to args[4] the three cells.
    size_t n_cells = n_closed_over & 0xFF;
    kel_obj_t fun;
    if (n_closed_over & 0x100) {
        fun = kel_make_function_from_proto_fun(proto_fun, context, args);
        // Step past the defaults so that args points at the first cell for kel_obj_new_closure.
        args += 2;
    } else {
        fun = kel_make_function_from_proto_fun(proto_fun, context, nullptr);
    }
    return kel_obj_new_closure(fun, n_cells, args);
}
