// Iteration, sequence unpacking and resumption of generators and iterators.
//
// A type is its own iterator (iternext or stream kind), or gives one through
// its getiter, which may build it in a caller's 4-word buffer so that `for`
// loops and unpacking allocate nothing. An object with only __getitem__ is
// iterated by index until IndexError. The end is KEL_OBJ_STOP_ITERATION.
#include "py/malloc.h"
#include "py/objlist.h"
#include "py/runtime.h"

#include "py/objlist.h"
#include "py/stackctrl.h"

// ---- Iterators by index -------------------------------------------------------------

// Calls obj.__getitem__(0), (1), ... : args holds the method pair and the
// next index, laid out as a method-call block.
struct getitem_iter_t {
    // Must stay the first member, because the object pointer is cast to kel_obj_base_t wherever
    // the type is read.
    kel_obj_base_t base;
    kel_obj_t args[3];
};

// Runs the call under its own nlr handler so that an exception marking the end becomes the
// KEL_OBJ_STOP_ITERATION return value. The args block goes to kel_call_method_n_kw as it stands,
// so a NULL in args[1] makes the index the sole argument.
static kel_obj_t getitem_iternext(kel_obj_t self_in) {
    getitem_iter_t *self = KEL_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t value = kel_call_method_n_kw(1, 0, self->args);
        // Advanced after the call has returned: when __getitem__ raises, the index stays put and a
        // further call asks for the same one again.
        self->args[2] = kel_obj_new_small_int(kel_obj_small_int_value(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    const kel_obj_type_t *t = ((kel_obj_base_t *)nlr.ret_val)->type;
    if (t == &kel_type_IndexError || t == &kel_type_StopIteration) {
        return KEL_OBJ_STOP_ITERATION;
    }
    // Anything but the two end markers is a real error from __getitem__ and goes on to the caller.
    nlr_jump(nlr.ret_val);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_getitem_iter, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_NEXT,
                          iter, getitem_iternext);

// ---- getiter / iternext ---------------------------------------------------------------

kel_iternext_fun_t kel_type_get_iternext(const kel_obj_type_t *type) {
    // The iter slot holds a different thing for each kind, so the flags must be decoded before it
    // is read: the function itself for ITER_NEXT, a record with getiter and iternext for
    // ITER_PAIR. Streams share one function and need no slot. A NULL result tells callers to look
    // up __next__ by name instead.
    switch (type->flags & KEL_TYPE_FLAG_ITER_MASK) {
        case KEL_TYPE_FLAG_ITER_NEXT:
            return KEL_OBJ_TYPE_GET_ITER_SLOT(type, iternext);
        case KEL_TYPE_FLAG_ITER_STREAM:
            return kel_stream_unbuffered_iter;
        case KEL_TYPE_FLAG_ITER_PAIR:
            return KEL_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->iternext;
        default:
            return nullptr;
    }
}

static kel_obj_iter_buf_t *heap_iter_buf(void) {
    return (kel_obj_iter_buf_t *)m_malloc(sizeof(kel_obj_iter_buf_t));
}

// Tries three sources in order: the object itself, the type's getiter, then __getitem__. The
// iterator may be built inside iter_buf, so a caller's buffer has to live as long as the iterator
// is used; with NULL a heap buffer is taken where one is needed. Raises TypeError when none of the
// sources applies.
kel_obj_t kel_getiter(kel_obj_t obj, kel_obj_iter_buf_t *iter_buf) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    unsigned kind = type->flags & KEL_TYPE_FLAG_ITER_MASK;
    if (kind == KEL_TYPE_FLAG_ITER_NEXT || kind == KEL_TYPE_FLAG_ITER_STREAM) {
        return obj;
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, iter)) {
        kel_getiter_fun_t getiter = kind == KEL_TYPE_FLAG_ITER_PAIR
                                        ? KEL_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->getiter
                                        : KEL_OBJ_TYPE_GET_ITER_SLOT(type, getiter);
        if (getiter != nullptr) {
            // A class's __iter__ returns its own object: no buffer needed.
            if (iter_buf == nullptr && !(type->flags & KEL_TYPE_FLAG_CLASS_INSTANCES)) {
                iter_buf = heap_iter_buf();
            }
            kel_obj_t iter = getiter(obj, iter_buf);
            // A NULL from getiter is no error here: the search goes on with __getitem__.
            if (iter != KEL_OBJ_NULL) {
                return iter;
            }
        }
    }
    kel_obj_t dest[2];
    kel_load_method_maybe(obj, KEL_QSTR___getitem__, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        getitem_iter_t *it = (getitem_iter_t *)(iter_buf != nullptr ? iter_buf : heap_iter_buf());
        // The type pointer and the three argument words use up all 4 words of the buffer, so a new
        // field in getitem_iter_t would stop the build here.
        static_assert(sizeof(getitem_iter_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
        it->base.type = &kel_type_getitem_iter;
        it->args[0] = dest[0];
        it->args[1] = dest[1];
        it->args[2] = kel_obj_new_small_int(0);
        return KEL_OBJ_FROM_PTR(it);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

KEL_NORETURN static void not_an_iterator(kel_obj_t it) {
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't an iterator"), kel_obj_get_type_qstr(it));
}

// Iterators are records almost always: their type without a call.
static inline const kel_obj_type_t *iterator_type(kel_obj_t it) {
    return kel_obj_is_obj(it) ? ((const kel_obj_base_t *)it)->type : kel_obj_get_type(it);
}

// Like kel_iternext, but a StopIteration raised by a __next__ method is not caught: it reaches the
// caller as an exception. Callers must therefore handle both that and the KEL_OBJ_STOP_ITERATION
// value, which native iterators return.
kel_obj_t kel_iternext_allow_raise(kel_obj_t it) {
    const kel_obj_type_t *type = iterator_type(it);
    kel_iternext_fun_t iternext = kel_type_get_iternext(type);
    if (KEL_LIKELY(iternext != nullptr)) {
        // Cleared first so that a value left by an earlier iterator is not taken for this one's
        // result.
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        return iternext(it);
    }
    kel_obj_t dest[2];
    kel_load_method_maybe(it, KEL_QSTR___next__, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        not_an_iterator(it);
    }
    return kel_call_method_n_kw(0, 0, dest);
}

// kel_cstack_check in line: built-ins that consume an iterator call
// kel_iternext for every item.
static inline void check_machine_stack(void) {
    // The stack grows downwards, so the depth is the top minus the current frame address: with the
    // top at 0x9000 and the frame at 0x7000, 0x2000 bytes are in use, and a limit of 0x2000 or
    // less raises. A NULL top turns the check off.
    char *top = KEL_STATE_THREAD(stack_top);
    if (KEL_UNLIKELY(top != nullptr &&
                     (size_t)(top - (char *)__builtin_frame_address(0)) >= KEL_STATE_THREAD(stack_limit))) {
        kel_raise_recursion_depth();
    }
}

// Gives callers one form of end, KEL_OBJ_STOP_ITERATION, for native iterators and for __next__
// methods alike. Other exceptions pass through.
kel_obj_t kel_iternext(kel_obj_t it) {
    check_machine_stack();
    const kel_obj_type_t *type = iterator_type(it);
    kel_iternext_fun_t iternext = kel_type_get_iternext(type);
    if (iternext != nullptr) {
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        return iternext(it);
    }
    kel_obj_t dest[2];
    kel_load_method_maybe(it, KEL_QSTR___next__, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        not_an_iterator(it);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t ret = kel_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return ret;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    if (!kel_obj_exception_match(exc, &kel_type_StopIteration)) {
        nlr_jump(nlr.ret_val);
    }
    // Keeps the value carried by the exception, which the plain end marker cannot hold; it has to
    // be read before the next iternext call clears it.
    KEL_STATE_THREAD(stop_iteration_arg) = kel_obj_exception_get_value(exc);
    return KEL_OBJ_STOP_ITERATION;
}

// ---- Unpacking ----------------------------------------------------------------------

KEL_NORETURN static void too_few(size_t found) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("need more than %d values to unpack"), (int)found);
}

KEL_NORETURN static void too_many(size_t wanted) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("too many values to unpack (expected %d)"), (int)wanted);
}

// True (with the items in place) for an exact tuple or list.
static bool direct_items(kel_obj_t seq, size_t *len, kel_obj_t **items) {
    // Subclasses are left to the iterator path, so an __iter__ of their own is respected.
    if (kel_obj_is_type(seq, &kel_type_tuple) || kel_obj_is_type(seq, &kel_type_list)) {
        kel_obj_get_array(seq, len, items);
        return true;
    }
    return false;
}

// Fills items in reverse, the first value at the highest index: unpacking (1, 2, 3) with num 3
// gives items[0] = 3, items[1] = 2, items[2] = 1. The length must match num exactly, otherwise
// ValueError is raised.
void kel_unpack_sequence(kel_obj_t seq, size_t num, kel_obj_t *items) {
    size_t len;
    kel_obj_t *seq_items;
    if (direct_items(seq, &len, &seq_items)) {
        if (len < num) {
            too_few(len);
        }
        if (len > num) {
            too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    // A buffer in this frame is enough, since the iterator is not used after the return.
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        kel_obj_t item = kel_iternext(iter);
        if (item == KEL_OBJ_STOP_ITERATION) {
            too_few(i);
        }
        items[num - 1 - i] = item;
    }
    // One further step proves that the iterator has ended. A longer one loses a single extra item
    // before the error, so even an endless iterator is rejected at once; with num 0 this is the
    // whole check.
    if (kel_iternext(iter) != KEL_OBJ_STOP_ITERATION) {
        too_many(num);
    }
}

// Unpacking with a starred target. The low byte of num_in counts the targets before the star, the
// next byte those after it, and items needs room for both plus one list. For a, *b, c, d = [1, 2,
// 3, 4, 5], num_in is 0x0201 and the result, again reversed, is items[3] = 1, items[2] = [2, 3],
// items[1] = 4, items[0] = 5.
void kel_unpack_ex(kel_obj_t seq, size_t num_in, kel_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    size_t len;
    kel_obj_t *seq_items;
    if (direct_items(seq, &len, &seq_items)) {
        if (len < num_left + num_right) {
            too_few(len);
        }
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + num_left - i] = seq_items[i];
        }
        items[num_right] = kel_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_right; i++) {
            items[num_right - 1 - i] = seq_items[len - num_right + i];
        }
        return;
    }
    kel_obj_t iter = kel_getiter(seq, nullptr);
    for (size_t i = 0; i < num_left; i++) {
        kel_obj_t item = kel_iternext(iter);
        if (item == KEL_OBJ_STOP_ITERATION) {
            too_few(i);
        }
        items[num_right + num_left - i] = item;
    }
    // Where the right-hand targets begin is unknown until the iterator ends, so everything after
    // the left ones is collected first.
    kel_obj_t rest = kel_obj_new_list(0, nullptr);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_list_append(rest, item);
    }
    kel_obj_t *rest_items;
    kel_obj_list_get(rest, &len, &rest_items);
    if (len < num_right) {
        // The left items were already taken from the iterator, so they are added to give the total
        // found.
        too_few(num_left + len);
    }
    items[num_right] = rest;
    for (size_t i = 0; i < num_right; i++) {
        items[num_right - 1 - i] = rest_items[len - num_right + i];
    }
    // Cut last, after the tail has been read out of the list's own storage. In the example above
    // the list is [2, 3, 4, 5] until this drops the final two.
    kel_obj_list_shrink_by(rest, num_right);
}

// ---- Resumption ---------------------------------------------------------------------

// Calls method `name` of obj with arg (NULL: no argument); false when obj
// has no such method.
static bool call_method_if_present(kel_obj_t obj, qstr name, kel_obj_t arg, kel_obj_t *ret_val) {
    // Function, self and one argument, the layout kel_call_method_n_kw expects. With a NULL arg
    // the third word is set but not counted.
    kel_obj_t dest[3];
    kel_load_method_maybe(obj, name, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        return false;
    }
    dest[2] = arg;
    *ret_val = kel_call_method_n_kw(arg == KEL_OBJ_NULL ? 0 : 1, 0, dest);
    return true;
}

// Advances a delegated iterator by one step and reports the outcome as yield, normal end or
// exception. Outside the generator case, exceptions raised by the methods called here are not
// caught: they leave by nlr_jump, not as KEL_VM_RETURN_EXCEPTION.
kel_vm_return_kind_t kel_resume(kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value,
                                kel_obj_t *ret_val) {
    const kel_obj_type_t *type = kel_obj_get_type(self_in);
    if (type == &kel_type_gen_instance || type == &kel_type_coro_instance) {
        return kel_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    kel_iternext_fun_t iternext = kel_type_get_iternext(type);
    // This branch does not look at throw_value, so a caller that throws must pass a send_value
    // other than None.
    if (iternext != nullptr && send_value == kel_const_none) {
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        kel_obj_t ret = iternext(self_in);
        if (ret != KEL_OBJ_STOP_ITERATION) {
            *ret_val = ret;
            return KEL_VM_RETURN_YIELD;
        }
        // A native iterator may leave its return value here; NULL means there was none, and the
        // result is None.
        kel_obj_t arg = KEL_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg == KEL_OBJ_NULL ? kel_const_none : arg;
        return KEL_VM_RETURN_NORMAL;
    }
    if (throw_value != KEL_OBJ_NULL) {
        // GeneratorExit asks for close and counts as a normal end, while other exceptions go to
        // throw, whose result counts as a yielded value. An object without close is not offered
        // GeneratorExit through throw.
        if (kel_obj_exception_match(throw_value, &kel_type_GeneratorExit)) {
            if (call_method_if_present(self_in, KEL_QSTR_close, KEL_OBJ_NULL, ret_val)) {
                return KEL_VM_RETURN_NORMAL;
            }
        } else if (call_method_if_present(self_in, KEL_QSTR_throw, throw_value, ret_val)) {
            return KEL_VM_RETURN_YIELD;
        }
        // Without the method the exception goes straight back to the
        // thrower; a StopIteration must not end the delegating generator.
        if (kel_obj_exception_match(throw_value, &kel_type_StopIteration)) {
            *ret_val = kel_obj_new_exception_msg(&kel_type_RuntimeError,
                                                 KEL_ERROR_TEXT("generator raised StopIteration"));
        } else {
            *ret_val = kel_make_raise_obj(throw_value);
        }
        return KEL_VM_RETURN_EXCEPTION;
    }
    // Sending None means a plain advance, so __next__ comes first and send is the fallback;
    // kel_load_method raises AttributeError if both are absent.
    if (send_value == kel_const_none) {
        if (!call_method_if_present(self_in, KEL_QSTR___next__, KEL_OBJ_NULL, ret_val)) {
            kel_obj_t dest[3];
            kel_load_method(self_in, KEL_QSTR_send, dest);
            dest[2] = kel_const_none;
            *ret_val = kel_call_method_n_kw(1, 0, dest);
        }
    } else {
        // A value other than None can be delivered through send alone, so a native iterator
        // without that method raises AttributeError here.
        kel_obj_t dest[3];
        kel_load_method(self_in, KEL_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = kel_call_method_n_kw(1, 0, dest);
    }
    return KEL_VM_RETURN_YIELD;
}
