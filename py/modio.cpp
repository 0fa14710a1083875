// The io module: open (the filesystem's), StringIO and BytesIO.
#include "py/builtin.h"
#include "py/objstringio.h"

// Builds the io module entirely from objects defined elsewhere, so io.open is the very same
// function object that the builtins table lists as open.
static const kel_map_elem_t kel_module_io_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_io)},
    {KEL_ROM_QSTR(KEL_QSTR_open), KEL_ROM_PTR(&kel_builtin_open_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_StringIO), KEL_ROM_PTR(&kel_type_stringio)},
    {KEL_ROM_QSTR(KEL_QSTR_BytesIO), KEL_ROM_PTR(&kel_type_bytesio)},
};
static KEL_DEFINE_CONST_DICT(kel_module_io_globals, kel_module_io_globals_table);
KEL_DEFINE_MODULE(kel_module_io, kel_module_io_globals);
