// The raise helpers: every failure in the system leaves through one of
// these. Each builds the exception (which never fails for lack of memory:
// it degrades, see objexcept.h) and jumps to the innermost handler.
#include "py/runtime.h"

// Packs an exception type with a plain message, a formatted message or argument objects, then
// passes the new object to nlr_jump. The per-type helpers mostly just pick the type and go through
// kel_raise_msg, kel_raise_msg_vlist or kel_raise_type_arg. Control does not come back from a
// raise, and callers depend on that: they put no return or else after one. kel_make_raise_obj
// differs in that it hands its caller an exception object to raise.
void kel_raise_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg) {
    nlr_jump(KEL_OBJ_TO_PTR(kel_obj_new_exception_msg(exc_type, msg)));
}

void kel_raise_msg_vlist(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, va_list args) {
    nlr_jump(KEL_OBJ_TO_PTR(kel_obj_new_exception_msg_vlist(exc_type, fmt, args)));
}

void kel_raise_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_raise_msg_vlist(exc_type, fmt, ap);
}

void kel_raise_msg_str(const kel_obj_type_t *exc_type, const char *msg) {
    nlr_jump(KEL_OBJ_TO_PTR(kel_obj_new_exception_msg_str(exc_type, msg)));
}

// The address of the single argument serves as an array of length one, so the handler gets the
// object itself as the exception's argument, not a text.
void kel_raise_type_arg(const kel_obj_type_t *exc_type, kel_obj_t arg) {
    nlr_jump(KEL_OBJ_TO_PTR(kel_obj_new_exception_args(exc_type, 1, &arg)));
}

// One formatted raise per exception type.
#define KEL_RAISE_VARG(name)                                                                      \
    void kel_raise_##name##_varg(kel_rom_error_text_t fmt, ...) {                                 \
        va_list ap;                                                                                \
        va_start(ap, fmt);                                                                         \
        kel_raise_msg_vlist(&kel_type_##name, fmt, ap);                                            \
    }

void kel_raise_ValueError(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_ValueError, msg);
}
KEL_RAISE_VARG(ValueError)

void kel_raise_TypeError(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_TypeError, msg);
}
KEL_RAISE_VARG(TypeError)

void kel_raise_AttributeError(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_AttributeError, msg);
}

void kel_raise_RuntimeError(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_RuntimeError, msg);
}
KEL_RAISE_VARG(RuntimeError)

void kel_raise_IndexError(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_IndexError, msg);
}
KEL_RAISE_VARG(IndexError)

void kel_raise_NotImplementedError(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_NotImplementedError, msg);
}
KEL_RAISE_VARG(NotImplementedError)

KEL_RAISE_VARG(OverflowError)

void kel_raise_ConnectionError(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_ConnectionError, msg);
}

// The number travels as the exception's sole argument, so a handler can compare it without parsing
// a message.
void kel_raise_OSError(int errno_) {
    kel_raise_type_arg(&kel_type_OSError, kel_obj_new_small_int(errno_));
}

void kel_raise_OSError_msg(kel_rom_error_text_t msg) {
    kel_raise_msg(&kel_type_OSError, msg);
}
void kel_raise_OSError_msg_varg(kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_raise_msg_vlist(&kel_type_OSError, fmt, ap);
}

// The order is fixed: the number is argument 0 and str is argument 1, so code that reads the errno
// from the first argument works for this form and for kel_raise_OSError alike.
void kel_raise_OSError_errno_str(int errno_, kel_obj_t str) {
    kel_obj_t args[2] = {kel_obj_new_small_int(errno_), str};
    nlr_jump(KEL_OBJ_TO_PTR(kel_obj_new_exception_args(&kel_type_OSError, 2, args)));
}

// KEL_OBJ_NULL means that there is no value, and the exception is then built without a message.
// None is a real object and is passed on as an argument.
void kel_raise_StopIteration(kel_obj_t arg) {
    if (arg == KEL_OBJ_NULL) {
        kel_raise_msg(&kel_type_StopIteration, nullptr);
    }
    kel_raise_type_arg(&kel_type_StopIteration, arg);
}

void kel_raise_TypeError_int_conversion(kel_obj_t arg) {
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to int"), kel_obj_get_type_qstr(arg));
}

void kel_raise_ZeroDivisionError(void) {
    kel_raise_msg(&kel_type_ZeroDivisionError, KEL_ERROR_TEXT("divide by zero"));
}

// Raised as a plain RuntimeError, so a handler for that type catches it too.
void kel_raise_recursion_depth(void) {
    kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("maximum recursion depth exceeded"));
}

// Accepts an exception class or an instance. Anything else yields a TypeError object, which is
// returned like a normal result and not raised here.
kel_obj_t kel_make_raise_obj(kel_obj_t o) {
    if (kel_obj_is_exception_type(o)) {
        // Instantiate through the class's constructor, as calling it would.
        const kel_obj_type_t *type = (const kel_obj_type_t *)o;
        // Both argument counts are zero, so the class is instantiated with no arguments. A type
        // without a make_new slot goes through the general call instead.
        o = KEL_OBJ_TYPE_HAS_SLOT(type, make_new) ? KEL_OBJ_TYPE_GET_SLOT(type, make_new)(type, 0, 0, nullptr)
                                                  : kel_call_function_n_kw(o, 0, 0, nullptr);
    }
    // Tested after the instantiation, so a constructor that returned something other than an
    // exception also ends in the TypeError below.
    if (kel_obj_is_exception_instance(o)) {
        return o;
    }
    return kel_obj_new_exception_msg(&kel_type_TypeError,
                                     KEL_ERROR_TEXT("exceptions must derive from BaseException"));
}
