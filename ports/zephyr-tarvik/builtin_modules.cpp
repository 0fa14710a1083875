// The table of built-in modules this firmware is built with: the 48 that
// always win over a file of the same name and the 5 extensible ones that a
// file on the search path replaces. A module whose own area is still to come
// is an empty shell here, holding only its name; that area replaces the
// shell with its module object.
#include "py/builtin.h"
#include "py/kelerrno.h"
#include "py/runtime.h"

// Modules of other areas.
extern const kel_obj_module_t kel_module_supervisor;
// These are declarations only: the tables below store the address of each object, so every one
// needs a definition with external linkage elsewhere in the firmware or the link fails. The extern
// keyword matters, because a const object at namespace scope in C++ is otherwise local to its own
// file.
extern const kel_obj_module_t kel_module_getpass;
extern const kel_obj_module_t kel_module_time;
extern const kel_obj_module_t kel_module_random;
extern const kel_obj_module_t kel_module_hashlib;
extern const kel_obj_module_t kel_module_zlib;
extern const kel_obj_module_t kel_module_struct;
extern const kel_obj_module_t kel_module_math;
extern const kel_obj_module_t kel_module_rainbowio;
extern const kel_obj_module_t kel_module_aesio;
extern const kel_obj_module_t kel_module_msgpack;
// json, array and collections go into the extensible table further down, while the other modules
// declared in this group go into the fixed one.
extern const kel_obj_module_t kel_module_json;
extern const kel_obj_module_t kel_module_array;
extern const kel_obj_module_t kel_module_collections;
extern const kel_obj_module_t kel_module_storage;
extern const kel_obj_module_t kel_module_os;

// ---- Shells ---------------------------------------------------------------------------------

#define KEL_MODULE_SHELL(sym, name)                                                               \
    static const kel_map_elem_t sym##_table[] = {                                                 \
        {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(name)}};                                   \
    static KEL_DEFINE_CONST_DICT(sym##_globals, sym##_table);                                     \
    KEL_DEFINE_STATIC_MODULE(sym, sym##_globals)

// Each use pastes suffixes onto its first argument: shell_board gives shell_board_table with the
// single entry __name__ = board, shell_board_globals wrapping that table, and the module object
// shell_board. To swap a shell for a real module, drop its line here, declare the real object
// above and change the symbol in its MODULE row; the row count stays the same.
KEL_MODULE_SHELL(shell_board, KEL_QSTR_board);
KEL_MODULE_SHELL(shell_microcontroller, KEL_QSTR_microcontroller);
KEL_MODULE_SHELL(shell_digitalio, KEL_QSTR_digitalio);
KEL_MODULE_SHELL(shell_busio, KEL_QSTR_busio);
// The two device shells carry their full dotted names as __name__. They have to be defined before
// shell_bus_device_table, which takes their addresses.
KEL_MODULE_SHELL(shell_i2c_device, KEL_QSTR_norvane_bus_device_dot_i2c_device);
KEL_MODULE_SHELL(shell_spi_device, KEL_QSTR_norvane_bus_device_dot_spi_device);
KEL_MODULE_SHELL(shell_usb_cdc, KEL_QSTR_usb_cdc);
KEL_MODULE_SHELL(shell_rotaryio, KEL_QSTR_rotaryio);
KEL_MODULE_SHELL(shell_sdcardio, KEL_QSTR_sdcardio);
KEL_MODULE_SHELL(shell_displayio, KEL_QSTR_displayio);
KEL_MODULE_SHELL(shell_busdisplay, KEL_QSTR_busdisplay);
KEL_MODULE_SHELL(shell_fourwire, KEL_QSTR_fourwire);
KEL_MODULE_SHELL(shell_i2cdisplaybus, KEL_QSTR_i2cdisplaybus);
KEL_MODULE_SHELL(shell_tilepalettemapper, KEL_QSTR_tilepalettemapper);
KEL_MODULE_SHELL(shell_terminalio, KEL_QSTR_terminalio);
KEL_MODULE_SHELL(shell_fontio, KEL_QSTR_fontio);
KEL_MODULE_SHELL(shell_lvfontio, KEL_QSTR_lvfontio);
KEL_MODULE_SHELL(shell_vectorio, KEL_QSTR_vectorio);
KEL_MODULE_SHELL(shell_bitmaptools, KEL_QSTR_bitmaptools);
KEL_MODULE_SHELL(shell_epaperdisplay, KEL_QSTR_epaperdisplay);
KEL_MODULE_SHELL(shell_gifio, KEL_QSTR_gifio);
KEL_MODULE_SHELL(shell_jpegio, KEL_QSTR_jpegio);
KEL_MODULE_SHELL(shell_bitmapfilter, KEL_QSTR_bitmapfilter);
KEL_MODULE_SHELL(shell_framebufferio, KEL_QSTR_framebufferio);
KEL_MODULE_SHELL(shell_sharpdisplay, KEL_QSTR_sharpdisplay);
KEL_MODULE_SHELL(shell__bleio, KEL_QSTR__bleio);



// A package of built-in modules: its submodules sit in its fixed dict.
static const kel_map_elem_t shell_bus_device_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_norvane_bus_device)},
    {KEL_ROM_QSTR(KEL_QSTR_i2c_device), KEL_ROM_PTR(&shell_i2c_device)},
    {KEL_ROM_QSTR(KEL_QSTR_spi_device), KEL_ROM_PTR(&shell_spi_device)},
};
// The dict is constant, so a submodule cannot be attached to the package at run time. A new one
// needs an entry in the table above, under its short name, as well as a row under its dotted name
// in the module map.
static KEL_DEFINE_CONST_DICT(shell_bus_device_globals, shell_bus_device_table);
KEL_DEFINE_STATIC_MODULE(shell_bus_device, shell_bus_device_globals);

// ---- The maps ---------------------------------------------------------------------------------

#define MODULE(name, sym) {KEL_ROM_QSTR(name), KEL_ROM_PTR(&(sym))}

// Each row pairs a module's name with the address of its module object. The bus device submodules
// have rows of their own under their dotted names, pointing at the same objects as the package's
// dict, so both routes reach one module. When a real module replaces one of these two shells,
// change both places, or the routes will lead to different objects.
static const kel_map_elem_t builtin_module_table[] = {
    MODULE(KEL_QSTR_builtins, kel_module_builtins),
    MODULE(KEL_QSTR_sys, kel_module_sys),
    MODULE(KEL_QSTR_kel, kel_module_kel),
    MODULE(KEL_QSTR___main__, kel_module___main__),
    MODULE(KEL_QSTR___future__, kel_module___future__),
    MODULE(KEL_QSTR_gc, kel_module_gc),
    MODULE(KEL_QSTR_os, kel_module_os),
    MODULE(KEL_QSTR_storage, kel_module_storage),
    MODULE(KEL_QSTR_supervisor, kel_module_supervisor),
    MODULE(KEL_QSTR_board, shell_board),
    MODULE(KEL_QSTR_microcontroller, shell_microcontroller),
    MODULE(KEL_QSTR_digitalio, shell_digitalio),
    MODULE(KEL_QSTR_busio, shell_busio),
    MODULE(KEL_QSTR_norvane_bus_device, shell_bus_device),
    MODULE(KEL_QSTR_norvane_bus_device_dot_i2c_device, shell_i2c_device),
    MODULE(KEL_QSTR_norvane_bus_device_dot_spi_device, shell_spi_device),
    MODULE(KEL_QSTR_usb_cdc, shell_usb_cdc),
    MODULE(KEL_QSTR_rotaryio, shell_rotaryio),
    MODULE(KEL_QSTR_sdcardio, shell_sdcardio),
    MODULE(KEL_QSTR_displayio, shell_displayio),
    MODULE(KEL_QSTR_busdisplay, shell_busdisplay),
    MODULE(KEL_QSTR_fourwire, shell_fourwire),
    MODULE(KEL_QSTR_i2cdisplaybus, shell_i2cdisplaybus),
    MODULE(KEL_QSTR_tilepalettemapper, shell_tilepalettemapper),
    MODULE(KEL_QSTR_terminalio, shell_terminalio),
    MODULE(KEL_QSTR_fontio, shell_fontio),
    MODULE(KEL_QSTR_lvfontio, shell_lvfontio),
    MODULE(KEL_QSTR_vectorio, shell_vectorio),
    MODULE(KEL_QSTR_bitmaptools, shell_bitmaptools),
    MODULE(KEL_QSTR_epaperdisplay, shell_epaperdisplay),
    MODULE(KEL_QSTR_gifio, shell_gifio),
    MODULE(KEL_QSTR_jpegio, shell_jpegio),
    MODULE(KEL_QSTR_bitmapfilter, shell_bitmapfilter),
    MODULE(KEL_QSTR_framebufferio, shell_framebufferio),
    MODULE(KEL_QSTR_sharpdisplay, shell_sharpdisplay),
    MODULE(KEL_QSTR__bleio, shell__bleio),
    MODULE(KEL_QSTR_msgpack, kel_module_msgpack),
    MODULE(KEL_QSTR_aesio, kel_module_aesio),
    MODULE(KEL_QSTR_time, kel_module_time),
    MODULE(KEL_QSTR_random, kel_module_random),
    MODULE(KEL_QSTR_hashlib, kel_module_hashlib),
    MODULE(KEL_QSTR_zlib, kel_module_zlib),
    MODULE(KEL_QSTR_struct, kel_module_struct),
    MODULE(KEL_QSTR_math, kel_module_math),
    MODULE(KEL_QSTR_rainbowio, kel_module_rainbowio),
    MODULE(KEL_QSTR_traceback, kel_module_traceback),
    MODULE(KEL_QSTR_warnings, kel_module_warnings),
    MODULE(KEL_QSTR_getpass, kel_module_getpass),
};
// Stops the build when a row is lost or added by accident: 27 rows point at shells, counting the
// bus device package, and 21 at real modules, which makes 48. Only the number is checked, so a
// duplicated name standing in for a missing one would still pass. A deliberate addition means
// updating the number and the message here.
static_assert(KEL_ARRAY_SIZE(builtin_module_table) == 48, "48 built-in modules");
// The table is private to this file; this map is the object that carries its rows.
KEL_DEFINE_CONST_MAP(kel_builtin_module_map, builtin_module_table);

// No name here also appears in the fixed table. Rows hold no flag for being replaceable: the
// choice of table alone decides it. Moving json to the fixed table, for example, would make 49
// rows there and trip the assertion above. This table has no such check, so its five rows must be
// counted by hand.
static const kel_map_elem_t builtin_extensible_module_table[] = {
    MODULE(KEL_QSTR_array, kel_module_array),
    MODULE(KEL_QSTR_collections, kel_module_collections),
    MODULE(KEL_QSTR_errno, kel_module_errno),
    MODULE(KEL_QSTR_io, kel_module_io),
    MODULE(KEL_QSTR_json, kel_module_json),
};
// Kept as a second map, so that a lookup can tell a replaceable module from a fixed one by which
// map holds its name.
KEL_DEFINE_CONST_MAP(kel_builtin_extensible_module_map, builtin_extensible_module_table);

