// The compiler: parse tree in, raw code out.
//
// One scope is made for the module and for every function, lambda, class
// body and comprehension. Each scope is walked four times (py/emitbc.h): the
// first walk collects names and nested scopes, after which every name is
// resolved to a fast local, a cell, a free variable, a global or a name
// looked up at run time; the other three walks emit. Constants and qstrs of
// all scopes share one module context. Errors are SyntaxErrors with a
// traceback entry naming the file, the line and the scope.
#pragma once

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/parse.h"

// Compiles a module (or the expression of eval input) into a function that
// takes no arguments and runs it in the globals current now. Consumes the
// parse tree: it is cleared at the end, also on error. Raises SyntaxError or
// MemoryError.
kel_obj_t kel_compile(kel_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The same, delivering the raw code and filling the given module context's
// constant tables instead of making a function (for tools and tests).
kel_compiled_module_t kel_compile_to_raw_code(kel_parse_tree_t *parse_tree, qstr source_file,
                                              bool is_repl, kel_module_context_t *context);
