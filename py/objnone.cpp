// NoneType: None is the immediate word 0x0E; the type only prints it.
#include "py/obj.h"

static void none_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    KEL_UNUSED(self_in);
    kel_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_NoneType, KEL_QSTR_NoneType, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          print, none_print);
