// The bytecode interpreter: runs one activation (a code state, py/bc.h)
// until it returns, yields or lets an exception escape.
//
// The value stack and the handler records live in the code state; the hot
// state (ip, sp, the locals pointer, the module's qstr table) is kept in
// locals of kel_execute_bytecode and written back only where an exception or
// a yield needs it. Background callbacks and pending exceptions (ctrl-C,
// reload) are serviced only at jumps, method calls and returns.
#pragma once

#include "py/bc.h"
#include "py/obj.h"

// Runs code_state: ip at the instruction to run, sp valid, locals and cells
// set up, exc_sp_idx set, and the current globals already switched to the
// function's module (the caller restores them). inject_exc non-NULL (an
// exception class or instance) resumes a generator with throw: it is raised
// at the resume point, or forwarded into the delegate when that point is a
// yield from.
kel_vm_return_kind_t kel_execute_bytecode(kel_code_state_t *code_state, kel_obj_t inject_exc);

// Source line of the instruction at ip in the function of code_state.
size_t kel_code_state_get_line(const kel_code_state_t *code_state, const byte *ip);
