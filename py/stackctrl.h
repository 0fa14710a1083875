// Machine-stack limit: runaway recursion through native code (calls,
// iteration, printing, formatting, sorting) becomes a Python RuntimeError
// before the stack overflows. The supervisor records the top of the
// interpreter thread's stack and how many bytes of it the interpreter may use,
// keeping a reserve for the error path itself.
#pragma once

#include <cstddef>

// Sets the stack top to (approximately) the caller's stack position.
void kel_stack_ctrl_init(void);
// Sets the address regarded as the top of the machine stack (stack grows down).
void kel_stack_set_top(void *top);
// Sets how many bytes below the top the interpreter may use.
void kel_stack_set_limit(size_t limit);
// Bytes of machine stack in use, measured from the top to the caller.
size_t kel_stack_usage(void);
// Raises RuntimeError (maximum recursion depth) once usage reaches the limit.
void kel_cstack_check(void);
