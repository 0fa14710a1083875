// Integer operations shared by int, bool and the runtime's small-int fast
// paths. Small ints live in the word (py/obj.h); results that leave the
// small range become heap integers.
#pragma once

#include "py/obj.h"

// Unary operation on the small-int value v; NULL when unsupported.
kel_obj_t kel_small_int_unary_op(kel_unary_op_t op, kel_int_t v);
// Binary operation on two small-int values; NULL when unsupported.
kel_obj_t kel_small_int_binary_op(kel_binary_op_t op, kel_int_t lhs, kel_int_t rhs);
// The int type's binary_op slot (lhs an int, rhs anything).
kel_obj_t kel_obj_int_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
