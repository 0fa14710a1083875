// Helpers shared by the sequence types (list, tuple, str, bytes, arrays):
// repetition, slice bounds for step-1 fast paths, slice extraction,
// lexicographic comparison, search and counting.
//
// Comparisons, index() and count() call __eq__ and __lt__, which are user
// code: a callback may grow, shrink or clear a list being walked. The _seq
// forms therefore take the sequence objects and re-read their items at every
// step; the forms over a raw item array are only for storage that user code
// cannot change (tuples, or copies the caller owns).
#pragma once

#include "py/obj.h"
#include "py/objslice.h"

// An index or slice whose parts are ints already. Converting another object
// runs its __int__, which may change the very sequence being indexed; a
// mutable sequence converts first and reads its length only afterwards.
// TypeError (naming type) for an index that is not an integer.
kel_obj_t kel_seq_plain_index(const kel_obj_type_t *type, kel_obj_t index);
kel_obj_t kel_seq_plain_slice(kel_obj_t slice);

// len * times, OverflowError when the product does not fit a machine word.
size_t kel_seq_multiply_len(size_t len, size_t times);
// Copies the block of len items of item_size bytes times times into dest.
void kel_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// Resolves slice against len into *bound, adjusted for walking: for a
// positive step stop >= start; for a negative step stop is the last index
// taken (stop + 1 of the resolved slice, at most start + 1). True when the
// step is 1.
bool kel_seq_get_fast_slice_indexes(size_t len, kel_obj_t slice, kel_bound_slice_t *bound);
// A new list of the items bound selects (bound from kel_seq_get_fast_slice_indexes).
kel_obj_t kel_seq_extract_slice(const kel_obj_t *items, const kel_bound_slice_t *bound);

// op is LESS, MORE, EQUAL, LESS_EQUAL or MORE_EQUAL.
bool kel_seq_cmp_bytes(kel_binary_op_t op, const byte *data1, size_t len1, const byte *data2,
                       size_t len2);
// Over raw arrays that user code cannot change (tuples).
bool kel_seq_cmp_objs(kel_binary_op_t op, const kel_obj_t *items1, size_t len1,
                      const kel_obj_t *items2, size_t len2);
// Over two tuples or lists, re-reading both at every step.
bool kel_seq_cmp_seqs(kel_binary_op_t op, kel_obj_t seq1, kel_obj_t seq2);

// args[1] the value, optional args[2] start and args[3] end (slice rules);
// the first matching index as a small int, ValueError when there is none.
kel_obj_t kel_seq_index_obj(const kel_obj_t *items, size_t len, size_t n_args, const kel_obj_t *args);
// The same with args[0] a tuple or list, re-read at every step.
kel_obj_t kel_seq_index_seq(size_t n_args, const kel_obj_t *args);
// The number of items equal to value, as a small int.
kel_obj_t kel_seq_count_obj(const kel_obj_t *items, size_t len, kel_obj_t value);
// The same over a tuple or list, re-read at every step.
kel_obj_t kel_seq_count_seq(kel_obj_t seq, kel_obj_t value);
