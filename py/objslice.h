// Slices: the slice object (start, stop, step as object words, None when
// absent; the record is kel_obj_slice_t in py/obj.h) and its resolution
// against a sequence length into machine integers.
//
// Resolution follows the language's rules: a missing step is 1, a zero step
// is a ValueError, missing bounds default to the ends the step walks from and
// to, negative bounds count from the end, and everything is clamped so that
// walking start, start + step, ... while before stop stays inside the
// sequence. Sequences whose length may exceed a machine integer (ranges) use
// the 64-bit form.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct kel_bound_slice_t {
    kel_int_t start;
    kel_int_t stop;
    kel_int_t step;
};

// The bounds of slice for a sequence of length items (ValueError for a zero
// step, TypeError for bounds that are not integers).
void kel_obj_slice_indices(kel_obj_t self_in, kel_int_t length, kel_bound_slice_t *result);
// The same for lengths up to 2**32 (range objects): out[0..2] = start, stop, step.
void kel_obj_slice_indices_ll(kel_obj_t self_in, int64_t length, int64_t out[3]);
