// StringIO and BytesIO (see objstringio.h): the stream protocol over a vstr,
// and the two types that share it (text and binary).
#include "py/objstringio.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/kelerrno.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// "File too large": a write would move the position past what it can hold.
#define STRINGIO_EFBIG (27)
// Spare room in a new buffer, so that the first few small writes need not grow it.
#define STRINGIO_DEFAULT_ALLOC (16)

// Turns the object into its record and raises ValueError once the stream is closed. Read, write,
// getvalue and each ioctl request other than close go through it, so they may use vstr without a
// check of their own.
static kel_obj_stringio_t *open_self(kel_obj_t self_in) {
    kel_obj_stringio_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->vstr == nullptr) {
        kel_raise_ValueError(KEL_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

// Copies bytes from the position on and moves past them. The end of the data is a count of 0, not
// an error, so errcode is left alone.
static kel_uint_t stringio_read(kel_obj_t self_in, void *buf, kel_uint_t size, int *errcode) {
    (void)errcode;
    kel_obj_stringio_t *self = open_self(self_in);
    // A seek may have put the position past the end. This test also keeps the subtraction below
    // from wrapping.
    if (self->pos >= self->vstr->len) {
        return 0;
    }
    kel_uint_t n = KEL_MIN(size, self->vstr->len - self->pos);
    memcpy(buf, self->vstr->buf + self->pos, n);
    self->pos += n;
    return n;
}

// The shared bytes become a buffer of our own before the first change.
static void copy_on_write(kel_obj_stringio_t *self) {
    // No shared object means the buffer is already our own, so only the first write pays for the
    // copy.
    if (self->ref_obj == KEL_OBJ_NULL) {
        return;
    }
    // The pointer and length must be saved first, because vstr_init sets up the same vstr_t anew.
    const char *data = self->vstr->buf;
    size_t len = self->vstr->len;
    vstr_init(self->vstr, len + STRINGIO_DEFAULT_ALLOC);
    vstr_add_strn(self->vstr, data, len);
    // Cleared only after the copy. From here on close frees the buffer, since it now belongs to
    // the stream.
    self->ref_obj = KEL_OBJ_NULL;
}

// Overwrites from the position and grows the buffer when the data runs past its end. With 3 bytes
// held, position 5 and a write of 2, end is 7: 4 bytes are added, bytes 3 and 4 become zero, and
// the data lands at 5 and 6.
static kel_uint_t stringio_write(kel_obj_t self_in, const void *buf, kel_uint_t size, int *errcode) {
    kel_obj_stringio_t *self = open_self(self_in);
    // Must come before any change to the buffer, whose bytes may still be those of an immutable
    // str or bytes object.
    copy_on_write(self);
    kel_uint_t end = self->pos + size;
    // The sum is unsigned, so an end smaller than the position means that it wrapped.
    if (end < self->pos) {
        *errcode = STRINGIO_EFBIG;
        return KEL_STREAM_ERROR;
    }
    vstr_t *v = self->vstr;
    // A write that ends inside the data leaves the length as it is and replaces bytes in place.
    if (end > v->len) {
        size_t old_len = v->len;
        vstr_add_len(v, end - old_len);
        // vstr_add_len only makes room, so the gap left by a seek past the end has to be cleared
        // by hand.
        if (self->pos > old_len) {
            memset(v->buf + old_len, 0, self->pos - old_len);
        }
    }
    memcpy(v->buf + self->pos, buf, size);
    self->pos = end;
    return size;
}

// Works out the new position from a base (0 for the start, 1 for the current position, 2 for the
// end) and a signed offset. The position changes only when the whole request is valid.
static kel_uint_t stringio_seek(kel_obj_stringio_t *self, kel_stream_seek_t *seek, int *errcode) {
    kel_uint_t base = 0;
    if (seek->whence == 1) {
        base = self->pos;
    } else if (seek->whence == 2) {
        base = self->vstr->len;
    } else if (seek->whence != 0) {
        *errcode = KEL_EINVAL;
        return KEL_STREAM_ERROR;
    }
    kel_uint_t pos;
    if (seek->offset < 0) {
        // Widened to 64 bits before the negation, so that the lowest value of a narrower offset
        // type does not overflow.
        kel_uint_t back = (kel_uint_t)-(int64_t)seek->offset;
        // Going back past the start stops at 0 instead of failing: from base 5, offset -8 gives 0
        // and offset -2 gives 3.
        pos = back > base ? 0 : base - back;
    } else {
        pos = base + (kel_uint_t)seek->offset;
        // The first test catches a wrapped sum, the second a position above the 32-bit signed
        // limit. A position beyond the end of the data is accepted.
        if (pos < base || pos > (kel_uint_t)INT32_MAX) {
            *errcode = KEL_EINVAL;
            return KEL_STREAM_ERROR;
        }
    }
    self->pos = pos;
    // The caller reads the resulting position from the same struct that carried the request.
    seek->offset = (kel_off_t)pos;
    return 0;
}

static kel_uint_t stringio_ioctl(kel_obj_t self_in, kel_uint_t request, uintptr_t arg, int *errcode) {
    kel_obj_stringio_t *self = KEL_OBJ_TO_PTR(self_in);
    // Handled before the closed check, so closing a stream twice does nothing the second time
    // instead of raising.
    if (request == KEL_STREAM_CLOSE) {
        if (self->vstr != nullptr) {
            // While the bytes are shared they belong to ref_obj, and only the vstr_t record may be
            // freed.
            if (self->ref_obj == KEL_OBJ_NULL) {
                vstr_clear(self->vstr);
            }
            m_del_obj(vstr_t, self->vstr);
            // The null pointer is the closed mark that open_self looks for.
            self->vstr = nullptr;
            self->ref_obj = KEL_OBJ_NULL;
        }
        return 0;
    }
    // Called only for its check: every request but close raises ValueError on a closed stream.
    open_self(self_in);
    switch (request) {
        case KEL_STREAM_SEEK:
            return stringio_seek(self, (kel_stream_seek_t *)arg, errcode);
        case KEL_STREAM_FLUSH:
            return 0;
        default:
            *errcode = KEL_EINVAL;
            return KEL_STREAM_ERROR;
    }
}

static void stringio_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_printf(print, "<io.%q 0x%x>", kel_obj_get_type_qstr(self_in), (unsigned)self_in);
}

static kel_obj_t stringio_getvalue(kel_obj_t self_in) {
    // The whole content is returned, wherever the position stands, and the position does not move.
    kel_obj_stringio_t *self = open_self(self_in);
    const kel_obj_type_t *type = kel_obj_get_type(self_in) == &kel_type_stringio ? &kel_type_str : &kel_type_bytes;
    return kel_obj_new_str_of_type(type, (const byte *)self->vstr->buf, self->vstr->len);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// StringIO(), StringIO(capacity), StringIO(str); BytesIO the same with bytes
// or any readable buffer.
static kel_obj_t stringio_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(0, 1, false));
    kel_obj_stringio_t *o = (kel_obj_stringio_t *)kel_obj_malloc_helper(sizeof(kel_obj_stringio_t), type);
    o->vstr = m_new_obj(vstr_t);
    o->pos = 0;
    o->ref_obj = KEL_OBJ_NULL;
    // An explicit None is treated like a missing argument.
    kel_obj_t init = n_args > 0 ? args[0] : kel_const_none;
    bool text = type == &kel_type_stringio;
    if (init == kel_const_none) {
        vstr_init(o->vstr, STRINGIO_DEFAULT_ALLOC);
    } else if (kel_obj_is_small_int(init)) {
        // A small int is a capacity, not content: the stream starts empty. Zero and negative
        // values give a capacity of 1.
        kel_int_t alloc = kel_obj_small_int_value(init);
        vstr_init(o->vstr, alloc > 0 ? (size_t)alloc : 1);
    } else if (kel_obj_is_str_or_bytes(init)) {
        // StringIO takes only a str here and BytesIO only bytes; nothing is encoded or decoded on
        // the way.
        if (kel_obj_is_str(init) != text) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("initial value must be %q, not %q"),
                                     (qstr)(text ? KEL_QSTR_str : KEL_QSTR_bytes),
                                     kel_obj_get_type_qstr(init));
        }
        size_t len;
        const byte *data = kel_obj_str_get_data_no_check(init, &len);
        // Borrows the object's bytes without a copy. The cast drops const, which holds only
        // because stringio_write calls copy_on_write before it touches the buffer.
        vstr_init_fixed_buf(o->vstr, len + 1, (char *)data);
        o->vstr->len = len;
        // Marks the bytes as shared and keeps a reference to their owner while the stream points
        // into it.
        o->ref_obj = init;
    } else {
        if (text) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("initial value must be %q, not %q"),
                                     (qstr)KEL_QSTR_str, kel_obj_get_type_qstr(init));
        }
        // Other buffers are copied at once, since their owner may be mutable and could change
        // under the stream.
        kel_buffer_info_t buf;
        kel_get_buffer_raise(init, &buf, KEL_BUFFER_READ);
        vstr_init(o->vstr, buf.len + 1);
        vstr_add_strn(o->vstr, (const char *)buf.buf, buf.len);
    }
    return KEL_OBJ_FROM_PTR(o);
}

// Used by both types. Apart from getvalue, the methods are the generic stream ones, which reach
// the data through the protocol tables below.
static const kel_map_elem_t stringio_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&kel_stream_read_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readinto), KEL_ROM_PTR(&kel_stream_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readline), KEL_ROM_PTR(&kel_stream_unbuffered_readline_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readlines), KEL_ROM_PTR(&kel_stream_unbuffered_readlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&kel_stream_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_seek), KEL_ROM_PTR(&kel_stream_seek_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tell), KEL_ROM_PTR(&kel_stream_tell_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_flush), KEL_ROM_PTR(&kel_stream_flush_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&kel_stream_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getvalue), KEL_ROM_PTR(&stringio_getvalue_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&kel_identity_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&kel_stream___exit___obj)},
};
static KEL_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_table);

static const kel_stream_p_t stringio_stream_p = {KEL_QSTR_protocol_stream, stringio_read,
                                                 stringio_write, stringio_ioctl, true};
// Differs from the StringIO table only in the last field, the text flag: true for text and false
// here for binary.
static const kel_stream_p_t bytesio_stream_p = {KEL_QSTR_protocol_stream, stringio_read,
                                                stringio_write, stringio_ioctl, false};

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_stringio, KEL_QSTR_StringIO, KEL_TYPE_FLAG_ITER_STREAM,
                          make_new, stringio_make_new, print, stringio_print,
                          protocol, &stringio_stream_p, locals_dict, &stringio_locals_dict);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bytesio, KEL_QSTR_BytesIO, KEL_TYPE_FLAG_ITER_STREAM,
                          make_new, stringio_make_new, print, stringio_print,
                          protocol, &bytesio_stream_p, locals_dict, &stringio_locals_dict);
