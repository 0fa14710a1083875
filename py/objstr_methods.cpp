// The methods of str, bytes and bytearray, and the one read-only method table
// whose windows are the three types' locals dicts (design in objstr.h).
//
// self may be a str, a bytes or a bytearray; results have self's type.
// Arguments of the same family are checked with str_check_arg_type, and
// start/end arguments go through str_index_to_ptr in slice mode, so for str
// they count code points.
#include <cstring>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

// The receiver of a method call.
struct str_self_t {
    kel_obj_t obj;
    const kel_obj_type_t *type;
    const byte *data;
    size_t len;
    bool is_str;
};

static void get_self(kel_obj_t self_in, str_self_t *self) {
    self->obj = self_in;
    self->type = kel_str_native_type(kel_obj_get_type(self_in));
    self->data = kel_str_get_bytes(self_in, &self->len);
    self->is_str = self->type == &kel_type_str;
}

// An argument of self's family, as bytes.
static const byte *get_arg(const str_self_t *self, kel_obj_t arg, size_t *len) {
    str_check_arg_type(self->type, arg);
    return kel_str_get_bytes(arg, len);
}

// The empty value of a strip or partition result: str, or bytes for both
// bytes and bytearray.
static kel_obj_t empty_result(const str_self_t *self) {
    return self->is_str ? kel_obj_new_qstr(KEL_QSTR_) : kel_const_empty_bytes;
}

static kel_obj_t new_piece(const str_self_t *self, const byte *data, size_t len) {
    return kel_obj_new_str_of_type(self->type, data, len);
}

// The optional start and end arguments args[first] and args[first + 1].
static void get_range(const str_self_t *self, size_t n_args, const kel_obj_t *args, size_t first,
                      const byte **start, const byte **end) {
    *start = self->data;
    *end = self->data + self->len;
    if (n_args > first && args[first] != kel_const_none) {
        *start = str_index_to_ptr(self->type, self->data, self->len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != kel_const_none) {
        *end = str_index_to_ptr(self->type, self->data, self->len, args[first + 1], true);
    }
}

// Characters (code points for str, bytes otherwise) in [s, top).
static size_t char_count(const str_self_t *self, const byte *s, const byte *top) {
    return self->is_str ? kel_str_charlen(s, (size_t)(top - s)) : (size_t)(top - s);
}

static const byte *next_char(const str_self_t *self, const byte *s, const byte *top) {
    return self->is_str && *s >= 0x80 ? utf8_next_char(s, top) : s + 1;
}

// a + b * c for building lengths; an impossible size is a MemoryError.
static size_t size_mul_add(size_t a, size_t b, size_t c) {
    size_t r;
    if (__builtin_mul_overflow(b, c, &r) || __builtin_add_overflow(a, r, &r)) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

// ---- Searching ------------------------------------------------------------------------

static kel_obj_t str_finder(size_t n_args, const kel_obj_t *args, int direction, bool is_index) {
    str_self_t self;
    get_self(args[0], &self);
    size_t nlen;
    const byte *needle = get_arg(&self, args[1], &nlen);
    const byte *start, *end;
    get_range(&self, n_args, args, 2, &start, &end);
    const byte *p = end < start ? nullptr : find_subbytes(start, (size_t)(end - start), needle, nlen, direction);
    if (p == nullptr) {
        if (is_index) {
            kel_raise_ValueError(KEL_ERROR_TEXT("substring not found"));
        }
        return kel_obj_new_small_int(-1);
    }
    return kel_obj_new_small_int((kel_int_t)char_count(&self, self.data, p));
}

static kel_obj_t str_find(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
static kel_obj_t str_rfind(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
static kel_obj_t str_index(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
static kel_obj_t str_rindex(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}

// Non-overlapping occurrences; an empty needle matches before every
// character and at the end.
static kel_obj_t str_count(size_t n_args, const kel_obj_t *args) {
    str_self_t self;
    get_self(args[0], &self);
    size_t nlen;
    const byte *needle = get_arg(&self, args[1], &nlen);
    const byte *start, *end;
    get_range(&self, n_args, args, 2, &start, &end);
    if (end < start) {
        return kel_obj_new_small_int(0);
    }
    if (nlen == 0) {
        return kel_obj_new_small_int((kel_int_t)char_count(&self, start, end) + 1);
    }
    // A byte search finds what a scan by code points would: a str needle
    // starts with a lead byte, so it never matches inside a character.
    kel_int_t n = 0;
    for (const byte *p = start;;) {
        p = find_subbytes(p, (size_t)(end - p), needle, nlen, 1);
        if (p == nullptr) {
            break;
        }
        n++;
        p += nlen;
    }
    return kel_obj_new_small_int(n);
}

// One prefix (or suffix) of startswith/endswith.
static bool str_has_affix(const byte *start, const byte *end, kel_obj_t affix, bool at_end) {
    size_t alen;
    const byte *a = (const byte *)kel_obj_str_get_data(affix, &alen);
    if (end < start || (size_t)(end - start) < alen) {
        return false;
    }
    return memcmp(at_end ? end - alen : start, a, alen) == 0;
}

static kel_obj_t str_affix_test(size_t n_args, const kel_obj_t *args, bool at_end) {
    str_self_t self;
    get_self(args[0], &self);
    const byte *start, *end;
    get_range(&self, n_args, args, 2, &start, &end);
    if (kel_obj_is_type(args[1], &kel_type_tuple)) {
        kel_obj_tuple_t *t = KEL_OBJ_TO_PTR(args[1]);
        for (size_t i = 0; i < t->len; i++) {
            if (str_has_affix(start, end, t->items[i], at_end)) {
                return kel_const_true;
            }
        }
        return kel_const_false;
    }
    return KEL_OBJ_NEW_BOOL(str_has_affix(start, end, args[1], at_end));
}

static kel_obj_t str_startswith(size_t n_args, const kel_obj_t *args) {
    return str_affix_test(n_args, args, false);
}
static kel_obj_t str_endswith(size_t n_args, const kel_obj_t *args) {
    return str_affix_test(n_args, args, true);
}

// ---- Joining and splitting ----------------------------------------------------------------

// True when item belongs to self's family (bytes and bytearray mix freely).
static bool same_family(const str_self_t *self, kel_obj_t item) {
    const kel_obj_type_t *type = kel_str_native_type(kel_obj_get_type(item));
    if (self->is_str) {
        return type == &kel_type_str;
    }
    return type == &kel_type_bytes || type == &kel_type_bytearray;
}

// A list of everything the iterable yields.
static kel_obj_t list_of(kel_obj_t iterable) {
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(iterable, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_list_append(list, item);
    }
    return list;
}

// The bytes of an item of join, or NULL when it is not of self's family. A
// qstr word or a record of self's exact type needs no further check.
static const byte *join_item_bytes(const str_self_t *self, kel_obj_t item, size_t *len) {
    if (kel_obj_is_qstr(item)) {
        return self->is_str ? kel_obj_str_get_data_no_check(item, len) : nullptr;
    }
    if (!(kel_obj_is_obj(item) && kel_obj_get_type(item) == self->type) && !same_family(self, item)) {
        return nullptr;
    }
    if (kel_obj_is_str_or_bytes(item)) {
        return kel_obj_str_get_data_no_check(item, len);
    }
    return kel_str_get_bytes(item, len);
}

// Copies a short piece without a library call.
static char *put_bytes(char *out, const byte *d, size_t l) {
    if (l <= 16) {
        for (size_t i = 0; i < l; i++) {
            out[i] = (char)d[i];
        }
    } else {
        memcpy(out, d, l);
    }
    return out + l;
}

// Pieces of a join remembered from the sizing pass (longer joins read the
// items again).
#define JOIN_KEEP (16)

static kel_obj_t str_join(kel_obj_t self_in, kel_obj_t arg) {
    str_self_t self;
    get_self(self_in, &self);
    if (!kel_obj_is_type(arg, &kel_type_list) && !kel_obj_is_type(arg, &kel_type_tuple)) {
        arg = list_of(arg);
    }
    size_t n;
    kel_obj_t *items;
    kel_obj_get_array(arg, &n, &items);
    const byte *kept[JOIN_KEEP];
    size_t kept_len[JOIN_KEEP];
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        size_t l;
        const byte *d = join_item_bytes(&self, items[i], &l);
        if (d == nullptr) {
            kel_raise_TypeError(KEL_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        if (i < JOIN_KEEP) {
            kept[i] = d;
            kept_len[i] = l;
        }
        total = size_mul_add(total, 1, l);
    }
    if (n > 1) {
        total = size_mul_add(total, self.len, n - 1);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            out = put_bytes(out, self.data, self.len);
        }
        size_t l;
        const byte *d;
        if (i < JOIN_KEEP) {
            d = kept[i];
            l = kept_len[i];
        } else {
            d = join_item_bytes(&self, items[i], &l);
        }
        out = put_bytes(out, d, l);
    }
    return kel_obj_new_str_type_from_vstr(self.type, &vstr);
}

// Fields separated by runs of white space; after `splits` splits (negative:
// unlimited) the rest, trailing white space included, is the last field.
static void split_whitespace(const str_self_t *self, kel_obj_t res, kel_int_t splits) {
    const byte *s = self->data, *top = self->data + self->len;
    while (s < top && unichar_isspace(*s)) {
        s++;
    }
    while (s < top) {
        if (splits == 0) {
            kel_obj_list_append(res, new_piece(self, s, (size_t)(top - s)));
            break;
        }
        const byte *start = s;
        while (s < top && !unichar_isspace(*s)) {
            s++;
        }
        kel_obj_list_append(res, new_piece(self, start, (size_t)(s - start)));
        while (s < top && unichar_isspace(*s)) {
            s++;
        }
        if (splits > 0) {
            splits--;
        }
    }
}

// The separator argument of split/rsplit/partition: never empty.
static const byte *get_separator(const str_self_t *self, kel_obj_t sep_in, size_t *len) {
    const byte *sep = get_arg(self, sep_in, len);
    if (*len == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("empty separator"));
    }
    return sep;
}

// split() on a one-byte separator (ASCII in a str, so never inside a longer
// character): the pieces are counted first, so the list is made at its size.
static kel_obj_t split_on_byte(const str_self_t *self, byte sep, kel_int_t splits) {
    const byte *s = self->data, *top = self->data + self->len;
    size_t limit = splits < 0 ? SIZE_MAX : (size_t)splits, n = 0;
    for (const byte *p = s; p < top && n < limit; p++) {
        n += *p == sep;
    }
    kel_obj_t res = kel_obj_new_list(n + 1, nullptr);
    kel_obj_list_t *list = KEL_OBJ_TO_PTR(res);
    for (size_t i = 0; i < n; i++) {
        const byte *p = s;
        while (*p != sep) {
            p++;
        }
        list->items[i] = new_piece(self, s, (size_t)(p - s));
        s = p + 1;
    }
    list->items[n] = new_piece(self, s, (size_t)(top - s));
    return res;
}

kel_obj_t kel_obj_str_split(size_t n_args, const kel_obj_t *args) {
    str_self_t self;
    get_self(args[0], &self);
    kel_int_t splits = n_args > 2 ? kel_obj_get_int(args[2]) : -1;
    kel_obj_t res = kel_obj_new_list(0, nullptr);
    if (n_args < 2 || args[1] == kel_const_none) {
        split_whitespace(&self, res, splits);
        return res;
    }
    size_t seplen;
    const byte *sep = get_separator(&self, args[1], &seplen);
    const byte *s = self.data, *top = self.data + self.len;
    if (seplen == 1) {
        return split_on_byte(&self, sep[0], splits);
    }
    for (;;) {
        const byte *p = splits == 0 ? nullptr : find_subbytes(s, (size_t)(top - s), sep, seplen, 1);
        if (p == nullptr) {
            kel_obj_list_append(res, new_piece(&self, s, (size_t)(top - s)));
            return res;
        }
        kel_obj_list_append(res, new_piece(&self, s, (size_t)(p - s)));
        s = p + seplen;
        if (splits > 0) {
            splits--;
        }
    }
}

static kel_obj_t str_rsplit(size_t n_args, const kel_obj_t *args) {
    if (n_args < 3 || kel_obj_get_int(args[2]) < 0) {
        return kel_obj_str_split(n_args, args);
    }
    str_self_t self;
    get_self(args[0], &self);
    kel_int_t splits = kel_obj_get_int(args[2]);
    if (args[1] == kel_const_none) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t seplen;
    const byte *sep = get_separator(&self, args[1], &seplen);
    // Slots for every piece there can be, filled from the end.
    size_t slots = KEL_MIN((size_t)splits, self.len / seplen) + 1;
    kel_obj_t res = kel_obj_new_list(slots, nullptr);
    kel_obj_list_t *list = KEL_OBJ_TO_PTR(res);
    size_t idx = slots - 1;
    const byte *last = self.data + self.len;
    while (idx > 0) {
        const byte *p = find_subbytes(self.data, (size_t)(last - self.data), sep, seplen, -1);
        if (p == nullptr) {
            break;
        }
        list->items[idx--] = new_piece(&self, p + seplen, (size_t)(last - p - seplen));
        last = p;
    }
    list->items[idx] = new_piece(&self, self.data, (size_t)(last - self.data));
    if (idx > 0) {
        memmove(list->items, list->items + idx, (slots - idx) * sizeof(kel_obj_t));
        for (size_t i = slots - idx; i < slots; i++) {
            list->items[i] = KEL_OBJ_NULL;
        }
        list->len = slots - idx;
    }
    return res;
}

static kel_obj_t str_splitlines(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_keepends, KEL_ARG_BOOL, {false}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args,
                      vals);
    str_self_t self;
    get_self(args[0], &self);
    kel_obj_t res = kel_obj_new_list(0, nullptr);
    const byte *s = self.data, *top = self.data + self.len;
    while (s < top) {
        const byte *e = s;
        while (e < top && *e != '\n' && *e != '\r') {
            e++;
        }
        const byte *next = e;
        if (next < top) {
            next += (*next == '\r' && next + 1 < top && next[1] == '\n') ? 2 : 1;
        }
        const byte *piece_end = vals[0].u_bool ? next : e;
        kel_obj_list_append(res, new_piece(&self, s, (size_t)(piece_end - s)));
        s = next;
    }
    return res;
}

static kel_obj_t str_partitioner(kel_obj_t self_in, kel_obj_t arg, int direction) {
    str_self_t self;
    get_self(self_in, &self);
    size_t seplen;
    const byte *sep = get_separator(&self, arg, &seplen);
    kel_obj_t parts[3] = {empty_result(&self), empty_result(&self), empty_result(&self)};
    const byte *p = find_subbytes(self.data, self.len, sep, seplen, direction);
    if (p == nullptr) {
        parts[direction > 0 ? 0 : 2] = self_in;
    } else {
        const byte *top = self.data + self.len;
        parts[0] = new_piece(&self, self.data, (size_t)(p - self.data));
        parts[1] = kel_obj_get_type(arg) == self.type ? arg : new_piece(&self, sep, seplen);
        parts[2] = new_piece(&self, p + seplen, (size_t)(top - p - seplen));
    }
    return kel_obj_new_tuple(3, parts);
}

static kel_obj_t str_partition(kel_obj_t self_in, kel_obj_t arg) {
    return str_partitioner(self_in, arg, 1);
}
static kel_obj_t str_rpartition(kel_obj_t self_in, kel_obj_t arg) {
    return str_partitioner(self_in, arg, -1);
}

// ---- Stripping and replacing -----------------------------------------------------------------

// True when the character [c, c + n) is one of chars. For str both are valid
// UTF-8, so a byte match of a whole code point is a code-point match.
// A one-byte character (ASCII, or any byte of bytes) is looked for byte by
// byte: in UTF-8 an ASCII byte never occurs inside a longer character.
static bool in_chars(const byte *chars, size_t clen, const byte *c, size_t n) {
    if (n == 1) {
        for (size_t i = 0; i < clen; i++) {
            if (chars[i] == *c) {
                return true;
            }
        }
        return false;
    }
    return find_subbytes(chars, clen, c, n, 1) != nullptr;
}

// which: 0 both ends, 1 left, 2 right.
static kel_obj_t str_strip_ends(size_t n_args, const kel_obj_t *args, int which) {
    str_self_t self;
    get_self(args[0], &self);
    const byte *chars = (const byte *)" \t\n\r\v\f";
    size_t clen = 6;
    if (n_args > 1 && args[1] != kel_const_none) {
        chars = get_arg(&self, args[1], &clen);
    }
    const byte *s = self.data, *e = self.data + self.len;
    if (which != 2) {
        while (s < e) {
            const byte *next = next_char(&self, s, e);
            if (!in_chars(chars, clen, s, (size_t)(next - s))) {
                break;
            }
            s = next;
        }
    }
    if (which != 1) {
        while (e > s) {
            const byte *prev = e - 1;
            while (self.is_str && prev > s && (*prev & 0xC0) == 0x80) {
                prev--;
            }
            if (!in_chars(chars, clen, prev, (size_t)(e - prev))) {
                break;
            }
            e = prev;
        }
    }
    if (s == self.data && e == self.data + self.len) {
        return self.obj;
    }
    if (s == e) {
        return empty_result(&self);
    }
    return new_piece(&self, s, (size_t)(e - s));
}

static kel_obj_t str_strip(size_t n_args, const kel_obj_t *args) {
    return str_strip_ends(n_args, args, 0);
}
static kel_obj_t str_lstrip(size_t n_args, const kel_obj_t *args) {
    return str_strip_ends(n_args, args, 1);
}
static kel_obj_t str_rstrip(size_t n_args, const kel_obj_t *args) {
    return str_strip_ends(n_args, args, 2);
}

// One pass of replace: counts the replacements (at most max; negative:
// unlimited) and, when out is not NULL, writes the result there. An empty
// old text matches before every character (code point for str) and at the end.
static size_t replace_pass(const str_self_t *self, const byte *old, size_t olen, const byte *rep,
                           size_t rlen, kel_int_t max, byte *out) {
    const byte *p = self->data, *top = self->data + self->len;
    size_t n = 0;
    auto emit = [&out](const byte *d, size_t l) {
        if (out != nullptr) {
            out = (byte *)put_bytes((char *)out, d, l);
        }
    };
    while (max < 0 || n < (size_t)max) {
        const byte *q;
        if (olen == 0) {
            q = p;
        } else {
            q = find_subbytes(p, (size_t)(top - p), old, olen, 1);
            if (q == nullptr) {
                break;
            }
        }
        emit(p, (size_t)(q - p));
        emit(rep, rlen);
        n++;
        p = q + olen;
        if (olen == 0) {
            if (p >= top) {
                break;
            }
            const byte *next = next_char(self, p, top);
            emit(p, (size_t)(next - p));
            p = next;
        }
    }
    emit(p, (size_t)(top - p));
    return n;
}

// replace() of a one-byte old text, as replace_pass would do it, with byte
// loops instead of a search per occurrence. In a str a one-byte old text is
// ASCII and so never matches inside a longer character.
static kel_obj_t replace_byte(const str_self_t *self, byte old, const byte *rep, size_t rlen,
                              kel_int_t max) {
    const byte *data = self->data, *top = self->data + self->len;
    size_t limit = max < 0 ? SIZE_MAX : (size_t)max, n = 0;
    for (const byte *p = data; p < top && n < limit; p++) {
        n += *p == old;
    }
    if (n == 0) {
        return self->obj;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, size_mul_add(self->len - n, n, rlen));
    char *out = vstr.buf;
    const byte *p = data;
    for (size_t done = 0; done < n; p++) {
        if (*p == old) {
            out = put_bytes(out, rep, rlen);
            done++;
        } else {
            *out++ = (char)*p;
        }
    }
    memcpy(out, p, (size_t)(top - p));
    return kel_obj_new_str_type_from_vstr(self->type, &vstr);
}

static kel_obj_t str_replace(size_t n_args, const kel_obj_t *args) {
    kel_int_t max = n_args > 3 ? kel_obj_get_int(args[3]) : -1;
    if (max == 0) {
        return args[0];
    }
    str_self_t self;
    get_self(args[0], &self);
    size_t olen, rlen;
    const byte *old = get_arg(&self, args[1], &olen);
    const byte *rep = get_arg(&self, args[2], &rlen);
    if (olen > self.len) {
        return self.obj;
    }
    if (olen == 1) {
        return replace_byte(&self, old[0], rep, rlen, max);
    }
    size_t n = replace_pass(&self, old, olen, rep, rlen, max, nullptr);
    if (n == 0) {
        return self.obj;
    }
    size_t total = size_mul_add(self.len - n * olen, n, rlen);
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    replace_pass(&self, old, olen, rep, rlen, max, (byte *)vstr.buf);
    return kel_obj_new_str_type_from_vstr(self.type, &vstr);
}

// ---- Padding ----------------------------------------------------------------------------

// self padded to width characters (code points for str) with fill bytes,
// `left` of them before the text.
static kel_obj_t str_pad(const str_self_t *self, size_t pad, size_t left, char fill) {
    vstr_t vstr;
    vstr_init_len(&vstr, size_mul_add(self->len, 1, pad));
    memset(vstr.buf, fill, left);
    memcpy(vstr.buf + left, self->data, self->len);
    memset(vstr.buf + left + self->len, fill, pad - left);
    return kel_obj_new_str_type_from_vstr(self->type, &vstr);
}

// The padding self needs to reach the width argument; 0 when none.
static size_t pad_needed(const str_self_t *self, kel_obj_t width_in) {
    kel_int_t width = kel_obj_get_int(width_in);
    size_t n = char_count(self, self->data, self->data + self->len);
    return width > 0 && (size_t)width > n ? (size_t)width - n : 0;
}

static kel_obj_t str_center(kel_obj_t self_in, kel_obj_t width) {
    str_self_t self;
    get_self(self_in, &self);
    size_t pad = pad_needed(&self, width);
    return pad == 0 ? self_in : str_pad(&self, pad, pad / 2, ' ');
}

static kel_obj_t str_ljust(kel_obj_t self_in, kel_obj_t width) {
    str_self_t self;
    get_self(self_in, &self);
    size_t pad = pad_needed(&self, width);
    return pad == 0 ? self_in : str_pad(&self, pad, 0, ' ');
}

static kel_obj_t str_rjust(kel_obj_t self_in, kel_obj_t width) {
    str_self_t self;
    get_self(self_in, &self);
    size_t pad = pad_needed(&self, width);
    return pad == 0 ? self_in : str_pad(&self, pad, pad, ' ');
}

// Zeros after a leading sign: "-42".zfill(5) is "-0042".
static kel_obj_t str_zfill(kel_obj_t self_in, kel_obj_t width) {
    str_self_t self;
    get_self(self_in, &self);
    size_t pad = pad_needed(&self, width);
    if (pad == 0) {
        return self_in;
    }
    size_t sign = self.len > 0 && (self.data[0] == '+' || self.data[0] == '-') ? 1 : 0;
    vstr_t vstr;
    vstr_init_len(&vstr, size_mul_add(self.len, 1, pad));
    memcpy(vstr.buf, self.data, sign);
    memset(vstr.buf + sign, '0', pad);
    memcpy(vstr.buf + sign + pad, self.data + sign, self.len - sign);
    return kel_obj_new_str_type_from_vstr(self.type, &vstr);
}

// ---- Case and classes ---------------------------------------------------------------------

// ASCII letters of the other case (from 'A' to 'Z' when to_upper is false)
// become this case; every other byte is copied.
static kel_obj_t str_caseconv(kel_obj_t self_in, bool to_upper) {
    str_self_t self;
    get_self(self_in, &self);
    vstr_t vstr;
    vstr_init_len(&vstr, self.len);
    byte from = to_upper ? 'a' : 'A';
    const byte *in = self.data, *top = self.data + self.len;
    byte *out = (byte *)vstr.buf;
    // Four bytes at a time: for each byte, 0x80 is set in `hit` exactly when
    // it lies in [from, from + 26), and flipping 0x20 there changes the case.
    const uint32_t ones = 0x01010101u, highs = 0x80808080u;
    const uint32_t lo = (0x80u - from) * ones, hi = (0x80u - from - 26) * ones;
    for (; top - in >= 4; in += 4, out += 4) {
        uint32_t w;
        memcpy(&w, in, 4);
        uint32_t low7 = w & ~highs;
        uint32_t hit = ((low7 + lo) & ~(low7 + hi) & ~w) & highs;
        w ^= hit >> 2;
        memcpy(out, &w, 4);
    }
    for (; in < top; in++, out++) {
        byte c = *in;
        *out = (byte)((byte)(c - from) < 26 ? c ^ 0x20 : c);
    }
    return kel_obj_new_str_type_from_vstr(self.type, &vstr);
}

static kel_obj_t str_lower(kel_obj_t self_in) {
    return str_caseconv(self_in, false);
}
static kel_obj_t str_upper(kel_obj_t self_in) {
    return str_caseconv(self_in, true);
}

// True when self is not empty and every byte is in the class.
static kel_obj_t str_all_in_class(kel_obj_t self_in, bool (*in_class)(unichar)) {
    str_self_t self;
    get_self(self_in, &self);
    if (self.len == 0) {
        return kel_const_false;
    }
    for (size_t i = 0; i < self.len; i++) {
        if (!in_class(self.data[i])) {
            return kel_const_false;
        }
    }
    return kel_const_true;
}

static kel_obj_t str_isspace(kel_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}
static kel_obj_t str_isalpha(kel_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}
static kel_obj_t str_isdigit(kel_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}

// At least one letter, and every letter of the case; other bytes ignored.
static kel_obj_t str_letters_have_case(kel_obj_t self_in, bool upper) {
    str_self_t self;
    get_self(self_in, &self);
    bool seen = false;
    for (size_t i = 0; i < self.len; i++) {
        unichar c = self.data[i];
        if (unichar_isalpha(c)) {
            if ((upper ? unichar_isupper(c) : unichar_islower(c)) == false) {
                return kel_const_false;
            }
            seen = true;
        }
    }
    return KEL_OBJ_NEW_BOOL(seen);
}

static kel_obj_t str_isupper(kel_obj_t self_in) {
    return str_letters_have_case(self_in, true);
}
static kel_obj_t str_islower(kel_obj_t self_in) {
    return str_letters_have_case(self_in, false);
}

// ---- Encoding and hex ---------------------------------------------------------------------

// str.encode([encoding[, errors]]): the bytes share the text.
static kel_obj_t str_encode(size_t n_args, const kel_obj_t *args) {
    kel_obj_t call_args[3] = {args[0], kel_obj_new_qstr(KEL_QSTR_utf_dash_8), kel_const_none};
    for (size_t i = 1; i < n_args; i++) {
        call_args[i] = args[i];
    }
    return KEL_OBJ_TYPE_GET_SLOT(&kel_type_bytes, make_new)(&kel_type_bytes, n_args < 2 ? 2 : n_args,
                                                             0, call_args);
}

// bytes.decode([encoding[, errors]]): UTF-8 checked; bytes are shared.
static kel_obj_t bytes_decode(size_t n_args, const kel_obj_t *args) {
    kel_obj_t call_args[3] = {args[0], kel_obj_new_qstr(KEL_QSTR_utf_dash_8), kel_const_none};
    for (size_t i = 1; i < n_args; i++) {
        call_args[i] = args[i];
    }
    return kel_obj_str_make_new(&kel_type_str, n_args < 2 ? 2 : n_args, 0, call_args);
}

// Two lower-case hex digits per byte, with an optional one-character ASCII
// separator between bytes.
static kel_obj_t bytes_hex(size_t n_args, const kel_obj_t *args) {
    size_t len;
    const byte *data = kel_str_get_bytes(args[0], &len);
    char sep = '\0';
    if (n_args > 1) {
        size_t slen;
        const char *s = kel_obj_str_get_data(args[1], &slen);
        if (slen != 1 || (byte)s[0] >= 0x80) {
            kel_raise_ValueError(KEL_ERROR_TEXT("sep must be one ASCII character"));
        }
        sep = s[0];
    }
    if (len == 0) {
        return kel_obj_new_qstr(KEL_QSTR_);
    }
    size_t total = size_mul_add(sep ? len - 1 : 0, len, 2);
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    static const char hex[] = "0123456789abcdef";
    char *out = vstr.buf;
    for (size_t i = 0; i < len; i++) {
        if (sep && i > 0) {
            *out++ = sep;
        }
        *out++ = hex[data[i] >> 4];
        *out++ = hex[data[i] & 0xF];
    }
    return kel_obj_new_str_from_utf8_vstr(&vstr);
}

// bytes.fromhex(text) (a class method): pairs of hex digits, white space
// allowed between pairs; the result is of the class called on.
static kel_obj_t bytes_fromhex(kel_obj_t type_in, kel_obj_t text_in) {
    kel_buffer_info_t info;
    kel_get_buffer_raise(text_in, &info, KEL_BUFFER_READ);
    const byte *s = (const byte *)info.buf, *top = s + info.len;
    vstr_t vstr;
    vstr_init(&vstr, info.len / 2);
    for (;;) {
        while (s < top && unichar_isspace(*s)) {
            s++;
        }
        if (s == top) {
            break;
        }
        if (top - s < 2 || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            vstr_clear(&vstr);
            kel_raise_ValueError(KEL_ERROR_TEXT("non-hexadecimal number found in fromhex() arg"));
        }
        vstr_add_byte(&vstr, (byte)((unichar_xdigit_value(s[0]) << 4) | unichar_xdigit_value(s[1])));
        s += 2;
    }
    const kel_obj_type_t *type = (const kel_obj_type_t *)KEL_OBJ_TO_PTR(type_in);
    if (type != &kel_type_bytearray) {
        type = &kel_type_bytes;
    }
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}

// ---- The method table -------------------------------------------------------------------

static kel_obj_t str_format_method(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    return kel_obj_str_format(n_args, args, kw_args);
}

static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, bytes_hex);
static KEL_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
static const kel_obj_static_class_method_t bytes_fromhex_obj = {
    {&kel_type_classmethod}, KEL_ROM_PTR(&bytes_fromhex_fun_obj)};
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);
static KEL_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, kel_obj_str_split);
static KEL_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);
static KEL_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, str_format_method);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);
static KEL_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
static KEL_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);
static KEL_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);
static KEL_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
static KEL_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);
static KEL_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
static KEL_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
static KEL_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
static KEL_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
static KEL_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);
static KEL_DEFINE_CONST_FUN_OBJ_2(str_ljust_obj, str_ljust);
static KEL_DEFINE_CONST_FUN_OBJ_2(str_rjust_obj, str_rjust);
static KEL_DEFINE_CONST_FUN_OBJ_2(str_zfill_obj, str_zfill);

// The order is shared with bytearray and the array type: their windows are
// fixed index ranges of this table (objstr.h).
const kel_map_elem_t kel_obj_str_locals_table[KEL_STR_LOCALS_TABLE_LEN] = {
    {KEL_ROM_QSTR(KEL_QSTR_append), KEL_ROM_PTR(&kel_obj_array_append_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_extend), KEL_ROM_PTR(&kel_obj_array_extend_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_hex), KEL_ROM_PTR(&bytes_hex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fromhex), KEL_ROM_PTR(&bytes_fromhex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_decode), KEL_ROM_PTR(&bytes_decode_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_find), KEL_ROM_PTR(&str_find_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rfind), KEL_ROM_PTR(&str_rfind_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_index), KEL_ROM_PTR(&str_index_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rindex), KEL_ROM_PTR(&str_rindex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_join), KEL_ROM_PTR(&str_join_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_split), KEL_ROM_PTR(&str_split_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_splitlines), KEL_ROM_PTR(&str_splitlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rsplit), KEL_ROM_PTR(&str_rsplit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_startswith), KEL_ROM_PTR(&str_startswith_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_endswith), KEL_ROM_PTR(&str_endswith_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_strip), KEL_ROM_PTR(&str_strip_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_lstrip), KEL_ROM_PTR(&str_lstrip_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rstrip), KEL_ROM_PTR(&str_rstrip_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_format), KEL_ROM_PTR(&str_format_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_replace), KEL_ROM_PTR(&str_replace_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_PTR(&str_count_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_partition), KEL_ROM_PTR(&str_partition_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rpartition), KEL_ROM_PTR(&str_rpartition_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_center), KEL_ROM_PTR(&str_center_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_lower), KEL_ROM_PTR(&str_lower_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_upper), KEL_ROM_PTR(&str_upper_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isspace), KEL_ROM_PTR(&str_isspace_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isalpha), KEL_ROM_PTR(&str_isalpha_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isdigit), KEL_ROM_PTR(&str_isdigit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isupper), KEL_ROM_PTR(&str_isupper_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_islower), KEL_ROM_PTR(&str_islower_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_encode), KEL_ROM_PTR(&str_encode_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ljust), KEL_ROM_PTR(&str_ljust_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rjust), KEL_ROM_PTR(&str_rjust_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_zfill), KEL_ROM_PTR(&str_zfill_obj)},
};

KEL_DEFINE_STR_LOCALS_WINDOW(kel_obj_str_locals_dict, KEL_STR_LOCALS_STR_FIRST, KEL_STR_LOCALS_STR_COUNT);
KEL_DEFINE_STR_LOCALS_WINDOW(kel_obj_bytes_locals_dict, KEL_STR_LOCALS_BYTES_FIRST,
                             KEL_STR_LOCALS_BYTES_COUNT);
