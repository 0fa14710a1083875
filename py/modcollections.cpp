// The collections module: OrderedDict, deque and namedtuple. The importer's
// table of extensible built-in modules lists kel_module_collections.
#include "py/objdeque.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

static const kel_map_elem_t collections_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_collections)},
    {KEL_ROM_QSTR(KEL_QSTR_OrderedDict), KEL_ROM_PTR(&kel_type_ordereddict)},
    {KEL_ROM_QSTR(KEL_QSTR_deque), KEL_ROM_PTR(&kel_type_deque)},
    {KEL_ROM_QSTR(KEL_QSTR_namedtuple), KEL_ROM_PTR(&kel_namedtuple_fun_obj)},
};
static KEL_DEFINE_CONST_DICT(collections_globals, collections_globals_table);

extern const kel_obj_module_t kel_module_collections;
const kel_obj_module_t kel_module_collections = {{&kel_type_module},
                                                 const_cast<kel_obj_dict_t *>(&collections_globals)};
