// str as UTF-8 text: code-point indexing and slicing, iteration, length, and
// the quoted and JSON printed forms of str and bytes (design in objstr.h).
#include <cstring>

#include "py/malloc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

// UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a code point.
static bool is_cont(byte b) { return (b & 0xC0) == 0x80; }

// Starts from the byte count and takes one off for each continuation byte, so the text is never
// decoded.
size_t kel_str_charlen(const byte *text, size_t len) {
    // Continuation bytes (10xxxxxx) counted four at a time: in each byte of
    // `cont` only bit 7 can be set, exactly for a continuation byte.
    size_t n = len;
    const byte *s = text, *top = text + len;
    for (; top - s >= 4; s += 4) {
        uint32_t w;
        // memcpy reads the word without requiring text to be aligned.
        memcpy(&w, s, 4);
        // The shift brings each byte's bit 6 up to bit 7, so a bit survives only where bit 7 is
        // set and bit 6 is clear. Bits that cross into the next byte land in its bit 0 and are
        // masked off.
        uint32_t cont = w & ~(w << 1) & 0x80808080u;
        if (cont != 0) {
            // The shift leaves 0 or 1 in each byte, and the multiplication adds the four into the
            // top byte. The sum is at most 4, so nothing carries. For the bytes 61 C3 A9 62 it is
            // 1, which makes 3 code points.
            n -= ((cont >> 7) * 0x01010101u) >> 24;
        }
    }
    // The last bytes, at most three, that do not fill a word.
    for (; s < top; s++) {
        n -= is_cont(*s);
    }
    return n;
}

// The number of bytes taken by the first n code points, or len when the text has fewer. For "héy"
// and n = 2 that is 1 + 2 = 3.
size_t kel_utf8_prefix_bytes(const byte *text, size_t len, size_t n) {
    const byte *s = text, *top = text + len;
    while (n > 0 && s < top) {
        s = utf8_next_char(s, top);
        n--;
    }
    return (size_t)(s - text);
}

// ---- Indexing --------------------------------------------------------------------

// The start of the code point `back` places before the end (back >= 1), or
// NULL when the text has fewer code points.
static const byte *walk_back(const byte *data, const byte *top, kel_uint_t back) {
    for (const byte *s = top; s > data;) {
        s--;
        // The short circuit makes back count down only at the start of a code point. In "héy" with
        // back 2, "y" brings it to 1, the byte A9 is skipped, and C3 brings it to 0, giving offset
        // 1. A back of 0 would wrap on the first decrement.
        if (!is_cont(*s) && --back == 0) {
            return s;
        }
    }
    return nullptr;
}

// Turns an index into a pointer to the item's first byte. For types other than str, items are
// bytes. With is_slice an index out of range is clamped to the nearer end; without it IndexError
// is raised.
const byte *str_index_to_ptr(const kel_obj_type_t *type, const byte *self_data, size_t self_len,
                             kel_obj_t index, bool is_slice) {
    if (type != &kel_type_str) {
        return self_data + kel_get_index(type, self_len, index, is_slice);
    }
    kel_int_t i;
    if (kel_obj_is_small_int(index)) {
        i = kel_obj_small_int_value(index);
    } else if (!kel_obj_get_int_maybe(index, &i)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("string indices must be integers, not %q"),
                                 kel_obj_get_type_qstr(index));
    }
    const byte *top = self_data + self_len;
    if (i < 0) {
        // Adding 1 before the negation keeps the lowest integer from overflowing: -1 gives 1 and
        // -3 gives 3.
        const byte *s = walk_back(self_data, top, (kel_uint_t)-(i + 1) + 1);
        if (s != nullptr) {
            return s;
        }
        if (is_slice) {
            return self_data;
        }
    } else {
        const byte *s = self_data;
        // Each round passes one lead byte and the continuation bytes after it, so the cost grows
        // with the index.
        for (; i > 0 && s < top; i--) {
            s++;
            while (s < top && is_cont(*s)) {
                s++;
            }
        }
        // The end itself is a valid slice bound but not an item: "abc"[3:] is empty, while
        // "abc"[3] raises.
        if (s < top || is_slice) {
            return s;
        }
    }
    kel_raise_IndexError(KEL_ERROR_TEXT("string index out of range"));
}

// Each bound is found by its own walk over the text. Both fall on code point starts or on the end,
// so the cut never splits a character.
static kel_obj_t str_slice(const byte *data, size_t len, kel_obj_t index) {
    kel_obj_slice_t *slice = KEL_OBJ_TO_PTR(index);
    if (slice->step != kel_const_none && slice->step != kel_obj_new_small_int(1)) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    const byte *start = data, *stop = data + len;
    if (slice->start != kel_const_none) {
        start = str_index_to_ptr(&kel_type_str, data, len, slice->start, true);
    }
    if (slice->stop != kel_const_none) {
        stop = str_index_to_ptr(&kel_type_str, data, len, slice->stop, true);
    }
    // Crossed bounds, as in "abcd"[3:1], give the empty string and would otherwise make the length
    // below wrap.
    if (stop <= start) {
        return kel_obj_new_qstr(KEL_QSTR_);
    }
    return kel_obj_new_str_of_type(&kel_type_str, start, (size_t)(stop - start));
}

kel_obj_t str_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // The sentinel marks a read; any other value asks for a change to the str.
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // immutable
    }
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    if (kel_obj_is_type(index, &kel_type_slice)) {
        return str_slice(data, len, index);
    }
    const byte *s = str_index_to_ptr(&kel_type_str, data, len, index, false);
    // The index was checked without clamping, so s is at a real lead byte, and that byte gives the
    // length of the character.
    return kel_obj_new_str_via_qstr((const char *)s, kel_utf8_seq_len(*s));
}

kel_obj_t uni_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(len != 0);
        case KEL_UNARY_OP_LEN:
            // Length is in code points and takes a pass over the whole text; truth needs only the
            // byte length.
            return kel_obj_new_small_int((kel_int_t)kel_str_charlen(data, len));
        case KEL_UNARY_OP_HASH:
            return kel_obj_new_small_int((kel_int_t)kel_obj_hash(self_in));
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- Iteration --------------------------------------------------------------------

// In the caller's 4-word buffer: {type, next function, the str, byte position}.
struct str_it_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_t str;
    // A byte offset, not a code point count, so each step continues without a walk from the start.
    size_t cur;
};

static kel_obj_t str_it_iternext(kel_obj_t self_in) {
    str_it_t *self = KEL_OBJ_TO_PTR(self_in);
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self->str, &len);
    if (self->cur >= len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    const byte *s = data + self->cur;
    // Advances by the character's size in bytes: for "é" n is 2, and cur moves by 2.
    size_t n = (size_t)(utf8_next_char(s, data + len) - s);
    self->cur += n;
    return kel_obj_new_str_via_qstr((const char *)s, n);
}

kel_obj_t kel_obj_new_str_iterator(kel_obj_t str, kel_obj_iter_buf_t *iter_buf) {
    // The caller's buffer has a fixed size, so adding a field to str_it_t must not take it beyond
    // that.
    static_assert(sizeof(str_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    str_it_t *it = iter_buf != nullptr
                       ? (str_it_t *)iter_buf
                       : (str_it_t *)kel_obj_malloc_helper(sizeof(kel_obj_iter_buf_t),
                                                           &kel_type_polymorph_iter);
    // Set for both cases, because a buffer from the caller has no type yet.
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = str_it_iternext;
    it->str = str;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Printing -----------------------------------------------------------------------

// Code points that a str's repr shows as "\x.." (controls, DEL, the C1
// controls, no-break space and soft hyphen) or "\u...." (the spaces and
// format marks of U+2000-U+200F, the line and paragraph separators, U+FFFF).
static bool needs_x_escape(unichar c) {
    // 9, 10 and 13 are left out because quoted_escape gives tab, newline and carriage return their
    // short forms first.
    return c <= 8 || c == 11 || c == 12 || (c >= 14 && c <= 31) || (c >= 127 && c <= 160) ||
           c == 173;
}
static bool needs_u_escape(unichar c) {
    return (c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF;
}

// The escape for one code point (or byte) of a quoted form, or NULL when it
// prints as itself. buf holds at least 11 bytes.
static const char *quoted_escape(unichar c, char quote, bool is_bytes, char *buf) {
    // Only the quote in use is escaped; the other kind prints as itself.
    if (c == (unichar)quote || c == '\\') {
        buf[0] = '\\';
        buf[1] = (char)c;
        buf[2] = '\0';
        return buf;
    }
    switch (c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    static const char hex[] = "0123456789abcdef";
    int digits = 0;
    char letter = 'x';
    // For bytes, everything outside printable ASCII is escaped, as there is no text to decode.
    if (is_bytes ? (c < 0x20 || c >= 0x7F) : needs_x_escape(c)) {
        digits = 2;
    } else if (!is_bytes && needs_u_escape(c)) {
        digits = 4, letter = 'u';
    } else if (!is_bytes && c == 0x1FFFF) {
        digits = 8, letter = 'U';
    } else {
        return nullptr;
    }
    buf[0] = '\\';
    buf[1] = letter;
    // Takes four bits at a time from the highest digit down. For 0xA0 with two digits, shifts of 4
    // and 0 give "a" and "0", so the result is \xa0. Eight digits fill buf up to index 9, with the
    // terminator at 10.
    for (int i = 0; i < digits; i++) {
        buf[2 + i] = hex[(c >> (4 * (digits - 1 - i))) & 0xF];
    }
    buf[2 + digits] = '\0';
    return buf;
}

void kel_str_print_quoted(const kel_print_t *print, const byte *str_data, size_t str_len,
                          bool is_bytes) {
    bool has_single = memchr(str_data, '\'', str_len) != nullptr;
    bool has_double = memchr(str_data, '"', str_len) != nullptr;
    // Double quotes are used only if they save escaping: it's prints as "it's", while text with
    // both kinds keeps single quotes and escapes the inner ones.
    char quote = (has_single && !has_double) ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    // run marks the start of the bytes not yet written. They go out in one call when an escape or
    // the end comes, not character by character.
    const byte *s = str_data, *top = str_data + str_len, *run = s;
    while (s < top) {
        const byte *next = is_bytes ? s + 1 : utf8_next_char(s, top);
        unichar c = is_bytes || *s < 0x80 ? *s : utf8_get_char(s);
        char buf[12];
        const char *esc = quoted_escape(c, quote, is_bytes, buf);
        if (esc != nullptr) {
            if (s > run) {
                print->print_strn(print->data, (const char *)run, (size_t)(s - run));
            }
            kel_print_str(print, esc);
            // Continues after the whole code point, so none of the bytes of an escaped character
            // are printed again.
            run = next;
        }
        s = next;
    }
    if (s > run) {
        print->print_strn(print->data, (const char *)run, (size_t)(s - run));
    }
    print->print_strn(print->data, &quote, 1);
}

// Works byte by byte, which is enough because every byte of a multi-byte character is 0x80 or
// above. Those bytes pass through unchanged, so the output stays UTF-8.
void kel_str_print_json(const kel_print_t *print, const byte *str_data, size_t str_len) {
    print->print_strn(print->data, "\"", 1);
    const byte *s = str_data, *top = str_data + str_len, *run = s;
    for (; s < top; s++) {
        byte b = *s;
        char buf[8];
        const char *esc = nullptr;
        if (b == '"' || b == '\\') {
            buf[0] = '\\', buf[1] = (char)b, buf[2] = '\0';
            esc = buf;
        } else if (b == '\n') {
            esc = "\\n";
        } else if (b == '\r') {
            esc = "\\r";
        } else if (b == '\t') {
            esc = "\\t";
        } else if (b < 0x20) {
            static const char hex[] = "0123456789abcdef";
            memcpy(buf, "\\u00", 4);
            buf[4] = hex[b >> 4], buf[5] = hex[b & 0xF], buf[6] = '\0';
            esc = buf;
        }
        if (esc != nullptr) {
            if (s > run) {
                print->print_strn(print->data, (const char *)run, (size_t)(s - run));
            }
            kel_print_str(print, esc);
            run = s + 1;
        }
    }
    if (s > run) {
        print->print_strn(print->data, (const char *)run, (size_t)(s - run));
    }
    print->print_strn(print->data, "\"", 1);
}

// JSON and plain text have their own branches, and any other kind gets the quoted form.
void uni_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_JSON) {
        kel_str_print_json(print, data, len);
    } else if (kind == PRINT_STR) {
        if (len) {
            print->print_strn(print->data, (const char *)data, len);
        }
    } else {
        kel_str_print_quoted(print, data, len, false);
    }
}
