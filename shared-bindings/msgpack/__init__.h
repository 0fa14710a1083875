// The msgpack module's seam: pack and unpack work directly on stream objects
// (anything with the native stream protocol; BytesIO for bytes in memory).
// The binding checks the arguments; shared-module/msgpack encodes and
// decodes, with its own fixed choice of encodings (see there).
#pragma once

#include "py/obj.h"

// Writes the encoding of obj to stream_obj; default_handler (NULL for none)
// converts objects that have no encoding of their own.
void common_hal_msgpack_pack(kel_obj_t obj, kel_obj_t stream_obj, kel_obj_t default_handler);
// Reads one encoded value from stream_obj; ext_hook (NULL for none) turns
// extension records into objects; arrays become lists when use_list is true,
// tuples otherwise.
kel_obj_t common_hal_msgpack_unpack(kel_obj_t stream_obj, kel_obj_t ext_hook, bool use_list);
