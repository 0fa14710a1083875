// Conversions of an unquoted settings value to a boolean, an integer or a
// float, and the typed lookup that tries them in that order. Each conversion
// keeps the length limit of its own reader (the reader's stack buffer), so a
// value reads the same whether it is looked up by kind or typed.
#include "supervisor/shared/settings/settings.h"

#include <math.h>
#include <string.h>

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Value of c as a digit in base (2..16), or -1.
static int digit_value(char c, int base) {
    int d;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = (c | 0x20) - 'a' + 10;
    } else {
        return -1;
    }
    return d < base ? d : -1;
}

settings_err_t settings_parse_int(const char *text, size_t len, int32_t *value) {
    if (len >= SETTINGS_INT_BUF) {
        return SETTINGS_ERR_LENGTH;
    }
    size_t i = 0;
    bool neg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        i++;
    }
    // Base as C's strtol chooses it with base 0; "0x" needs a hex digit after it.
    int base = 10;
    if (i < len && text[i] == '0') {
        base = 8;
        if (i + 2 < len && (text[i + 1] | 0x20) == 'x' && digit_value(text[i + 2], 16) >= 0) {
            base = 16;
            i += 2;
        }
    }
    // The magnitude is checked against 2^31 (- 1 for positive values) as it
    // grows: a setting that does not fit is wrong, not to be clamped or wrapped.
    const uint32_t limit = neg ? 0x80000000u : 0x7FFFFFFFu;
    uint32_t mag = 0;
    size_t digits = 0;
    for (; i < len; i++, digits++) {
        int d = digit_value(text[i], base);
        if (d < 0) {
            break;
        }
        if (mag > (limit - (uint32_t)d) / (uint32_t)base) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        mag = mag * (uint32_t)base + (uint32_t)d;
    }
    while (i < len && is_blank(text[i])) {
        i++;
    }
    if (digits == 0 || i != len) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = neg ? (int32_t)(0u - mag) : (int32_t)mag;
    return SETTINGS_OK;
}

settings_err_t settings_parse_bool(const char *text, size_t len, bool *value) {
    if (len >= SETTINGS_BOOL_BUF) {
        return SETTINGS_ERR_LENGTH;
    }
    if (len == 4 && memcmp(text, "true", 4) == 0) {
        *value = true;
        return SETTINGS_OK;
    }
    if (len == 5 && memcmp(text, "false", 5) == 0) {
        *value = false;
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

settings_err_t settings_parse_float(const char *text, size_t len, settings_float_parser_t parse, float *value) {
    if (len >= SETTINGS_FLOAT_BUF) {
        return SETTINGS_ERR_LENGTH;
    }
    size_t i = 0;
    bool neg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        i++;
    }
    const char *rest = text + i;
    size_t n = len - i;
    float v;
    if (n >= 3 && (memcmp(rest, "inf", 3) == 0 || memcmp(rest, "nan", 3) == 0)) {
        if (n != 3) {
            return SETTINGS_ERR_BAD_VALUE;  // "infinity", "nan1", ...
        }
        v = rest[0] == 'i' ? INFINITY : NAN;
    } else if (n == 0 || !parse || !parse(rest, n, &v)) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // Negation flips the sign bit, so "-nan" and "-0.0" keep their sign.
    *value = neg ? -v : v;
    return SETTINGS_OK;
}

settings_err_t settings_get_typed(const char *key, settings_buf_t *buf, settings_float_parser_t parse,
                                  settings_value_t *value) {
    bool quoted = false;
    settings_err_t err = settings_get_buf(key, buf, &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    settings_value_t v = {SETTINGS_KIND_STR, false, 0, 0.0f};
    if (!quoted) {
        const char *text = buf->data;
        size_t len = buf->len;
        if (settings_parse_bool(text, len, &v.b) == SETTINGS_OK) {
            v.kind = SETTINGS_KIND_BOOL;
        } else if (settings_parse_int(text, len, &v.i) == SETTINGS_OK) {
            v.kind = SETTINGS_KIND_INT;
        } else if (settings_parse_float(text, len, parse, &v.f) == SETTINGS_OK) {
            v.kind = SETTINGS_KIND_FLOAT;
        } else {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    *value = v;
    return SETTINGS_OK;
}
