// StringIO and BytesIO: streams over a growable buffer in memory.
//
// A stream made from a str (or bytes) shares that object's bytes without a
// copy until the first write, which copies them into a buffer of its own
// (ref_obj then clears). Closing frees the buffer; any use after that raises
// ValueError.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

struct kel_obj_stringio_t {
    kel_obj_base_t base;
    vstr_t *vstr;     // NULL once closed
    kel_uint_t pos;   // may lie beyond the end (a write fills the gap with zeros)
    kel_obj_t ref_obj; // the object whose bytes are shared, or NULL
};

extern const kel_obj_type_t kel_type_stringio;
extern const kel_obj_type_t kel_type_bytesio;
