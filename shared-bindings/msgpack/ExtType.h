// msgpack.ExtType: an extension record, a type code and its data. Python
// code may only make codes 0..127 (the application range); unpack also
// produces the reserved negative codes (-128..-1) that it reads.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct mod_msgpack_extype_obj_t {
    kel_obj_base_t base;
    int32_t code;
    kel_obj_t data; // any object; packing needs a readable buffer
};

extern const kel_obj_type_t mod_msgpack_exttype_type;

// A new ExtType, without the range check on code.
kel_obj_t mod_msgpack_exttype_new(int32_t code, kel_obj_t data);
