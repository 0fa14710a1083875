// Output sinks and formatted output.
//
// Every printing routine writes to a kel_print_t: an opaque data pointer and
// one function that takes a run of bytes. The console, sys.stdout, a growing
// vstr_t and a fixed buffer are all just sinks, so one printf serves them
// all. Printers return the number of bytes they emitted.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef uintptr_t kel_obj_t;

typedef void (*kel_print_strn_t)(void *data, const char *str, size_t len);

struct kel_print_t {
    void *data;
    kel_print_strn_t print_strn;
};

// How an object is printed by its type's print slot.
enum kel_print_kind_t {
    PRINT_STR = 0,  // str()
    PRINT_REPR = 1, // repr()
    PRINT_EXC = 2,  // exception message form: "Type: message"
    PRINT_JSON = 3,
    PRINT_RAW = 4, // raw bytes
    PRINT_EXC_SUBCLASS = 0x80, // or-ed into PRINT_EXC for a user subclass
};

// The sink the json dumper hands to printers: the plain sink first, then the
// separators that containers print between items and between a key and its
// value. Printers read the separators only in PRINT_JSON; every other kind
// uses ", " and ": ".
struct kel_print_ext_t {
    kel_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// What a container prints between items ("," plus space except in JSON).
static inline const char *kel_print_item_separator(const kel_print_t *print, kel_print_kind_t kind) {
    return kind == PRINT_JSON ? ((const kel_print_ext_t *)print)->item_separator : ", ";
}
// What a mapping prints between a key and its value.
static inline const char *kel_print_key_separator(const kel_print_t *print, kel_print_kind_t kind) {
    return kind == PRINT_JSON ? ((const kel_print_ext_t *)print)->key_separator : ": ";
}

// The console: newline-cooked output to the serial console and display.
extern const kel_print_t kel_plat_print;
// Output through the sys.stdout stream object.
extern const kel_print_t kel_sys_stdout_print;

// Flags of the padding, integer and float printers.
#define KEL_FMT_LEFT (0x001)
#define KEL_FMT_PLUS (0x002)
#define KEL_FMT_SPACE (0x004)
#define KEL_FMT_ALT (0x008)
#define KEL_FMT_ZERO_PAD (0x010)
#define KEL_FMT_CENTER (0x020)
#define KEL_FMT_PERCENT (0x040)
#define KEL_FMT_OCTAL_O (0x080)
#define KEL_FMT_FORCE_POINT (0x100)
#define KEL_FMT_GROUP_SHIFT (9) // bits 9..16 hold the grouping character

int kel_print_str(const kel_print_t *print, const char *str);
// Write len bytes of str padded with fill to width, aligned by the flags.
int kel_print_strn(const kel_print_t *print, const char *str, size_t len, unsigned flags,
                   char fill, int width);

// printf conversions plus %q (qstr), %S (compressed message) and %b (bool).
int kel_printf(const kel_print_t *print, const char *fmt, ...);
int kel_vprintf(const kel_print_t *print, const char *fmt, va_list args);
// The same with a compressed format, decoded into a stack buffer first.
int kel_cprintf(const kel_print_t *print, kel_rom_error_text_t fmt, ...);
int kel_vcprintf(const kel_print_t *print, kel_rom_error_text_t fmt, va_list args);

// Integer x (small int or int object) in base 2, 8, 10 or 16; base_char 'a'
// or 'A' selects the case of digits and prefix letters.
int kel_print_kel_int(const kel_print_t *print, kel_obj_t x, unsigned base, int base_char,
                      unsigned flags, char fill, int width, int prec);
// Float f in style fmt ('e', 'f', 'g' and upper-case forms).
int kel_print_float(const kel_print_t *print, float f, char fmt, unsigned flags, char fill,
                    int width, int prec);
