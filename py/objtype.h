// Classes and their instances.
//
// A class statement builds a type record at run time with the same compact
// layout as the read-only ones (py/obj.h), holding every slot: each slot is a
// generic routine that looks the matching special method up along the
// class's bases and either calls the Python method or hands the operation to
// the native base. The class dict is the very dict the class body filled.
//
// An instance is {class, members, subobj[0 or 1]}: the members map is the
// instance dictionary (qstr keys), and a class deriving from a native type
// (list, dict, Exception ...) has one native sub-object. Until the native part
// is constructed (by super().__init__() or, failing that, after __init__ with
// the same arguments) the sub-object word holds a placeholder, the
// native-base initialiser function object. An exception part is the one
// exception: like Python's BaseException it is built with the instance, from
// the constructor's positional arguments, so an instance can always be
// raised.
//
// Class lookup walks the class, then its bases depth first, in order, never
// searching `object`'s dict. When a lookup names a type slot and reaches a
// native type that has that slot, it answers KEL_OBJ_SENTINEL: the native
// base handles the operation on the sub-object.
//
// Native code meeting a subclass instance: methods and slots reached through
// an instance are handed the native sub-object, so a native method always
// sees its own record. Code that takes other objects as arguments (a list
// extended by a subclass instance) converts them with
// kel_obj_cast_to_native_base, which refuses a native part not yet built.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

struct kel_obj_instance_t {
    kel_obj_base_t base;
    kel_map_t members;  // the instance dictionary
    kel_obj_t subobj[]; // 0 or 1 words: the native base object (or the placeholder)
};

// What class lookup looks for and where the answer goes.
struct kel_obj_class_lookup_t {
    kel_obj_instance_t *obj; // the instance, the class for a type lookup, or NULL
    qstr attr;
    // offsetof the slot_index_X byte a native base would answer from (make_new,
    // print, call, unary_op, binary_op, subscr, iter, buffer); 0 for none.
    size_t slot_offset;
    kel_obj_t *dest; // the dest pair; must start empty
    bool is_type;    // looking up on a class object rather than an instance
    // Out: the member was found in a native type's dict or on the sub-object
    // (accessors found there are called with the sub-object).
    bool found_native;
    // qstr_hash(attr) once the walk has needed it, 0 before (a hash is never
    // 0); initialisers leave it out.
    uint8_t attr_hash = 0;
};

#define KEL_CLASS_SLOT_OFFSET(f) (offsetof(kel_obj_type_t, slot_index_##f))

// Fills lookup->dest (see the dest protocol, py/runtime.h); dest[0] is
// KEL_OBJ_SENTINEL when a native base handles the slot.
void kel_obj_class_lookup(kel_obj_class_lookup_t *lookup, const kel_obj_type_t *type);

// A class-statement type (its instances are kel_obj_instance_t).
static inline bool kel_obj_type_is_class(const kel_obj_type_t *type) {
    return (type->flags & KEL_TYPE_FLAG_CLASS_INSTANCES) != 0;
}

// ---- Instances ---------------------------------------------------------------

// The word of a class record that remembers how large (in table slots) its
// instances' member maps have grown, so that a new instance's first store
// reserves room for them all at once; NULL for a record not made by
// type(). Only a size hint: it never changes what a lookup finds.
size_t *kel_class_members_hint(const kel_obj_type_t *cls);

// A new instance of class_ with empty members; *native_base (when not NULL)
// gets the native base type or NULL. The sub-object starts as the
// placeholder.
kel_obj_t kel_obj_new_instance(const kel_obj_type_t *class_, const kel_obj_type_t **native_base);
kel_obj_t kel_obj_instance_make_new(const kel_obj_type_t *self, size_t n_args, size_t n_kw,
                                    const kel_obj_t *args);
void kel_obj_instance_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest);
// The load half of that slot: dest (cleared by the caller) gets the member,
// the class attribute bound or converted, or what __getattr__ gives; left
// empty when there is none. For callers that know self_in is an instance.
void kel_obj_instance_load_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest);
kel_obj_t kel_obj_instance_call(kel_obj_t self_in, size_t n_args, size_t n_kw,
                                const kel_obj_t *args);
bool kel_obj_instance_is_callable(kel_obj_t self_in);
kel_obj_t kel_obj_instance_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf);
// The other slots of every class record.
void kel_obj_instance_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind);
kel_obj_t kel_obj_instance_unary_op(kel_unary_op_t op, kel_obj_t self_in);
kel_obj_t kel_obj_instance_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
kel_obj_t kel_obj_instance_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value);
int kel_obj_instance_get_buffer(kel_obj_t self_in, kel_buffer_info_t *bufinfo, unsigned flags);

// obj itself when its type is exactly native_type, its sub-object when its
// class derives from native_type, else NULL. NotImplementedError when the
// sub-object is not built yet, so the result is always a native_type record.
kel_obj_t kel_obj_cast_to_native_base(kel_obj_t obj, const kel_obj_type_t *native_type);
// NotImplementedError when native_obj is the placeholder (the native base
// used before super().__init__() was called).
void kel_obj_assert_native_inited(kel_obj_t native_obj);

// The placeholder: calling it (super().__init__(...) reaches it) constructs
// the native part of its first argument, an instance.
extern const kel_obj_fun_builtin_var_t kel_native_base_init_wrapper_obj;
#define KEL_OBJ_NATIVE_BASE_PLACEHOLDER (KEL_OBJ_FROM_PTR(&kel_native_base_init_wrapper_obj))

// Native bases reachable from type (distinct ones; a class may have at most
// one); *native_base gets the last one found (NULL when none).
size_t kel_obj_instance_count_native_bases(const kel_obj_type_t *type,
                                           const kel_obj_type_t **native_base);

// ---- Subclass tests --------------------------------------------------------------

// object is classinfo or, when object is a type, a type reached through its
// parents (depth first) is.
bool kel_obj_is_subclass_fast(kel_obj_t object, kel_obj_t classinfo);
// classinfo is a type or a tuple of types (TypeError otherwise).
bool kel_obj_is_subclass(kel_obj_t object, kel_obj_t classinfo);

// ---- The accessor types ---------------------------------------------------------

// property: its (getter, setter, deleter), None where absent.
struct kel_obj_property_t {
    kel_obj_base_t base;
    kel_obj_t proxy[3];
};
// *n = 3 (py/runtime.h declares it too).
const kel_obj_t *kel_obj_property_get(kel_obj_t self_in, size_t *n);

// True for a property or an object whose type has __get__, __set__ or
// __delete__ (exceptions while asking are swallowed).
bool kel_obj_is_special_accessor(kel_obj_t value);

// ---- Built-in functions (listed in the builtins module) --------------------------

// __build_class__(body, name, *bases, metaclass=...)
extern const kel_obj_fun_builtin_var_t kel_builtin___build_class___obj;
extern const kel_obj_fun_builtin_fixed_t kel_builtin_isinstance_obj;
extern const kel_obj_fun_builtin_fixed_t kel_builtin_issubclass_obj;
