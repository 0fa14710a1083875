// MessagePack over streams: the encoder's fixed choices and the full decoder.
//
// Encoding, tested in this order and by exact type (subclasses do not
// match): small ints as the shortest signed form (fixints only for
// -31..127; the unsigned and 64-bit forms are never written), str, ExtType
// (fixext for data of 1, 2, 4, 8 or 16 bytes), tuple and list as arrays,
// float as the 32-bit form, dict as a map, None/False/True, then anything
// with a readable buffer as bin; everything else (big ints included) goes to
// the default handler, whose result must encode without it.
//
// Decoding accepts every format MessagePack defines; 64-bit
// floats are rounded to single precision and 64-bit integers become big
// ints where needed.
//
// Lengths and counts read from the data are untrusted 32-bit numbers: every
// size derived from them is computed with overflow checks, so a hostile
// count gives MemoryError (or an end-of-stream error), never a short buffer.
// Nesting, in both directions, goes through the machine-stack check.
#include "shared-bindings/msgpack/__init__.h"

#include <cstring>

#include "py/kelerrno.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/ExtType.h"

// The stream context of one call.
struct msgpack_stream_t {
    kel_obj_t stream_obj;
    kel_uint_t (*read)(kel_obj_t obj, void *buf, kel_uint_t size, int *errcode);
    kel_uint_t (*write)(kel_obj_t obj, const void *buf, kel_uint_t size, int *errcode);
    int errcode;
};

// Binary and extension data is read in pieces of at most this many bytes.
#define MSGPACK_READ_CHUNK (256)

// Strings up to this length (the fixstr range) are read into a stack buffer.
#define MSGPACK_FIXSTR_MAX (31)

// ---- Low-level I/O ------------------------------------------------------------------------

// OSError with the stream's error number when the operation failed.
static void check_error(msgpack_stream_t *s, kel_uint_t result) {
    if (s->errcode != 0) {
        kel_raise_OSError(s->errcode);
    }
    if (result == KEL_STREAM_ERROR) {
        kel_raise_OSError(KEL_EIO); // a failure without an error number
    }
}

// Writes all n bytes: a short count is retried with the rest; an error is
// OSError, a stream that accepts nothing EOFError.
static void write_bytes(msgpack_stream_t *s, const void *buf, size_t n) {
    const byte *p = (const byte *)buf;
    while (n > 0) {
        s->errcode = 0;
        kel_uint_t done = s->write(s->stream_obj, p, n, &s->errcode);
        check_error(s, done);
        if (done == 0) {
            kel_raise_msg(&kel_type_EOFError, nullptr);
        }
        if (done > n) {
            done = n; // a stream claiming more than it was given
        }
        p += done;
        n -= done;
    }
}

static void write_byte(msgpack_stream_t *s, byte b) {
    write_bytes(s, &b, 1);
}

// A big-endian number of n (1, 2 or 4) bytes after the byte code.
static void write_code_be(msgpack_stream_t *s, byte code, uint32_t value, size_t n) {
    byte buf[5];
    buf[0] = code;
    for (size_t i = 0; i < n; i++) {
        buf[n - i] = (byte)(value >> (8 * i));
    }
    write_bytes(s, buf, n + 1);
}

// Reads exactly n (> 0) bytes in one call: an error is OSError, nothing at
// all EOFError, fewer bytes than asked ValueError.
static void read_bytes(msgpack_stream_t *s, void *buf, size_t n) {
    s->errcode = 0;
    kel_uint_t got = s->read(s->stream_obj, buf, n, &s->errcode);
    check_error(s, got);
    if (got == 0) {
        kel_raise_msg(&kel_type_EOFError, nullptr);
    }
    if (got < n) {
        kel_raise_ValueError(KEL_ERROR_TEXT("short read"));
    }
}

static byte read_byte(msgpack_stream_t *s) {
    byte b;
    read_bytes(s, &b, 1);
    return b;
}

// A big-endian unsigned number of n (1, 2, 4 or 8) bytes.
static uint64_t read_be(msgpack_stream_t *s, size_t n) {
    byte buf[8];
    read_bytes(s, buf, n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v = (v << 8) | buf[i];
    }
    return v;
}

// A length with the size index of its family: 0 one byte, 1 two, 2 four.
static uint32_t read_size(msgpack_stream_t *s, unsigned index) {
    static const byte widths[3] = {1, 2, 4};
    return (uint32_t)read_be(s, widths[index]);
}

// code, code + 1 or code + 2 with n as one, two or four bytes.
static void write_size(msgpack_stream_t *s, byte code, size_t n) {
    if (n < 256) {
        write_code_be(s, code, (uint32_t)n, 1);
    } else if (n <= 0xFFFF) {
        write_code_be(s, (byte)(code + 1), (uint32_t)n, 2);
    } else {
        write_code_be(s, (byte)(code + 2), (uint32_t)n, 4);
    }
}

// ---- Encoding -----------------------------------------------------------------------------

static void pack(kel_obj_t obj, msgpack_stream_t *s, kel_obj_t default_handler);

static void pack_small_int(msgpack_stream_t *s, kel_int_t v) {
    if (v >= -31 && v <= 127) {
        write_byte(s, (byte)v);
    } else if (v >= INT8_MIN && v <= INT8_MAX) {
        write_code_be(s, 0xd0, (uint32_t)v, 1);
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
        write_code_be(s, 0xd1, (uint32_t)v, 2);
    } else {
        write_code_be(s, 0xd2, (uint32_t)v, 4);
    }
}

static void pack_str(msgpack_stream_t *s, kel_obj_t obj) {
    size_t n;
    const char *data = kel_obj_str_get_data(obj, &n);
    if (n <= MSGPACK_FIXSTR_MAX) {
        write_byte(s, (byte)(0xa0 | n));
    } else {
        write_size(s, 0xd9, n);
    }
    write_bytes(s, data, n);
}

static void pack_exttype(msgpack_stream_t *s, kel_obj_t obj) {
    mod_msgpack_extype_obj_t *ext = KEL_OBJ_TO_PTR(obj);
    kel_buffer_info_t bufinfo;
    kel_get_buffer_raise(ext->data, &bufinfo, KEL_BUFFER_READ);
    switch (bufinfo.len) {
        case 1: write_byte(s, 0xd4); break;
        case 2: write_byte(s, 0xd5); break;
        case 4: write_byte(s, 0xd6); break;
        case 8: write_byte(s, 0xd7); break;
        case 16: write_byte(s, 0xd8); break;
        default: write_size(s, 0xc7, bufinfo.len); break;
    }
    write_byte(s, (byte)ext->code);
    write_bytes(s, bufinfo.buf, bufinfo.len);
}

static void write_count(msgpack_stream_t *s, size_t n, byte fix, byte code16) {
    if (n <= 15) {
        write_byte(s, (byte)(fix | n));
    } else if (n <= 0xFFFF) {
        write_code_be(s, code16, (uint32_t)n, 2);
    } else {
        write_code_be(s, (byte)(code16 + 1), (uint32_t)n, 4);
    }
}

// A tuple or list. A default handler may change the list while its items
// are written, so the items are re-read at every step; a list that changed
// size meanwhile would leave a wrong count in the stream, which is refused.
static void pack_array(msgpack_stream_t *s, kel_obj_t obj, kel_obj_t default_handler) {
    size_t n;
    kel_obj_t *items;
    kel_obj_get_array(obj, &n, &items);
    write_count(s, n, 0x90, 0xdc);
    for (size_t i = 0; i < n; i++) {
        size_t len;
        kel_obj_get_array(obj, &len, &items);
        if (len != n) {
            kel_raise_RuntimeError(KEL_ERROR_TEXT("list changed size during iteration"));
        }
        pack(items[i], s, default_handler);
    }
}

static void pack_float(msgpack_stream_t *s, kel_obj_t obj) {
    kel_float_t f = kel_obj_float_get(obj);
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    write_code_be(s, 0xca, bits, 4);
}

// Entries in the order of the dict's slot table (dict_iter_next re-reads
// the table at every step, so user code run meanwhile cannot leave us on a
// freed table).
static void pack_dict(msgpack_stream_t *s, kel_obj_t obj, kel_obj_t default_handler) {
    kel_obj_dict_t *dict = KEL_OBJ_TO_PTR(obj);
    size_t n = dict->map.used;
    write_count(s, n, 0x80, 0xde);
    size_t cur = 0;
    size_t written = 0;
    kel_map_elem_t *elem;
    while ((elem = dict_iter_next(dict, &cur)) != nullptr) {
        if (written == n) {
            break;
        }
        kel_obj_t value = elem->value;
        pack(elem->key, s, default_handler);
        pack(value, s, default_handler);
        written++;
    }
    if (written != n || dict->map.used != n) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("dict changed size during iteration"));
    }
}

static void pack(kel_obj_t obj, msgpack_stream_t *s, kel_obj_t default_handler) {
    kel_cstack_check();
    kel_buffer_info_t bufinfo;
    if (kel_obj_is_small_int(obj)) {
        pack_small_int(s, kel_obj_small_int_value(obj));
    } else if (kel_obj_is_str(obj)) {
        pack_str(s, obj);
    } else if (kel_obj_is_type(obj, &mod_msgpack_exttype_type)) {
        pack_exttype(s, obj);
    } else if (kel_obj_is_type(obj, &kel_type_tuple) || kel_obj_is_type(obj, &kel_type_list)) {
        pack_array(s, obj, default_handler);
    } else if (kel_obj_is_float(obj)) {
        pack_float(s, obj);
    } else if (kel_obj_is_type(obj, &kel_type_dict)) {
        pack_dict(s, obj, default_handler);
    } else if (obj == kel_const_none) {
        write_byte(s, 0xc0);
    } else if (obj == kel_const_false) {
        write_byte(s, 0xc2);
    } else if (obj == kel_const_true) {
        write_byte(s, 0xc3);
    } else if (kel_get_buffer(obj, &bufinfo, KEL_BUFFER_READ)) {
        write_size(s, 0xc4, bufinfo.len);
        write_bytes(s, bufinfo.buf, bufinfo.len);
    } else if (default_handler != KEL_OBJ_NULL) {
        // The converted value must encode without further help.
        pack(kel_call_function_1(default_handler, obj), s, KEL_OBJ_NULL);
    } else {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("can't serialize '%q'"), kel_obj_get_type_qstr(obj));
    }
}

// ---- Decoding -----------------------------------------------------------------------------

static kel_obj_t unpack(msgpack_stream_t *s, kel_obj_t ext_hook, bool use_list);

// n bytes into a new vstr (the +1 for its terminator is overflow-checked).
static void read_into_vstr(msgpack_stream_t *s, vstr_t *vstr, size_t n) {
    vstr_init_len(vstr, n);
    for (size_t done = 0; done < n;) {
        size_t chunk = n - done < MSGPACK_READ_CHUNK ? n - done : MSGPACK_READ_CHUNK;
        read_bytes(s, vstr->buf + done, chunk);
        done += chunk;
    }
}

static kel_obj_t unpack_bytes(msgpack_stream_t *s, size_t n) {
    if (n == 0) {
        return kel_const_empty_bytes;
    }
    vstr_t vstr;
    read_into_vstr(s, &vstr, n);
    return kel_obj_new_bytes_from_vstr(&vstr);
}

// The bytes must be valid UTF-8 (UnicodeError otherwise).
static kel_obj_t unpack_str(msgpack_stream_t *s, size_t n) {
    if (n == 0) {
        return KEL_OBJ_NEW_QSTR(KEL_QSTR_);
    }
    if (n <= MSGPACK_FIXSTR_MAX) {
        char buf[MSGPACK_FIXSTR_MAX];
        read_bytes(s, buf, n);
        vstr_t vstr;
        vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
        vstr.len = n;
        return kel_obj_new_str_from_vstr(&vstr);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, n);
    read_bytes(s, vstr.buf, n);
    return kel_obj_new_str_from_vstr(&vstr);
}

static kel_obj_t unpack_array(msgpack_stream_t *s, size_t n, kel_obj_t ext_hook, bool use_list) {
    kel_obj_t seq = use_list ? kel_obj_new_list(n, nullptr) : kel_obj_new_tuple(n, nullptr);
    for (size_t i = 0; i < n; i++) {
        kel_obj_t item = unpack(s, ext_hook, use_list);
        size_t len;
        kel_obj_t *items;
        kel_obj_get_array(seq, &len, &items);
        items[i] = item;
    }
    return seq;
}

// A repeated key keeps the last value; an unhashable key is a TypeError
// from the dict.
static kel_obj_t unpack_map(msgpack_stream_t *s, size_t n, kel_obj_t ext_hook, bool use_list) {
    kel_obj_t dict = kel_obj_new_dict(n);
    for (size_t i = 0; i < n; i++) {
        kel_obj_t key = unpack(s, ext_hook, use_list);
        kel_obj_t value = unpack(s, ext_hook, use_list);
        kel_obj_dict_store(dict, key, value);
    }
    return dict;
}

static kel_obj_t unpack_ext(msgpack_stream_t *s, size_t n, kel_obj_t ext_hook) {
    int8_t code = (int8_t)read_byte(s);
    kel_obj_t data = unpack_bytes(s, n);
    if (ext_hook != KEL_OBJ_NULL) {
        return kel_call_function_2(ext_hook, KEL_OBJ_NEW_SMALL_INT(code), data);
    }
    return mod_msgpack_exttype_new(code, data);
}

static kel_obj_t unpack_float32(msgpack_stream_t *s) {
    uint32_t bits = (uint32_t)read_be(s, 4);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return kel_obj_new_float(f);
}

static kel_obj_t unpack_float64(msgpack_stream_t *s) {
    uint64_t bits = read_be(s, 8);
    double d;
    memcpy(&d, &bits, sizeof(d));
    return kel_obj_new_float((float)d);
}

static kel_obj_t unpack(msgpack_stream_t *s, kel_obj_t ext_hook, bool use_list) {
    kel_cstack_check();
    byte b = read_byte(s);
    if (b <= 0x7f || b >= 0xe0) {
        return KEL_OBJ_NEW_SMALL_INT((int8_t)b);
    }
    switch (b & 0xf0) {
        case 0x80: return unpack_map(s, b & 0x0f, ext_hook, use_list);
        case 0x90: return unpack_array(s, b & 0x0f, ext_hook, use_list);
        case 0xa0:
        case 0xb0: return unpack_str(s, b & 0x1f);
        default: break;
    }
    switch (b) {
        case 0xc0: return kel_const_none;
        case 0xc2: return kel_const_false;
        case 0xc3: return kel_const_true;
        case 0xc4:
        case 0xc5:
        case 0xc6: return unpack_bytes(s, read_size(s, b - 0xc4));
        case 0xc7:
        case 0xc8:
        case 0xc9: return unpack_ext(s, read_size(s, b - 0xc7), ext_hook);
        case 0xca: return unpack_float32(s);
        case 0xcb: return unpack_float64(s);
        case 0xcc: return KEL_OBJ_NEW_SMALL_INT(read_be(s, 1));
        case 0xcd: return KEL_OBJ_NEW_SMALL_INT(read_be(s, 2));
        case 0xce: return kel_obj_new_int_from_uint((kel_uint_t)read_be(s, 4));
        case 0xcf: return kel_obj_new_int_from_ull(read_be(s, 8));
        case 0xd0: return KEL_OBJ_NEW_SMALL_INT((int8_t)read_be(s, 1));
        case 0xd1: return KEL_OBJ_NEW_SMALL_INT((int16_t)read_be(s, 2));
        case 0xd2: return kel_obj_new_int((int32_t)read_be(s, 4));
        case 0xd3: return kel_obj_new_int_from_ll((long long)read_be(s, 8));
        case 0xd4: return unpack_ext(s, 1, ext_hook);
        case 0xd5: return unpack_ext(s, 2, ext_hook);
        case 0xd6: return unpack_ext(s, 4, ext_hook);
        case 0xd7: return unpack_ext(s, 8, ext_hook);
        case 0xd8: return unpack_ext(s, 16, ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb: return unpack_str(s, read_size(s, b - 0xd9));
        case 0xdc: return unpack_array(s, (size_t)read_be(s, 2), ext_hook, use_list);
        case 0xdd: return unpack_array(s, (size_t)read_be(s, 4), ext_hook, use_list);
        case 0xde: return unpack_map(s, (size_t)read_be(s, 2), ext_hook, use_list);
        case 0xdf: return unpack_map(s, (size_t)read_be(s, 4), ext_hook, use_list);
        default: break; // 0xc1, the one byte the format never uses
    }
    kel_raise_ValueError(KEL_ERROR_TEXT("invalid byte"));
}

// ---- Entry points -------------------------------------------------------------------------

void common_hal_msgpack_pack(kel_obj_t obj, kel_obj_t stream_obj, kel_obj_t default_handler) {
    const kel_stream_p_t *p = kel_get_stream_raise(stream_obj, KEL_STREAM_OP_WRITE);
    msgpack_stream_t s = {stream_obj, p->read, p->write, 0};
    pack(obj, &s, default_handler);
}

kel_obj_t common_hal_msgpack_unpack(kel_obj_t stream_obj, kel_obj_t ext_hook, bool use_list) {
    const kel_stream_p_t *p = kel_get_stream_raise(stream_obj, KEL_STREAM_OP_READ);
    msgpack_stream_t s = {stream_obj, p->read, p->write, 0};
    return unpack(&s, ext_hook, use_list);
}
