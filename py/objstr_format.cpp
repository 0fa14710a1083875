// str.format (and the f-strings the lexer rewrites into it), plus the text
// padding that `%` shares (design in objstr.h).
//
// A template is copied to the output with each field "{name!conv:spec}"
// replaced by its argument formatted per the format-spec mini-language
// [[fill]align][sign][#][0][width][,|_][.precision][type]. Widths count
// characters: code points when the output is a str, so that non-ASCII text
// lines up, and precision cuts text at code-point boundaries, so the result
// stays valid UTF-8.
#include <cstring>

#include "py/formatfloat.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"

// ---- Text and characters ----------------------------------------------------------

size_t kel_str_encode_char(kel_int_t v, bool is_str, char *buf) {
    if (!is_str) {
        // The cast keeps only the low eight bits and no range is checked here, so 0x141 becomes
        // 0x41, 'A'.
        buf[0] = (char)v;
        return 1;
    }
    // Tested on the full-width v, before the cast to unichar could turn a negative or oversized
    // value into another number.
    if (v < 0 || v > 0x10FFFF) {
        kel_raise_ValueError(KEL_ERROR_TEXT("character value out of range"));
    }
    unichar c = (unichar)v;
    if (c < 0x80) {
        buf[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        // The lead byte takes the bits above the low six: 0xE9 gives 0xC3 0xA9.
        buf[0] = (char)(0xC0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: 0x20AC gives 0xE2 0x82 0xAC.
        buf[0] = (char)(0xE0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    // Four bytes carry 3 + 6 + 6 + 6 bits: 0x1F600 gives 0xF0 0x9F 0x98 0x80. The range check
    // above keeps c >> 18 at 4 or less.
    buf[0] = (char)(0xF0 | (c >> 18));
    buf[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    buf[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    buf[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

// n copies of the n_bytes-long character c.
static void emit_repeated(const kel_print_t *print, const char *c, size_t n_bytes, int n) {
    // A zero or negative n writes nothing.
    for (; n > 0; n--) {
        print->print_strn(print->data, c, n_bytes);
    }
}

// The text is cut first and its characters counted afterwards, so padding makes up for what
// precision removed: "abcd" with prec 2 and width 5 gets three fill characters. A one-byte fill is
// left to kel_print_strn, while a longer one is padded here. The wide path returns bytes written,
// not characters.
int kel_str_print_text(const kel_print_t *print, const byte *text, size_t len, bool is_str,
                       int prec, unsigned flags, unichar fill, int width) {
    size_t chars = len;
    if (is_str) {
        if (prec >= 0) {
            len = kel_utf8_prefix_bytes(text, len, (size_t)prec);
        }
        chars = kel_str_charlen(text, len);
    } else if (prec >= 0 && (size_t)prec < len) {
        len = chars = (size_t)prec;
    }
    // Only the alignment survives. Sign, '#', zero-pad and grouping bits mean nothing for text,
    // and callers such as the 'c' format pass them in unfiltered.
    flags &= KEL_FMT_LEFT | KEL_FMT_CENTER;
    // "é" with width 4 has len 2 and chars 1, so the width passed is 5 and three fill bytes follow
    // from it. As len - chars is less than len for non-empty text, an absent width of -1 never
    // exceeds the text's length.
    if (fill < 0x80 || !is_str) {
        // Widths in bytes: count the text's extra UTF-8 bytes into the width.
        return kel_print_strn(print, (const char *)text, len, flags, (char)fill,
                              width + (int)(len - chars));
    }
    // Negative when the text is already wide enough or width is -1; both pad counts then stay 0.
    int pad = width - (int)chars;
    int before = 0, after = 0;
    if (pad > 0) {
        // Centering puts the odd character after the text: a pad of 5 splits into 2 before and 3
        // after.
        before = (flags & KEL_FMT_CENTER) ? pad / 2 : (flags & KEL_FMT_LEFT) ? 0 : pad;
        after = pad - before;
    }
    char f[4];
    size_t fn = kel_str_encode_char(fill, true, f);
    emit_repeated(print, f, fn, before);
    if (len) {
        print->print_strn(print->data, (const char *)text, len);
    }
    emit_repeated(print, f, fn, after);
    return (int)len + (before + after) * (int)fn;
}

// ---- Format-spec parsing --------------------------------------------------------------

struct format_spec_t {
    unichar fill;   // 0 when not given
    // 0 is kept apart from '>' because the default side depends on whether the argument is a
    // number (see spec_flags).
    char align;     // '<', '>', '=', '^' or 0
    char sign;      // '+', '-', ' ' or 0
    bool alt;       // '#'
    bool zero;      // '0' before the width
    // -1 rather than 0 marks absence here and in prec, since 0 is a value a template can give; a
    // precision of 0 cuts text to nothing.
    int width;      // -1 when absent
    char group;     // ',', '_' or 0
    int prec;       // -1 when absent
    char type;      // one of "bcdeEfFgGnosxX%" or 0
};

static bool is_align(byte c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Decimal digits at *s (ValueError on absurd counts).
static int parse_count(const byte **s, const byte *top) {
    // Without a digit at *s this returns 0 and leaves *s where it was, so callers test for a digit
    // first or check where *s ended.
    int n = 0;
    while (*s < top && unichar_isdigit(**s)) {
        // Tested before the multiplication: n is at most 13421772 here, so the new value is at
        // most 134217729 and cannot overflow a 32-bit int.
        if (n > 0x7FFFFFF / 10) {
            kel_raise_ValueError(KEL_ERROR_TEXT("too many decimal digits in format string"));
        }
        n = n * 10 + (**s - '0');
        (*s)++;
    }
    return n;
}

// Parses [s, top) into a format spec; for str output the fill is a whole code point.
static void parse_format_spec(const byte *s, const byte *top, bool is_str, format_spec_t *spec) {
    memset(spec, 0, sizeof(*spec));
    spec->width = spec->prec = -1;
    if (s < top) {
        // The fill is recognized by the align character after it, so this case must be tried
        // before a bare align: "<<5" is fill '<' with left alignment, while "<5" falls through to
        // the second branch. In a str template "é>4" has its align character at s[2], hence the
        // sequence length.
        size_t fl = is_str ? kel_utf8_seq_len(*s) : 1;
        if (s + fl < top && is_align(s[fl])) {
            // A one-byte fill is taken as it stands; for bytes output that includes values of 0x80
            // and above, which must not be decoded as UTF-8.
            spec->fill = fl == 1 ? *s : utf8_get_char(s);
            spec->align = (char)s[fl];
            s += fl + 1;
        } else if (is_align(*s)) {
            spec->align = (char)*s++;
        }
    }
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        spec->sign = (char)*s++;
    }
    if (s < top && *s == '#') {
        spec->alt = true;
        s++;
    }
    // Must come before the width, whose digits would otherwise swallow the '0': "05" is zero with
    // width 5, and "0" alone sets zero and leaves width at -1.
    if (s < top && *s == '0') {
        spec->zero = true;
        s++;
    }
    if (s < top && unichar_isdigit(*s)) {
        spec->width = parse_count(&s, top);
    }
    if (s < top && (*s == ',' || *s == '_')) {
        spec->group = (char)*s++;
    }
    if (s < top && *s == '.') {
        s++;
        // A point must be followed by a digit; parse_count alone would quietly turn "." into
        // precision 0.
        if (s >= top || !unichar_isdigit(*s)) {
            kel_raise_ValueError(KEL_ERROR_TEXT("format specifier missing precision"));
        }
        spec->prec = parse_count(&s, top);
    }
    if (s < top && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        spec->type = (char)*s++;
    }
    // Each part is tried once and in a fixed order, so a part out of place is left over and ends
    // here: in "5+" the sign follows the width and is rejected.
    if (s < top) {
        kel_raise_ValueError(KEL_ERROR_TEXT("invalid format specifier"));
    }
}

// Print flags of a spec; numbers go right and everything else left unless
// an alignment is given.
static unsigned spec_flags(const format_spec_t *spec, bool is_number) {
    unsigned flags = 0;
    char align = spec->align;
    // A bare '0' pads between sign and digits, but an explicit alignment wins: "<05" stays
    // left-aligned and merely fills with '0'. For text the flag changes only the fill, so "ab"
    // with "05" gives "ab000".
    if (align == 0 && spec->zero && is_number) {
        align = '=';
    }
    switch (align) {
        case '<':
            flags |= KEL_FMT_LEFT;
            break;
        case '^':
            flags |= KEL_FMT_CENTER;
            break;
        // Despite the flag's name the fill need not be '0': "*=8" also comes this way, with '*'
        // passed separately as the fill.
        case '=':
            flags |= KEL_FMT_ZERO_PAD;
            break;
        case '>':
            break;
        default:
            flags |= is_number ? 0 : KEL_FMT_LEFT;
    }
    // '-' sets no flag, since it asks for the default of showing only a minus.
    if (spec->sign == '+') {
        flags |= KEL_FMT_PLUS;
    } else if (spec->sign == ' ') {
        flags |= KEL_FMT_SPACE;
    }
    if (spec->alt) {
        flags |= KEL_FMT_ALT;
    }
    // The separator character itself travels in the bits from KEL_FMT_GROUP_SHIFT up, and 0 there
    // means no grouping. format_float and print_float_grouped read it back by shifting down.
    flags |= (unsigned)(byte)spec->group << KEL_FMT_GROUP_SHIFT;
    return flags;
}

static unichar spec_fill(const format_spec_t *spec) {
    // A fill written in the spec beats the '0' flag: "*<05" fills with '*'.
    return spec->fill ? spec->fill : spec->zero ? '0' : ' ';
}

KEL_NORETURN static void unknown_code(char type, kel_obj_t arg) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                              type, kel_obj_get_type_qstr(arg));
}

// ---- Numbers -------------------------------------------------------------------------------

// As kel_print_float, with the integer digits grouped by three. Zero padding
// adds leading zeros before the grouping, so that separators stay aligned on
// the digits and the field never begins with a separator.
static void print_float_grouped(const kel_print_t *print, float f, char fmt, unsigned flags,
                                char fill, int width, int prec) {
    // The three spare bytes are kept from kel_format_float and hold the ".0" and '%' that may be
    // appended below.
    char buf[KEL_FLOAT_BUF_SIZE + 3];
    char sign = (flags & KEL_FMT_PLUS) ? '+' : (flags & KEL_FMT_SPACE) ? ' ' : '\0';
    int len = kel_format_float(f, buf, KEL_FLOAT_BUF_SIZE, fmt, prec, sign);
    // Searching for 'n' covers both "nan" and "inf", and 'e' covers exponents; neither takes a
    // ".0". A plain "5" becomes "5.0".
    if ((flags & KEL_FMT_FORCE_POINT) && !memchr(buf, '.', (size_t)len) &&
        !memchr(buf, 'e', (size_t)len) && !memchr(buf, 'n', (size_t)len)) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (flags & KEL_FMT_PERCENT) {
        buf[len++] = '%';
    }
    char sep = (char)(flags >> KEL_FMT_GROUP_SHIFT);
    int start = (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ') ? 1 : 0;
    int end = start;
    // Only the integer part is grouped. The run ends at the point, exponent or '%', and is empty
    // for nan and inf, which then get neither separators nor leading zeros.
    while (end < len && buf[end] >= '0' && buf[end] <= '9') {
        end++;
    }
    int digits = end - start, rest = len - end;
    // Digits are added until the grouped length reaches the width. For 1234.5 with "010," the
    // lengths run 7, 8, 9, then 11 for seven digits, giving "0,001,234.5": one over the width,
    // because stopping at ten would put a separator in front.
    if ((flags & KEL_FMT_ZERO_PAD) && fill == '0' && digits > 0) {
        while (start + digits + (digits - 1) / 3 + rest < width) {
            digits++;
        }
    }
    vstr_t vstr;
    vstr_init(&vstr, (size_t)(len + digits + digits / 3));
    vstr_add_strn(&vstr, buf, (size_t)start);
    int zeros = digits - (end - start);
    // i is the number of integer digits still to write, this one included. A separator follows
    // when a multiple of three remains, so with seven digits it comes after i = 7 and i = 4. The
    // first `zeros` positions are padding, the others come from buf.
    for (int i = digits; i > 0; i--) {
        vstr_add_byte(&vstr, i > digits - zeros ? '0' : buf[end - i]);
        if (i > 1 && (i - 1) % 3 == 0) {
            vstr_add_byte(&vstr, (byte)sep);
        }
    }
    vstr_add_strn(&vstr, buf + end, (size_t)rest);
    // Read only after the last append, as growth can move the buffer.
    const char *s = vstr.buf;
    size_t n = vstr.len;
    // The sign goes out on its own so that the fill lands behind it, and the width shrinks to
    // match: -1234.5 with "*=10," gives "-**1,234.5".
    if ((flags & KEL_FMT_ZERO_PAD) && start == 1) {
        print->print_strn(print->data, s, 1);
        s++;
        n--;
        width--;
    }
    // The separators are already in the text, so the grouping bits are removed before the flags
    // are passed on.
    kel_print_strn(print, s, n, flags & ~(0xFFu << KEL_FMT_GROUP_SHIFT), fill, width);
    vstr_clear(&vstr);
}

static void format_float(const kel_print_t *print, kel_obj_t arg, const format_spec_t *spec,
                         unsigned flags, char fill) {
    float f = kel_obj_get_float(arg);
    char type = spec->type;
    int prec = spec->prec;
    switch (type) {
        case '\0':
            // As str(f) when only a width is given, and never without a point.
            type = 'g';
            flags |= KEL_FMT_FORCE_POINT;
            // A precision given in the spec is kept; only a missing one selects the shortest form.
            if (prec < 0) {
                prec = KEL_FORMAT_FLOAT_PREC_SHORTEST;
            }
            break;
        case 'n':
            type = 'g';
            break;
        case '%':
            type = 'f';
            // The scaling happens before formatting, so precision applies to the percentage: 0.25
            // with ".1%" prints as 25.0%.
            f *= 100.0f;
            flags |= KEL_FMT_PERCENT;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            break;
        default:
            unknown_code(type, arg);
    }
    // Grouped output takes its own route; the plain one is reached only with the grouping bits at
    // 0.
    if (flags >> KEL_FMT_GROUP_SHIFT) {
        print_float_grouped(print, f, type, flags, fill, spec->width, prec);
    } else {
        kel_print_float(print, f, type, flags, fill, spec->width, prec);
    }
}

static void format_int(const kel_print_t *print, kel_obj_t arg, const format_spec_t *spec,
                       unsigned flags, char fill, bool is_str) {
    unsigned base = 10;
    char base_char = 'a';
    switch (spec->type) {
        case '\0':
        case 'd':
        case 'n':
            break;
        case 'b':
            base = 2;
            break;
        case 'o':
            base = 8;
            if (spec->alt) {
                flags |= KEL_FMT_OCTAL_O;
            }
            break;
        case 'X':
            base_char = 'A';
            base = 16;
            break;
        case 'x':
            base = 16;
            break;
        case 'c': {
            // Any sign character is refused, '-' included, although '-' has no effect on other
            // integer formats.
            if (spec->sign) {
                kel_raise_ValueError(KEL_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
            }
            char buf[4];
            // The integer is a code point for str output and a byte value otherwise. The print
            // call then counts it as one character, however many bytes it takes.
            size_t n = kel_str_encode_char(kel_obj_get_int(arg), is_str, buf);
            kel_str_print_text(print, (const byte *)buf, n, is_str, -1, flags, (byte)fill, spec->width);
            return;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case '%':
            // Float formats accept integers by converting them first, so format_float sees a float
            // object and handles '%' and grouping for both.
            format_float(print, kel_obj_new_float(kel_obj_get_float(arg)), spec, flags, fill);
            return;
        default:
            unknown_code(spec->type, arg);
    }
    kel_print_kel_int(print, arg, base, base_char, flags, fill, spec->width, 0);
}

// A number printed with a one-byte fill. A non-ASCII fill of a str template
// is printed as a placeholder byte that no number text holds, then swapped
// for the fill's UTF-8 bytes.
static void format_number(const kel_print_t *print, kel_obj_t arg, const format_spec_t *spec,
                          bool is_str, bool is_float) {
    unsigned flags = spec_flags(spec, true);
    unichar fill = spec_fill(spec);
    // Only str templates can have such a fill; in a bytes template the fill is a single raw byte
    // and goes straight through.
    bool wide_fill = is_str && fill >= 0x80;
    vstr_t tmp;
    kel_print_t tmp_print;
    const kel_print_t *out = print;
    if (wide_fill) {
        // The number is laid out in a temporary buffer, because the placeholders can be replaced
        // only once padding is done.
        vstr_init_print(&tmp, 16, &tmp_print);
        out = &tmp_print;
    }
    char fill_byte = wide_fill ? '\x01' : (char)fill;
    if (is_float) {
        format_float(out, arg, spec, flags, fill_byte);
    } else {
        format_int(out, arg, spec, flags, fill_byte, is_str);
    }
    if (wide_fill) {
        char f[4];
        size_t fn = kel_str_encode_char(fill, true, f);
        // One placeholder stands for one character, so the width stays right: 42 with "é>5" is
        // first three placeholders and "42", then "ééé42".
        for (size_t i = 0; i < tmp.len; i++) {
            if (tmp.buf[i] == '\x01') {
                print->print_strn(print->data, f, fn);
            } else {
                print->print_strn(print->data, tmp.buf + i, 1);
            }
        }
        vstr_clear(&tmp);
    }
}

// ---- Fields ----------------------------------------------------------------------------------

static bool is_number(kel_obj_t arg) {
    // Bools take the number route too, so they are right-aligned by default and accept the integer
    // format codes.
    return kel_obj_is_small_int_or_bool(arg) || kel_obj_is_type(arg, &kel_type_int) ||
           kel_obj_is_float(arg);
}

// The argument formatted with a spec that has already been expanded.
static void format_with_spec(const kel_print_t *print, kel_obj_t arg, const byte *spec_s,
                             const byte *spec_top, bool is_str) {
    format_spec_t spec;
    parse_format_spec(spec_s, spec_top, is_str, &spec);
    if (is_number(arg)) {
        format_number(print, arg, &spec, is_str, kel_obj_is_float(arg));
        return;
    }
    if (spec.sign) {
        kel_raise_ValueError(KEL_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    size_t len;
    const byte *text = (const byte *)kel_obj_str_get_data(arg, &len);
    if (spec.type != '\0' && spec.type != 's') {
        unknown_code(spec.type, arg);
    }
    // Only an explicit '=' gets here; a '0' flag on text leaves align at 0 and is accepted.
    if (spec.align == '=') {
        kel_raise_ValueError(KEL_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    kel_str_print_text(print, text, len, is_str, spec.prec, spec_flags(&spec, false),
                       spec_fill(&spec), spec.width);
}

// The argument a field name (possibly empty) selects.
static kel_obj_t field_arg(const char *name, const char *name_top, int *arg_i, size_t n_args,
                           const kel_obj_t *args, kel_map_t *kwargs) {
    // *arg_i holds the numbering mode: 0 while undecided, above 0 once automatic fields were used,
    // -1 once a number was. Keyword fields leave it alone and so mix with either style.
    if (name == name_top) {
        if (*arg_i < 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        // args[0] is the template and n_args counts it, so field k is args[k + 1]. With one
        // argument n_args is 2: k = 0 passes and k = 1 raises.
        if ((size_t)*arg_i + 1 >= n_args) {
            kel_raise_IndexError(KEL_ERROR_TEXT("tuple index out of range"));
        }
        return args[1 + (*arg_i)++];
    }
    const char *base_top = name;
    while (base_top < name_top && *base_top != '.' && *base_top != '[') {
        base_top++;
    }
    kel_obj_t arg;
    if (unichar_isdigit((byte)*name)) {
        if (*arg_i > 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        *arg_i = -1;
        const byte *s = (const byte *)name;
        int index = parse_count(&s, (const byte *)base_top);
        // parse_count stops at the first non-digit, so a name such as "0x" is caught by the text
        // left over.
        if (s != (const byte *)base_top) {
            kel_raise_ValueError(KEL_ERROR_TEXT("invalid field name"));
        }
        if ((size_t)index + 1 >= n_args) {
            kel_raise_IndexError(KEL_ERROR_TEXT("tuple index out of range"));
        }
        arg = args[1 + index];
    } else {
        // Keys from a ** mapping may be str objects: look up by value.
        kel_obj_t key = kel_obj_new_str(name, (size_t)(base_top - name));
        // Without keyword arguments every named field ends in the KeyError below.
        kel_map_elem_t *elem =
            kwargs == nullptr ? nullptr : kel_map_lookup(kwargs, key, KEL_MAP_LOOKUP);
        if (elem == nullptr) {
            kel_raise_type_arg(&kel_type_KeyError, key);
        }
        arg = elem->value;
    }
    // Checked after the lookup, so a missing key or index is reported before the unsupported '.'
    // or '[' part.
    if (base_top < name_top) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

// One field; *sp is just after its "{". Advances past the closing "}".
static void format_field(const kel_print_t *print, const char **sp, const char *top, int *arg_i,
                         size_t n_args, const kel_obj_t *args, kel_map_t *kwargs, bool is_str) {
    const char *s = *sp;
    const char *name = s;
    while (s < top && *s != '}' && *s != '!' && *s != ':') {
        s++;
    }
    if (s >= top) {
        kel_raise_ValueError(KEL_ERROR_TEXT("end of format while looking for conversion specifier"));
    }
    const char *name_top = s;
    char conversion = '\0';
    if (*s == '!') {
        if (++s >= top || (*s != 'r' && *s != 's')) {
            kel_raise_ValueError(KEL_ERROR_TEXT("bad conversion specifier"));
        }
        conversion = *s++;
        if (s >= top || (*s != ':' && *s != '}')) {
            kel_raise_ValueError(KEL_ERROR_TEXT("expected ':' after conversion specifier"));
        }
    }
    const char *spec = nullptr, *spec_top = nullptr;
    if (*s == ':') {
        spec = ++s;
        // nest starts at 1 for the field's own brace. In "{:{w}}" the inner '{' raises it to 2,
        // the first '}' lowers it to 1 and the second ends the field.
        for (int nest = 1; s < top; s++) {
            if (*s == '{') {
                nest++;
            } else if (*s == '}' && --nest == 0) {
                break;
            }
        }
        if (s >= top) {
            kel_raise_ValueError(KEL_ERROR_TEXT("unmatched '{' in format"));
        }
        spec_top = s;
    }
    *sp = s + 1; // past the "}"
    // Selected before the nested spec is expanded, so the outer field takes the earlier automatic
    // number: in "{:{}}" argument 0 is the value and argument 1 the width.
    kel_obj_t arg = field_arg(name, name_top, arg_i, n_args, args, kwargs);
    // Only a field without ':' prints directly; "{:}" has an empty but non-null spec and goes
    // through format_with_spec.
    if (spec == nullptr) {
        kel_obj_print_helper(print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        return;
    }
    if (is_str && conversion == '\0' && kel_obj_is_str_or_bytes(arg) && !kel_obj_is_str(arg)) {
        // A bytes object's bytes are not text.
        kel_obj_str_bad_implicit_conversion(arg);
    }
    // From here on the argument is a str, so text rules apply even to numbers: 42 with "!r:5" is
    // left-aligned. The new str takes over the vstr's buffer, which is why it is not cleared here.
    if (conversion != '\0') {
        vstr_t text;
        kel_print_t text_print;
        vstr_init_print(&text, 16, &text_print);
        kel_obj_print_helper(&text_print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        arg = kel_obj_new_str_from_utf8_vstr(&text);
    }
    if (memchr(spec, '{', (size_t)(spec_top - spec)) == nullptr &&
        memchr(spec, '}', (size_t)(spec_top - spec)) == nullptr) {
        // Nothing to expand (the common case): the spec is read in place.
        format_with_spec(print, arg, (const byte *)spec, (const byte *)spec_top, is_str);
        return;
    }
    // Nested fields share arg_i and the arguments with the outer template, so numbering carries on
    // through the spec.
    vstr_t spec_text = kel_obj_str_format_helper(spec, spec_top, arg_i, n_args, args, kwargs);
    format_with_spec(print, arg, (const byte *)spec_text.buf,
                     (const byte *)spec_text.buf + spec_text.len, is_str);
    // Cleared only now, because format_with_spec reads the spec from this buffer.
    vstr_clear(&spec_text);
}

vstr_t kel_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args,
                                 const kel_obj_t *args, kel_map_t *kwargs) {
    kel_cstack_check(); // nested specs recurse
    // Taken from args[0] and not from str, so a nested spec follows the outer template's type. The
    // caller owns the returned buffer and must clear it or hand it on.
    bool is_str = kel_obj_is_str(args[0]);
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, kel_str_format_out_size((size_t)(top - str)), &print);
    while (str < top) {
        const char *run = str;
        while (str < top && *str != '{' && *str != '}') {
            str++;
        }
        if (str > run) {
            vstr_add_strn(&vstr, run, (size_t)(str - run));
        }
        if (str >= top) {
            break;
        }
        char brace = *str++;
        // Doubled braces are settled before a field is parsed, so "{{}}" yields "{}" and uses no
        // argument.
        if (str < top && *str == brace) {
            vstr_add_byte(&vstr, (byte)brace); // "{{" or "}}"
            str++;
            continue;
        }
        if (brace == '}') {
            kel_raise_ValueError(KEL_ERROR_TEXT("single '}' encountered in format string"));
        }
        if (str >= top) {
            kel_raise_ValueError(KEL_ERROR_TEXT("single '{' encountered in format string"));
        }
        // Moves str past the field's closing brace, where the literal scan resumes.
        format_field(&print, &str, top, arg_i, n_args, args, kwargs, is_str);
    }
    return vstr;
}

kel_obj_t kel_obj_str_format(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    // Must precede the unchecked data access below, which relies on args[0] being a str or bytes
    // object.
    if (!kel_obj_is_str_or_bytes(args[0])) {
        kel_obj_str_bad_implicit_conversion(args[0]);
    }
    size_t len;
    const char *str = (const char *)kel_obj_str_get_data_no_check(args[0], &len);
    int arg_i = 0;
    vstr_t vstr = kel_obj_str_format_helper(str, str + len, &arg_i, n_args, args, kwargs);
    return kel_obj_new_str_type_from_vstr(kel_obj_get_type(args[0]), &vstr);
}
