// Decompression into a growing heap buffer (see __init__.h).
#include "shared-module/zlib/__init__.h"

#include "lib/uzlib/uzlib.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/runtime.h"

// The output buffer starts at the input's length rounded up to this, and
// grows by ZLIB_GROW_BYTES each time the decoder fills it.
#define ZLIB_INITIAL_ALIGN (16)
#define ZLIB_GROW_BYTES (256)

KEL_NORETURN static void raise_status(int status) {
    kel_raise_type_arg(&kel_type_ValueError, KEL_OBJ_NEW_SMALL_INT(status));
}

// Moves the decoder's output pointers to a buffer that was reallocated.
static void rebase(uzlib_uncomp_t *d, uint8_t *out, size_t alloc) {
    size_t written = (size_t)(d->dest - d->dest_start);
    d->dest_start = out;
    d->dest = out + written;
    d->dest_limit = out + alloc;
}

static int parse_header(uzlib_uncomp_t *d, kel_int_t wbits) {
    if (wbits < 0) {
        return UZLIB_OK;
    }
    if (wbits <= 15) {
        int st = uzlib_zlib_parse_header(d);
        return st < 0 ? st : UZLIB_OK;
    }
    return uzlib_gzip_parse_header(d);
}

kel_obj_t common_hal_zlib_decompress(const uint8_t *data, size_t len, kel_int_t wbits) {
    size_t alloc = KEL_ALIGN_UP(len, ZLIB_INITIAL_ALIGN);
    if (alloc < len || alloc == 0) {
        alloc = alloc < len ? SIZE_MAX : ZLIB_INITIAL_ALIGN;
    }
    // Neither block holds object references, so neither is scanned; the
    // decoder record points only into these two buffers and the input,
    // which this frame keeps alive.
    uzlib_uncomp_t *d = (uzlib_uncomp_t *)m_malloc_without_collect(sizeof(uzlib_uncomp_t));
    uint8_t *out = (uint8_t *)m_malloc_without_collect(alloc);
    uzlib_uncompress_init(d, nullptr, 0);
    d->source = data;
    d->source_limit = data + len;
    d->dest_start = d->dest = out;
    d->dest_limit = out + alloc;

    int st = parse_header(d, wbits);
    while (st == UZLIB_OK) {
        st = uzlib_uncompress_chksum(d);
        if (st == UZLIB_OK) {
            // The buffer is full: grow it (MemoryError when the heap cannot).
            size_t new_alloc = alloc + ZLIB_GROW_BYTES;
            if (new_alloc < alloc) {
                m_malloc_fail(SIZE_MAX);
            }
            out = (uint8_t *)m_realloc(out, new_alloc);
            alloc = new_alloc;
            rebase(d, out, alloc);
        }
    }
    size_t out_len = (size_t)(d->dest - d->dest_start);
    m_free(d);
    if (st < 0) {
        m_free(out);
        raise_status(st);
    }
    if (out_len == 0) {
        m_free(out);
        return kel_obj_new_bytearray(0, nullptr);
    }
    out = (uint8_t *)m_realloc(out, out_len);
    return kel_obj_new_bytearray_by_ref(out_len, out);
}
