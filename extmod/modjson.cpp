// The json module: dump/dumps print through the JSON print kind, and
// load/loads parse with a small non-recursive reader.
//
// Output. Every JSON-printable type prints itself in PRINT_JSON; containers
// take their separators from the extended print record (kel_print_ext_t),
// so dumps is one print into a vstr and dump one print into a stream.
//
// Input. The reader takes one byte at a time from its source (a native
// stream, a Python object's readinto(), or the buffer given to loads) and
// keeps the containers it is inside in an explicit stack (a list), so
// nesting is limited by memory, not by the machine stack. It is lenient in
// the ways a one-pass reader is: commas and colons are skipped rather than
// checked, a container may be closed by either bracket, and a dict key may
// be any scalar. A zero byte reads as the end of the input.
#include "py/argcheck.h"
#include "py/kelerrno.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"
#include "py/vstr.h"

// ---- Dumping ------------------------------------------------------------------------------

// The separators of the keyword-only `separators` argument (a sequence of
// exactly two str), or the defaults ", " and ": " for None.
static void parse_separators(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args, kel_print_ext_t *ext) {
    enum { ARG_separators };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_separators, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args, args, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    ext->item_separator = ", ";
    ext->key_separator = ": ";
    if (vals[ARG_separators].u_obj != kel_const_none) {
        kel_obj_t *items;
        kel_obj_get_array_fixed_n(vals[ARG_separators].u_obj, 2, &items);
        ext->item_separator = kel_obj_str_get_str(items[0]);
        ext->key_separator = kel_obj_str_get_str(items[1]);
    }
}

// dumps(obj, *, separators=None): everything after obj goes to the argument
// parser, so a second positional argument is an argument error.
static kel_obj_t json_dumps(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_print_ext_t ext;
    parse_separators(n_args - 1, args + 1, kw_args, &ext);
    vstr_t vstr;
    vstr_init_print(&vstr, 8, &ext.base);
    kel_obj_print_helper(&ext.base, args[0], PRINT_JSON);
    return kel_obj_new_str_from_utf8_vstr(&vstr);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// dump(obj, stream, *, separators=None)
static kel_obj_t json_dump(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_print_ext_t ext;
    parse_separators(n_args - 2, args + 2, kw_args, &ext);
    kel_get_stream_raise(args[1], KEL_STREAM_OP_WRITE);
    ext.base.data = KEL_OBJ_TO_PTR(args[1]);
    ext.base.print_strn = kel_stream_write_adaptor;
    kel_obj_print_helper(&ext.base, args[0], PRINT_JSON);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---- The byte source ------------------------------------------------------------------------

// Bytes a Python readinto() is asked for at a time.
#define JSON_READINTO_CHUNK (64)

// Where the reader's bytes come from: exactly one of the three forms.
struct json_source_t {
    // A native stream.
    kel_obj_t stream_obj;
    kel_uint_t (*read)(kel_obj_t obj, void *buf, kel_uint_t size, int *errcode);
    // An object with a Python readinto(): the bound method and the
    // bytearray it fills; pos/fill index the bytes not yet used.
    kel_obj_t readinto[2];
    kel_obj_t chunk;
    size_t pos;
    size_t fill;
    bool ended;
    // The buffer given to loads.
    const byte *data;
    size_t len;

    byte cur; // the current byte; 0 at the end of the input
};

// Calls readinto(chunk) for the next bytes: None (would block) is
// OSError(EAGAIN), a count outside 0..64 (or beyond the buffer as it now
// is) an error; 0 ends the input.
static void refill_from_readinto(json_source_t *src) {
    kel_obj_t call[3] = {src->readinto[0], src->readinto[1], src->chunk};
    kel_obj_t ret = kel_call_method_n_kw(1, 0, call);
    if (ret == kel_const_none) {
        kel_raise_OSError(KEL_EAGAIN);
    }
    kel_int_t count = kel_obj_get_int(ret);
    kel_buffer_info_t bufinfo;
    kel_get_buffer_raise(src->chunk, &bufinfo, KEL_BUFFER_READ);
    if (count < 0 || count > JSON_READINTO_CHUNK || (size_t)count > bufinfo.len) {
        kel_raise_ValueError(KEL_ERROR_TEXT("readinto returned an invalid count"));
    }
    src->pos = 0;
    src->fill = (size_t)count;
    src->ended = count == 0;
}

// Advances cur to the next byte of the input (0 at its end).
static void next_byte(json_source_t *src) {
    if (src->read != nullptr) {
        byte b = 0;
        int errcode = 0;
        kel_uint_t n = src->read(src->stream_obj, &b, 1, &errcode);
        if (errcode != 0) {
            kel_raise_OSError(errcode);
        }
        if (n == KEL_STREAM_ERROR) {
            kel_raise_OSError(KEL_EIO);
        }
        src->cur = n == 0 ? 0 : b;
    } else if (src->chunk != KEL_OBJ_NULL) {
        if (src->pos == src->fill && !src->ended) {
            refill_from_readinto(src);
        }
        if (src->ended) {
            src->cur = 0;
            return;
        }
        // The buffer is asked for again: Python code may have resized it.
        kel_buffer_info_t bufinfo;
        kel_get_buffer_raise(src->chunk, &bufinfo, KEL_BUFFER_READ);
        src->cur = src->pos < bufinfo.len ? ((const byte *)bufinfo.buf)[src->pos] : 0;
        src->pos++;
    } else {
        src->cur = src->pos < src->len ? src->data[src->pos] : 0;
        src->pos++;
    }
}

// ---- Loading --------------------------------------------------------------------------------

KEL_NORETURN static void syntax_error(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("syntax error in JSON"));
}

// Consumes the rest of a keyword whose first letter was already read.
static void expect(json_source_t *src, const char *rest) {
    for (; *rest != '\0'; rest++) {
        if (src->cur != (byte)*rest) {
            syntax_error();
        }
        next_byte(src);
    }
}

// The value of one hexadecimal digit, or a syntax error.
static unichar hex_digit(byte b) {
    b |= 0x20; // lower case
    if (b >= '0' && b <= '9') {
        return b - '0';
    }
    if (b >= 'a' && b <= 'f') {
        return b - 'a' + 10;
    }
    syntax_error();
}

// The code unit of a \u escape (the four digits after the u).
static unichar read_u_escape(json_source_t *src) {
    unichar u = 0;
    for (int i = 0; i < 4; i++) {
        u = (u << 4) | hex_digit(src->cur);
        next_byte(src);
    }
    return u;
}

static bool is_high_surrogate(unichar u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
static bool is_low_surrogate(unichar u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// A string, after its opening quote. A \u escape of a high surrogate
// followed by one of a low surrogate is one code point; a surrogate without
// its partner is kept as it is.
static kel_obj_t read_string(json_source_t *src, vstr_t *vstr) {
    vstr_reset(vstr);
    unichar pending_high = 0;
    for (;;) {
        byte c = src->cur;
        if (c == 0) {
            syntax_error(); // the input ended inside the string
        }
        next_byte(src);
        if (c == '\\') {
            c = src->cur;
            next_byte(src);
            if (c == 'u') {
                unichar u = read_u_escape(src);
                if (pending_high != 0 && is_low_surrogate(u)) {
                    vstr_add_char(vstr, 0x10000 + ((pending_high - 0xD800) << 10) + (u - 0xDC00));
                    pending_high = 0;
                    continue;
                }
                if (pending_high != 0) {
                    vstr_add_char(vstr, pending_high);
                    pending_high = 0;
                }
                if (is_high_surrogate(u)) {
                    pending_high = u;
                } else {
                    vstr_add_char(vstr, u);
                }
                continue;
            }
            switch (c) {
                case 'b': c = 0x08; break;
                case 'f': c = 0x0C; break;
                case 'n': c = 0x0A; break;
                case 'r': c = 0x0D; break;
                case 't': c = 0x09; break;
                default: break; // any other escaped byte stands for itself
            }
        } else if (c == '"') {
            break;
        }
        if (pending_high != 0) {
            vstr_add_char(vstr, pending_high);
            pending_high = 0;
        }
        vstr_add_byte(vstr, c);
    }
    if (pending_high != 0) {
        vstr_add_char(vstr, pending_high);
    }
    // Raw input bytes need not be valid UTF-8; a str must be (UnicodeError).
    // The text is copied out, so the reader keeps its buffer for the next
    // string or number, and a text that is already interned (as dict keys
    // often are) costs no allocation at all.
    return kel_obj_new_str(vstr->buf, vstr->len);
}

static bool is_number_byte(byte b) {
    return unichar_isdigit(b) || b == '+' || b == '-' || b == '.' || b == 'e' || b == 'E';
}

// A number whose first byte (a digit or '-') is first.
static kel_obj_t read_number(json_source_t *src, vstr_t *vstr, byte first) {
    vstr_reset(vstr);
    vstr_add_byte(vstr, first);
    bool is_float = false;
    while (is_number_byte(src->cur)) {
        if (src->cur == '.' || src->cur == 'e' || src->cur == 'E') {
            is_float = true;
        }
        vstr_add_byte(vstr, src->cur);
        next_byte(src);
    }
    if (is_float) {
        return kel_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr);
    }
    return kel_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
}

// The reader's containers: the one being filled, its enclosing ones, and
// the key waiting for its value in a dict.
struct json_nest_t {
    kel_obj_t top;   // the current container, NULL at the top level
    kel_obj_t stack; // a list of the enclosing containers, made on the first push
    kel_obj_t key;   // the pending dict key, NULL when none
};

// Places a finished value into the current container. A dict takes it as
// the pending key when there is none, else stores it under that key.
static void add_to_container(json_nest_t *nest, kel_obj_t value) {
    if (kel_obj_is_type(nest->top, &kel_type_list)) {
        kel_obj_list_append(nest->top, value);
    } else if (nest->key == KEL_OBJ_NULL) {
        nest->key = value;
    } else {
        kel_obj_dict_store(nest->top, nest->key, value);
        nest->key = KEL_OBJ_NULL;
    }
}

// Opens a container inside the current one (a container can never be a
// key, so a dict must have its key waiting).
static void open_container(json_nest_t *nest, kel_obj_t container) {
    if (nest->top != KEL_OBJ_NULL) {
        if (!kel_obj_is_type(nest->top, &kel_type_list) && nest->key == KEL_OBJ_NULL) {
            syntax_error();
        }
        add_to_container(nest, container);
        if (nest->stack == KEL_OBJ_NULL) {
            nest->stack = kel_obj_new_list(0, nullptr);
        }
        kel_obj_list_append(nest->stack, nest->top);
    }
    nest->top = container;
}

// Closes the current container; returns it when it was the outermost one,
// else NULL (its parent is current again).
static kel_obj_t close_container(json_nest_t *nest) {
    if (nest->top == KEL_OBJ_NULL) {
        syntax_error();
    }
    size_t depth = 0;
    kel_obj_t *items = nullptr;
    if (nest->stack != KEL_OBJ_NULL) {
        kel_obj_list_get(nest->stack, &depth, &items);
    }
    if (depth == 0) {
        kel_obj_t done = nest->top;
        nest->top = KEL_OBJ_NULL;
        return done;
    }
    nest->top = items[depth - 1];
    kel_obj_list_shrink_by(nest->stack, 1);
    nest->key = KEL_OBJ_NULL;
    return KEL_OBJ_NULL;
}

// The first JSON value of the source. With return_first_json the rest of
// the input is left unread; otherwise only white space may follow it.
static kel_obj_t json_read(json_source_t *src, bool return_first_json) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    json_nest_t nest = {KEL_OBJ_NULL, KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_obj_t value = KEL_OBJ_NULL;
    next_byte(src);
    while (value == KEL_OBJ_NULL) {
        byte c = src->cur;
        if (c == 0) {
            syntax_error();
        }
        next_byte(src);
        kel_obj_t scalar = KEL_OBJ_NULL;
        switch (c) {
            case '\t': case '\n': case '\r': case ' ': case ',': case ':':
                continue;
            case 'f': expect(src, "alse"); scalar = kel_const_false; break;
            case 'n': expect(src, "ull"); scalar = kel_const_none; break;
            case 't': expect(src, "rue"); scalar = kel_const_true; break;
            case '"': scalar = read_string(src, &vstr); break;
            case '[': open_container(&nest, kel_obj_new_list(0, nullptr)); continue;
            case '{': open_container(&nest, kel_obj_new_dict(0)); continue;
            case ']':
            case '}': value = close_container(&nest); continue;
            default:
                if (c == '-' || unichar_isdigit(c)) {
                    scalar = read_number(src, &vstr, c);
                    break;
                }
                syntax_error(); // control bytes and anything else
        }
        if (nest.top == KEL_OBJ_NULL) {
            value = scalar;
        } else {
            add_to_container(&nest, scalar);
        }
    }
    if (nest.top != KEL_OBJ_NULL) {
        syntax_error();
    }
    if (!return_first_json) {
        while (unichar_isspace(src->cur)) {
            next_byte(src);
        }
        if (src->cur != 0) {
            syntax_error();
        }
    }
    vstr_clear(&vstr);
    return value;
}

// load(stream): the first value; the rest of the stream is left unread.
static kel_obj_t json_load(kel_obj_t stream_obj) {
    json_source_t src = {};
    if (kel_get_stream(stream_obj) != nullptr) {
        src.stream_obj = stream_obj;
        src.read = kel_get_stream_raise(stream_obj, KEL_STREAM_OP_READ)->read;
    } else {
        kel_load_method(stream_obj, KEL_QSTR_readinto, src.readinto);
        static const byte zeros[JSON_READINTO_CHUNK] = {0};
        src.chunk = kel_obj_new_bytearray(JSON_READINTO_CHUNK, zeros);
    }
    return json_read(&src, true);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

// loads(text): text is a str or any readable buffer, read in place.
static kel_obj_t json_loads(kel_obj_t text) {
    json_source_t src = {};
    src.data = kel_str_get_bytes(text, &src.len);
    return json_read(&src, false);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

// ---- The module -----------------------------------------------------------------------------

static const kel_map_elem_t json_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_json)},
    {KEL_ROM_QSTR(KEL_QSTR_dump), KEL_ROM_PTR(&json_dump_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_dumps), KEL_ROM_PTR(&json_dumps_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_load), KEL_ROM_PTR(&json_load_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_loads), KEL_ROM_PTR(&json_loads_obj)},
};
static KEL_DEFINE_CONST_DICT(json_globals, json_globals_table);

extern const kel_obj_module_t kel_module_json;
const kel_obj_module_t kel_module_json = {{&kel_type_module}, const_cast<kel_obj_dict_t *>(&json_globals)};
