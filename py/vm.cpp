// The bytecode interpreter loop.
//
// One call of kel_execute_bytecode runs one activation. Dispatch goes
// through a 256-entry table of label addresses (computed goto), filled once
// from the opcode list in py/bc.h, so every opcode's handler is written once
// and an opcode without a handler fails to compile.
//
// Exceptions: the loop runs under a non-local-exit handler. Runtime
// operations raise by jumping to it; the loop itself raises by popping it and
// going straight to the exception code. Either way code_state->ip holds the
// opcode that raised (every opcode that can raise stores its address there
// before it does anything else), which is all
// the exception code needs: it finds the handler record that protects that
// address, restores the value stack from the record and restarts the loop
// under a fresh handler. ip and sp live in registers between instructions
// and are reloaded from the code state after every restart.
//
// Finally and with blocks run as "coroutines" of the code that leaves them:
// a return, break or continue that crosses one pushes a marker (small int -1
// over the return value, or small int n over the destination address),
// jumps into the handler, and the handler's END_FINALLY (or WITH_CLEANUP)
// reads the marker and carries on with the unwinding.
#include "py/vm.h"

#include "py/emitglue.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"

// Slots a for loop's iterator occupies on the value stack.
#define ITER_BUF_NSLOTS (sizeof(kel_obj_iter_buf_t) / sizeof(kel_obj_t))

// ---- Helpers outside the loop -------------------------------------------------

KEL_NORETURN static void local_name_error(void) {
    kel_raise_msg(&kel_type_NameError, KEL_ERROR_TEXT("local variable referenced before assignment"));
}

size_t kel_code_state_get_line(const kel_code_state_t *code_state, const byte *ip) {
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(code_state->fun_bc->bytecode, &prelude);
    return kel_bytecode_get_source_line(prelude.line_info, prelude.line_info_top,
                                        (size_t)(ip - prelude.bytecode));
}

// Records this activation, at the instruction ip, in exc's traceback.
static void add_traceback(kel_obj_t exc, const kel_code_state_t *code_state, const byte *ip) {
    // The line is worked out only if the traceback is ever read.
    kel_obj_exception_add_traceback_bc(exc, code_state->fun_bc, ip);
}

// The exception being handled: the innermost handler record that is
// handling one, searching down from exc_sp. NULL when none.
static kel_obj_t active_exception(const kel_exc_stack_t *exc_sp, const kel_exc_stack_t *exc_stack) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != KEL_OBJ_NULL) {
            return exc_sp->prev_exc;
        }
    }
    return KEL_OBJ_NULL;
}

// exc.__context__ = context. Written on the native record directly: exc is
// always an exception instance here, and this must not raise.
static void set_context(kel_obj_t exc, kel_obj_t context) {
    kel_obj_exception_get_native(exc)->context = (kel_obj_exception_t *)context;
}

// exc.__cause__ = cause for `raise exc from cause`: an exception class is
// instantiated, None clears the cause; either way the context is no longer
// shown. Anything else is a TypeError.
static void set_cause(kel_obj_t exc, kel_obj_t cause) {
    if (cause == kel_const_none) {
        cause = KEL_OBJ_NULL;
    } else if (kel_obj_is_exception_type(cause)) {
        cause = kel_make_raise_obj(cause);
    } else if (!kel_obj_is_exception_instance(cause)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("exception causes must derive from BaseException"));
    }
    kel_obj_exception_t *native = kel_obj_exception_get_native(exc);
    native->cause = (kel_obj_exception_t *)cause;
    native->suppress_context = true;
}

// A slice subscript whose slice lives only in this frame: the object's
// type promises not to keep it. sp points at the object, with start and stop
// above it; for a store the value is below it. Returns the new sp.
static kel_obj_t *build_slice_stack_allocated(byte op, kel_obj_t *sp, kel_obj_t step) {
    kel_obj_slice_t slice = {{&kel_type_slice}, sp[1], sp[2], step};
    kel_obj_t obj = sp[0];
    if (op == KEL_BC_LOAD_SUBSCR) {
        sp[0] = kel_obj_subscr(obj, KEL_OBJ_FROM_PTR(&slice), KEL_OBJ_SENTINEL);
        return sp;
    }
    kel_obj_subscr(obj, KEL_OBJ_FROM_PTR(&slice), sp[-1]);
    return sp - 2;
}

// Leaving a finally block that is already running (a return or jump from
// inside it): the item being carried (on top) replaces the block's own
// marker. A pending return or jump below it is abandoned with its data word.
static kel_obj_t *cancel_active_finally(kel_obj_t *sp) {
    if (kel_obj_is_small_int(sp[-1])) {
        sp[-2] = sp[0];
        return sp - 2;
    }
    kel_assert(sp[-1] == kel_const_none || kel_obj_is_exception_instance(sp[-1]));
    sp[-1] = sp[0];
    return sp - 1;
}

// Truth of the values conditions almost always test (bools, None, small
// ints) without a call; everything else through the generic test.
static inline bool is_true(kel_obj_t o) {
    if (o == kel_const_true) {
        return true;
    }
    if (o == kel_const_false || o == kel_const_none) {
        return false;
    }
    if (kel_obj_is_small_int(o)) {
        return o != KEL_OBJ_NEW_SMALL_INT(0);
    }
    return kel_obj_is_true(o);
}

// A call through the callee type's call slot, with the common case (a
// pointer to a callable record) in line; the generic call reports the rest.
static inline kel_obj_t call_function(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (KEL_LIKELY(kel_obj_is_obj(fun))) {
        const kel_obj_type_t *type = ((const kel_obj_base_t *)fun)->type;
        if (KEL_LIKELY(KEL_OBJ_TYPE_HAS_SLOT(type, call))) {
            return KEL_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
        }
    }
    return kel_call_function_n_kw(fun, n_args, n_kw, args);
}

// ---- Attributes of instances -------------------------------------------------------
//
// Loading from a class instance ends in its attr slot's load half, reached
// here without the generic lookup's layers; the two names the generic lookup
// answers before any slot (__class__, __next__) go the long way, as does a
// miss, which the generic lookup reports.

static inline bool is_instance_attr_fast(kel_obj_t obj, qstr attr) {
    return kel_obj_is_obj(obj) && kel_obj_type_is_class(((const kel_obj_base_t *)obj)->type) &&
           attr != KEL_QSTR___class__ && attr != KEL_QSTR___next__;
}

// kel_load_attr(base, attr).
static inline kel_obj_t load_attr(kel_obj_t base, qstr attr) {
    if (is_instance_attr_fast(base, attr)) {
        kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
        kel_obj_instance_load_attr(base, attr, dest);
        if (KEL_LIKELY(dest[0] != KEL_OBJ_NULL)) {
            return dest[1] == KEL_OBJ_NULL ? dest[0] : kel_obj_new_bound_meth(dest[0], dest[1]);
        }
    }
    return kel_load_attr(base, attr);
}

// kel_load_method(base, attr, dest).
static inline void load_method(kel_obj_t base, qstr attr, kel_obj_t *dest) {
    if (is_instance_attr_fast(base, attr)) {
        dest[0] = KEL_OBJ_NULL;
        dest[1] = KEL_OBJ_NULL;
        kel_obj_instance_load_attr(base, attr, dest);
        if (KEL_LIKELY(dest[0] != KEL_OBJ_NULL)) {
            return;
        }
    }
    kel_load_method(base, attr, dest);
}

// ---- Global names ----------------------------------------------------------------
//
// A global is found at the same slot of the same table of the globals dict
// until the dict grows or the name is deleted, so a small direct-mapped cache
// keeps (table, slot) per name. A hit is confirmed by finding the name itself
// in that slot of the live table, so a stale entry (a grown or different
// dict, a deleted name) costs only the ordinary lookup, never a wrong value.

// Entries: a power of two; 64 keep a program's hot globals at 512 bytes.
#define GLOBAL_CACHE_SIZE (64)

struct global_cache_entry_t {
    const kel_map_elem_t *table;
    size_t pos;
};
static global_cache_entry_t global_cache[GLOBAL_CACHE_SIZE];

// A cache miss: the lookup, remembered when the globals have the name.
static __attribute__((noinline)) kel_obj_t load_global_miss(kel_map_t *map, qstr qst, global_cache_entry_t *c) {
    kel_obj_t key = KEL_OBJ_NEW_QSTR(qst);
    kel_map_elem_t *e = kel_map_lookup(map, key, KEL_MAP_LOOKUP);
    if (e != nullptr && e->value != KEL_OBJ_NULL) {
        c->table = map->table;
        c->pos = (size_t)(e - map->table);
        return e->value;
    }
    return kel_load_builtin(qst);
}

// kel_load_global(qst), with the globals dict's part served by the cache.
static inline kel_obj_t load_global(qstr qst) {
    kel_map_t *map = &KEL_STATE_THREAD(dict_globals)->map;
    kel_map_elem_t *table = map->table;
    global_cache_entry_t *c = &global_cache[(qst ^ ((uintptr_t)table >> 4)) & (GLOBAL_CACHE_SIZE - 1)];
    size_t pos = c->pos;
    if (KEL_LIKELY(c->table == table && pos < (map->is_ordered ? map->used : map->alloc) &&
                   table[pos].key == KEL_OBJ_NEW_QSTR(qst) && table[pos].value != KEL_OBJ_NULL)) {
        return table[pos].value;
    }
    return load_global_miss(map, qst, c);
}

// kel_load_name(qst): at module level (locals are the globals) the same.
static kel_obj_t load_name(qstr qst) {
    if (KEL_STATE_THREAD(dict_locals) == KEL_STATE_THREAD(dict_globals)) {
        return load_global(qst);
    }
    return kel_load_name(qst);
}

// ---- The loop -----------------------------------------------------------------------

// Operand decoding, inline on the local ip.
// Operands are almost always one byte: that case is a load and a test.
#define DECODE_UINT                                                                               \
    size_t unum = *ip++;                                                                          \
    if (KEL_UNLIKELY(unum & 0x80)) {                                                              \
        unum &= 0x7F;                                                                             \
        do {                                                                                      \
            unum = (unum << 7) | (*ip & 0x7F);                                                    \
        } while ((*ip++ & 0x80) != 0);                                                            \
    }
#define DECODE_QSTR                                                                               \
    qstr qst;                                                                                     \
    do {                                                                                          \
        DECODE_UINT;                                                                              \
        qst = qstr_table[unum];                                                                   \
    } while (0)
#define DECODE_ULABEL                                                                             \
    size_t ulab = ip[0];                                                                          \
    if (ulab & 0x80) {                                                                            \
        ulab = (ulab & 0x7F) | ((size_t)ip[1] << 7);                                              \
        ip += 2;                                                                                  \
    } else {                                                                                      \
        ip += 1;                                                                                  \
    }
#define DECODE_SLABEL                                                                             \
    intptr_t slab = ip[0];                                                                        \
    if (slab & 0x80) {                                                                            \
        slab = ((slab & 0x7F) | ((intptr_t)ip[1] << 7)) - KEL_BC_JUMP_BIAS_LONG;                  \
        ip += 2;                                                                                  \
    } else {                                                                                      \
        slab -= KEL_BC_JUMP_BIAS_SHORT;                                                           \
        ip += 1;                                                                                  \
    }

#define PUSH(val) (*++sp = (val))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(val) (*sp = (val))

#define PUSH_EXC_BLOCK(is_finally)                                                                \
    do {                                                                                          \
        DECODE_ULABEL;                                                                            \
        ++exc_sp;                                                                                 \
        exc_sp->handler = ip + ulab;                                                              \
        exc_sp->val_sp = (kel_obj_t *)((uintptr_t)sp | ((is_finally) ? KEL_EXC_STACK_FINALLY_TAG : 0)); \
        exc_sp->prev_exc = KEL_OBJ_NULL;                                                          \
    } while (0)
#define POP_EXC_BLOCK() (--exc_sp)

// Raise from the loop itself: leave the handler and go to the exception code.
#define RAISE(o)                                                                                  \
    do {                                                                                          \
        nlr_pop();                                                                                \
        nlr.ret_val = (void *)(o);                                                                \
        goto exception_handler;                                                                   \
    } while (0)

#define DISPATCH()                                                                                \
    do {                                                                                          \
        op = *ip++;                                                                               \
        goto *entry_table[op];                                                                    \
    } while (0)

// code_state->ip = the opcode now running. The exception code reads it, so
// every opcode that can raise (or reach a polling point) marks itself first;
// the ones that never raise skip the store.
#define MARK_EXC_IP() (code_state->ip = ip - 1)

// After jumps and method calls: background work, then a pending exception
// (raised with code_state->ip still at the jump or call).
#define DISPATCH_WITH_PEND_EXC_CHECK()                                                            \
    do {                                                                                          \
        background_callback_run_all();                                                            \
        if (KEL_UNLIKELY(KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL)) {              \
            kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);             \
        }                                                                                         \
        DISPATCH();                                                                               \
    } while (0)

// Fills the dispatch table: every entry leads to the unknown-opcode handler
// unless the opcode list or the one-byte ranges assign it.
#define FILL_ENTRY_TABLE()                                                                        \
    do {                                                                                          \
        for (int i_ = 0; i_ < 256; i_++) {                                                        \
            entry_table[i_] = &&entry_default;                                                    \
        }                                                                                         \
        KEL_BC_FOR_EACH_OPCODE(FILL_ONE)                                                          \
        FILL_RANGE(KEL_BC_LOAD_CONST_SMALL_INT_MULTI, KEL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM,      \
                   entry_LOAD_CONST_SMALL_INT_MULTI);                                             \
        FILL_RANGE(KEL_BC_LOAD_FAST_MULTI, KEL_BC_LOAD_FAST_MULTI_NUM, entry_LOAD_FAST_MULTI);    \
        FILL_RANGE(KEL_BC_STORE_FAST_MULTI, KEL_BC_STORE_FAST_MULTI_NUM, entry_STORE_FAST_MULTI); \
        FILL_RANGE(KEL_BC_UNARY_OP_MULTI, KEL_BC_UNARY_OP_MULTI_NUM, entry_UNARY_OP_MULTI);       \
        FILL_RANGE(KEL_BC_BINARY_OP_MULTI, KEL_BC_BINARY_OP_MULTI_NUM, entry_BINARY_OP_MULTI);    \
        FILL_BINARY(KEL_BINARY_OP_LESS, entry_BINARY_LESS);                                       \
        FILL_BINARY(KEL_BINARY_OP_MORE, entry_BINARY_MORE);                                       \
        FILL_BINARY(KEL_BINARY_OP_EQUAL, entry_BINARY_EQUAL);                                     \
        FILL_BINARY(KEL_BINARY_OP_LESS_EQUAL, entry_BINARY_LESS_EQUAL);                           \
        FILL_BINARY(KEL_BINARY_OP_MORE_EQUAL, entry_BINARY_MORE_EQUAL);                           \
        FILL_BINARY(KEL_BINARY_OP_NOT_EQUAL, entry_BINARY_NOT_EQUAL);                             \
        FILL_BINARY(KEL_BINARY_OP_ADD, entry_BINARY_ADD);                                         \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_ADD, entry_BINARY_ADD);                                 \
        FILL_BINARY(KEL_BINARY_OP_SUBTRACT, entry_BINARY_SUBTRACT);                               \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_SUBTRACT, entry_BINARY_SUBTRACT);                       \
        FILL_BINARY(KEL_BINARY_OP_MULTIPLY, entry_BINARY_MULTIPLY);                               \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_MULTIPLY, entry_BINARY_MULTIPLY);                       \
        FILL_BINARY(KEL_BINARY_OP_MODULO, entry_BINARY_MODULO);                                   \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_MODULO, entry_BINARY_MODULO);                           \
        FILL_BINARY(KEL_BINARY_OP_FLOOR_DIVIDE, entry_BINARY_FLOOR_DIVIDE);                       \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_FLOOR_DIVIDE, entry_BINARY_FLOOR_DIVIDE);               \
        FILL_BINARY(KEL_BINARY_OP_AND, entry_BINARY_AND);                                         \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_AND, entry_BINARY_AND);                                 \
        FILL_BINARY(KEL_BINARY_OP_OR, entry_BINARY_OR);                                           \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_OR, entry_BINARY_OR);                                   \
        FILL_BINARY(KEL_BINARY_OP_XOR, entry_BINARY_XOR);                                         \
        FILL_BINARY(KEL_BINARY_OP_INPLACE_XOR, entry_BINARY_XOR);                                 \
    } while (0)
#define FILL_ONE(name, num) entry_table[num] = &&entry_##name;
#define FILL_BINARY(op, label) entry_table[KEL_BC_BINARY_OP_MULTI + (op)] = &&label;

// A binary operator's entry: `fast` handles two small ints l and r (it
// dispatches, or falls through to the generic operation).
#define BINARY_OP_ENTRY(label, ...)                                                               \
    label: {                                                                                      \
        kel_obj_t rhs = POP();                                                                    \
        kel_obj_t lhs = TOP();                                                                    \
        if (kel_obj_is_small_int(lhs & rhs)) {                                                    \
            kel_int_t l = kel_obj_small_int_value(lhs);                                           \
            kel_int_t r = kel_obj_small_int_value(rhs);                                           \
            __VA_ARGS__                                                                           \
        }                                                                                         \
        MARK_EXC_IP();                                                                            \
        SET_TOP(kel_binary_op((kel_binary_op_t)(op - KEL_BC_BINARY_OP_MULTI), lhs, rhs));         \
        DISPATCH();                                                                               \
    }
#define FILL_RANGE(first, num, label)                                                             \
    for (int i_ = (first); i_ < (first) + (num); i_++) {                                          \
        entry_table[i_] = &&label;                                                                \
    }

kel_vm_return_kind_t kel_execute_bytecode(kel_code_state_t *code_state, volatile kel_obj_t inject_exc) {
    static const void *entry_table[256];
    if (KEL_UNLIKELY(entry_table[0] == nullptr)) {
        FILL_ENTRY_TABLE();
    }

    kel_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    kel_exc_stack_t *const exc_stack = kel_code_state_exc_stack(code_state);
    // Changed by the loop and read by the exception code after a jump.
    kel_exc_stack_t *volatile exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    nlr_buf_t nlr;

outer_dispatch_loop:
    if (nlr_push(&nlr) != 0) {
        goto exception_handler;
    }
    {
        const byte *ip = code_state->ip;
        kel_obj_t *sp = code_state->sp;
        const kel_module_context_t *context = code_state->fun_bc->context;
        const qstr_short_t *qstr_table = context->constants.qstr_table;
        byte op;

        if (inject_exc != KEL_OBJ_NULL && *ip != KEL_BC_YIELD_FROM) {
            // throw() into a generator: raised at the resume point. A yield
            // from forwards it to its delegate instead (see YIELD_FROM).
            kel_obj_t exc = inject_exc;
            inject_exc = KEL_OBJ_NULL;
            exc = kel_make_raise_obj(exc);
            RAISE(exc);
        }

        DISPATCH();

        // ---- Constants and loads ----

    entry_LOAD_CONST_FALSE:
        PUSH(kel_const_false);
        DISPATCH();
    entry_LOAD_CONST_NONE:
        PUSH(kel_const_none);
        DISPATCH();
    entry_LOAD_CONST_TRUE:
        PUSH(kel_const_true);
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT: {
        // Signed var-int: bit 0x40 of the first byte is the sign.
        kel_int_t num = (*ip & 0x40) ? -1 : 0;
        do {
            num = (kel_int_t)(((kel_uint_t)num << 7) | (*ip & 0x7F));
        } while ((*ip++ & 0x80) != 0);
        PUSH(KEL_OBJ_NEW_SMALL_INT(num));
        DISPATCH();
    }
    entry_LOAD_CONST_SMALL_INT_MULTI:
        PUSH(KEL_OBJ_NEW_SMALL_INT((kel_int_t)op - 0x80));
        DISPATCH();
    entry_LOAD_CONST_STRING: {
        DECODE_QSTR;
        PUSH(KEL_OBJ_NEW_QSTR(qst));
        DISPATCH();
    }
    entry_LOAD_CONST_OBJ: {
        DECODE_UINT;
        PUSH(context->constants.obj_table[unum]);
        DISPATCH();
    }
    entry_LOAD_NULL:
        PUSH(KEL_OBJ_NULL);
        DISPATCH();
    entry_LOAD_FAST_MULTI: {
        kel_obj_t obj = fastn[-(intptr_t)(op - KEL_BC_LOAD_FAST_MULTI)];
        if (KEL_UNLIKELY(obj == KEL_OBJ_NULL)) {
            MARK_EXC_IP();
            local_name_error();
        }
        PUSH(obj);
        DISPATCH();
    }
    entry_LOAD_FAST_N: {
        MARK_EXC_IP();
        DECODE_UINT;
        kel_obj_t obj = fastn[-(intptr_t)unum];
        if (KEL_UNLIKELY(obj == KEL_OBJ_NULL)) {
            local_name_error();
        }
        PUSH(obj);
        DISPATCH();
    }
    entry_LOAD_DEREF: {
        MARK_EXC_IP();
        DECODE_UINT;
        kel_obj_t obj = kel_obj_cell_get(fastn[-(intptr_t)unum]);
        if (KEL_UNLIKELY(obj == KEL_OBJ_NULL)) {
            local_name_error();
        }
        PUSH(obj);
        DISPATCH();
    }
    entry_LOAD_NAME: {
        MARK_EXC_IP();
        DECODE_QSTR;
        PUSH(load_name(qst));
        DISPATCH();
    }
    entry_LOAD_GLOBAL: {
        MARK_EXC_IP();
        DECODE_QSTR;
        PUSH(load_global(qst));
        DISPATCH();
    }
    entry_LOAD_ATTR: {
        MARK_EXC_IP();
        DECODE_QSTR;
        SET_TOP(load_attr(TOP(), qst));
        DISPATCH();
    }
    entry_LOAD_METHOD: {
        MARK_EXC_IP();
        DECODE_QSTR;
        load_method(*sp, qst, sp);
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_SUPER_METHOD: {
        MARK_EXC_IP();
        DECODE_QSTR;
        sp -= 1;
        kel_load_super_method(qst, sp - 1);
        DISPATCH();
    }
    entry_LOAD_BUILD_CLASS:
        MARK_EXC_IP();
        PUSH(kel_load_build_class());
        DISPATCH();
    entry_LOAD_SUBSCR: {
        MARK_EXC_IP();
        kel_obj_t index = POP();
        SET_TOP(kel_obj_subscr(TOP(), index, KEL_OBJ_SENTINEL));
        DISPATCH();
    }

        // ---- Stores and deletes ----

    entry_STORE_FAST_MULTI:
        fastn[-(intptr_t)(op - KEL_BC_STORE_FAST_MULTI)] = POP();
        DISPATCH();
    entry_STORE_FAST_N: {
        DECODE_UINT;
        fastn[-(intptr_t)unum] = POP();
        DISPATCH();
    }
    entry_STORE_DEREF: {
        DECODE_UINT;
        kel_obj_cell_set(fastn[-(intptr_t)unum], POP());
        DISPATCH();
    }
    entry_STORE_NAME: {
        MARK_EXC_IP();
        DECODE_QSTR;
        kel_store_name(qst, POP());
        DISPATCH();
    }
    entry_STORE_GLOBAL: {
        MARK_EXC_IP();
        DECODE_QSTR;
        kel_store_global(qst, POP());
        DISPATCH();
    }
    entry_STORE_ATTR: {
        MARK_EXC_IP();
        DECODE_QSTR;
        kel_store_attr(sp[0], qst, sp[-1]);
        sp -= 2;
        DISPATCH();
    }
    entry_STORE_SUBSCR:
        MARK_EXC_IP();
        // (value, obj, index); a NULL value deletes.
        kel_obj_subscr(sp[-1], sp[0], sp[-2]);
        sp -= 3;
        DISPATCH();
    entry_DELETE_FAST: {
        MARK_EXC_IP();
        DECODE_UINT;
        if (fastn[-(intptr_t)unum] == KEL_OBJ_NULL) {
            local_name_error();
        }
        fastn[-(intptr_t)unum] = KEL_OBJ_NULL;
        DISPATCH();
    }
    entry_DELETE_DEREF: {
        MARK_EXC_IP();
        DECODE_UINT;
        kel_obj_t cell = fastn[-(intptr_t)unum];
        if (kel_obj_cell_get(cell) == KEL_OBJ_NULL) {
            local_name_error();
        }
        kel_obj_cell_set(cell, KEL_OBJ_NULL);
        DISPATCH();
    }
    entry_DELETE_NAME: {
        MARK_EXC_IP();
        DECODE_QSTR;
        kel_delete_name(qst);
        DISPATCH();
    }
    entry_DELETE_GLOBAL: {
        MARK_EXC_IP();
        DECODE_QSTR;
        kel_delete_global(qst);
        DISPATCH();
    }

        // ---- Stack shuffles ----

    entry_DUP_TOP: {
        kel_obj_t top = TOP();
        PUSH(top);
        DISPATCH();
    }
    entry_DUP_TOP_TWO:
        sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        DISPATCH();
    entry_POP_TOP:
        sp -= 1;
        DISPATCH();
    entry_ROT_TWO: {
        kel_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = top;
        DISPATCH();
    }
    entry_ROT_THREE: {
        kel_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = top;
        DISPATCH();
    }

        // ---- Jumps ----

    entry_JUMP: {
        MARK_EXC_IP();
        DECODE_SLABEL;
        ip += slab;
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_POP_JUMP_IF_TRUE: {
        MARK_EXC_IP();
        DECODE_SLABEL;
        if (is_true(POP())) {
            ip += slab;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_POP_JUMP_IF_FALSE: {
        MARK_EXC_IP();
        DECODE_SLABEL;
        if (!is_true(POP())) {
            ip += slab;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_JUMP_IF_TRUE_OR_POP: {
        MARK_EXC_IP();
        DECODE_ULABEL;
        if (is_true(TOP())) {
            ip += ulab;
        } else {
            sp--;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_JUMP_IF_FALSE_OR_POP: {
        MARK_EXC_IP();
        DECODE_ULABEL;
        if (is_true(TOP())) {
            sp--;
        } else {
            ip += ulab;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }

        // ---- Blocks: with, try, finally ----

    entry_SETUP_WITH: {
        MARK_EXC_IP();
        // (..., manager) -> (..., __exit__, self, __enter__())
        kel_obj_t obj = TOP();
        kel_load_method(obj, KEL_QSTR___exit__, sp);
        kel_load_method(obj, KEL_QSTR___enter__, sp + 2);
        kel_obj_t ret = kel_call_method_n_kw(0, 0, sp + 2);
        sp += 1;
        PUSH_EXC_BLOCK(1);
        PUSH(ret);
        DISPATCH();
    }
    entry_SETUP_EXCEPT:
        PUSH_EXC_BLOCK(0);
        DISPATCH();
    entry_SETUP_FINALLY:
        PUSH_EXC_BLOCK(1);
        DISPATCH();
    entry_WITH_CLEANUP: {
        MARK_EXC_IP();
        // (..., __exit__, self, X) where X is None (normal end), a small int
        // over its data word (a return or jump passing through), or an
        // exception. The emitter leaves room above for the three arguments.
        if (TOP() == kel_const_none) {
            sp[1] = kel_const_none;
            sp[2] = kel_const_none;
            sp -= 2;
            kel_call_method_n_kw(3, 0, sp);
            SET_TOP(kel_const_none);
        } else if (kel_obj_is_small_int(TOP())) {
            // (..., __exit__, self, data, marker)
            kel_obj_t data = sp[-1];
            kel_obj_t marker = sp[0];
            sp[-1] = kel_const_none;
            sp[0] = kel_const_none;
            sp[1] = kel_const_none;
            kel_call_method_n_kw(3, 0, sp - 3);
            sp[-3] = data;
            sp[-2] = marker;
            sp -= 2;
        } else {
            kel_obj_t exc = TOP();
            kel_assert(kel_obj_is_exception_instance(exc));
            sp[0] = KEL_OBJ_FROM_PTR(kel_obj_get_type(exc));
            sp[1] = exc;
            sp[2] = kel_const_none;
            sp -= 2;
            kel_obj_t ret = kel_call_method_n_kw(3, 0, sp);
            // A true result swallows the exception; otherwise END_FINALLY
            // re-raises it.
            SET_TOP(kel_obj_is_true(ret) ? kel_const_none : exc);
        }
        DISPATCH();
    }
    entry_END_FINALLY: {
        MARK_EXC_IP();
        kel_assert(exc_sp >= exc_stack);
        POP_EXC_BLOCK();
        kel_obj_t top = TOP();
        if (top == kel_const_none) {
            sp--;
        } else if (kel_obj_is_small_int(top)) {
            kel_int_t cause = kel_obj_small_int_value(POP());
            if (cause < 0) {
                goto unwind_return;
            }
            PUSH((kel_obj_t)cause);
            goto unwind_jump;
        } else {
            // Re-raised as it is: no new traceback entry.
            kel_assert(kel_obj_is_exception_instance(top));
            RAISE(top);
        }
        DISPATCH();
    }
    entry_UNWIND_JUMP: {
        MARK_EXC_IP();
        DECODE_SLABEL;
        PUSH((kel_obj_t)(ip + slab)); // the destination
        PUSH((kel_obj_t)*ip);         // records to leave, 0x80: and a for loop
    }
    unwind_jump: {
        kel_uint_t unum = (kel_uint_t)POP();
        while ((unum & 0x7F) > 0) {
            unum -= 1;
            kel_assert(exc_sp >= exc_stack);
            if (kel_exc_stack_is_finally(exc_sp)) {
                if (exc_sp->handler >= ip) {
                    // Run this finally (or with exit) first: its END_FINALLY
                    // comes back here with the count left.
                    PUSH(KEL_OBJ_NEW_SMALL_INT(unum));
                    ip = exc_sp->handler;
                    DISPATCH();
                }
                sp = cancel_active_finally(sp);
            }
            POP_EXC_BLOCK();
        }
        ip = (const byte *)POP();
        if (unum != 0) {
            sp -= ITER_BUF_NSLOTS;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_POP_EXCEPT_JUMP: {
        MARK_EXC_IP();
        DECODE_ULABEL;
        POP_EXC_BLOCK();
        ip += ulab;
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_RETURN_VALUE:
    unwind_return:
        while (exc_sp >= exc_stack) {
            if (kel_exc_stack_is_finally(exc_sp)) {
                if (exc_sp->handler >= ip) {
                    // Run this finally with (return value, -1) just above
                    // the stack level it was set up at.
                    kel_obj_t *finally_sp = kel_exc_stack_val_sp(exc_sp);
                    finally_sp[1] = sp[0];
                    sp = &finally_sp[1];
                    PUSH(KEL_OBJ_NEW_SMALL_INT(-1));
                    ip = exc_sp->handler;
                    DISPATCH();
                }
                sp = cancel_active_finally(sp);
            }
            POP_EXC_BLOCK();
        }
        nlr_pop();
        code_state->sp = sp;
        background_callback_run_all();
        return KEL_VM_RETURN_NORMAL;

        // ---- Iteration ----

    entry_GET_ITER:
        MARK_EXC_IP();
        SET_TOP(kel_getiter(TOP(), nullptr));
        DISPATCH();
    entry_GET_ITER_STACK: {
        MARK_EXC_IP();
        // The iterator takes the 4 slots from TOP up; when it can't be built
        // there, slot 0 is NULL and slot 1 holds the heap iterator.
        kel_obj_t obj = TOP();
        kel_obj_iter_buf_t *iter_buf = (kel_obj_iter_buf_t *)sp;
        sp += ITER_BUF_NSLOTS - 1;
        obj = kel_getiter(obj, iter_buf);
        if (obj != KEL_OBJ_FROM_PTR(iter_buf)) {
            sp[-3] = KEL_OBJ_NULL;
            sp[-2] = obj;
        }
        DISPATCH();
    }
    entry_FOR_ITER: {
        MARK_EXC_IP();
        DECODE_ULABEL;
        // Saved for the exception code: a StopIteration raised by __next__
        // ends the loop there.
        code_state->sp = sp;
        kel_obj_t obj = sp[-3] == KEL_OBJ_NULL ? sp[-2] : KEL_OBJ_FROM_PTR(&sp[-3]);
        kel_obj_t value = kel_iternext_allow_raise(obj);
        if (value == KEL_OBJ_STOP_ITERATION) {
            sp -= ITER_BUF_NSLOTS;
            ip += ulab;
        } else {
            PUSH(value);
        }
        DISPATCH();
    }

        // ---- Building objects ----

    entry_BUILD_TUPLE: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp -= unum - 1;
        SET_TOP(kel_obj_new_tuple(unum, sp));
        DISPATCH();
    }
    entry_BUILD_LIST: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp -= unum - 1;
        SET_TOP(kel_obj_new_list(unum, sp));
        DISPATCH();
    }
    entry_BUILD_MAP: {
        MARK_EXC_IP();
        DECODE_UINT;
        PUSH(kel_obj_new_dict(unum));
        DISPATCH();
    }
    entry_STORE_MAP:
        MARK_EXC_IP();
        // (dict, value, key)
        sp -= 2;
        kel_obj_dict_store(sp[0], sp[2], sp[1]);
        DISPATCH();
    entry_BUILD_SET: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp -= unum - 1;
        SET_TOP(kel_obj_new_set(unum, sp));
        DISPATCH();
    }
    entry_BUILD_SLICE: {
        MARK_EXC_IP();
        DECODE_UINT;
        kel_obj_t step = kel_const_none;
        if (unum == 3) {
            step = POP();
        }
        if ((*ip == KEL_BC_LOAD_SUBSCR || *ip == KEL_BC_STORE_SUBSCR) &&
            (kel_obj_get_type(sp[-2])->flags & KEL_TYPE_FLAG_STACK_SLICE_OK)) {
            sp = build_slice_stack_allocated(*ip, sp - 2, step);
            ip++;
        } else {
            kel_obj_t stop = POP();
            SET_TOP(kel_obj_new_slice(TOP(), stop, step));
        }
        DISPATCH();
    }
    entry_STORE_COMP: {
        MARK_EXC_IP();
        DECODE_UINT;
        kel_obj_t obj = sp[-(intptr_t)(unum >> 2)];
        switch (unum & 3) {
            case KEL_BC_STORE_COMP_LIST:
                kel_obj_list_append(obj, sp[0]);
                sp--;
                break;
            case KEL_BC_STORE_COMP_DICT:
                kel_obj_dict_store(obj, sp[0], sp[-1]);
                sp -= 2;
                break;
            default:
                kel_obj_set_store(obj, sp[0]);
                sp--;
                break;
        }
        DISPATCH();
    }
    entry_UNPACK_SEQUENCE: {
        MARK_EXC_IP();
        DECODE_UINT;
        kel_unpack_sequence(sp[0], unum, sp);
        sp += unum - 1;
        DISPATCH();
    }
    entry_UNPACK_EX: {
        MARK_EXC_IP();
        DECODE_UINT;
        size_t n = (unum & 0xFF) + ((unum >> 8) & 0xFF);
        kel_unpack_ex(sp[0], unum, sp);
        sp += n;
        DISPATCH();
    }
    entry_MAKE_FUNCTION: {
        MARK_EXC_IP();
        DECODE_UINT;
        PUSH(kel_make_function_from_proto_fun(code_state->fun_bc->child_table[unum], context, nullptr));
        DISPATCH();
    }
    entry_MAKE_FUNCTION_DEFARGS: {
        MARK_EXC_IP();
        // (positional defaults or NULL, keyword defaults or NULL)
        DECODE_UINT;
        sp -= 1;
        SET_TOP(kel_make_function_from_proto_fun(code_state->fun_bc->child_table[unum], context, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE: {
        MARK_EXC_IP();
        DECODE_UINT;
        size_t n_closed = *ip++;
        sp -= n_closed - 1;
        SET_TOP(kel_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum], context, n_closed, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE_DEFARGS: {
        MARK_EXC_IP();
        DECODE_UINT;
        size_t n_closed = *ip++;
        sp -= 2 + n_closed - 1;
        SET_TOP(kel_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum], context,
                                                0x100 | n_closed, sp));
        DISPATCH();
    }

        // ---- Calls ----

    entry_CALL_FUNCTION: {
        MARK_EXC_IP();
        DECODE_UINT;
        // unum: n_positional | n_keyword << 8; each keyword takes 2 slots.
        sp -= (unum & 0xFF) + ((unum >> 7) & 0x1FE);
        SET_TOP(call_function(*sp, unum & 0xFF, (unum >> 8) & 0xFF, sp + 1));
        DISPATCH();
    }
    entry_CALL_FUNCTION_VAR_KW: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp -= (unum & 0xFF) + ((unum >> 7) & 0x1FE) + 1;
        SET_TOP(kel_call_method_n_kw_var(false, unum, sp));
        DISPATCH();
    }
    entry_CALL_METHOD: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp -= (unum & 0xFF) + ((unum >> 7) & 0x1FE) + 1;
        // (method, self or NULL, args): with self, the call starts at self.
        size_t adjust = sp[1] == KEL_OBJ_NULL ? 0 : 1;
        SET_TOP(call_function(sp[0], (unum & 0xFF) + adjust, (unum >> 8) & 0xFF, sp + 2 - adjust));
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_CALL_METHOD_VAR_KW: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp -= (unum & 0xFF) + ((unum >> 7) & 0x1FE) + 2;
        SET_TOP(kel_call_method_n_kw_var(true, unum, sp));
        DISPATCH();
    }

        // ---- Raising ----

    entry_RAISE_LAST: {
        MARK_EXC_IP();
        kel_obj_t obj = active_exception(exc_sp, exc_stack);
        if (obj == KEL_OBJ_NULL) {
            obj = kel_obj_new_exception_msg(&kel_type_RuntimeError,
                                            KEL_ERROR_TEXT("no active exception to reraise"));
            // A new exception, though raised by a re-raise opcode: give it
            // this frame's entry, which the exception code won't.
            add_traceback(obj, code_state, code_state->ip);
        }
        RAISE(obj);
    }
    entry_RAISE_OBJ: {
        MARK_EXC_IP();
        kel_obj_t obj = kel_make_raise_obj(TOP());
        kel_obj_t active = active_exception(exc_sp, exc_stack);
        if (active != KEL_OBJ_NULL && active != obj) {
            set_context(obj, active);
        }
        RAISE(obj);
    }
    entry_RAISE_FROM: {
        MARK_EXC_IP();
        kel_obj_t cause = POP();
        kel_obj_t obj = kel_make_raise_obj(TOP());
        kel_obj_t active = active_exception(exc_sp, exc_stack);
        if (active != KEL_OBJ_NULL && active != obj) {
            set_context(obj, active);
        }
        set_cause(obj, cause);
        RAISE(obj);
    }

        // ---- Generators ----

    entry_YIELD_VALUE:
    yield:
        nlr_pop();
        code_state->ip = ip;
        code_state->sp = sp;
        code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
        return KEL_VM_RETURN_YIELD;

    entry_YIELD_FROM: {
        MARK_EXC_IP();
        // (..., iterator, sent)
        kel_obj_t send_value = POP();
        // Saved for the exception code: a StopIteration from the delegate
        // ends the delegation there, with its value over the iterator.
        code_state->sp = sp;
        kel_obj_t thrown = KEL_OBJ_NULL;
        kel_obj_t ret_value;
        kel_vm_return_kind_t ret_kind;
        if (inject_exc != KEL_OBJ_NULL) {
            thrown = inject_exc;
            inject_exc = KEL_OBJ_NULL;
            ret_kind = kel_resume(TOP(), KEL_OBJ_NULL, thrown, &ret_value);
        } else {
            ret_kind = kel_resume(TOP(), send_value, KEL_OBJ_NULL, &ret_value);
        }
        if (ret_kind == KEL_VM_RETURN_YIELD) {
            // Resume here again next time.
            ip--;
            PUSH(ret_value);
            goto yield;
        }
        if (ret_kind == KEL_VM_RETURN_NORMAL) {
            SET_TOP(ret_value);
            // A delegate that swallowed GeneratorExit doesn't stop this
            // generator from closing.
            if (thrown != KEL_OBJ_NULL && kel_obj_exception_match(thrown, &kel_type_GeneratorExit)) {
                RAISE(kel_make_raise_obj(thrown));
            }
            DISPATCH();
        }
        kel_assert(!kel_obj_exception_match(ret_value, &kel_type_StopIteration));
        RAISE(ret_value);
    }

        // ---- Imports ----

    entry_IMPORT_NAME: {
        MARK_EXC_IP();
        // (level, fromlist)
        DECODE_QSTR;
        kel_obj_t fromlist = POP();
        SET_TOP(kel_import_name(qst, fromlist, TOP()));
        DISPATCH();
    }
    entry_IMPORT_FROM: {
        MARK_EXC_IP();
        DECODE_QSTR;
        kel_obj_t obj = kel_import_from(TOP(), qst);
        PUSH(obj);
        DISPATCH();
    }
    entry_IMPORT_STAR:
        MARK_EXC_IP();
        kel_import_all(POP());
        DISPATCH();

        // ---- Operators ----

    entry_UNARY_OP_MULTI: {
        MARK_EXC_IP();
        kel_obj_t arg = TOP();
        kel_unary_op_t uop = (kel_unary_op_t)(op - KEL_BC_UNARY_OP_MULTI);
        if (uop == KEL_UNARY_OP_NOT) {
            SET_TOP(KEL_OBJ_NEW_BOOL(!is_true(arg)));
            DISPATCH();
        }
        // A small int in line: -(-2**30) alone leaves the small range.
        if (kel_obj_is_small_int(arg) && arg != KEL_OBJ_NEW_SMALL_INT(KEL_SMALL_INT_MIN)) {
            if (uop == KEL_UNARY_OP_NEGATIVE) {
                SET_TOP(KEL_OBJ_NEW_SMALL_INT(-kel_obj_small_int_value(arg)));
                DISPATCH();
            }
            if (uop == KEL_UNARY_OP_POSITIVE) {
                DISPATCH();
            }
        }
        SET_TOP(kel_unary_op(uop, arg));
        DISPATCH();
    }
    entry_BINARY_OP_MULTI: {
        MARK_EXC_IP();
        kel_obj_t rhs = POP();
        SET_TOP(kel_binary_op((kel_binary_op_t)(op - KEL_BC_BINARY_OP_MULTI), TOP(), rhs));
        DISPATCH();
    }
        // The operators loops and conditions use most have their own entries
        // with the two-small-int case in line (it cannot raise).
        BINARY_OP_ENTRY(entry_BINARY_LESS, SET_TOP(KEL_OBJ_NEW_BOOL(l < r)); DISPATCH();)
        BINARY_OP_ENTRY(entry_BINARY_MORE, SET_TOP(KEL_OBJ_NEW_BOOL(l > r)); DISPATCH();)
        BINARY_OP_ENTRY(entry_BINARY_EQUAL, SET_TOP(KEL_OBJ_NEW_BOOL(l == r)); DISPATCH();)
        BINARY_OP_ENTRY(entry_BINARY_LESS_EQUAL, SET_TOP(KEL_OBJ_NEW_BOOL(l <= r)); DISPATCH();)
        BINARY_OP_ENTRY(entry_BINARY_MORE_EQUAL, SET_TOP(KEL_OBJ_NEW_BOOL(l >= r)); DISPATCH();)
        BINARY_OP_ENTRY(entry_BINARY_NOT_EQUAL, SET_TOP(KEL_OBJ_NEW_BOOL(l != r)); DISPATCH();)
        // 31-bit operands: the sum or difference cannot overflow 32 bits.
        BINARY_OP_ENTRY(entry_BINARY_ADD, kel_int_t v = l + r; if (KEL_SMALL_INT_FITS(v)) {
            SET_TOP(KEL_OBJ_NEW_SMALL_INT(v));
            DISPATCH();
        })
        BINARY_OP_ENTRY(entry_BINARY_SUBTRACT, kel_int_t v = l - r; if (KEL_SMALL_INT_FITS(v)) {
            SET_TOP(KEL_OBJ_NEW_SMALL_INT(v));
            DISPATCH();
        })
        BINARY_OP_ENTRY(entry_BINARY_MULTIPLY, kel_int_t v;
                        if (!__builtin_mul_overflow(l, r, &v) && KEL_SMALL_INT_FITS(v)) {
                            SET_TOP(KEL_OBJ_NEW_SMALL_INT(v));
                            DISPATCH();
                        })
        // Floor division and modulo: quotient towards -inf, remainder with
        // the divisor's sign; a zero divisor raises on the generic path, and
        // -2**30 // -1, the one quotient out of range, goes there too.
        BINARY_OP_ENTRY(entry_BINARY_MODULO, if (r != 0) {
            kel_int_t v = l % r;
            if (v != 0 && ((v < 0) != (r < 0))) {
                v += r;
            }
            SET_TOP(KEL_OBJ_NEW_SMALL_INT(v));
            DISPATCH();
        })
        BINARY_OP_ENTRY(entry_BINARY_FLOOR_DIVIDE, if (r != 0) {
            kel_int_t v = l / r;
            if (l % r != 0 && ((l < 0) != (r < 0))) {
                v -= 1;
            }
            if (KEL_SMALL_INT_FITS(v)) {
                SET_TOP(KEL_OBJ_NEW_SMALL_INT(v));
                DISPATCH();
            }
        })
        // On the words: (2a+1) & (2b+1) = 2(a&b)+1, likewise for |; ^ clears
        // the tag bit, which is set again.
        BINARY_OP_ENTRY(entry_BINARY_AND, (void)l; (void)r; SET_TOP(lhs & rhs); DISPATCH();)
        BINARY_OP_ENTRY(entry_BINARY_OR, (void)l; (void)r; SET_TOP(lhs | rhs); DISPATCH();)
        BINARY_OP_ENTRY(entry_BINARY_XOR, (void)l; (void)r; SET_TOP((lhs ^ rhs) | 1); DISPATCH();)

    entry_default: {
        // Not an opcode: the activation ends at once, out of reach of its
        // own handlers and without a traceback entry.
        kel_obj_t obj = kel_obj_new_exception_msg_varg(&kel_type_NotImplementedError,
                                                       KEL_ERROR_TEXT("opcode 0x%x not implemented"),
                                                       (unsigned)op);
        nlr_pop();
        code_state->state[0] = obj;
        return KEL_VM_RETURN_EXCEPTION;
    }
    }

exception_handler: {
    // The handler is already unlinked; the exception is in nlr.ret_val and
    // code_state->ip is the opcode that raised.
    kel_obj_t exc = (kel_obj_t)nlr.ret_val;
    const byte *ip = code_state->ip;

    if (kel_obj_exception_match(exc, &kel_type_StopIteration)) {
        if (*ip == KEL_BC_FOR_ITER) {
            // A __next__ ended the loop: leave it with the iterator popped.
            const byte *p = ip + 1;
            size_t ulab = p[0];
            if (ulab & 0x80) {
                ulab = (ulab & 0x7F) | ((size_t)p[1] << 7);
                p += 2;
            } else {
                p += 1;
            }
            code_state->ip = p + ulab;
            code_state->sp -= ITER_BUF_NSLOTS;
            goto outer_dispatch_loop;
        }
        if (*ip == KEL_BC_YIELD_FROM) {
            // The delegate finished: its value replaces it on the stack.
            *code_state->sp = kel_obj_exception_get_value(exc);
            code_state->ip = ip + 1;
            goto outer_dispatch_loop;
        }
    }

    if (*ip != KEL_BC_END_FINALLY && *ip != KEL_BC_RAISE_LAST) {
        add_traceback(exc, code_state, ip);
    }

    // The exception being handled where this one arose: found before the
    // records of the handlers it arose in are dropped, since those hold it.
    kel_obj_t active = active_exception(exc_sp, exc_stack);

    // Records whose handler code raised no longer protect anything.
    while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
        POP_EXC_BLOCK();
    }

    // An exception that already carries a context (given where it was
    // raised, in this frame or a deeper one) keeps it.
    if (active != KEL_OBJ_NULL && active != exc && kel_obj_exception_get_native(exc)->context == nullptr) {
        set_context(exc, active);
    }

    if (exc_sp >= exc_stack) {
        kel_obj_t *sp = kel_exc_stack_val_sp(exc_sp);
        exc_sp->prev_exc = exc;
        PUSH(exc);
        code_state->ip = exc_sp->handler;
        code_state->sp = sp;
        goto outer_dispatch_loop;
    }
    code_state->state[0] = exc;
    return KEL_VM_RETURN_EXCEPTION;
}
}
