// Generator and coroutine instances: resumption and the methods built on it
// (next, send, throw, close, pend_throw; __await__ for coroutines).
#include "py/objgenerator.h"

#include "py/emitglue.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/vm.h"

// The machine-stack check of every resumption, in line (kel_cstack_check
// costs two calls, and a generator pipeline resumes for every item).
static inline void check_machine_stack(void) {
    char *top = KEL_STATE_THREAD(stack_top);
    if (KEL_UNLIKELY(top != nullptr &&
                     (size_t)(top - (char *)__builtin_frame_address(0)) >= KEL_STATE_THREAD(stack_limit))) {
        kel_raise_recursion_depth();
    }
}

kel_vm_return_kind_t kel_obj_gen_resume(kel_obj_t gen, kel_obj_t send_value, kel_obj_t throw_value,
                                        kel_obj_t *ret) {
    check_machine_stack();
    kel_obj_gen_instance_t *self = KEL_OBJ_TO_PTR(gen);
    kel_code_state_t *cs = &self->code_state;
    if (cs->ip == nullptr) {
        // Finished: every resumption ends at once.
        *ret = kel_const_none;
        return KEL_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == KEL_OBJ_NULL) {
        kel_raise_ValueError(KEL_ERROR_TEXT("generator already executing"));
    }
    if (cs->sp == &cs->state[0] - 1) {
        if (send_value != KEL_OBJ_NULL && send_value != kel_const_none) {
            kel_raise_TypeError(KEL_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        // The value of the suspended yield expression.
        *cs->sp = send_value;
    }

    // A pend_throw takes the place of whatever this resumption brings.
    kel_obj_t inject = self->pend_exc == kel_const_none ? throw_value : self->pend_exc;
    self->pend_exc = KEL_OBJ_NULL;
    cs->old_globals = KEL_STATE_THREAD(dict_globals);
    KEL_STATE_THREAD(dict_globals) = cs->fun_bc->context->module.globals;
    kel_vm_return_kind_t kind = kel_execute_bytecode(cs, inject);
    KEL_STATE_THREAD(dict_globals) = cs->old_globals;
    self->pend_exc = kel_const_none;

    switch (kind) {
        case KEL_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret = *cs->sp;
            break;
        case KEL_VM_RETURN_YIELD:
            *ret = *cs->sp;
            // Don't keep the yielded object alive from the suspended stack.
            *cs->sp = kel_const_none;
            break;
        case KEL_VM_RETURN_EXCEPTION:
        default: {
            cs->ip = nullptr;
            kel_obj_t exc = cs->state[0];
            if (kel_obj_exception_match(exc, &kel_type_StopIteration)) {
                // A StopIteration leaving the body would silently end the
                // caller's loop; it becomes an error, caused by the original.
                kel_obj_t err = kel_obj_new_exception_msg(&kel_type_RuntimeError,
                                                          KEL_ERROR_TEXT("generator raised StopIteration"));
                kel_obj_exception_t *native = kel_obj_exception_get_native(err);
                native->cause = (kel_obj_exception_t *)exc;
                native->suppress_context = true;
                exc = err;
            }
            *ret = exc;
            break;
        }
    }
    return kind;
}

// Resumes and turns the result into a value: a yielded value is returned, an
// exception raised, and the end either raises StopIteration (send, throw) or
// returns the exhausted marker with the return value in stop_iteration_arg.
static kel_obj_t gen_resume_and_raise(kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value,
                                      bool raise_stop_iteration) {
    kel_obj_t ret;
    switch (kel_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case KEL_VM_RETURN_YIELD:
            return ret;
        case KEL_VM_RETURN_EXCEPTION:
            nlr_jump((void *)ret);
        case KEL_VM_RETURN_NORMAL:
        default:
            if (raise_stop_iteration) {
                kel_raise_StopIteration(ret == kel_const_none ? KEL_OBJ_NULL : ret);
            }
            KEL_STATE_THREAD(stop_iteration_arg) = ret == kel_const_none ? KEL_OBJ_NULL : ret;
            return KEL_OBJ_STOP_ITERATION;
    }
}

static kel_obj_t gen_instance_iternext(kel_obj_t self_in) {
    return gen_resume_and_raise(self_in, kel_const_none, KEL_OBJ_NULL, false);
}

static kel_obj_t gen_instance_send(kel_obj_t self_in, kel_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, KEL_OBJ_NULL, true);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(exc) or throw(type, value[, traceback]): a value other than None
// stands for the exception; the traceback argument is ignored.
static kel_obj_t gen_instance_throw(size_t n_args, const kel_obj_t *args) {
    kel_obj_t exc = args[1];
    if (n_args > 2 && args[2] != kel_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], KEL_OBJ_NULL, exc, true);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static kel_obj_t gen_instance_close(kel_obj_t self_in) {
    kel_obj_exception_t *gen_exit = &KEL_STATE_VM(kel_generator_exit_obj);
    kel_obj_exception_initialize0(gen_exit, &kel_type_GeneratorExit);
    kel_obj_t ret;
    switch (kel_obj_gen_resume(self_in, KEL_OBJ_NULL, KEL_OBJ_FROM_PTR(gen_exit), &ret)) {
        case KEL_VM_RETURN_YIELD:
            kel_raise_RuntimeError(KEL_ERROR_TEXT("generator ignored GeneratorExit"));
        case KEL_VM_RETURN_EXCEPTION:
            if (kel_obj_exception_match(ret, &kel_type_GeneratorExit)) {
                return kel_const_none;
            }
            nlr_jump((void *)ret);
        case KEL_VM_RETURN_NORMAL:
        default:
            return kel_const_none;
    }
}
static KEL_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Queues exc to be thrown at the next resumption; returns what was queued
// before (None when nothing).
static kel_obj_t gen_instance_pend_throw(kel_obj_t self_in, kel_obj_t exc) {
    kel_obj_gen_instance_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->pend_exc == KEL_OBJ_NULL) {
        kel_raise_ValueError(KEL_ERROR_TEXT("generator already executing"));
    }
    kel_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static KEL_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, kel_identity);

static void gen_instance_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    (void)kind;
    const kel_obj_gen_instance_t *self = KEL_OBJ_TO_PTR(o);
    qstr name = kel_obj_fun_get_name(KEL_OBJ_FROM_PTR(self->code_state.fun_bc));
    if (self->base.type == &kel_type_coro_instance) {
        kel_printf(print, "<coroutine object '%q' at %p>", name, (void *)o);
    } else {
        kel_printf(print, "<generator object '%q' at %p>", name, (void *)o);
    }
}

static const kel_map_elem_t gen_instance_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&gen_instance_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_send), KEL_ROM_PTR(&gen_instance_send_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_throw), KEL_ROM_PTR(&gen_instance_throw_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pend_throw), KEL_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static KEL_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

static const kel_map_elem_t coro_instance_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&gen_instance_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_send), KEL_ROM_PTR(&gen_instance_send_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_throw), KEL_ROM_PTR(&gen_instance_throw_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pend_throw), KEL_ROM_PTR(&gen_instance_pend_throw_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___await__), KEL_ROM_PTR(&coro_instance_await_obj)},
};
static KEL_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_gen_instance, KEL_QSTR_generator, KEL_TYPE_FLAG_ITER_NEXT,
                          print, gen_instance_print, iter, gen_instance_iternext,
                          locals_dict, &gen_instance_locals_dict);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_coro_instance, KEL_QSTR_coroutine, KEL_TYPE_FLAG_ITER_NEXT,
                          print, gen_instance_print, iter, gen_instance_iternext,
                          locals_dict, &coro_instance_locals_dict);
