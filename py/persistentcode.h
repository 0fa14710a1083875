// Compiled module files (.kel): a module's constant tables and its tree of
// raw codes, stored so that the board can run a module without compiling it.
//
//   header      'T', version 6, feature byte (sub-version | arch << 2), small-int bits
//   n_qstr n_obj                       var-uints
//   qstr entries                       var-uint L: odd = static id L >> 1,
//                                      even = L >> 1 bytes of text and a zero byte
//   object entries                     type byte and payload (KEL_PERSISTENT_OBJ_*)
//   raw code                           var-uint K (kind | children << 2 | length << 3),
//                                      the code block, [n_children, children...]
//
// Code blocks are stored exactly as the compiler lays them out (py/bc.h): their
// operands are indices into the file's own tables, so nothing in them is
// relocated. docs/kel-format.md records the choices the layout leaves open.
//
// A file comes from outside and is treated as hostile. The loader reads it
// into memory first, so that every count and length is checked against the
// bytes that are really there before anything is allocated for it, and it
// verifies each code block in one linear pass (py/persistentcode_verify.cpp)
// before any of it can run: opcodes assigned, operands and table indices in
// range, jumps landing on instructions. Any fault raises ValueError; nothing
// is read past the end of the file.
#pragma once

#include "py/emitglue.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "py/reader.h"

#define KEL_PERSISTENT_MAGIC ('T')
// The parent interpreter family's compiled files start with this byte.
#define KEL_PERSISTENT_MAGIC_FOREIGN ('K')
#define KEL_PERSISTENT_VERSION (6)
#define KEL_PERSISTENT_SUB_VERSION (3)
// Feature byte: bits 0-1 the sub-version, bits 2-7 the native architecture
// (0: bytecode only). Bit 6 set, or any architecture, is refused.
#define KEL_PERSISTENT_FEATURE_SUB_VERSION_MASK (0x03)
#define KEL_PERSISTENT_FEATURE_NATIVE_MASK (0xBC)
#define KEL_PERSISTENT_FEATURE_BIT6 (0x40)
// Byte 3: the small-int width the producer assumed.
#define KEL_PERSISTENT_SMALL_INT_BITS (31)
#define KEL_PERSISTENT_HEADER_SIZE (4)

// Object entry type bytes.
enum {
    KEL_PERSISTENT_OBJ_NONE = 1,
    KEL_PERSISTENT_OBJ_FALSE = 2,
    KEL_PERSISTENT_OBJ_TRUE = 3,
    KEL_PERSISTENT_OBJ_ELLIPSIS = 4,
    KEL_PERSISTENT_OBJ_STR = 5,
    KEL_PERSISTENT_OBJ_BYTES = 6,
    KEL_PERSISTENT_OBJ_INT = 7,
    KEL_PERSISTENT_OBJ_FLOAT = 8,
    KEL_PERSISTENT_OBJ_COMPLEX = 9,
    KEL_PERSISTENT_OBJ_TUPLE = 10,
};

// K's low bits.
#define KEL_PERSISTENT_KIND_MASK (0x03)
#define KEL_PERSISTENT_KIND_BYTECODE (0)
#define KEL_PERSISTENT_HAS_CHILDREN (0x04)
#define KEL_PERSISTENT_LENGTH_SHIFT (3)

// ---- Loading ----

// Reads a whole .kel file through reader and fills cm: the constant tables of
// cm->context (which the caller made, with its module) and cm->rc, the root
// raw code; also cm->n_qstr and cm->n_obj. The reader is closed in every case.
// A malformed file raises ValueError; a shortage of memory MemoryError.
void kel_raw_code_load(kel_reader_t *reader, kel_compiled_module_t *cm);

// The same for a file named filename on the filesystem (OSError when it cannot
// be opened).
void kel_raw_code_load_file(qstr filename, kel_compiled_module_t *cm);

// The same for the len bytes at buf (which must stay unchanged while loading).
void kel_raw_code_load_mem(const byte *buf, size_t len, kel_compiled_module_t *cm);

// The importer's way in: loads the compiled module file `file` into a context
// over module's globals, sets the module's __file__, and runs the module body
// with that dict as globals and locals (both restored however the body ends).
void kel_raw_code_run_file(kel_obj_module_t *module, qstr file);

// ---- Writing ----

// Writes cm (from the compiler) as a .kel file to print. Every qstr is written
// as text, so the file does not depend on this build's qstr numbering. A
// constant of a type the format cannot hold raises ValueError.
void kel_raw_code_save(const kel_compiled_module_t *cm, const kel_print_t *print);

// ---- Listing ----

// The header fields, the qstr and object tables and the disassembly of every
// code block of a loaded (or compiled) module.
void kel_raw_code_print_module(const kel_print_t *print, const kel_compiled_module_t *cm);

// ---- Verification (py/persistentcode_verify.cpp) ----

// What kel_persistent_verify_block found wrong, or KEL_PERSISTENT_OK.
typedef enum {
    KEL_PERSISTENT_OK = 0,
    KEL_PERSISTENT_BAD_PRELUDE,  // prelude does not fit or its numbers disagree
    KEL_PERSISTENT_BAD_INDEX,    // a qstr, object, child or local index out of range
    KEL_PERSISTENT_BAD_BYTECODE, // unassigned opcode, truncated operand, bad jump
} kel_persistent_verdict_t;

// The tables a code block may refer to.
typedef struct {
    size_t n_qstr;
    size_t n_obj;
    size_t n_children;
} kel_persistent_limits_t;

// Checks the code block of len bytes at code (from a file) against the limits,
// in one pass over its instructions. On success *scope_flags receives the
// block's scope flags. Allocates (and frees) two bitmaps of len bits; raises
// only MemoryError.
kel_persistent_verdict_t kel_persistent_verify_block(const byte *code, size_t len,
                                                     const kel_persistent_limits_t *limits,
                                                     unsigned *scope_flags);
