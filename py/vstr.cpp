// vstr_t: growable byte buffer (design in vstr.h).
#include "py/vstr.h"

#include <cstring>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/runtime.h"

// Text holds no references: buffers are never scanned by the collector.
static char *alloc_text(size_t n) {
    return (char *)m_malloc_without_collect(n);
}

// Does not return, so callers need no exit path after it and may carry on as if the buffer were
// growable.
KEL_NORETURN static void fixed_buffer_full(void) {
    kel_raise_msg(&kel_type_RuntimeError, nullptr);
}

// An alloc of 0 is raised to 1, so a fresh heap buffer has room for at least one byte, enough for
// the terminator of an empty text.
void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = alloc_text(alloc);
    vstr->fixed_buf = false;
}

// Reserves one byte beyond len for a later terminator: len 5 gives alloc 6, so
// vstr_null_terminated_str need not grow the buffer. The SIZE_MAX check comes first because len +
// 1 would wrap to 0.
void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

// The vstr only borrows buf, which must stay valid for as long as the vstr is in use.
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

// print keeps a pointer to the vstr itself, so the vstr must stay at the same address while print
// is in use.
void vstr_init_print(vstr_t *vstr, size_t alloc, kel_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Only buf is reset; alloc and len keep their old values, so initialise the vstr again before
// appending to it.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        vstr_clear(vstr);
        m_free(vstr);
    }
}

// The returned space starts at the old alloc, not at len, and len is unchanged. The block may
// move, so earlier pointers into buf are stale after this.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        fixed_buffer_full();
    }
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(SIZE_MAX);
    }
    char *new_buf = (char *)m_realloc(vstr->buf, vstr->alloc + size);
    // Must be taken before alloc is increased, since the old alloc marks where the new space
    // begins.
    char *p = new_buf + vstr->alloc;
    vstr->alloc += size;
    vstr->buf = new_buf;
    return p;
}

// Relies on len never exceeding alloc, or the subtraction would wrap. The new size leaves 17 to 24
// bytes beyond len + size: a full 32-byte buffer asked for 1 more goes to ((32 + 1 + 16) & ~7) + 8
// = 56.
void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    if (size <= vstr->alloc - vstr->len) {
        return;
    }
    if (vstr->fixed_buf) {
        fixed_buffer_full();
    }
    // The margin of 32 covers the 16 and 8 added below, so the size computation cannot wrap.
    if (size > SIZE_MAX - 32 - vstr->len) {
        m_malloc_fail(SIZE_MAX);
    }
    // Grow with some slack so that byte-at-a-time appends reallocate only
    // every 24 bytes or so.
    size_t new_alloc = ((vstr->len + size + 16) & ~(size_t)7) + 8;
    vstr->buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    // Computed after the room is made, because growing may move buf.
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

// The terminator is not counted in len, so the next append overwrites it. A full fixed buffer
// raises instead.
char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        if (vstr->fixed_buf) {
            fixed_buffer_full();
        }
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, byte b) {
    *vstr_add_len(vstr, 1) = (char)b;
}

// Encodes c as UTF-8 in one to four bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 0x02 and 0x80 |
// 0x2C, giving E2 82 AC.
void vstr_add_char(vstr_t *vstr, unichar c) {
    kel_assert(c <= 0x10FFFF);
    if (c < 0x80) {
        vstr_add_byte(vstr, (byte)c);
        return;
    }
    byte *p;
    if (c < 0x800) {
        p = (byte *)vstr_add_len(vstr, 2);
        p[0] = (byte)(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        p = (byte *)vstr_add_len(vstr, 3);
        p[0] = (byte)(0xE0 | (c >> 12));
        p[1] = (byte)(0x80 | ((c >> 6) & 0x3F));
    } else {
        p = (byte *)vstr_add_len(vstr, 4);
        p[0] = (byte)(0xF0 | (c >> 18));
        p[1] = (byte)(0x80 | ((c >> 12) & 0x3F));
        p[2] = (byte)(0x80 | ((c >> 6) & 0x3F));
    }
    size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // The last byte carries the low six bits in each multi-byte form, so the branches above leave
    // it to this line.
    p[n - 1] = (byte)(0x80 | (c & 0x3F));
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    char *p = vstr_add_len(vstr, len);
    memmove(p, str, len);
}

// A position past the end is clamped, which turns the insert into an append.
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = (char)b;
    vstr->len += 1;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    vstr_ins_byte(vstr, char_pos, (byte)chr);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

// Cutting more than is there empties the text rather than wrapping len.
void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    vstr->len = len > vstr->len ? 0 : vstr->len - len;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Compared by subtraction, as byte_pos + bytes_to_cut could overflow. A cut reaching the end
    // only has to shorten len.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    // Closes the gap with the tail: cutting 2 bytes at 1 from "abcdef" moves the 3 bytes "def"
    // down to give "adef". The regions may overlap, hence memmove.
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut,
            vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    kel_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    kel_vprintf(&print, fmt, ap);
    va_end(ap);
}
