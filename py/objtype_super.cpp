// super(type, obj): attribute loads that search the bases of type (never
// type itself), bound to obj. The compiler turns the zero-argument form into
// super(__class__, <first parameter>); a method call through super() builds
// the record on the machine stack (kel_load_super_method) instead of the heap.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objtype.h"
#include "py/runtime.h"

static kel_obj_t super_make_new(const kel_obj_type_t *type_in, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    KEL_UNUSED(type_in);
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(2, 2, false));
    if (!kel_obj_is_type(args[0], &kel_type_type)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("super() argument 1 must be a type"));
    }
    kel_obj_t cls = kel_obj_is_type(args[1], &kel_type_type)
                        ? args[1]
                        : KEL_OBJ_FROM_PTR(kel_obj_get_type(args[1]));
    if (!kel_obj_is_subclass_fast(cls, args[0])) {
        kel_raise_TypeError(
            KEL_ERROR_TEXT("super(type, obj): obj must be an instance or subtype of type"));
    }
    kel_obj_super_t *o =
        (kel_obj_super_t *)kel_obj_malloc_helper(sizeof(kel_obj_super_t), &kel_type_super);
    o->type = (const kel_obj_type_t *)KEL_OBJ_TO_PTR(args[0]);
    o->obj = args[1];
    return KEL_OBJ_FROM_PTR(o);
}

static void super_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_obj_super_t *self = (kel_obj_super_t *)KEL_OBJ_TO_PTR(self_in);
    kel_print_str(print, "<super: ");
    kel_obj_print_helper(print, KEL_OBJ_FROM_PTR(self->type), PRINT_STR);
    kel_print_str(print, ", ");
    kel_obj_print_helper(print, self->obj, kind);
    kel_print_str(print, ">");
}

// Searches the bases of type in order, skipping object.
static void lookup_bases(kel_obj_class_lookup_t *lookup, const kel_obj_type_t *type) {
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return;
    }
    kel_obj_t parent = KEL_OBJ_FROM_PTR(KEL_OBJ_TYPE_GET_SLOT(type, parent));
    if (!kel_obj_is_type(parent, &kel_type_tuple)) {
        if (parent != KEL_OBJ_FROM_PTR(&kel_type_object)) {
            kel_obj_class_lookup(lookup, (const kel_obj_type_t *)KEL_OBJ_TO_PTR(parent));
        }
        return;
    }
    const kel_obj_tuple_t *bases = (const kel_obj_tuple_t *)KEL_OBJ_TO_PTR(parent);
    for (size_t i = 0; i < bases->len && lookup->dest[0] == KEL_OBJ_NULL; i++) {
        if (bases->items[i] != KEL_OBJ_FROM_PTR(&kel_type_object)) {
            kel_obj_class_lookup(lookup, (const kel_obj_type_t *)KEL_OBJ_TO_PTR(bases->items[i]));
        }
    }
}

// What every class inherits from object, bound to obj (NULL for a class).
static void lookup_object(qstr attr, kel_obj_t obj, kel_obj_t *dest) {
    kel_map_t *map = &KEL_OBJ_TYPE_GET_SLOT(&kel_type_object, locals_dict)->map;
    kel_map_elem_t *elem = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
    if (elem != nullptr) {
        kel_convert_member_lookup(obj, &kel_type_object, elem->value, dest);
    }
}

// True when obj is an instance whose native part super().__init__ builds.
static bool has_native_part(kel_obj_t obj) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    return kel_obj_type_is_class(type) && kel_obj_instance_count_native_bases(type, nullptr) > 0;
}

// The native part of obj when it is an instance, else obj.
static kel_obj_t bind_target(kel_obj_t obj, bool found_native) {
    if (found_native && kel_obj_type_is_class(kel_obj_get_type(obj))) {
        kel_obj_t sub = ((kel_obj_instance_t *)KEL_OBJ_TO_PTR(obj))->subobj[0];
        kel_obj_assert_native_inited(sub);
        return sub;
    }
    return obj;
}

// A property or descriptor found through super gives its value for obj.
static void super_accessor_get(kel_obj_t obj, bool found_native, kel_obj_t *dest) {
    if (kel_obj_is_type(dest[0], &kel_type_property)) {
        size_t n;
        const kel_obj_t *proxy = kel_obj_property_get(dest[0], &n);
        if (proxy[0] == kel_const_none) {
            kel_raise_AttributeError(KEL_ERROR_TEXT("unreadable attribute"));
        }
        kel_obj_t target = bind_target(obj, found_native);
        dest[0] = kel_call_function_n_kw(proxy[0], 1, 0, &target);
        return;
    }
    if (!kel_obj_is_obj(dest[0]) || kel_obj_is_type(dest[0], &kel_type_type)) {
        return;
    }
    kel_obj_t get[4];
    kel_load_method_maybe(dest[0], KEL_QSTR___get__, get);
    if (get[0] != KEL_OBJ_NULL) {
        get[2] = obj;
        get[3] = KEL_OBJ_FROM_PTR(kel_obj_get_type(obj));
        dest[0] = get[1] == KEL_OBJ_NULL ? kel_call_function_n_kw(get[0], 2, 0, get + 2)
                                         : kel_call_method_n_kw(2, 0, get);
    }
}

static void super_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // super objects take no stores
    }
    kel_obj_super_t *self = (kel_obj_super_t *)KEL_OBJ_TO_PTR(self_in);
    kel_obj_t obj = self->obj;
    bool is_type = kel_obj_is_type(obj, &kel_type_type);
    kel_obj_class_lookup_t lookup = {(kel_obj_instance_t *)KEL_OBJ_TO_PTR(obj),
                                     attr,
                                     attr == KEL_QSTR___init__ ? KEL_CLASS_SLOT_OFFSET(make_new)
                                                               : 0,
                                     dest,
                                     is_type,
                                     false};
    lookup_bases(&lookup, self->type);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        if (!is_type && has_native_part(obj)) {
            // The native base's constructor, applied to obj's native part.
            dest[0] = KEL_OBJ_NATIVE_BASE_PLACEHOLDER;
            dest[1] = obj;
            return;
        }
        dest[0] = KEL_OBJ_NULL;
    }
    if (dest[0] == KEL_OBJ_NULL) {
        lookup_object(attr, is_type ? KEL_OBJ_NULL : obj, dest);
        return;
    }
    if (dest[1] == KEL_OBJ_NULL && !is_type) {
        super_accessor_get(obj, lookup.found_native, dest);
    }
}

// clang-format off
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_super, KEL_QSTR_super, KEL_TYPE_FLAG_NONE,
                          make_new, super_make_new,
                          print, super_print,
                          attr, super_attr);
// clang-format on
