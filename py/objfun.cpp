// Native function types and bytecode functions: their types, names,
// attributes and printing. Calls of bytecode functions and their argument
// binding are in objfun_args.cpp; generators in objgenerator.cpp.
#include "py/objfun.h"

#include "py/argcheck.h"
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/malloc.h"

// ---- Native functions -------------------------------------------------------

static kel_obj_t fun_builtin_0_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)args;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(0, 0, false));
    // The record stores no arity: its type selects this call slot and so the union member read
    // here. A record of this type must therefore hold a function taking no arguments.
    const kel_obj_fun_builtin_fixed_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->fun._0();
}

static kel_obj_t fun_builtin_1_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // Must come before args[0] is read, since nothing later looks at n_args; the two- and
    // three-argument versions depend on the same order.
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 1, false));
    const kel_obj_fun_builtin_fixed_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->fun._1(args[0]);
}

static kel_obj_t fun_builtin_2_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(2, 2, false));
    const kel_obj_fun_builtin_fixed_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->fun._2(args[0], args[1]);
}

static kel_obj_t fun_builtin_3_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(3, 3, false));
    const kel_obj_fun_builtin_fixed_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->fun._3(args[0], args[1], args[2]);
}

static kel_obj_t fun_builtin_var_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_fun_builtin_var_t *self = KEL_OBJ_TO_PTR(self_in);
    // The limits come from the record, so one type serves every range. A minimum of 1 and maximum
    // of 2 with keywords packs as (1 << 17) | (2 << 1) | 1 = 131077.
    kel_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The keyword map is laid over the caller's key/value pairs: no copy.
        kel_map_t kw_args;
        // n_kw counts pairs, not words: with two positionals and one keyword, the key is args[2]
        // and its value args[3]. The map is passed even when n_kw is 0, so the function gets an
        // empty map rather than NULL. It lives in this stack frame, so the function must not keep
        // a pointer to it.
        kel_map_init_fixed_table(&kw_args, n_kw, (const kel_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

static void fun_builtin_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    (void)kind;
    // The record has no name field, so only the address tells one native function from another.
    kel_printf(print, "<built-in function at %p>", (void *)o);
}

#define KEL_FUN_BUILTIN_FLAGS (KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_NATIVE_FUN)

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_0, KEL_QSTR_function, KEL_FUN_BUILTIN_FLAGS,
                          call, fun_builtin_0_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_1, KEL_QSTR_function, KEL_FUN_BUILTIN_FLAGS,
                          call, fun_builtin_1_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_2, KEL_QSTR_function, KEL_FUN_BUILTIN_FLAGS,
                          call, fun_builtin_2_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_3, KEL_QSTR_function, KEL_FUN_BUILTIN_FLAGS,
                          call, fun_builtin_3_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_var, KEL_QSTR_function, KEL_FUN_BUILTIN_FLAGS,
                          call, fun_builtin_var_call, print, fun_builtin_print);

// ---- Bytecode functions -------------------------------------------------------

qstr kel_obj_fun_bc_get_name(const byte *bytecode, const kel_module_context_t *context) {
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(bytecode, &prelude);
    // name_index is a position in this module's own qstr table, so the code block must be paired
    // with the context it belongs to; another module's context would give an unrelated name.
    return context->constants.qstr_table[prelude.name_index];
}

qstr kel_obj_fun_get_name(kel_obj_t fun) {
    // The cast also serves generator and coroutine functions, whose print and attr slots lead
    // here, so their objects must share this record layout.
    const kel_obj_fun_bc_t *f = KEL_OBJ_TO_PTR(fun);
    return kel_obj_fun_bc_get_name(f->bytecode, f->context);
}

static void fun_bc_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    (void)kind;
    kel_printf(print, "<function %q at %p>", kel_obj_fun_get_name(o), (void *)o);
}

// __name__ and __globals__; nothing else (and nothing can be stored).
static void fun_bc_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    // A load arrives with dest[0] null. Any other request is left exactly as it came, and a load
    // of an unknown name likewise leaves dest[0] null.
    if (dest[0] != KEL_OBJ_NULL) {
        return;
    }
    if (attr == KEL_QSTR___name__) {
        dest[0] = KEL_OBJ_NEW_QSTR(kel_obj_fun_get_name(self_in));
    } else if (attr == KEL_QSTR___globals__) {
        const kel_obj_fun_bc_t *f = KEL_OBJ_TO_PTR(self_in);
        // This is the module's live globals object, not a copy, so changes made through it are
        // seen by the module's code.
        dest[0] = KEL_OBJ_FROM_PTR(f->context->module.globals);
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_bc, KEL_QSTR_function, KEL_TYPE_FLAG_BINDS_SELF,
                          call, kel_fun_bc_call, print, fun_bc_print, attr, fun_bc_attr);

// Works in two passes: the defaults are counted to size the object, then copied into its tail. For
// def f(a, b=1, c=2, *, d=3) the tuple has length 2 and n_extra_args becomes 3: slots 0 and 1 hold
// 1 and 2, slot 2 the dict.
kel_obj_t kel_obj_new_fun_bc(const kel_obj_t *def_args, const byte *code,
                             const kel_module_context_t *context, kel_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    kel_obj_tuple_t *def_pos_args = nullptr;
    kel_obj_t def_kw_args = KEL_OBJ_NULL;
    if (def_args != nullptr && def_args[0] != KEL_OBJ_NULL) {
        def_pos_args = KEL_OBJ_TO_PTR(def_args[0]);
        n_def_args = def_pos_args->len;
        n_extra_args = n_def_args;
    }
    if (def_args != nullptr && def_args[1] != KEL_OBJ_NULL) {
        def_kw_args = def_args[1];
        // The dict takes a single word however many keyword-only defaults it holds.
        n_extra_args += 1;
    }
    // extra_args is a flexible array at the end of the record, so its length is fixed here and the
    // count must be final by now.
    kel_obj_fun_bc_t *o = (kel_obj_fun_bc_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_fun_bc_t) + n_extra_args * sizeof(kel_obj_t), &kel_type_fun_bc);
    // Context, child table and code are kept as pointers, not copied, so all three must stay valid
    // as long as the function does.
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    for (size_t i = 0; i < n_def_args; i++) {
        o->extra_args[i] = def_pos_args->items[i];
    }
    if (def_kw_args != KEL_OBJ_NULL) {
        o->extra_args[n_def_args] = def_kw_args;
    }
    // Comes last because it reads the prelude through o->bytecode, which must already be set.
    kel_fun_bc_init_call_desc(o);
    return KEL_OBJ_FROM_PTR(o);
}

// ---- Generator and coroutine functions --------------------------------------------

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_gen_wrap, KEL_QSTR_generator, KEL_TYPE_FLAG_BINDS_SELF,
                          call, kel_gen_wrap_call, print, fun_bc_print, attr, fun_bc_attr);
// Differs from the generator type only in its identity and name; both share the same call slot and
// print as "<function ...>".
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_coro_wrap, KEL_QSTR_coroutine, KEL_TYPE_FLAG_BINDS_SELF,
                          call, kel_gen_wrap_call, print, fun_bc_print, attr, fun_bc_attr);
