// The gc module: collect, and automatic collection on or off; the heap's
// use in bytes.
#include "py/builtin.h"
#include "py/gc.h"
#include "py/runtime.h"

// Exposes the garbage collector to Python through thin wrappers that take no arguments. Disabling
// and enabling set the automatic-collection state that isenabled reads back, while an explicit
// collect does not consult it here. The table at the end binds the wrappers to their Python names.
static kel_obj_t gc_collect_(void) {
    gc_collect();
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_);

static kel_obj_t gc_disable(void) {
    gc_set_auto_collect(false);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static kel_obj_t gc_enable(void) {
    gc_set_auto_collect(true);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static kel_obj_t gc_isenabled(void) { return KEL_OBJ_NEW_BOOL(gc_get_auto_collect()); }
static KEL_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Converted as unsigned, so a large byte count cannot come out negative. The trailing underscore
// keeps the wrapper's name apart from the heap function it calls.
static kel_obj_t gc_mem_alloc_(void) { return kel_obj_new_int_from_uint(gc_mem_alloc()); }
static KEL_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_);

static kel_obj_t gc_mem_free_(void) { return kel_obj_new_int_from_uint(gc_mem_free()); }
static KEL_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_);

// A wrapper becomes visible to Python only through its row here.
static const kel_map_elem_t kel_module_gc_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_gc)},
    {KEL_ROM_QSTR(KEL_QSTR_collect), KEL_ROM_PTR(&gc_collect_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_disable), KEL_ROM_PTR(&gc_disable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_enable), KEL_ROM_PTR(&gc_enable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isenabled), KEL_ROM_PTR(&gc_isenabled_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mem_alloc), KEL_ROM_PTR(&gc_mem_alloc_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mem_free), KEL_ROM_PTR(&gc_mem_free_obj)},
};
static KEL_DEFINE_CONST_DICT(kel_module_gc_globals, kel_module_gc_globals_table);
KEL_DEFINE_MODULE(kel_module_gc, kel_module_gc_globals);
