// Generators and coroutines.
//
// Calling a generator function (a bytecode function of type gen_wrap or
// coro_wrap) binds the arguments into a code state that lives inside the new
// instance object, so it survives between resumptions; the body does not run
// yet. Every resumption (next, send, throw, close, and yield from in another
// generator) goes through kel_obj_gen_resume, which runs the interpreter on
// that code state until the next yield, return or escaping exception.
//
// pend_exc is the instance's state word: NULL while the body runs (so a
// re-entrant resume is refused), None when idle with nothing pending, and
// otherwise an exception that pend_throw queued for the next resumption. A
// code state whose ip is NULL has finished; one whose sp is one slot below
// state[0] has not started.
#pragma once

#include "py/bc.h"
#include "py/obj.h"

struct kel_obj_gen_instance_t {
    kel_obj_base_t base;
    kel_obj_t pend_exc;
    kel_code_state_t code_state; // state array and handler records follow inline
};

extern const kel_obj_type_t kel_type_gen_instance;
extern const kel_obj_type_t kel_type_coro_instance;

// Resumes gen with send_value, or with throw_value thrown in at the point of
// suspension (exactly one is non-NULL). YIELD: *ret is the yielded value;
// NORMAL: the returned value (None for a finished generator); EXCEPTION: the
// exception that escaped (a StopIteration escaping the body is replaced by
// RuntimeError). Raises ValueError when gen is already running and TypeError
// for a non-None value sent to a generator that has not started.
kel_vm_return_kind_t kel_obj_gen_resume(kel_obj_t gen, kel_obj_t send_value, kel_obj_t throw_value,
                                        kel_obj_t *ret);
