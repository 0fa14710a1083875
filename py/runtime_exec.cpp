// Running source text: parse, compile and (unless only compiling) call the
// module function with the given namespaces installed, restoring the
// caller's namespaces afterwards, on the error path too.
#include "py/compile.h"
#include "py/runtime.h"

kel_obj_t kel_parse_compile_execute(kel_lexer_t *lex, kel_parse_input_kind_t input_kind,
                                    kel_obj_dict_t *globals, kel_obj_dict_t *locals) {
    kel_nlr_jump_callback_node_globals_locals_t saved;
    saved.globals = kel_globals_get();
    saved.locals = kel_locals_get();
    nlr_push_jump_callback(&saved.callback, kel_globals_locals_set_from_nlr_jump_callback);
    kel_globals_set(globals);
    kel_locals_set(locals);
    qstr source_name = lex->source_name;
    kel_parse_tree_t tree = kel_parse(lex, input_kind);
    kel_obj_t module_fun = kel_compile(&tree, source_name, input_kind == KEL_PARSE_SINGLE_INPUT);
    // Without globals only the function is wanted (compile()).
    kel_obj_t ret = globals == nullptr ? module_fun : kel_call_function_0(module_fun);
    nlr_pop_jump_callback(true);
    return ret;
}
