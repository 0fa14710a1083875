// The settings-file scanner: finds a key's line in "/settings.toml" and
// parses that one value into a settings_buf_t. The typed conversions are in
// settings_value.cpp.
#include "supervisor/shared/settings/settings.h"

#include <string.h>

static settings_hooks_t hooks;

void settings_set_hooks(const settings_hooks_t *h) {
    if (h) {
        hooks = *h;
    } else {
        hooks = settings_hooks_t();
    }
}

// ---- Value buffers ---------------------------------------------------------

void settings_buf_init_fixed(settings_buf_t *buf, char *data, size_t alloc) {
    settings_buf_init_growable(buf, data, alloc, NULL, NULL);
}

void settings_buf_init_growable(settings_buf_t *buf, char *data, size_t alloc,
                                bool (*grow)(settings_buf_t *buf, size_t need), void *ctx) {
    buf->data = data;
    buf->alloc = data ? alloc : 0;
    buf->len = 0;
    buf->stored = 0;
    buf->grow = grow;
    buf->ctx = ctx;
}

// Appends n bytes, all or none: a partial UTF-8 sequence is never stored. Once
// one byte is lost no later byte is stored, so data always holds a prefix.
static void buf_add(settings_buf_t *buf, const char *bytes, size_t n) {
    bool prefix_intact = buf->stored == buf->len;
    if (buf->len > SIZE_MAX - n) {
        buf->len = SIZE_MAX;
        return;
    }
    buf->len += n;
    if (!prefix_intact) {
        return;
    }
    if (buf->len > buf->alloc) {
        if (!buf->grow || !buf->grow(buf, buf->len) || buf->len > buf->alloc) {
            buf->grow = NULL;
            return;
        }
    }
    memcpy(buf->data + buf->stored, bytes, n);
    buf->stored += n;
}

static void buf_cut_tail(settings_buf_t *buf, size_t n) {
    buf->len -= n;
    if (buf->stored > buf->len) {
        buf->stored = buf->len;
    }
}

// ---- UTF-8 check -----------------------------------------------------------

// Checks the value's bytes one at a time: shortest forms only, no surrogates,
// nothing above U+10FFFF.
typedef struct {
    uint8_t need;      // continuation bytes still expected
    uint8_t lo, hi;    // allowed range of the next continuation byte
    bool bad;
} utf8_check_t;

static void utf8_step(utf8_check_t *u, uint8_t b) {
    if (u->need) {
        if (b < u->lo || b > u->hi) {
            u->bad = true;
        }
        u->need--;
        u->lo = 0x80;
        u->hi = 0xBF;
        return;
    }
    u->lo = 0x80;
    u->hi = 0xBF;
    if (b < 0x80) {
        return;
    } else if (b >= 0xC2 && b <= 0xDF) {
        u->need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        u->need = 2;
        u->lo = b == 0xE0 ? 0xA0 : 0x80;
        u->hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        u->need = 3;
        u->lo = b == 0xF0 ? 0x90 : 0x80;
        u->hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        u->bad = true;
    }
}

// ---- The file, byte by byte ------------------------------------------------

typedef struct {
    FIL file;
    bool ended;   // end of the file or a read error: every later read gives 0
    bool failed;  // a read error
} reader_t;

// The next byte, or 0 at the end of the file and after a read error (a NUL
// byte in the file reads the same as the end).
static uint8_t read_byte(reader_t *r) {
    if (r->ended) {
        return 0;
    }
    uint8_t b = 0;
    UINT count = 0;
    FRESULT res = f_read(&r->file, &b, 1, &count);
    if (res != FR_OK || count != 1) {
        r->ended = true;
        r->failed = res != FR_OK;
        return 0;
    }
    return b;
}

static bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Reads past blanks; returns the first other byte (a newline, 0 or text).
static uint8_t consume_whitespace(reader_t *r) {
    uint8_t c;
    do {
        c = read_byte(r);
    } while (is_blank(c));
    return c;
}

// Reads up to and including the next newline (or to the end).
static void next_line(reader_t *r) {
    uint8_t c;
    do {
        c = read_byte(r);
    } while (c != '\n' && c != 0);
}

// A UTF-8 byte order mark at the very start is skipped, as editors on some
// systems write one. Anything else rewinds to the start.
static void skip_bom(reader_t *r) {
    static const uint8_t bom[3] = {0xEF, 0xBB, 0xBF};
    for (int i = 0; i < 3; i++) {
        if (read_byte(r) != bom[i]) {
            if (r->failed) {
                return;
            }
            r->ended = false;
            if (f_lseek(&r->file, 0) != FR_OK) {
                r->ended = r->failed = true;
            }
            return;
        }
    }
}

// ---- Values ----------------------------------------------------------------

typedef struct {
    reader_t *r;
    settings_buf_t *buf;
    utf8_check_t utf8;
} value_t;

static void value_add(value_t *v, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        utf8_step(&v->utf8, (uint8_t)bytes[i]);
    }
    buf_add(v->buf, bytes, n);
}

static int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Encodes a Unicode scalar value (below 0x110000, not a surrogate) as UTF-8.
static size_t utf8_encode(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// "\u" (digits 4) or "\U" (digits 8): exactly that many hex digits naming a
// Unicode scalar value. Surrogates cannot be stored as UTF-8, so they are
// refused like code points beyond U+10FFFF.
static settings_err_t read_unicode_escape(value_t *v, int digits) {
    uint32_t cp = 0;
    for (int i = 0; i < digits; i++) {
        int d = hex_digit(read_byte(v->r));
        if (d < 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        cp = cp << 4 | (uint32_t)d;  // 8 digits fit 32 bits exactly
    }
    if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return SETTINGS_ERR_UNICODE;
    }
    char out[4];
    value_add(v, out, utf8_encode(cp, out));
    return SETTINGS_OK;
}

// The byte after a backslash.
static settings_err_t read_escape(value_t *v) {
    uint8_t c = read_byte(v->r);
    char out;
    switch (c) {
    case '\n':
    case 0:
        return SETTINGS_ERR_BAD_VALUE;
    case 'u':
        return read_unicode_escape(v, 4);
    case 'U':
        return read_unicode_escape(v, 8);
    case 'b': out = '\b'; break;
    case 'f': out = '\f'; break;
    case 'n': out = '\n'; break;
    case 'r': out = '\r'; break;
    case 't': out = '\t'; break;
    case 'v': out = '\v'; break;
    default: out = (char)c; break;  // '"', '\\' and any other byte stand for themselves
    }
    value_add(v, &out, 1);
    return SETTINGS_OK;
}

// A quoted string; the opening quote has been read. After the closing quote
// only blanks and a comment may follow.
static settings_err_t read_quoted(value_t *v) {
    for (;;) {
        uint8_t c = read_byte(v->r);
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;  // unterminated
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            settings_err_t err = read_escape(v);
            if (err != SETTINGS_OK) {
                return err;
            }
        } else {
            char b = (char)c;
            value_add(v, &b, 1);
        }
    }
    uint8_t c = consume_whitespace(v->r);
    if (c == '\n' || c == 0 || c == '#') {
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

// An unquoted value starting with c: the text up to a newline, the end or a
// comment, without trailing spaces, tabs and carriage returns.
static settings_err_t read_unquoted(value_t *v, uint8_t c) {
    size_t trailing = 0;
    while (c != '\n' && c != 0 && c != '#') {
        char b = (char)c;
        value_add(v, &b, 1);
        if (c == ' ' || c == '\t' || c == '\r') {
            trailing++;
        } else {
            trailing = 0;
        }
        c = read_byte(v->r);
    }
    // The removed blanks are ASCII, so the UTF-8 check is unaffected.
    buf_cut_tail(v->buf, trailing);
    return SETTINGS_OK;
}

// The value after "=".
static settings_err_t read_value(reader_t *r, settings_buf_t *buf, bool *quoted) {
    value_t v = {r, buf, utf8_check_t()};
    uint8_t c = consume_whitespace(r);
    *quoted = c == '"';
    if (c == '\n' || c == 0) {
        return SETTINGS_ERR_BAD_VALUE;  // empty
    }
    settings_err_t err = *quoted ? read_quoted(&v) : read_unquoted(&v, c);
    if (r->failed) {
        return SETTINGS_ERR_OPEN;  // a read error must not pass for the end of the value
    }
    if (err != SETTINGS_OK) {
        return err;
    }
    if (v.utf8.bad || v.utf8.need) {
        return SETTINGS_ERR_UNICODE;
    }
    if (buf->stored != buf->len) {
        return SETTINGS_ERR_LENGTH;
    }
    return SETTINGS_OK;
}

// ---- Lines -----------------------------------------------------------------

typedef enum { LINE_OTHER, LINE_MATCH, LINE_STOP } line_t;

// Reads one line's start: LINE_MATCH when it is `key =` (the "=" read),
// LINE_STOP at the end or at a table header, else LINE_OTHER with the rest of
// the line consumed.
static line_t match_line(reader_t *r, const char *key) {
    uint8_t c = consume_whitespace(r);
    if (c == '[' || c == 0) {
        return LINE_STOP;
    }
    const uint8_t *k = (const uint8_t *)key;
    while (*k && c == *k) {
        c = read_byte(r);
        k++;
    }
    if (!*k) {
        if (is_blank(c)) {
            c = consume_whitespace(r);
        }
        if (c == '=') {
            return LINE_MATCH;
        }
    }
    if (c != '\n') {
        next_line(r);
    }
    return LINE_OTHER;
}

// A key is matched byte by byte against the start of each line; an empty key
// or one holding a newline could only match across or before lines.
static bool key_usable(const char *key) {
    return key && key[0] && !strchr(key, '\n');
}

static settings_err_t lookup(FATFS *fs, const char *key, settings_buf_t *buf, bool *quoted) {
    reader_t r;
    memset(&r, 0, sizeof r);
    if (f_open(fs, &r.file, SETTINGS_PATH, FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    skip_bom(&r);
    settings_err_t err = SETTINGS_ERR_NOT_FOUND;
    for (;;) {
        line_t line = r.ended ? LINE_STOP : match_line(&r, key);
        if (line == LINE_MATCH) {
            err = read_value(&r, buf, quoted);
            break;
        }
        if (line == LINE_STOP) {
            break;
        }
    }
    if (r.failed) {
        err = SETTINGS_ERR_OPEN;
    }
    f_close(&r.file);
    return err;
}

settings_err_t settings_get_buf(const char *key, settings_buf_t *buf, bool *quoted) {
    bool q = false;
    if (quoted) {
        *quoted = false;
    }
    FATFS *fs = hooks.volume ? hooks.volume() : NULL;
    if (!fs) {
        return SETTINGS_ERR_OPEN;
    }
    if (!key_usable(key)) {
        return SETTINGS_ERR_NOT_FOUND;
    }
    settings_err_t err = lookup(fs, key, buf, &q);
    if (quoted) {
        *quoted = q;
    }
    return err;
}

settings_err_t settings_get_buf_terminated(const char *key, char *value, size_t value_len, bool *quoted) {
    settings_buf_t buf;
    settings_buf_init_fixed(&buf, value, value_len);
    settings_err_t err = settings_get_buf(key, &buf, quoted);
    if (err == SETTINGS_OK || err == SETTINGS_ERR_LENGTH) {
        char nul = 0;
        buf_add(&buf, &nul, 1);
        err = buf.stored == buf.len ? SETTINGS_OK : SETTINGS_ERR_LENGTH;
    }
    if (err != SETTINGS_OK && value_len > 0) {
        value[0] = 0;
    }
    return err;
}

// ---- The error line --------------------------------------------------------

static void print_text(const char *text) {
    hooks.print(text, strlen(text));
}

// One console line for a value the caller cannot use; nothing when the key is
// simply absent or there is no file.
static void print_error_line(const char *key, settings_err_t err) {
    if (err == SETTINGS_OK || err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND || !hooks.print) {
        return;
    }
    print_text("Ignoring setting ");
    print_text(key ? key : "");
    print_text(" in " SETTINGS_PATH ": ");
    if (err == SETTINGS_ERR_UNICODE) {
        print_text("invalid Unicode");
    } else if (err == SETTINGS_ERR_BAD_VALUE) {
        print_text("invalid value");
    } else {
        print_text("value too long");
    }
    print_text("\n");
}

settings_err_t settings_get_str(const char *key, char *value, size_t value_len) {
    bool quoted = false;
    settings_err_t err = settings_get_buf_terminated(key, value, value_len, &quoted);
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
        if (value_len > 0) {
            value[0] = 0;
        }
    }
    print_error_line(key, err);
    return err;
}

// An unquoted value of at most buf_size - 1 bytes into text.
static settings_err_t get_unquoted(const char *key, char *text, size_t buf_size) {
    bool quoted = false;
    settings_err_t err = settings_get_buf_terminated(key, text, buf_size, &quoted);
    if (err == SETTINGS_OK && quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return err;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    char text[SETTINGS_INT_BUF];
    settings_err_t err = get_unquoted(key, text, sizeof text);
    if (err == SETTINGS_OK) {
        err = settings_parse_int(text, strlen(text), value);
    }
    print_error_line(key, err);
    return err;
}

settings_err_t settings_get_bool(const char *key, bool *value) {
    char text[SETTINGS_BOOL_BUF];
    settings_err_t err = get_unquoted(key, text, sizeof text);
    if (err == SETTINGS_OK) {
        err = settings_parse_bool(text, strlen(text), value);
    }
    return err;
}

settings_err_t settings_get_float(const char *key, settings_float_parser_t parse, float *value) {
    char text[SETTINGS_FLOAT_BUF];
    settings_err_t err = get_unquoted(key, text, sizeof text);
    if (err == SETTINGS_OK) {
        err = settings_parse_float(text, strlen(text), parse, value);
    }
    return err;
}

uint32_t settings_get_size(const char *key, uint32_t default_size, uint32_t min_size) {
    int32_t v = 0;
    if (settings_get_int(key, &v) != SETTINGS_OK || v <= 0 || (uint32_t)v < min_size) {
        return default_size;
    }
    return (uint32_t)v;
}
