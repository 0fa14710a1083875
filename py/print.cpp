// The firmware's printf and the padding, integer and float printers (design
// in print.h). Everything goes through the sink's one function, so these
// work on the console, sys.stdout, a vstr or a fixed buffer alike.
#include "py/print.h"

#include <cstring>

#include "py/formatfloat.h"
#include "py/malloc.h"
#include "py/obj.h"
#include "py/objint.h"
#include "py/runtime.h"

// PAD_ROW has to equal the length of both rows, because emit_fill passes the sink up to PAD_ROW
// bytes straight from them.
static const char pad_spaces[] = "                "; // 16
static const char pad_zeros[] = "0000000000000000";  // 16
#define PAD_ROW (16)

// Returns the number of bytes in str. An empty string makes no call to the sink at all.
int kel_print_str(const kel_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// n pad characters of fill, in rows of at most 16.
static void emit_fill(const kel_print_t *print, char fill, int n) {
    // A zero fill character counts as a space. Other characters than '0' and space have no ready
    // row, so they go out one at a time from the parameter itself.
    const char *row = fill == '0' ? pad_zeros : (fill == ' ' || fill == '\0') ? pad_spaces : nullptr;
    // A count of zero or less writes nothing, which lets callers pass a computed difference
    // without checking it first.
    while (n > 0) {
        int k = row ? KEL_MIN(n, PAD_ROW) : 1;
        print->print_strn(print->data, row ? row : &fill, (size_t)k);
        n -= k;
    }
}

// Zero padding that continues digit grouping: seen from the right end of a
// field of `width`, every period-th character is the separator. A field
// never begins with a separator: it gets one more '0' instead.
static int emit_grouped_zeros(const kel_print_t *print, int pad, int width, char sep, int period) {
    // With "1,234" in width 8 and period 4, pad is 3 and position 8 would be a comma, so extra is
    // 1. The loop then runs p from 9 to 6 and writes "0,00", giving "0,001,234", nine characters
    // in a field of eight.
    int extra = (width % period == 0) ? 1 : 0;
    char buf[PAD_ROW];
    int n = 0, emitted = 0;
    // p is the character position counted from the right end of the field. The loop stops where
    // the already grouped digits begin, so zeros and digits share one rhythm of separators.
    for (int p = width + extra; p > width - pad; p--) {
        buf[n++] = (p % period == 0) ? sep : '0';
        if (n == PAD_ROW) {
            print->print_strn(print->data, buf, (size_t)n);
            emitted += n;
            n = 0;
        }
    }
    if (n) {
        print->print_strn(print->data, buf, (size_t)n);
        emitted += n;
    }
    // The count can be one more than pad, so the caller has to add this result and not pad itself.
    return emitted;
}

// kel_print_strn with the separator period of grouped zero padding given:
// 4 for digits grouped by three, 5 for digits grouped by four.
static int print_strn_grouped(const kel_print_t *print, const char *str, size_t len,
                              unsigned flags, char fill, int width, int period) {
    // Text as long as the field or longer goes out whole, never cut. A negative width ends up here
    // too and means no padding.
    int pad = width - (int)len;
    if (pad <= 0) {
        if (len) {
            print->print_strn(print->data, str, len);
        }
        return (int)len;
    }
    // The separator character travels inside flags, in the eight bits from KEL_FMT_GROUP_SHIFT up;
    // zero means no grouping.
    char sep = (char)((flags >> KEL_FMT_GROUP_SHIFT) & 0xFF);
    int before = 0, after = 0;
    if (flags & KEL_FMT_CENTER) {
        // An odd pad puts the spare character after the text: a pad of 5 becomes 2 before and 3
        // after.
        before = pad / 2;
        after = pad - before;
    } else if (flags & KEL_FMT_LEFT) {
        after = pad;
    } else {
        before = pad;
    }
    // The leading part is left out of the sum until it is written, since grouped zeros may take
    // one character more than before.
    int total = (int)len + after;
    if (before) {
        // Grouped zeros are laid out from the right end of the field, so they apply just when
        // nothing follows the text. Otherwise the zeros are plain fill.
        if (fill == '0' && sep != 0 && after == 0) {
            total += emit_grouped_zeros(print, before, width, sep, period);
        } else {
            emit_fill(print, fill, before);
            total += before;
        }
    }
    if (len) {
        print->print_strn(print->data, str, len);
    }
    emit_fill(print, fill, after);
    return total;
}

int kel_print_strn(const kel_print_t *print, const char *str, size_t len, unsigned flags,
                   char fill, int width) {
    char sep = (char)((flags >> KEL_FMT_GROUP_SHIFT) & 0xFF);
    // The period is guessed from the separator: a comma means groups of three, anything else
    // groups of four. Without a separator the period is not used.
    return print_strn_grouped(print, str, len, flags, fill, width, sep == ',' ? 4 : 5);
}

// ---- Integers ---------------------------------------------------------------------

// Digits of |value| in base into the end of buf (size bytes), with the
// grouping character sep every `group` digits. Returns the start.
static char *format_digits(char *buf, size_t size, unsigned long long value, unsigned base,
                           char base_char, char sep, int group) {
    // Digits come out lowest first, so the text is built backwards from the end of buf. No zero
    // byte is added; the length is the distance from the returned start to buf + size.
    char *p = buf + size;
    int n = 0;
    do {
        // The separator is placed just before a further digit is written, so the text cannot start
        // with one. When sep is zero, group is not looked at and may be zero as well.
        if (sep && n > 0 && n % group == 0) {
            *--p = sep;
        }
        unsigned d = (unsigned)(value % base);
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        value /= base;
        n++;
    } while (value != 0);
    return p;
}

// Sign and prefix followed by digits, as one text padded to width.
static int print_joined(const kel_print_t *print, const char *prefix, size_t np,
                        const char *digits, size_t nd, unsigned flags, char fill, int width) {
    if (np == 0) {
        return kel_print_strn(print, digits, nd, flags, fill, width);
    }
    char stack_buf[48];
    // Joining the parts first makes the padding fall outside the sign: -42 in width 6 gives three
    // spaces and then "-42". Texts over 48 bytes take a heap buffer, released below.
    char *buf = np + nd <= sizeof(stack_buf) ? stack_buf : m_new_without_collect(char, np + nd);
    memcpy(buf, prefix, np);
    memcpy(buf + np, digits, nd);
    int n = kel_print_strn(print, buf, np + nd, flags, fill, width);
    if (buf != stack_buf) {
        m_free(buf);
    }
    return n;
}

int kel_print_kel_int(const kel_print_t *print, kel_obj_t x, unsigned base, int base_char,
                      unsigned flags, char fill, int width, int prec) {
    kel_assert(base == 2 || base == 8 || base == 10 || base == 16);
    // Objects that are not integers are converted through kel_obj_get_int first, so the code below
    // deals with integer objects alone.
    if (!kel_obj_is_small_int(x) && !kel_obj_is_type(x, &kel_type_int)) {
        x = kel_obj_new_int(kel_obj_get_int(x));
    }
    // Right-aligned zero fill already yields leading zeros, so the precision is folded into the
    // width: width 3 with precision 5 becomes width 5. Clearing prec keeps the precision branch
    // below from being taken.
    if (!(flags & (KEL_FMT_LEFT | KEL_FMT_CENTER)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    bool neg = kel_obj_is_small_int(x) ? kel_obj_small_int_value(x) < 0 : kel_obj_int_sign(x) < 0;
    // Three characters at most are stored: one for the sign and two for the base prefix.
    char prefix[4];
    size_t np = 0;
    if (neg) {
        prefix[np++] = '-';
    } else if (flags & KEL_FMT_PLUS) {
        prefix[np++] = '+';
    } else if (flags & KEL_FMT_SPACE) {
        prefix[np++] = ' ';
    }
    if (flags & KEL_FMT_ALT) {
        bool upper = base_char == 'A';
        if (base == 2) {
            prefix[np++] = '0';
            prefix[np++] = upper ? 'B' : 'b';
        } else if (base == 16) {
            prefix[np++] = '0';
            prefix[np++] = upper ? 'X' : 'x';
        } else if (base == 8) {
            prefix[np++] = '0';
            // Without KEL_FMT_OCTAL_O an octal prefix is a bare "0".
            if (flags & KEL_FMT_OCTAL_O) {
                prefix[np++] = upper ? 'O' : 'o';
            }
        }
    }
    char sep = (char)((flags >> KEL_FMT_GROUP_SHIFT) & 0xFF);
    // Digits (of any size) from the integer module, on the stack when small.
    char stack_buf[16];
    // buf and buf_size are passed by address so that the formatter can put a larger buffer in
    // place of the stack one. The comparison with stack_buf at the end tells whether there is one
    // to free.
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf), nd;
    const char *digits = kel_obj_int_formatted(&buf, &buf_size, &nd, x, (int)base, nullptr,
                                               (char)base_char, sep);
    // The minus sign is already in prefix, so the one in the formatted text is skipped. Moving
    // digits leaves buf alone, which the later free needs.
    if (neg) {
        digits++;
        nd--;
    }
    int total;
    // Precision 0 or 1 asks for nothing extra, as a number has at least one digit. For -42 with
    // width 8, precision 5 and space fill, body is 6 and pad is 2, giving two spaces and "-00042".
    if (prec >= 2) {
        // Sign, prefix and digits zero-padded to prec, all padded to width
        // with spaces.
        size_t body = np + KEL_MAX(nd, (size_t)prec);
        int pad = width - (int)body;
        if (pad > 0 && !(flags & KEL_FMT_LEFT)) {
            emit_fill(print, ' ', pad);
        }
        if (np) {
            print->print_strn(print->data, prefix, np);
        }
        // When the number has more digits than prec the count is negative and no zeros are
        // written.
        emit_fill(print, '0', prec - (int)nd);
        print->print_strn(print->data, digits, nd);
        if (pad > 0 && (flags & KEL_FMT_LEFT)) {
            emit_fill(print, ' ', pad);
        }
        total = (int)body + KEL_MAX(pad, 0);
    } else if (flags & KEL_FMT_ZERO_PAD) {
        // The prefix goes out ahead of the zeros and its length comes off the width: -42 in width
        // 6 gives "-00042".
        if (np) {
            print->print_strn(print->data, prefix, np);
        }
        // Decimal digits are grouped by three, the other bases by four.
        total = (int)np + print_strn_grouped(print, digits, nd, flags, fill, width - (int)np,
                                             base == 10 ? 4 : 5);
    } else {
        total = print_joined(print, prefix, np, digits, nd, flags, fill, width);
    }
    // This has to wait until the digits are printed, since digits may point into buf.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return total;
}

// ---- Floats ----------------------------------------------------------------------

int kel_print_float(const kel_print_t *print, float f, char fmt, unsigned flags, char fill,
                    int width, int prec) {
    // The three extra bytes hold the ".0" and "%" that may be appended after the formatter has
    // used its full size.
    char buf[KEL_FLOAT_BUF_SIZE + 3];
    char sign = (flags & KEL_FMT_PLUS) ? '+' : (flags & KEL_FMT_SPACE) ? ' ' : '\0';
    int len = kel_format_float(f, buf, KEL_FLOAT_BUF_SIZE, fmt, prec, sign);
    // The 'n' test keeps "inf" and "nan" from gaining a ".0", and the 'e' test does the same for
    // exponent forms.
    if ((flags & KEL_FMT_FORCE_POINT) && !memchr(buf, '.', (size_t)len) &&
        !memchr(buf, 'e', (size_t)len) && !memchr(buf, 'n', (size_t)len)) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    // Just the character is added here; the value is printed as given, without scaling.
    if (flags & KEL_FMT_PERCENT) {
        buf[len++] = '%';
    }
    char *s = buf;
    int emitted = 0;
    // Zeros belong between sign and digits, so the sign is sent first and the field shrinks by
    // one: -1.5 in width 6 gives "-001.5".
    if ((flags & KEL_FMT_ZERO_PAD) && len > 0 && (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ')) {
        print->print_strn(print->data, buf, 1);
        s++;
        len--;
        width--;
        emitted = 1;
    }
    return emitted + kel_print_strn(print, s, (size_t)len, flags, fill, width);
}

// ---- printf ----------------------------------------------------------------------

// Reads a decimal number (or '*' taking an int argument) at *fmt.
static int read_count(const char **fmt, va_list *args) {
    // A starred count can be negative, while written digits cannot. With neither present the
    // result is 0 and *fmt does not move.
    if (**fmt == '*') {
        (*fmt)++;
        return va_arg(*args, int);
    }
    int n = 0;
    while (**fmt >= '0' && **fmt <= '9') {
        n = n * 10 + (**fmt - '0');
        (*fmt)++;
    }
    return n;
}

// Unsigned value in base with an optional sign or "0x" prefix, padded.
static int print_unsigned(const kel_print_t *print, unsigned long long v, unsigned base,
                          char base_char, const char *prefix, unsigned flags, char fill,
                          int width) {
    // The digits sit at the end of the buffer, and the extra bytes leave room in front of them for
    // the prefix.
    char buf[KEL_PRINTF_INT_BUF_SIZE + 8];
    char *digits = format_digits(buf, sizeof(buf), v, base, base_char, 0, 0);
    size_t nd = (size_t)(buf + sizeof(buf) - digits);
    size_t np = strlen(prefix);
    // With zero fill the prefix must precede the zeros: -7 in width 4 gives "-007". With space
    // fill it is copied in front of the digits, so the spaces come first.
    if (np && fill == '0') {
        print->print_strn(print->data, prefix, np);
        return (int)np + kel_print_strn(print, digits, nd, flags, fill, width - (int)np);
    }
    digits -= np;
    memcpy(digits, prefix, np);
    return kel_print_strn(print, digits, nd + np, flags, fill, width);
}

// Adapts a va_list for passing by pointer (it may be an array type).
struct va_box_t {
    va_list ap;
};

int kel_vprintf(const kel_print_t *print, const char *fmt, va_list args_in) {
    va_box_t box;
    // Arguments are taken from this copy, which needs its own va_end. The helpers advance it
    // through a pointer, so the next conversion continues where they stopped.
    va_copy(box.ap, args_in);
    int chrs = 0;
    for (;;) {
        // Plain text up to the next '%' goes to the sink in one call.
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++; // the '%'
        if (*fmt == '\0') {
            break; // a '%' at the very end ends output
        }
        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat. A '0' in this place is a flag, so "%08x"
        // means zero fill and width 8.
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= KEL_FMT_LEFT;
            } else if (*fmt == '+') {
                flags |= KEL_FMT_PLUS;
            } else if (*fmt == ' ') {
                flags |= KEL_FMT_SPACE;
            } else if (*fmt == '0') {
                flags |= KEL_FMT_ZERO_PAD;
                fill = '0';
            } else {
                break;
            }
        }
        if (flags & KEL_FMT_LEFT) {
            fill = ' '; // zeros never go after the text
            flags &= ~KEL_FMT_ZERO_PAD;
        }
        int width = read_count(&fmt, &box.ap);
        // -1 stands for no precision given. Strings are then not cut, and kel_print_float receives
        // the -1 as it is.
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            prec = read_count(&fmt, &box.ap);
            // A negative starred precision counts as 0, so "%.*s" with -1 prints no text.
            if (prec < 0) {
                prec = 0;
            }
        }
        // One 'l' is skipped without effect: d, u and x still fetch an int or unsigned argument.
        if (*fmt == 'l') {
            fmt++;
        }
        char c = *fmt++;
        switch (c) {
            case '\0':
                // c was read past the terminator, so fmt steps back onto it. The outer loop then
                // sees the end of the format and stops.
                fmt--;
                break;
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            case 'c': {
                char ch = (char)va_arg(box.ap, int);
                chrs += kel_print_strn(print, &ch, 1, flags, fill, width);
                break;
            }
            case 's':
            case 'S':
            case 'q': {
                const char *s;
                size_t len;
                // s may point into dbuf, so the buffer has to live until the text is printed at
                // the end of this case.
                char dbuf[256]; // a message decodes to at most 255 bytes
                if (c == 'q') {
                    qstr q = va_arg(box.ap, qstr);
                    s = (const char *)qstr_data(q, &len);
                } else if (c == 'S') {
                    kel_rom_error_text_t msg = va_arg(box.ap, kel_rom_error_text_t);
                    s = decompress(msg, dbuf);
                    len = strlen(s);
                } else {
                    s = va_arg(box.ap, const char *);
                    if (s == nullptr) {
                        s = "(null)";
                    }
                    // The whole string is measured before the precision is applied, so it must end
                    // in a zero byte even with "%.*s". A qstr brings its own length instead.
                    len = strlen(s);
                }
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += kel_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'b': {
                const char *s = va_arg(box.ap, int) ? "true" : "false";
                chrs += kel_print_strn(print, s, strlen(s), flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(box.ap, int);
                const char *sign = v < 0 ? "-" : (flags & KEL_FMT_PLUS) ? "+" : (flags & KEL_FMT_SPACE) ? " " : "";
                // Negating as long long keeps the smallest int correct: with 32 bits, -2147483648
                // becomes the magnitude 2147483648, which an int cannot hold.
                unsigned long long mag = v < 0 ? (unsigned long long)(-(long long)v) : (unsigned long long)v;
                chrs += print_unsigned(print, mag, 10, 'a', sign, flags, fill, width);
                break;
            }
            case 'u':
                chrs += print_unsigned(print, va_arg(box.ap, unsigned), 10, 'a', "", flags, fill, width);
                break;
            case 'x':
            case 'X':
                chrs += print_unsigned(print, va_arg(box.ap, unsigned), 16, c == 'x' ? 'a' : 'A', "",
                                       flags, fill, width);
                break;
            case 'p':
            case 'P':
                // The "0x" prefix stays lower case for both letters; P changes just the digits.
                chrs += print_unsigned(print, (uintptr_t)va_arg(box.ap, void *), 16,
                                       c == 'p' ? 'a' : 'A', "0x", flags, fill, width);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // A float passed through variable arguments arrives as a double, so it is fetched
                // as one and narrowed back.
                chrs += kel_print_float(print, (float)va_arg(box.ap, double), c, flags, fill, width,
                                        prec);
                break;
            default:
                // The negated literal is false, so this assertion fails for a conversion letter
                // not handled above.
                kel_assert(!"unknown printf conversion");
        }
    }
    va_end(box.ap);
    return chrs;
}

int kel_printf(const kel_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = kel_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

int kel_vcprintf(const kel_print_t *print, kel_rom_error_text_t fmt, va_list args) {
    char buf[256]; // a message decodes to at most 255 bytes
    // The text is decoded before its '%' conversions are read. buf stays on the stack during the
    // formatting, together with the buffer kel_vprintf has for %S.
    decompress(fmt, buf);
    return kel_vprintf(print, buf, args);
}

int kel_cprintf(const kel_print_t *print, kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = kel_vcprintf(print, fmt, ap);
    va_end(ap);
    return n;
}
