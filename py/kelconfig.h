// Every build-time limit and switch of the interpreter core lives here, each
// with a default and the reason for its value. Code elsewhere reads these
// names and never hard-codes the numbers, so a port can change one setting in
// one place.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Object words -------------------------------------------------------

// The object word is the board's machine word; the encoding (py/obj.h) and
// the float packing assume 32 bits.
#define KEL_WORD_BITS (32)

// Small ints keep 31 bits of the word: -2^30 ... 2^30 - 1.
#define KEL_SMALL_INT_MIN ((intptr_t)(-((intptr_t)1 << 30)))
#define KEL_SMALL_INT_MAX ((intptr_t)(((intptr_t)1 << 30) - 1))

// ---- Interned strings ---------------------------------------------------

// Pools store one length byte per entry, so a name holds at most 255 bytes.
#define KEL_MAX_QSTR_LEN (255)
// Text chunks for new names are taken from the heap in pieces of at least
// this size, so that many short names share one block.
#define KEL_MIN_QSTR_CHUNK_BYTES (128)
// Fixed ids shared with the compiled-module format: their order is part of
// that file format and may never change.
#define KEL_NUMBER_OF_STATIC_QSTRS (217)
// Seed of the pool doubling rule: the read-only pools claim this capacity so
// that the first dynamic pool has room for twice as many entries.
#define KEL_QSTRPOOL_SEED_ALLOC (10)

// ---- Maps ---------------------------------------------------------------

// Ordered (array) maps grow by this many entries at a time: they are small
// keyword tables and class bodies, where a few spare slots are enough.
#define KEL_MAP_ORDERED_GROW_BY (4)

// ---- Text ---------------------------------------------------------------

// kel_vprintf builds integer digits in a stack buffer of this size.
#define KEL_PRINTF_INT_BUF_SIZE (16)
// Float text is built in a stack buffer of this size (sign, 9 digits,
// point, exponent and padding digits all fit).
#define KEL_FLOAT_BUF_SIZE (33)

// ---- Parser -------------------------------------------------------------

// Initial entries of the parser's rule and result stacks (halved down to 2
// while memory is short) and their growth step: enough for ordinary nesting
// without a reallocation, small enough for a tight heap.
#define KEL_PARSE_RULE_STACK_INIT (64)
#define KEL_PARSE_RESULT_STACK_INIT (32)
#define KEL_PARSE_STACK_GROW_BY (16)
// Smallest chunk of parse-node memory; chunks then grow in place by exactly
// what each node needs, so most nodes cost no allocation of their own.
#define KEL_PARSE_CHUNK_MIN_BYTES (16)
// String literals up to this length are interned; longer ones only reuse an
// existing qstr and otherwise become str objects, so that long texts do not
// fill the qstr pools.
#define KEL_PARSE_STR_INTERN_MAX_LEN (10)

// ---- Compiled module files ----------------------------------------------

// Nesting of raw codes (scopes within scopes) and of tuple constants that a
// .kel file may hold. Far beyond what source nests, small enough that a
// hostile file cannot use the loader's recursion to exhaust the machine stack.
#define KEL_PERSISTENT_MAX_NESTING (64)

// ---- Compressed messages ------------------------------------------------

// Huffman codes of the message tables are 2 to 13 bits long.
#define KEL_MSG_MAX_CODE_BITS (13)
// Dictionary words are 2 to 11 bytes long.
#define KEL_MSG_WORD_LENGTHS (10)
// A qstr inside a message is stored as 11 bits (id - 1), enough for every
// built-in name.
#define KEL_MSG_QSTR_BITS (11)

// ---- Debugging ----------------------------------------------------------

// KEL_GC_STRESS (set by the build option TARVIK_GC_STRESS) collects the heap
// on every allocation; the core only reads it, the collector acts on it.
#ifndef KEL_GC_STRESS
#define KEL_GC_STRESS (0)
#endif
