// staticmethod(f) and classmethod(f): wrappers that change how a function
// found in a class binds. Lookup unwraps them (py/runtime_attr.cpp): a
// static method comes back as the bare function, a class method bound to
// the class.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/runtime.h"

static kel_obj_t static_class_method_make_new(const kel_obj_type_t *type, size_t n_args,
                                              size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 1, false));
    kel_obj_static_class_method_t *o = (kel_obj_static_class_method_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_static_class_method_t), type);
    o->fun = args[0];
    return KEL_OBJ_FROM_PTR(o);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_staticmethod, KEL_QSTR_staticmethod, KEL_TYPE_FLAG_NONE,
                          make_new, static_class_method_make_new);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_classmethod, KEL_QSTR_classmethod, KEL_TYPE_FLAG_NONE,
                          make_new, static_class_method_make_new);
