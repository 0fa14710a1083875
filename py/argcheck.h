// Argument checking for native functions: the signature check behind every
// native call, the argument-table parser every built-in module uses, and the
// validators that turn a bad value into an exception naming the argument.
//
// An argument table is a read-only array of kel_arg_t, one entry per
// parameter in positional order:
//
//   static const kel_arg_t allowed_args[] = {
//       { KEL_QSTR_baudrate, KEL_ARG_INT, {.u_int = 9600} },
//       { KEL_QSTR_timeout, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE} },
//   };
//   kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
//   kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);
//
// Every argument error is a TypeError; the validators raise ValueError (or
// IndexError) for values out of range and TypeError for wrong types. All of
// them name the argument, so messages read "baudrate must be ...".
#pragma once

#include "py/map.h"
#include "py/obj.h"

typedef kel_obj_t kel_rom_obj_t;

// Kinds (low byte of kel_arg_t.flags) and flags.
enum {
    KEL_ARG_BOOL = 0x001,
    KEL_ARG_INT = 0x002,
    KEL_ARG_OBJ = 0x003,
    KEL_ARG_KIND_MASK = 0x0FF,
    KEL_ARG_REQUIRED = 0x100,
    KEL_ARG_KW_ONLY = 0x200,
};

union kel_arg_val_t {
    bool u_bool;
    kel_int_t u_int;
    kel_obj_t u_obj;
    kel_rom_obj_t u_rom_obj;
};

struct kel_arg_t {
    uint16_t qst;   // the argument's name
    uint16_t flags; // kind | REQUIRED | KW_ONLY
    kel_arg_val_t defval;
};

// Checks the counts of a call against a native signature (see
// KEL_OBJ_FUN_MAKE_SIG); raises TypeError when they don't fit.
void kel_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// Fills out_vals (one per table entry, in table order) from n_pos
// positionals and the keyword map kws (NULL for none). Entries not given take
// their defval unconverted; given values are converted by kind.
void kel_arg_parse_all(size_t n_pos, const kel_obj_t *pos, kel_map_t *kws, size_t n_allowed,
                       const kel_arg_t *allowed, kel_arg_val_t *out_vals);
// The same for a call's argument array: n_pos positionals then n_kw
// key/value pairs.
void kel_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kel_obj_t *args, size_t n_allowed,
                                const kel_arg_t *allowed, kel_arg_val_t *out_vals);

// ValueError: the argument has an invalid value.
KEL_NORETURN void kel_arg_error_invalid(qstr arg_name);
// NotImplementedError: keyword arguments are not implemented.
KEL_NORETURN void kel_arg_error_unimpl_kw(void);

// ---- Validators: each returns the validated value or raises ---------------

// ValueError unless i == required.
kel_int_t kel_arg_validate_int(kel_int_t i, kel_int_t required, qstr arg_name);
// ValueError unless i >= min.
kel_int_t kel_arg_validate_int_min(kel_int_t i, kel_int_t min, qstr arg_name);
// ValueError unless i <= max.
kel_int_t kel_arg_validate_int_max(kel_int_t i, kel_int_t max, qstr arg_name);
// ValueError unless min <= i <= max.
kel_int_t kel_arg_validate_int_range(kel_int_t i, kel_int_t min, kel_int_t max, qstr arg_name);
// ValueError unless min <= f <= max (NaN is out of every range).
kel_float_t kel_arg_validate_float_range(kel_float_t f, kel_int_t min, kel_int_t max, qstr arg_name);
// Anything convertible to float; TypeError naming "float" and the actual type.
kel_float_t kel_arg_validate_type_float(kel_obj_t obj, qstr arg_name);
// NULL takes default_for_null; otherwise a float >= 0 (ValueError if negative).
kel_float_t kel_arg_validate_obj_float_non_negative(kel_obj_t float_in, kel_float_t default_for_null,
                                                   qstr arg_name);
// ValueError unless length >= min / <= max / == required / in [min, max].
size_t kel_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t kel_arg_validate_length_max(size_t length, size_t max, qstr arg_name);
size_t kel_arg_validate_length(size_t length, size_t required, qstr arg_name);
size_t kel_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
// IndexError unless min <= index <= max.
kel_int_t kel_arg_validate_index_range(kel_int_t index, kel_int_t min, kel_int_t max, qstr arg_name);
// The object's type must be exactly type (not a subclass); else TypeError
// naming the argument, the expected and the actual type. Never use these with
// bool, int, str or NoneType: their values may be immediates.
kel_obj_t kel_arg_validate_type(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name);
// None passes; otherwise as kel_arg_validate_type.
kel_obj_t kel_arg_validate_type_or_none(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name);
// A str (qstr or str object); else TypeError naming "str".
kel_obj_t kel_arg_validate_type_string(kel_obj_t obj, qstr arg_name);
// Anything with an integer value; else TypeError naming "int".
kel_int_t kel_arg_validate_type_int(kel_obj_t obj, qstr arg_name);
// Anything that is not None; else TypeError naming the argument.
kel_obj_t kel_arg_validate_not_none(kel_obj_t obj, qstr arg_name);
