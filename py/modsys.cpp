// The sys module: a fixed table of constants and the console streams;
// path, modules and argv belong to the running interpreter and are served
// from its state (path may be assigned).
#include "py/builtin.h"
#include "py/modsys.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "supervisor/shared/version.h"

// ---- sys.version ------------------------------------------------------------------------------
//
// "3.4.0; Tarvik <version> on <build date>", made at compile time, with the
// hash a str record must carry (a read-only record cannot store it later).

namespace {

// Everything here is built as constant data, so the module needs no set-up at run time. The
// constexpr helpers turn the version macro and the build date into text, a hash and numbers, and
// these fill read-only object records that the globals table refers to by address. Attributes that
// can change go through kel_module_sys_attr, which reads them from the interpreter's state
// instead.
struct version_text_t {
    char text[64];
    size_t len;
};

// Stops at 63 characters, so the last byte of text keeps the zero that make_version_text put
// there; longer input is cut without an error.
constexpr void append(version_text_t &v, const char *s) {
    while (*s && v.len < sizeof v.text - 1) {
        v.text[v.len++] = *s++;
    }
}

// __DATE__ is "Mmm dd yyyy"; the text wants yyyy-mm-dd.
constexpr int build_month(const char *d) {
    // Each name takes three characters, so month m starts at 3 * m: "Mar" matches at offset 6,
    // where m is 2, and gives 3.
    const char *names = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int m = 0; m < 12; m++) {
        if (names[3 * m] == d[0] && names[3 * m + 1] == d[1] && names[3 * m + 2] == d[2]) {
            return m + 1;
        }
    }
    return 0;
}

constexpr version_text_t make_version_text() {
    // The braces zero the whole record, giving append its starting length of 0 and the text its
    // terminator.
    version_text_t v{};
    append(v, "3.4.0; Tarvik " TARVIK_VERSION_TEXT " on ");
    const char *d = __DATE__;
    // A day below 10 comes padded with a space, so day 5 becomes "05". The two zeros hold the
    // month's place and must be filled before append runs, since it stops at the first zero byte.
    char date[11] = {d[7], d[8], d[9], d[10], '-', 0, 0, '-', d[4] == ' ' ? '0' : d[4], d[5], 0};
    int month = build_month(d);
    date[5] = (char)('0' + month / 10);
    date[6] = (char)('0' + month % 10);
    append(v, date);
    return v;
}

// Multiplies by 33 and xors in each byte, then keeps the low 8 bits with 0 replaced by 1, so the
// result is 1 to 255. For "a", 5381 * 33 = 177573, xor 97 leaves 196 in the low byte.
constexpr size_t text_hash(const char *s, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; i++) {
        h = (h * 33) ^ (uint8_t)s[i];
    }
    h &= 0xFF;
    return h ? h : 1;
}

// A named constant with static storage, because sys_version_obj keeps a pointer into its text.
constexpr version_text_t version_text = make_version_text();

// Major, minor and micro numbers of TARVIK_VERSION_TEXT ("0.1.0").
constexpr int version_part(int which) {
    // For "0.1.0" and which = 1, the first dot moves part to 1 and clears value, the digit makes
    // value 1, and the second dot returns it.
    const char *s = TARVIK_VERSION_TEXT;
    int part = 0, value = 0;
    for (; *s; s++) {
        if (*s == '.') {
            if (part == which) {
                return value;
            }
            part++;
            value = 0;
        } else if (*s >= '0' && *s <= '9') {
            value = value * 10 + (*s - '0');
        } else {
            // A suffix ends the scan but keeps the number read so far: "0.2.5-rc1" still gives 5
            // for part 2.
            break;
        }
    }
    // The last number has no dot after it, so it is returned here; a part the text lacks gives 0.
    return part == which ? value : 0;
}

} // namespace

static const kel_obj_str_t sys_version_obj = {{&kel_type_str},
                                              text_hash(version_text.text, version_text.len),
                                              version_text.len, (const byte *)version_text.text};

// ---- Constant tuples ------------------------------------------------------------------------

#define CONST_TUPLE(name, n, ...)                                                                 \
    static const struct {                                                                          \
        kel_obj_base_t base;                                                                       \
        size_t len;                                                                                \
        kel_obj_t items[n];                                                                        \
    } name = {{&kel_type_tuple}, n, {__VA_ARGS__}}

// Must agree with the "3.4.0" written out in make_version_text; nothing ties the two together.
CONST_TUPLE(sys_version_info_obj, 3, KEL_ROM_INT(3), KEL_ROM_INT(4), KEL_ROM_INT(0));
CONST_TUPLE(sys_impl_version_obj, 4, KEL_ROM_INT(version_part(0)), KEL_ROM_INT(version_part(1)),
            KEL_ROM_INT(version_part(2)), KEL_ROM_QSTR(KEL_QSTR_));

// The compiled-module format this interpreter loads: version 6, sub-version 3.
#define KEL_COMPILED_FORMAT_VERSION (6 | (3 << 8))

// Names pair with the values below by position, so both lists and the count 4 must change
// together.
static const qstr sys_impl_fields[] = {KEL_QSTR_name, KEL_QSTR_version, KEL_QSTR__machine,
                                       KEL_QSTR__kel};
// The last value is 6 + 3 * 256 = 774, with the version in the low byte and the sub-version above
// it.
KEL_DEFINE_ATTRTUPLE(sys_implementation_obj, sys_impl_fields, 4, KEL_ROM_QSTR(KEL_QSTR_tarvik),
                     KEL_ROM_PTR(&sys_impl_version_obj),
                     KEL_ROM_QSTR(KEL_QSTR_DA14695_space_Development_space_Kit_space_USB_space_with_space_da14695),
                     KEL_ROM_INT(KEL_COMPILED_FORMAT_VERSION));

// sys.maxsize, 2**31 - 1: beyond the small ints, so a read-only big int.
static const mpz_dig_t sys_maxsize_dig[] = {0xFFFF, 0x7FFF};
// Digits are 16 bits, lowest first: 0x7FFF * 65536 + 0xFFFF = 2147483647. The 1 marks the digits
// as fixed storage, which mpz code neither frees nor resizes. They are read-only despite the cast,
// so this number may be an operand but not a destination.
static const kel_obj_int_t sys_maxsize_obj = {
    {&kel_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(sys_maxsize_dig)}};

// ---- exit -------------------------------------------------------------------------------------

void kel_sys_exit(kel_obj_t arg) {
    // Both paths raise, and sys_exit relies on that by having no return statement. The null object
    // means no argument was given, which differs from an explicit None.
    if (arg == KEL_OBJ_NULL) {
        kel_raise_msg(&kel_type_SystemExit, nullptr);
    }
    kel_raise_type_arg(&kel_type_SystemExit, arg);
}

static kel_obj_t sys_exit(size_t n_args, const kel_obj_t *args) {
    kel_sys_exit(n_args > 0 ? args[0] : KEL_OBJ_NULL);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// ---- The table ----------------------------------------------------------------------------------

static const kel_map_elem_t kel_module_sys_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_sys)},
    {KEL_ROM_QSTR(KEL_QSTR_version), KEL_ROM_PTR(&sys_version_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_version_info), KEL_ROM_PTR(&sys_version_info_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_implementation), KEL_ROM_PTR(&sys_implementation_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_platform), KEL_ROM_QSTR(KEL_QSTR_Zephyr)},
    {KEL_ROM_QSTR(KEL_QSTR_byteorder), KEL_ROM_QSTR(KEL_QSTR_little)},
    {KEL_ROM_QSTR(KEL_QSTR_maxsize), KEL_ROM_PTR(&sys_maxsize_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_exit), KEL_ROM_PTR(&sys_exit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stdin), KEL_ROM_PTR(&kel_sys_stdin_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stdout), KEL_ROM_PTR(&kel_sys_stdout_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stderr), KEL_ROM_PTR(&kel_sys_stderr_obj)},
};
static KEL_DEFINE_CONST_DICT(kel_module_sys_globals, kel_module_sys_globals_table);
KEL_DEFINE_MODULE(kel_module_sys, kel_module_sys_globals);

// The attributes that belong to the running interpreter: argv and modules
// (read only) and path (read and assigned).
void kel_module_sys_attr(qstr attr, kel_obj_t *dest) {
    // A null dest[0] marks a read. For other requests dest is left untouched, so these two cannot
    // be replaced through here.
    if (attr == KEL_QSTR_argv || attr == KEL_QSTR_modules) {
        if (dest[0] == KEL_OBJ_NULL) {
            dest[0] = attr == KEL_QSTR_argv ? KEL_STATE_VM(kel_sys_argv_obj)
                                            : KEL_OBJ_FROM_PTR(KEL_STATE_VM(kel_loaded_modules_dict));
        }
        return;
    }
    // The 0 ends the list, as no length is passed along. The values themselves live in
    // sys_mutable, so another assignable name needs room there too.
    static const uint16_t mutable_keys[] = {KEL_QSTR_path, 0};
    kel_module_generic_attr(attr, dest, mutable_keys, KEL_STATE_VM(sys_mutable));
}
