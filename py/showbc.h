// The disassembler: raw code as text, for debugging and for golden tests of
// the compiler.
//
// A listing shows, per code block: the simple name and source file, the raw
// prelude bytes and what they decode to (state size, handler depth, flags,
// argument counts and names, cells), then one line per instruction with its
// source line (when it changes), its offset, its raw bytes and its decoded
// form. Names and constants are resolved through the module's tables; jump
// targets are printed as absolute offsets. Children follow their parent,
// depth first, so one listing pins down every byte of a compiled module.
#pragma once

#include "py/emitglue.h"
#include "py/print.h"

// Prints the code block rc and then, recursively, its children.
void kel_bytecode_print(const kel_print_t *print, const kel_raw_code_t *rc,
                        const kel_module_constants_t *cm);

// Prints one code block of len bytes (no children).
void kel_bytecode_print_block(const kel_print_t *print, const byte *code, size_t len,
                              const kel_module_constants_t *cm);

// Prints the instructions in [ip, end), offsets relative to bc_start.
void kel_bytecode_print_instructions(const kel_print_t *print, const byte *bc_start, const byte *ip,
                                     const byte *end, const byte *line_info,
                                     const byte *line_info_top, const kel_module_constants_t *cm);
