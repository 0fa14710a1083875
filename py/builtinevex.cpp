// compile, eval and exec: source text (or a compiled code object) run in
// namespaces of the caller's choosing.
//
// A code object holds a compiled module function that has not run. Each
// eval or exec of it runs a copy of that function with a module context of
// its own whose globals are the given dict: the functions and classes the
// code defines keep the namespace of the run that made them, whatever later
// runs of the same code object are given.
#include "py/builtin.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"

struct kel_obj_code_t {
    kel_obj_base_t base;
    kel_obj_t module_fun;
};

static void code_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_printf(print, "<code object at %p>", (void *)self_in);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_code, KEL_QSTR_code, KEL_TYPE_FLAG_NONE, print, code_print);

// ---- compile --------------------------------------------------------------------------------------

static kel_lexer_t *lexer_for_text(kel_obj_t source, qstr source_name) {
    kel_buffer_info_t buf;
    kel_get_buffer_raise(source, &buf, KEL_BUFFER_READ);
    return kel_lexer_new_from_str_len(source_name, (const char *)buf.buf, buf.len, 0);
}

kel_obj_t kel_builtin_compile(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    qstr filename = kel_obj_str_get_qstr(args[1]);
    qstr mode = kel_obj_str_get_qstr(args[2]);
    kel_parse_input_kind_t kind;
    if (mode == KEL_QSTR_exec) {
        kind = KEL_PARSE_FILE_INPUT;
    } else if (mode == KEL_QSTR_eval) {
        kind = KEL_PARSE_EVAL_INPUT;
    } else if (mode == KEL_QSTR_single) {
        kind = KEL_PARSE_SINGLE_INPUT;
    } else {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad compile mode"));
    }
    kel_lexer_t *lex = lexer_for_text(args[0], filename);
    kel_obj_code_t *code = (kel_obj_code_t *)kel_obj_malloc_helper(sizeof(kel_obj_code_t), &kel_type_code);
    code->module_fun = kel_parse_compile_execute(lex, kind, nullptr, nullptr);
    return KEL_OBJ_FROM_PTR(code);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_compile_obj, 3, 3, kel_builtin_compile);

// ---- eval and exec ------------------------------------------------------------------------------------

// The module function of code, for one run in globals: a copy with a module
// context of its own (same constants, these globals).
static kel_obj_t fun_for_run(kel_obj_t fun, kel_obj_dict_t *globals) {
    if (!kel_obj_is_type(fun, &kel_type_fun_bc)) {
        return fun;
    }
    const kel_obj_fun_bc_t *f = KEL_OBJ_TO_PTR(fun);
    kel_module_context_t *context = m_new_obj(kel_module_context_t);
    *context = *f->context;
    context->module.globals = globals;
    kel_obj_fun_bc_t *copy = (kel_obj_fun_bc_t *)kel_obj_malloc_helper(sizeof(kel_obj_fun_bc_t), &kel_type_fun_bc);
    *copy = *f;
    copy->context = context;
    return KEL_OBJ_FROM_PTR(copy);
}

static kel_obj_t run_code(kel_obj_code_t *code, kel_obj_dict_t *globals, kel_obj_dict_t *locals) {
    kel_obj_t fun = fun_for_run(code->module_fun, globals);
    kel_nlr_jump_callback_node_globals_locals_t saved;
    saved.globals = kel_globals_get();
    saved.locals = kel_locals_get();
    nlr_push_jump_callback(&saved.callback, kel_globals_locals_set_from_nlr_jump_callback);
    kel_globals_set(globals);
    kel_locals_set(locals);
    kel_obj_t ret = kel_call_function_0(fun);
    nlr_pop_jump_callback(true);
    return ret;
}

static kel_obj_dict_t *namespace_arg(kel_obj_t arg) {
    if (!kel_obj_is_dict_or_ordereddict(arg)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("globals and locals must be dicts"));
    }
    return KEL_OBJ_TO_PTR(arg);
}

static kel_obj_t eval_exec(size_t n_args, const kel_obj_t *args, kel_parse_input_kind_t kind) {
    kel_obj_dict_t *globals = kel_globals_get();
    kel_obj_dict_t *locals = kel_locals_get();
    if (n_args > 1 && args[1] != kel_const_none) {
        globals = locals = namespace_arg(args[1]);
    }
    if (n_args > 2 && args[2] != kel_const_none) {
        locals = namespace_arg(args[2]);
    }
    if (kel_obj_is_type(args[0], &kel_type_code)) {
        return run_code((kel_obj_code_t *)KEL_OBJ_TO_PTR(args[0]), globals, locals);
    }
    kel_lexer_t *lex = lexer_for_text(args[0], KEL_QSTR__lt_string_gt_);
    return kel_parse_compile_execute(lex, kind, globals, locals);
}

kel_obj_t kel_builtin_eval(size_t n_args, const kel_obj_t *args) {
    return eval_exec(n_args, args, KEL_PARSE_EVAL_INPUT);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_eval_obj, 1, 3, kel_builtin_eval);

kel_obj_t kel_builtin_exec(size_t n_args, const kel_obj_t *args) {
    eval_exec(n_args, args, KEL_PARSE_FILE_INPUT);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_exec_obj, 1, 3, kel_builtin_exec);
