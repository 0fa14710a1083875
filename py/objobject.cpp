// The `object` type: the root every class reaches. object() is a bare
// record; its dict holds the __init__ and __new__ that classes fall back on
// (super().__init__() in a class without bases lands here).
#include "py/malloc.h"
#include "py/objtype.h"
#include "py/runtime.h"

static kel_obj_t object_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                 const kel_obj_t *args) {
    KEL_UNUSED(args);
    if (n_args != 0 || n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("object() takes no arguments"));
    }
    return KEL_OBJ_FROM_PTR(kel_obj_malloc_helper(sizeof(kel_obj_base_t), type));
}

static void object_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    KEL_UNUSED(kind);
    kel_printf(print, "<%q object at %p>", kel_obj_get_type_qstr(self_in), (void *)self_in);
}

// object.__init__(self): nothing to do.
static kel_obj_t object___init__(kel_obj_t self) {
    KEL_UNUSED(self);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// object.__new__(cls, ...): a new instance of the class cls. Further
// arguments are for __init__.
static kel_obj_t object___new__(size_t n_args, const kel_obj_t *args) {
    KEL_UNUSED(n_args);
    kel_obj_t cls = args[0];
    if (!kel_obj_is_type(cls, &kel_type_type) ||
        !kel_obj_type_is_class((const kel_obj_type_t *)KEL_OBJ_TO_PTR(cls))) {
        kel_raise_TypeError(KEL_ERROR_TEXT("object.__new__(X): X must be a class"));
    }
    return kel_obj_new_instance((const kel_obj_type_t *)KEL_OBJ_TO_PTR(cls), nullptr);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR(object___new___fun_obj, 1, object___new__);
// Called with the class first, never bound.
static const kel_obj_static_class_method_t object___new___obj = {
    {&kel_type_staticmethod}, KEL_ROM_PTR(&object___new___fun_obj)};

static const kel_map_elem_t object_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___init__), KEL_ROM_PTR(&object___init___obj)},
    {KEL_ROM_QSTR(KEL_QSTR___new__), KEL_ROM_PTR(&object___new___obj)},
};
static KEL_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

// clang-format off
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_object, KEL_QSTR_object, KEL_TYPE_FLAG_NONE,
                          make_new, object_make_new,
                          print, object_print,
                          locals_dict, &object_locals_dict);
// clang-format on
