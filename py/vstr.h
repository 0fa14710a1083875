// vstr_t: the growable byte buffer on which all text building rests.
//
// Used by value on the machine stack or inside other records. The buffer is a
// heap block unless fixed_buf is set, in which case it is caller storage that
// is never grown or freed (growing it raises RuntimeError). Contents are not
// NUL-terminated except on request. A string object can take over the buffer
// without copying (the vstr is then left empty).
#pragma once

#include <cstddef>

#include "py/misc.h"
#include "py/print.h"

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

// A vstr over a stack buffer of the given size, for short texts.
#define VSTR_FIXED(vstr, alloc)                                                                   \
    vstr_t vstr;                                                                                   \
    char vstr##_buf[(alloc)];                                                                      \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// vstr_init, and make print a sink that appends to the vstr.
void vstr_init_print(vstr_t *vstr, size_t alloc, kel_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);

static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }

// Make room for n more bytes (RuntimeError for a full fixed buffer).
void vstr_ensure_extra(vstr_t *vstr, size_t n);
// Grow alloc by exactly n; returns the new space.
char *vstr_extend(vstr_t *vstr, size_t n);
void vstr_hint_size(vstr_t *vstr, size_t size);
// n new bytes at the end (contents undefined).
char *vstr_add_len(vstr_t *vstr, size_t n);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, byte b);
void vstr_add_char(vstr_t *vstr, unichar c);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
