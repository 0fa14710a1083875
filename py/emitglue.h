// Raw code: the compiled form of one scope, and the glue that turns it into a
// callable object.
//
// The compiler (or the compiled-module loader) produces a tree of raw codes,
// one per scope, all sharing one module context: the module object (type and
// globals) followed by the module's constant tables. Bytecode never holds a
// qstr number or an object word directly; its operands are indices into
// these tables (qstr_table, obj_table) and into the raw code's own child
// table, so a block is position- and build-independent and can be stored in
// a file as it is.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

typedef uint16_t qstr_short_t;

// Raw-code kinds. Only UNUSED, RESERVED and BYTECODE occur in this system;
// the native kinds keep their numbers for the file format.
enum {
    KEL_CODE_UNUSED = 0,
    KEL_CODE_RESERVED = 1,
    KEL_CODE_BYTECODE = 2,
    KEL_CODE_NATIVE_PY = 3,
    KEL_CODE_NATIVE_VIPER = 4,
    KEL_CODE_NATIVE_ASM = 5,
};

// First two bytes of every raw code; they can never start a code block, so a
// proto-function pointer can be told apart from a bare code block.
#define KEL_PROTO_FUN_INDICATOR_RAW_CODE_0 (0)
#define KEL_PROTO_FUN_INDICATOR_RAW_CODE_1 (0)

struct kel_raw_code_t {
    uint8_t proto_fun_indicator[2];
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;            // prelude followed by bytecode
    kel_raw_code_t *const *children; // raw codes of nested scopes, by child index
    // Sizes, for tools that walk the code (the disassembler); the running
    // code never needs them. Set by kel_emit_glue_set_sizes.
    uint32_t fun_data_len;
    uint16_t n_children;
};

// An untyped pointer to a raw code.
typedef const void *kel_proto_fun_t;

struct kel_module_constants_t {
    qstr_short_t *qstr_table; // entry 0: the source file name
    kel_obj_t *obj_table;
};

struct kel_module_context_t {
    kel_obj_module_t module;
    kel_module_constants_t constants;
};

// A module as the compiler or the loader delivers it.
struct kel_compiled_module_t {
    kel_module_context_t *context;
    kel_raw_code_t *rc;
    // Entries in the context's qstr and object tables, for the tools that
    // write or list them (the compiled-module writer, the disassembler).
    size_t n_qstr;
    size_t n_obj;
};

// A zeroed raw code of kind KEL_CODE_RESERVED (MemoryError on failure).
kel_raw_code_t *kel_emit_glue_new_raw_code(void);

// Fills rc with a finished code block and its child table; the generator and
// async bits come from the scope flags.
void kel_emit_glue_assign_bytecode(kel_raw_code_t *rc, const byte *code,
                                   kel_raw_code_t *const *children, uint16_t scope_flags);

// Records the code block's length and child count (for the disassembler
// and other tools that walk raw code).
void kel_emit_glue_set_sizes(kel_raw_code_t *rc, size_t fun_data_len, size_t n_children);

// A function object for a bytecode raw code. def_args is NULL or two words:
// the positional-defaults tuple (or NULL), the keyword-defaults dict (or
// NULL). Generator and coroutine code get the wrapper types.
kel_obj_t kel_make_function_from_proto_fun(kel_proto_fun_t proto_fun,
                                           const kel_module_context_t *context,
                                           const kel_obj_t *def_args);

// A closure: bits 0-7 of n_closed_over count the cells in args; bit 8 set
// means args starts with the two default words, then the cells.
kel_obj_t kel_make_closure_from_proto_fun(kel_proto_fun_t proto_fun,
                                          const kel_module_context_t *context, size_t n_closed_over,
                                          const kel_obj_t *args);
