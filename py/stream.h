// The stream protocol: one small native interface (read, write, ioctl) that
// every byte-oriented object implements (files, the console's stdin, stdout
// and stderr, StringIO and BytesIO, USB serial channels...), and the generic
// Python file methods built on it.
//
// A protocol function returns a count, or KEL_STREAM_ERROR with an error
// number in *errcode. Error 11 (EAGAIN, "would block") is not a failure: it
// means no data now, and the methods turn it into None, or into the data
// already moved. A text stream (is_text) reads as str, a binary one as bytes.
//
// A type offers the generic methods by listing the method objects below in
// its locals dict, and iteration by lines with KEL_TYPE_FLAG_ITER_STREAM.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

#define KEL_STREAM_ERROR ((kel_uint_t)-1)

// ioctl requests.
#define KEL_STREAM_FLUSH (1)
#define KEL_STREAM_SEEK (2)  // arg: kel_stream_seek_t *, updated with the new position
#define KEL_STREAM_POLL (3)  // arg: the poll flags asked for; returns those that hold
#define KEL_STREAM_CLOSE (4)

#define KEL_STREAM_POLL_RD (0x0001)
#define KEL_STREAM_POLL_WR (0x0004)

typedef int32_t kel_off_t;

struct kel_stream_seek_t {
    kel_off_t offset;
    int whence; // 0 from the start, 1 from the current position, 2 from the end
};

struct kel_stream_p_t {
    uint16_t name; // KEL_QSTR_protocol_stream
    kel_uint_t (*read)(kel_obj_t obj, void *buf, kel_uint_t size, int *errcode);
    kel_uint_t (*write)(kel_obj_t obj, const void *buf, kel_uint_t size, int *errcode);
    kel_uint_t (*ioctl)(kel_obj_t obj, kel_uint_t request, uintptr_t arg, int *errcode);
    kel_uint_t is_text : 1;
};

// ---- Native helpers ---------------------------------------------------------------------

// Which operations a caller needs (kel_get_stream_raise).
#define KEL_STREAM_OP_READ (1)
#define KEL_STREAM_OP_WRITE (2)
#define KEL_STREAM_OP_IOCTL (4)

// The protocol, or NULL when obj has none.
const kel_stream_p_t *kel_get_stream(kel_obj_t obj);
// The protocol; OSError when obj lacks it or one of the operations in flags.
const kel_stream_p_t *kel_get_stream_raise(kel_obj_t obj, int flags);

// Transfer flags of kel_stream_rw.
#define KEL_STREAM_RW_READ (0)
#define KEL_STREAM_RW_WRITE (2)
#define KEL_STREAM_RW_ONCE (1) // return after the first partial transfer

// Repeats the transfer until size bytes moved, the stream ends (a count of
// 0) or fails. Returns the bytes moved; *errcode is 0 unless the last
// operation failed (a would-block after some bytes moved is not a failure).
kel_uint_t kel_stream_rw(kel_obj_t stream, void *buf, kel_uint_t size, int *errcode, byte flags);
#define kel_stream_write_exactly(stream, buf, size, err)                                          \
    kel_stream_rw(stream, (byte *)(buf), size, err, KEL_STREAM_RW_WRITE)
#define kel_stream_read_exactly(stream, buf, size, err)                                           \
    kel_stream_rw(stream, buf, size, err, KEL_STREAM_RW_READ)

// Writes len bytes; the count as an int, None on would-block; OSError on
// failure. flags are KEL_STREAM_RW_* (the write bit is implied).
kel_obj_t kel_stream_write(kel_obj_t stream, const void *buf, size_t len, byte flags);
// The print-sink adaptor: data is the stream object (errors raise).
void kel_stream_write_adaptor(void *data, const char *buf, size_t len);
// The new position; KEL_STREAM_ERROR with *errcode on failure.
kel_off_t kel_stream_seek(kel_obj_t stream, kel_off_t offset, int whence, int *errcode);
// OSError on failure.
void kel_stream_close(kel_obj_t stream);
void kel_stream_flush(kel_obj_t stream);

// The iternext of stream-kind types: the next line, or the end at an empty one.
kel_obj_t kel_stream_unbuffered_iter(kel_obj_t self);

// ---- The generic methods, for types' locals dicts ---------------------------------------

extern const kel_obj_fun_builtin_var_t kel_stream_read_obj;
extern const kel_obj_fun_builtin_var_t kel_stream_readinto_obj;
extern const kel_obj_fun_builtin_var_t kel_stream_unbuffered_readline_obj;
extern const kel_obj_fun_builtin_fixed_t kel_stream_unbuffered_readlines_obj;
extern const kel_obj_fun_builtin_var_t kel_stream_write_obj;
extern const kel_obj_fun_builtin_var_t kel_stream_seek_obj;
extern const kel_obj_fun_builtin_fixed_t kel_stream_tell_obj;
extern const kel_obj_fun_builtin_fixed_t kel_stream_flush_obj;
extern const kel_obj_fun_builtin_fixed_t kel_stream_close_obj;
extern const kel_obj_fun_builtin_var_t kel_stream___exit___obj;
extern const kel_obj_fun_builtin_fixed_t kel_identity_obj; // __enter__
