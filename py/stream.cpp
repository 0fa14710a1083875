// The stream protocol's helpers and the generic file methods (see stream.h).
#include "py/stream.h"

#include <cstring>

#include "py/kelerrno.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

// Also the upper bound for the first allocation when the caller names a size, so a huge size
// argument does not reserve that much memory up front.
#define READ_ALL_CHUNK (256)
#define READLINE_INITIAL (16)

// ---- Protocol lookup --------------------------------------------------------------------

const kel_stream_p_t *kel_get_stream(kel_obj_t obj) {
    return (const kel_stream_p_t *)kel_proto_get(KEL_QSTR_protocol_stream, obj);
}

// flags names the operations the caller is about to use. An object with no stream protocol and a
// stream lacking one of those operations raise the same OSError, so the result is never null and
// the requested function pointers can be called directly.
const kel_stream_p_t *kel_get_stream_raise(kel_obj_t obj, int flags) {
    const kel_stream_p_t *s = kel_get_stream(obj);
    if (s == nullptr || ((flags & KEL_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & KEL_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & KEL_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        kel_raise_msg(&kel_type_OSError, KEL_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// EAGAIN means no data or space just now. The callers turn it into a short result or None instead
// of an exception.
static bool is_nonblocking_error(int errcode) { return errcode == KEL_EAGAIN; }

// ---- Transfers -----------------------------------------------------------------------------

kel_uint_t kel_stream_rw(kel_obj_t stream, void *buf_in, kel_uint_t size, int *errcode, byte flags) {
    byte *buf = (byte *)buf_in;
    // Looked up without checks, so the caller must already have made sure that the stream has the
    // read or write function that flags selects.
    const kel_stream_p_t *s = kel_get_stream(stream);
    kel_uint_t done = 0;
    *errcode = 0;
    // Repeats until size bytes have moved, since a stream may transfer less than asked: for size
    // 10, calls returning 4 and then 6 end with done = 10. With KEL_STREAM_RW_ONCE the first
    // successful call ends it.
    while (size > 0) {
        kel_uint_t n = (flags & KEL_STREAM_RW_WRITE) ? s->write(stream, buf, size, errcode)
                                                      : s->read(stream, buf, size, errcode);
        if (n == KEL_STREAM_ERROR) {
            // A would-block after some progress counts as a short success, so *errcode is EAGAIN
            // only when nothing moved. Any other error stays in *errcode even if done is above
            // zero; callers must look at *errcode and not just at the count.
            if (is_nonblocking_error(*errcode) && done > 0) {
                *errcode = 0;
            }
            return done;
        }
        // Zero is the end of the stream for a read, or no progress for a write. Returning here
        // also keeps the loop from spinning.
        if (n == 0) {
            return done;
        }
        *errcode = 0;
        buf += n;
        size -= n;
        done += n;
        if (flags & KEL_STREAM_RW_ONCE) {
            return done;
        }
    }
    return done;
}

// Returns the number of bytes written, which may be less than len, or None when the stream would
// block before taking any. Other errors raise OSError, even after a partial write.
kel_obj_t kel_stream_write(kel_obj_t stream, const void *buf, size_t len, byte flags) {
    kel_get_stream_raise(stream, KEL_STREAM_OP_WRITE);
    int errcode;
    kel_uint_t n = kel_stream_rw(stream, (void *)buf, len, &errcode, flags | KEL_STREAM_RW_WRITE);
    if (errcode != 0) {
        if (is_nonblocking_error(errcode)) {
            return kel_const_none;
        }
        kel_raise_OSError(errcode);
    }
    return kel_obj_new_int_from_uint(n);
}

// Has the shape of a print callback, with the stream object as data. The count is dropped because
// such a callback has nobody to return it to; errors still surface as OSError.
void kel_stream_write_adaptor(void *data, const char *buf, size_t len) {
    kel_stream_write(KEL_OBJ_FROM_PTR(data), buf, len, KEL_STREAM_RW_WRITE);
}

// The ioctl receives the address of seek and leaves the new position in seek.offset, which is why
// the result is read back from the struct. On failure the error marker is returned and *errcode
// holds the reason; raising is left to the caller, except when the stream has no ioctl at all.
kel_off_t kel_stream_seek(kel_obj_t stream, kel_off_t offset, int whence, int *errcode) {
    const kel_stream_p_t *s = kel_get_stream_raise(stream, KEL_STREAM_OP_IOCTL);
    kel_stream_seek_t seek = {offset, whence};
    kel_uint_t res = s->ioctl(stream, KEL_STREAM_SEEK, (uintptr_t)&seek, errcode);
    if (res == KEL_STREAM_ERROR) {
        return (kel_off_t)KEL_STREAM_ERROR;
    }
    return seek.offset;
}

// Shared by close and flush, which pass no argument to the ioctl and have no result beyond success
// or OSError.
static void stream_ioctl_or_raise(kel_obj_t stream, kel_uint_t request) {
    const kel_stream_p_t *s = kel_get_stream_raise(stream, KEL_STREAM_OP_IOCTL);
    int errcode;
    if (s->ioctl(stream, request, 0, &errcode) == KEL_STREAM_ERROR) {
        kel_raise_OSError(errcode);
    }
}

void kel_stream_close(kel_obj_t stream) { stream_ioctl_or_raise(stream, KEL_STREAM_CLOSE); }

void kel_stream_flush(kel_obj_t stream) { stream_ioctl_or_raise(stream, KEL_STREAM_FLUSH); }

// ---- read ------------------------------------------------------------------------------------

static kel_obj_t new_result(const kel_stream_p_t *s, vstr_t *vstr) {
    // The stream's type decides between str and bytes, so the readers can collect raw bytes
    // without caring which it is.
    return s->is_text ? kel_obj_new_str_from_vstr(vstr) : kel_obj_new_bytes_from_vstr(vstr);
}

// Everything up to the end, in chunks.
static kel_obj_t read_all(kel_obj_t stream, const kel_stream_p_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, READ_ALL_CHUNK);
    for (;;) {
        int errcode;
        // Room for a full chunk is added first and the unused part cut off after the read. The
        // pointer is fetched anew each round because growing the buffer may move it.
        char *p = vstr_add_len(&vstr, READ_ALL_CHUNK);
        kel_uint_t n = s->read(stream, p, READ_ALL_CHUNK, &errcode);
        if (n == KEL_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, READ_ALL_CHUNK);
            if (is_nonblocking_error(errcode)) {
                // Would-block with nothing read gives None, which callers can tell from the empty
                // result that means the end of the stream. If data has already arrived, it is
                // returned instead.
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return kel_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            kel_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, READ_ALL_CHUNK - n);
        // Only a read of zero bytes ends the loop. A short read does not, since more may follow.
        if (n == 0) {
            break;
        }
    }
    return new_result(s, &vstr);
}

// Bytes of the UTF-8 sequence a lead byte starts (bytes that cannot lead
// count as five, so that a corrupt text still moves on).
static size_t utf8_seq_bytes(byte b) {
    if (b < 0x80) {
        return 1;
    }
    if (b >= 0xC0 && b <= 0xDF) {
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF7) {
        return 4;
    }
    // Reached by 0x80 to 0xBF, which only continue a sequence, and by 0xF8 and above.
    return 5;
}

// CHUNK_OK may still come with fewer bytes than asked, so callers also compare *got with the
// request.
typedef enum { CHUNK_OK, CHUNK_STOP, CHUNK_NONE } chunk_result_t;

// Appends up to `ask` bytes read from the stream to vstr (*got of them). A
// would-block error ends the read: with data so far it is CHUNK_STOP, with
// none the read's result is None (CHUNK_NONE, vstr freed). Other errors free
// vstr and raise OSError.
static chunk_result_t read_chunk(kel_obj_t stream, vstr_t *vstr, kel_uint_t ask, kel_uint_t *got) {
    int errcode;
    char *p = vstr_add_len(vstr, ask);
    *got = kel_stream_rw(stream, p, ask, &errcode, KEL_STREAM_RW_READ);
    // Done before errcode is examined, so that vstr->len counts only real data in the tests below.
    vstr_cut_tail_bytes(vstr, ask - *got);
    if (errcode == 0) {
        return CHUNK_OK;
    }
    // kel_stream_rw reports would-block only when this call moved nothing, so the data found here
    // came from earlier chunks. If this call did get some bytes, the result is CHUNK_OK with *got
    // below ask.
    if (is_nonblocking_error(errcode) && vstr->len > 0) {
        return CHUNK_STOP;
    }
    vstr_clear(vstr);
    if (is_nonblocking_error(errcode)) {
        return CHUNK_NONE;
    }
    kel_raise_OSError(errcode);
}

// n characters of a text stream: reads as many bytes as characters are
// missing, plus what completes a sequence cut off at the end of the last read.
static kel_obj_t read_text_chars(kel_obj_t stream, kel_uint_t n_chars) {
    vstr_t vstr;
    vstr_init(&vstr, KEL_MIN(n_chars, (kel_uint_t)READ_ALL_CHUNK));
    kel_uint_t more = n_chars; // bytes still to ask for
    size_t scan = 0;           // where the next uncounted sequence starts
    size_t chars = 0;
    while (more > 0) {
        // Every missing character needs at least one byte, so for well-formed text this never
        // reads beyond the last character wanted. Nothing could be pushed back into the stream.
        kel_uint_t ask = KEL_MIN(more, (kel_uint_t)READ_ALL_CHUNK);
        kel_uint_t got;
        chunk_result_t r = read_chunk(stream, &vstr, ask, &got);
        if (r == CHUNK_NONE) {
            return kel_const_none;
        }
        if (r == CHUNK_STOP || got == 0) {
            break;
        }
        // Steps from lead byte to lead byte. scan may land beyond vstr.len when the last sequence
        // is incomplete; that character is already counted.
        while (scan < vstr.len && chars < n_chars) {
            scan += utf8_seq_bytes((byte)vstr.buf[scan]);
            chars++;
        }
        if (got < ask) {
            break; // the end of the stream
        }
        // A sequence cut off at the end: its remaining bytes come next.
        size_t missing = scan > vstr.len ? scan - vstr.len : 0;
        // Three characters of "aé€" (1, 2 and 3 bytes): the first request of 3 bytes yields two
        // characters, so more = 1. That byte starts the last one, scan = 6 against a length of 4,
        // so more = 0 + 2. After those two bytes nothing is missing and the loop ends.
        more = (n_chars - chars) + missing;
    }
    return kel_obj_new_str_from_vstr(&vstr);
}

// Up to n bytes, in chunks (the buffer grows with what arrives, not with n).
static kel_obj_t read_bytes(kel_obj_t stream, const kel_stream_p_t *s, kel_uint_t n) {
    vstr_t vstr;
    vstr_init(&vstr, KEL_MIN(n, (kel_uint_t)READ_ALL_CHUNK));
    while (vstr.len < n) {
        // For n = 600 the requests are 256, 256 and 88 bytes.
        kel_uint_t ask = KEL_MIN(n - vstr.len, (kel_uint_t)READ_ALL_CHUNK);
        kel_uint_t got;
        chunk_result_t r = read_chunk(stream, &vstr, ask, &got);
        if (r == CHUNK_NONE) {
            return kel_const_none;
        }
        // kel_stream_rw already retried until it had ask bytes, so a shortfall means the end of
        // the stream or a would-block, and asking again is pointless.
        if (r == CHUNK_STOP || got < ask) {
            break;
        }
    }
    return new_result(s, &vstr);
}

static kel_obj_t stream_read(size_t n_args, const kel_obj_t *args) {
    const kel_stream_p_t *s = kel_get_stream_raise(args[0], KEL_STREAM_OP_READ);
    kel_int_t size = -1;
    // A missing size, None and any negative number all mean reading to the end.
    if (n_args > 1 && args[1] != kel_const_none) {
        size = kel_obj_get_int(args[1]);
    }
    if (size < 0) {
        return read_all(args[0], s);
    }
    if (s->is_text) {
        // For a text stream the size counts characters, for others bytes, hence the two readers.
        return read_text_chars(args[0], (kel_uint_t)size);
    }
    return read_bytes(args[0], s, (kel_uint_t)size);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_read_obj, 1, 2, stream_read);

// ---- readinto, write ----------------------------------------------------------------------------

static kel_obj_t stream_readinto(size_t n_args, const kel_obj_t *args) {
    kel_get_stream_raise(args[0], KEL_STREAM_OP_READ);
    kel_buffer_info_t buf;
    kel_get_buffer_raise(args[1], &buf, KEL_BUFFER_WRITE);
    size_t len = buf.len;
    if (n_args > 2) {
        kel_int_t limit = kel_obj_get_int(args[2]);
        // The limit can only shorten the transfer. A negative one is ignored, and one larger than
        // the buffer leaves the buffer's own length in force.
        if (limit >= 0 && (size_t)limit < len) {
            len = (size_t)limit;
        }
    }
    int errcode;
    kel_uint_t got = kel_stream_rw(args[0], buf.buf, len, &errcode, KEL_STREAM_RW_READ);
    if (errcode != 0) {
        if (is_nonblocking_error(errcode)) {
            return kel_const_none;
        }
        kel_raise_OSError(errcode);
    }
    return kel_obj_new_int_from_uint(got);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_readinto_obj, 2, 3, stream_readinto);

// write(buf), write(buf, size) or write(buf, offset, size).
static kel_obj_t stream_write(size_t n_args, const kel_obj_t *args) {
    kel_buffer_info_t buf;
    kel_get_buffer_raise(args[1], &buf, KEL_BUFFER_READ);
    size_t start = 0, len = buf.len;
    if (n_args == 3) {
        kel_int_t limit = kel_obj_get_int(args[2]);
        if (limit >= 0 && (size_t)limit < len) {
            len = (size_t)limit;
        }
    } else if (n_args == 4) {
        kel_int_t offset = kel_obj_get_int(args[2]);
        kel_int_t limit = kel_obj_get_int(args[3]);
        // The offset is clamped into the buffer: with 10 bytes, offset 8 and size 5 write the last
        // 2, and offset 12 writes nothing and returns 0.
        start = offset < 0 ? 0 : KEL_MIN((size_t)offset, buf.len);
        len = buf.len - start;
        if (limit >= 0 && (size_t)limit < len) {
            len = (size_t)limit;
        }
    }
    return kel_stream_write(args[0], (const byte *)buf.buf + start, len, KEL_STREAM_RW_WRITE);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_write_obj, 2, 4, stream_write);

// ---- readline, readlines, iteration -------------------------------------------------------------

static kel_obj_t stream_readline(size_t n_args, const kel_obj_t *args) {
    const kel_stream_p_t *s = kel_get_stream_raise(args[0], KEL_STREAM_OP_READ);
    kel_int_t max = -1;
    if (n_args > 1 && args[1] != kel_const_none) {
        max = kel_obj_get_int(args[1]);
    }
    vstr_t vstr;
    // A limit of zero skips the loop and yields an empty result without touching the stream.
    vstr_init(&vstr, max > 0 ? KEL_MIN((size_t)max, (size_t)READ_ALL_CHUNK) : READLINE_INITIAL);
    while (max < 0 || vstr.len < (size_t)max) {
        int errcode;
        char *p = vstr_add_len(&vstr, 1);
        // Reads one byte at a time so that nothing after the newline is taken from the stream, as
        // there is no buffer to keep it for the next call.
        kel_uint_t n = s->read(args[0], p, 1, &errcode);
        if (n == KEL_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, 1);
            if (is_nonblocking_error(errcode)) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return kel_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            kel_raise_OSError(errcode);
        }
        if (n == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        // The newline stays in the result. This lets callers tell a blank line from the end of the
        // stream.
        if (*p == '\n') {
            break;
        }
    }
    return new_result(s, &vstr);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_unbuffered_readline_obj, 1, 2, stream_readline);

static kel_obj_t stream_readlines(kel_obj_t self) {
    kel_obj_t lines = kel_obj_new_list(0, nullptr);
    for (;;) {
        kel_obj_t line = stream_readline(1, &self);
        // A blank line is "\n" and therefore true. Only the empty result at the end of the stream,
        // or None from a stream that would block, ends the list.
        if (!kel_obj_is_true(line)) {
            break;
        }
        kel_obj_list_append(lines, line);
    }
    return lines;
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_unbuffered_readlines_obj, stream_readlines);

kel_obj_t kel_stream_unbuffered_iter(kel_obj_t self) {
    kel_obj_t line = stream_readline(1, &self);
    // Uses the same test as readlines, so iteration also stops when the stream would block before
    // any byte of a line.
    return kel_obj_is_true(line) ? line : KEL_OBJ_STOP_ITERATION;
}

// ---- seek, tell, flush, close, context manager ---------------------------------------------------

static kel_obj_t stream_seek(size_t n_args, const kel_obj_t *args) {
    kel_int_t offset = kel_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)kel_obj_get_int(args[2]) : 0;
    // Only an absolute position must not be negative; relative to the current position or the end,
    // a negative offset is meaningful.
    if (whence == 0 && offset < 0) {
        kel_raise_OSError(KEL_EINVAL);
    }
    int errcode;
    kel_off_t pos = kel_stream_seek(args[0], (kel_off_t)offset, whence, &errcode);
    if (pos == (kel_off_t)KEL_STREAM_ERROR) {
        kel_raise_OSError(errcode);
    }
    return kel_obj_new_int_from_uint((kel_uint_t)pos);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_seek_obj, 2, 3, stream_seek);

static kel_obj_t stream_tell(kel_obj_t self) {
    // A move of 0 relative to the current position (whence 1) changes nothing and returns where
    // the stream stands, so tell needs only the seek request.
    kel_obj_t args[3] = {self, kel_obj_new_small_int(0), kel_obj_new_small_int(1)};
    return stream_seek(3, args);
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_tell_obj, stream_tell);

static kel_obj_t stream_flush(kel_obj_t self) {
    kel_stream_flush(self);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_flush_obj, stream_flush);

static kel_obj_t stream_close(kel_obj_t self) {
    kel_stream_close(self);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_close_obj, stream_close);

static kel_obj_t stream___exit__(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    kel_stream_close(args[0]);
    // None is false, so an exception raised in the with body carries on after the stream is
    // closed.
    return kel_const_none;
}
// Takes exactly four arguments: the stream, then the exception type, value and traceback that the
// with statement passes.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream___exit___obj, 4, 4, stream___exit__);

KEL_DEFINE_CONST_FUN_OBJ_1(kel_identity_obj, kel_identity);
