// Float to text (see formatfloat.h for the design): the decimal exponent, the digit search with
// its read-back check, and the digit writer for the three styles.
#include "py/formatfloat.h"

#include <string.h>

// 5^e for e = -84..84 as 64-bit significands: 5^e ~ sig x 2^(floor(e log2 5) - 63), rounded
// to nearest (exact for 0 <= e <= 27).
static const uint64_t pow5_sig[169] = {
    0xF8A95FCF88747D94ULL, 0x9B69DBE1B548CE7DULL, 0xC24452DA229B021CULL,
    0xF2D56790AB41C2A3ULL, 0x97C560BA6B0919A6ULL, 0xBDB6B8E905CB600FULL,
    0xED246723473E3813ULL, 0x9436C0760C86E30CULL, 0xB94470938FA89BCFULL,
    0xE7958CB87392C2C3ULL, 0x90BD77F3483BB9BAULL, 0xB4ECD5F01A4AA828ULL,
    0xE2280B6C20DD5232ULL, 0x8D590723948A535FULL, 0xB0AF48EC79ACE837ULL,
    0xDCDB1B2798182245ULL, 0x8A08F0F8BF0F156BULL, 0xAC8B2D36EED2DAC6ULL,
    0xD7ADF884AA879177ULL, 0x86CCBB52EA94BAEBULL, 0xA87FEA27A539E9A5ULL,
    0xD29FE4B18E88640FULL, 0x83A3EEEEF9153E89ULL, 0xA48CEAAAB75A8E2BULL,
    0xCDB02555653131B6ULL, 0x808E17555F3EBF12ULL, 0xA0B19D2AB70E6ED6ULL,
    0xC8DE047564D20A8CULL, 0xFB158592BE068D2FULL, 0x9CED737BB6C4183DULL,
    0xC428D05AA4751E4DULL, 0xF53304714D9265E0ULL, 0x993FE2C6D07B7FACULL,
    0xBF8FDB78849A5F97ULL, 0xEF73D256A5C0F77DULL, 0x95A8637627989AAEULL,
    0xBB127C53B17EC159ULL, 0xE9D71B689DDE71B0ULL, 0x9226712162AB070EULL,
    0xB6B00D69BB55C8D1ULL, 0xE45C10C42A2B3B06ULL, 0x8EB98A7A9A5B04E3ULL,
    0xB267ED1940F1C61CULL, 0xDF01E85F912E37A3ULL, 0x8B61313BBABCE2C6ULL,
    0xAE397D8AA96C1B78ULL, 0xD9C7DCED53C72256ULL, 0x881CEA14545C7575ULL,
    0xAA242499697392D3ULL, 0xD4AD2DBFC3D07788ULL, 0x84EC3C97DA624AB5ULL,
    0xA6274BBDD0FADD62ULL, 0xCFB11EAD453994BAULL, 0x81CEB32C4B43FCF5ULL,
    0xA2425FF75E14FC32ULL, 0xCAD2F7F5359A3B3EULL, 0xFD87B5F28300CA0EULL,
    0x9E74D1B791E07E48ULL, 0xC612062576589DDBULL, 0xF79687AED3EEC551ULL,
    0x9ABE14CD44753B53ULL, 0xC16D9A0095928A27ULL, 0xF1C90080BAF72CB1ULL,
    0x971DA05074DA7BEFULL, 0xBCE5086492111AEBULL, 0xEC1E4A7DB69561A5ULL,
    0x9392EE8E921D5D07ULL, 0xB877AA3236A4B449ULL, 0xE69594BEC44DE15BULL,
    0x901D7CF73AB0ACD9ULL, 0xB424DC35095CD80FULL, 0xE12E13424BB40E13ULL,
    0x8CBCCC096F5088CCULL, 0xAFEBFF0BCB24AAFFULL, 0xDBE6FECEBDEDD5BFULL,
    0x89705F4136B4A597ULL, 0xABCC77118461CEFDULL, 0xD6BF94D5E57A42BCULL,
    0x8637BD05AF6C69B6ULL, 0xA7C5AC471B478423ULL, 0xD1B71758E219652CULL,
    0x83126E978D4FDF3BULL, 0xA3D70A3D70A3D70AULL, 0xCCCCCCCCCCCCCCCDULL,
    0x8000000000000000ULL, 0xA000000000000000ULL, 0xC800000000000000ULL,
    0xFA00000000000000ULL, 0x9C40000000000000ULL, 0xC350000000000000ULL,
    0xF424000000000000ULL, 0x9896800000000000ULL, 0xBEBC200000000000ULL,
    0xEE6B280000000000ULL, 0x9502F90000000000ULL, 0xBA43B74000000000ULL,
    0xE8D4A51000000000ULL, 0x9184E72A00000000ULL, 0xB5E620F480000000ULL,
    0xE35FA931A0000000ULL, 0x8E1BC9BF04000000ULL, 0xB1A2BC2EC5000000ULL,
    0xDE0B6B3A76400000ULL, 0x8AC7230489E80000ULL, 0xAD78EBC5AC620000ULL,
    0xD8D726B7177A8000ULL, 0x878678326EAC9000ULL, 0xA968163F0A57B400ULL,
    0xD3C21BCECCEDA100ULL, 0x84595161401484A0ULL, 0xA56FA5B99019A5C8ULL,
    0xCECB8F27F4200F3AULL, 0x813F3978F8940984ULL, 0xA18F07D736B90BE5ULL,
    0xC9F2C9CD04674EDFULL, 0xFC6F7C4045812296ULL, 0x9DC5ADA82B70B59EULL,
    0xC5371912364CE305ULL, 0xF684DF56C3E01BC7ULL, 0x9A130B963A6C115CULL,
    0xC097CE7BC90715B3ULL, 0xF0BDC21ABB48DB20ULL, 0x96769950B50D88F4ULL,
    0xBC143FA4E250EB31ULL, 0xEB194F8E1AE525FDULL, 0x92EFD1B8D0CF37BEULL,
    0xB7ABC627050305AEULL, 0xE596B7B0C643C719ULL, 0x8F7E32CE7BEA5C70ULL,
    0xB35DBF821AE4F38CULL, 0xE0352F62A19E306FULL, 0x8C213D9DA502DE45ULL,
    0xAF298D050E4395D7ULL, 0xDAF3F04651D47B4CULL, 0x88D8762BF324CD10ULL,
    0xAB0E93B6EFEE0054ULL, 0xD5D238A4ABE98068ULL, 0x85A36366EB71F041ULL,
    0xA70C3C40A64E6C52ULL, 0xD0CF4B50CFE20766ULL, 0x82818F1281ED44A0ULL,
    0xA321F2D7226895C8ULL, 0xCBEA6F8CEB02BB3AULL, 0xFEE50B7025C36A08ULL,
    0x9F4F2726179A2245ULL, 0xC722F0EF9D80AAD6ULL, 0xF8EBAD2B84E0D58CULL,
    0x9B934C3B330C8577ULL, 0xC2781F49FFCFA6D5ULL, 0xF316271C7FC3908BULL,
    0x97EDD871CFDA3A57ULL, 0xBDE94E8E43D0C8ECULL, 0xED63A231D4C4FB27ULL,
    0x945E455F24FB1CF9ULL, 0xB975D6B6EE39E437ULL, 0xE7D34C64A9C85D44ULL,
    0x90E40FBEEA1D3A4BULL, 0xB51D13AEA4A488DDULL, 0xE264589A4DCDAB15ULL,
    0x8D7EB76070A08AEDULL, 0xB0DE65388CC8ADA8ULL, 0xDD15FE86AFFAD912ULL,
    0x8A2DBF142DFCC7ABULL, 0xACB92ED9397BF996ULL, 0xD7E77A8F87DAF7FCULL,
    0x86F0AC99B4E8DAFDULL, 0xA8ACD7C0222311BDULL, 0xD2D80DB02AABD62CULL,
    0x83C7088E1AAB65DBULL,
};

static const uint32_t pow10_u32[10] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
};

static uint32_t float_bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

static float bits_float(uint32_t u) {
    float f;
    memcpy(&f, &u, sizeof(f));
    return f;
}

// ---- Reading decimal text back ----------------------------------------------------------
//
// m x 10^e is 2^e x (m x 5^e). The product with 5^e is formed exactly enough in integers (a
// 64-bit significand of 5^e times a 32-bit m, 96 bits) and rounded once to single precision,
// so a decimal text reads as the float nearest to it and repr of the nearest float to a short
// decimal can be that short decimal.

// Leading zero bits of a non-zero word.
static int clz64(uint64_t x) {
    return __builtin_clzll(x);
}

// floor(e log2 5), exact over the table's range.
static int floor_log2_pow5(int e) {
    int32_t x = e * 1217359;
    return x >= 0 ? x >> 19 : -((-x + (1 << 19) - 1) >> 19);
}

// The float nearest (x + d) x 2^exp2, where 0 <= d < 1 is non-zero when `sticky` (bits below
// x that were cut off); rounding half to even, 0 or infinity beyond the range.
static float round_to_float(uint64_t x, bool sticky, int exp2) {
    int z = clz64(x);
    x <<= z;  // leading bit at bit 63: the value is x x 2^(e - 63)
    int e = exp2 + 63 - z;
    if (e > 127) {
        return bits_float(0x7F800000u);
    }
    int keep = e >= -126 ? 24 : 24 - (-126 - e);  // fewer bits for a subnormal
    if (keep < 0) {
        return 0.0f;
    }
    uint64_t q, rest, half;
    if (keep == 0) {
        q = 0;
        rest = x;
        half = 1ull << 63;
    } else {
        q = x >> (64 - keep);
        rest = x & ((1ull << (64 - keep)) - 1);
        half = 1ull << (63 - keep);
    }
    if (rest > half || (rest == half && (sticky || (q & 1)))) {
        q++;
    }
    if (e < -126) {
        return bits_float((uint32_t)q);  // a carry to 2^23 is the smallest normal, as it should be
    }
    if (q == (1ull << 24)) {
        q >>= 1;
        if (++e > 127) {
            return bits_float(0x7F800000u);
        }
    }
    return bits_float(((uint32_t)(e + 127) << 23) | ((uint32_t)q & 0x7FFFFFu));
}

// Up to 5^13 a division is exact enough to see exact ties: a 32-bit m can hold such a factor
// of five, and then m x 10^e may lie exactly half-way between two floats.
static const int EXACT_DIVISION_MAX = 13;

// The float nearest m x 2^b x 5^e (m not 0, |e| <= 84).
static float round_product(uint32_t m, int b, int e) {
    if (e < 0 && -e <= EXACT_DIVISION_MAX) {
        uint64_t five = 1;
        for (int i = 0; i < -e; i++) {
            five *= 5;
        }
        int shift = clz64(m) - 1;  // numerator below 2^63; the quotient keeps 31 bits or more
        uint64_t n = (uint64_t)m << shift;
        return round_to_float(n / five, n % five != 0, b - shift);
    }
    uint64_t sig = pow5_sig[e + 84];
    // 96-bit product m x sig = hi x 2^32 + lo; lo only matters as the sticky part.
    uint64_t a = (uint64_t)m * (uint32_t)sig;
    uint64_t c = (uint64_t)m * (uint32_t)(sig >> 32);
    uint32_t lo = (uint32_t)a;
    uint64_t hi = (a >> 32) + c;
    // hi >= 2^31 (sig is normalised), so the shift is at most 32; a shift of
    // exactly 32 moves all of lo up, and must not shift a 32-bit word by 32.
    int z = clz64(hi);
    if (z == 32) {
        hi = (hi << 32) | lo;
        lo = 0;
    } else if (z) {
        hi = (hi << z) | ((uint64_t)lo >> (32 - z));
        lo <<= z;
    }
    return round_to_float(hi, lo != 0, 32 - z + b + floor_log2_pow5(e) - 63);
}

// m x 10^e for a 32-bit m.
static float decimal_value(uint32_t m, int32_t e) {
    if (m == 0) {
        return 0.0f;
    }
    // Past these even the extreme m and float inputs overflow or vanish.
    if (e > 84) {
        return bits_float(0x7F800000u);
    }
    if (e < -84) {
        return 0.0f;
    }
    return round_product(m, e, e);
}

float kel_format_float_decimal_exp(float value, int exp) {
    uint32_t bits = float_bits(value);
    uint32_t field = (bits >> 23) & 0xFF;
    if (value == 0.0f || exp == 0 || field == 0xFF) {
        return value;
    }
    uint32_t sig = field ? (bits & 0x7FFFFFu) | 0x800000u : bits & 0x7FFFFFu;
    int b = field ? (int)field - 150 : -149;
    float r;
    if (exp > 84) {
        r = bits_float(0x7F800000u);
    } else if (exp < -84) {
        r = 0.0f;
    } else {
        r = round_product(sig, b + exp, exp);
    }
    return bits_float(float_bits(r) | (bits & 0x80000000u));
}

// The mantissa takes another digit only while it stays at most this, so it never overflows 32
// bits; later digits only move the decimal exponent.
static const uint32_t MANTISSA_MAX = 429496727u;
// Exponent digits stop accumulating above this (the value is infinite or zero long before).
static const int32_t EXPONENT_MAX = 107374180;

// Takes `count` zeros into the mantissa; those in the fraction also lower the exponent, those in
// the integer part that no longer fit raise it.
static void take_zeros(uint32_t *mant, int32_t *exp, uint32_t count, bool fraction) {
    for (; count; count--) {
        if (*mant <= MANTISSA_MAX) {
            *mant *= 10;
            *exp -= fraction;
        } else if (!fraction) {
            (*exp)++;
        }
    }
}

static void take_digit(uint32_t *mant, int32_t *exp, unsigned d, bool fraction) {
    if (*mant <= MANTISSA_MAX) {
        *mant = *mant * 10 + d;
        *exp -= fraction;
    } else if (!fraction) {
        (*exp)++;
    }
}

// "_" separates digits only: it needs a digit on each side ("1_000", not "1__0" or "_1").
static bool is_digit_separator(const char *p, const char *start, const char *end) {
    return *p == '_' && p > start && p[-1] >= '0' && p[-1] <= '9' && p + 1 < end && p[1] >= '0' &&
           p[1] <= '9';
}

// Reads the exponent after 'e' or 'E'; NULL when it has no digits.
static const char *read_exponent(const char *p, const char *end, int32_t *exp) {
    bool neg = false, any = false;
    int32_t v = 0;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        p++;
    }
    const char *digits = p;
    for (; p < end; p++) {
        if (*p >= '0' && *p <= '9') {
            any = true;
            if (v <= EXPONENT_MAX) {
                v = v * 10 + (*p - '0');
            }
        } else if (!is_digit_separator(p, digits, end)) {
            break;
        }
    }
    *exp = neg ? -v : v;
    return any ? p : NULL;
}

const char *kel_format_float_parse(const char *text, size_t len, float *out) {
    const char *p = text, *end = text + len;
    uint32_t mant = 0;
    int32_t exp = 0;
    // Zeros are held back until a non-zero digit follows, so trailing zeros cost no mantissa.
    uint32_t int_zeros = 0, frac_zeros = 0;
    bool fraction = false, any = false;
    for (; p < end; p++) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            any = true;
            if (c == '0') {
                (fraction ? frac_zeros : int_zeros)++;
                continue;
            }
            take_zeros(&mant, &exp, int_zeros, false);
            take_zeros(&mant, &exp, frac_zeros, true);
            int_zeros = frac_zeros = 0;
            take_digit(&mant, &exp, (unsigned)(c - '0'), fraction);
        } else if (c == '.' && !fraction) {
            fraction = true;
        } else if (!is_digit_separator(p, text, end)) {
            break;
        }
    }
    if (!any) {
        return NULL;
    }
    if (int_zeros > (uint32_t)EXPONENT_MAX) {
        int_zeros = (uint32_t)EXPONENT_MAX;
    }
    exp += (int32_t)int_zeros;
    if (p < end && (*p == 'e' || *p == 'E')) {
        int32_t e10;
        p = read_exponent(p + 1, end, &e10);
        if (!p) {
            return NULL;
        }
        exp += e10;
    }
    *out = decimal_value(mant, exp);
    return p;
}

// ---- Writing digits -------------------------------------------------------------------------

enum {
    STYLE_EXP,      // d.ddde+XX
    STYLE_FIXED,    // ddd.ddd with a fixed number of decimals
    STYLE_GENERAL,  // the shorter of the two, trailing zeros removed
};

// What the digit writer needs besides the digits themselves.
typedef struct {
    int style;
    bool upper;
    int e;          // decimal exponent: 10^e <= value < 10^(e + 1)
    int digits;     // D, the digits wanted
    int prec;       // fixed style: decimals after the point
    int zeros;      // fixed style with e < 0: zeros written straight after "0."
    int threshold;  // general style: fixed notation while 0 < e < threshold
} layout_t;

// A bounded output: characters beyond `end` are dropped (the layout rules keep texts inside;
// this only makes sure that nothing else can write past the buffer).
typedef struct {
    char *p;
    char *end;
} out_t;

static void put(out_t *o, char c) {
    if (o->p < o->end) {
        *o->p++ = c;
    }
}

static void put_repeat(out_t *o, char c, int count) {
    while (count-- > 0) {
        put(o, c);
    }
}

// Removes trailing zeros after a point, then a bare point, from the text written since start.
static void strip_fraction_zeros(out_t *o, char *start) {
    if (!memchr(start, '.', (size_t)(o->p - start))) {
        return;
    }
    while (o->p > start && o->p[-1] == '0') {
        o->p--;
    }
    if (o->p > start && o->p[-1] == '.') {
        o->p--;
    }
}

static void put_exponent(out_t *o, int e, bool upper) {
    put(o, upper ? 'E' : 'e');
    put(o, e < 0 ? '-' : '+');
    unsigned a = (unsigned)(e < 0 ? -e : e);
    if (a > 99) {
        put(o, (char)('0' + a / 100));
    }
    put(o, (char)('0' + a / 10 % 10));
    put(o, (char)('0' + a % 10));
}

// The digit sequence: `n` digits of k (left-padded with zeros) followed by `zeros` zeros.
typedef struct {
    char d[11];
    int n;
    int zeros;
} digits_t;

static char digit_at(const digits_t *ds, int i) {
    return i < ds->n ? ds->d[i] : '0';
}

// Writes the digit sequence in the layout's style; returns the decimal exponent shown.
static void write_layout(out_t *o, const layout_t *L, const digits_t *ds, int e) {
    char *start = o->p;
    int total = ds->n + ds->zeros;
    if (L->style == STYLE_FIXED) {
        int int_digits = (L->e >= 0 ? L->e + 1 : 1) + (ds->n + ds->zeros - L->digits);
        for (int i = 0; i < int_digits; i++) {
            put(o, digit_at(ds, i));
        }
        if (L->prec > 0) {
            put(o, '.');
            put_repeat(o, '0', L->zeros);
            for (int i = int_digits; i < total; i++) {
                put(o, digit_at(ds, i));
            }
        }
        return;
    }
    if (L->style == STYLE_GENERAL && e >= -4 && e < 0) {
        int last = ds->n;
        while (last > 1 && ds->d[last - 1] == '0') {
            last--;
        }
        put(o, '0');
        put(o, '.');
        put_repeat(o, '0', -e - 1);
        for (int i = 0; i < last; i++) {
            put(o, ds->d[i]);
        }
        strip_fraction_zeros(o, start);
        return;
    }
    if (L->style == STYLE_GENERAL && e > 0 && e < L->threshold) {
        for (int i = 0; i <= e; i++) {
            put(o, digit_at(ds, i));
        }
        if (total > e + 1) {
            put(o, '.');
            for (int i = e + 1; i < total; i++) {
                put(o, digit_at(ds, i));
            }
        }
        strip_fraction_zeros(o, start);
        return;
    }
    // Exponent notation (the general style shows no exponent for e = 0). The zeros after the
    // computed digits are limited to the room left before the exponent.
    bool show_exp = L->style == STYLE_EXP || e != 0;
    int reserve = show_exp ? ((e > 99 || e < -99) ? 5 : 4) : 0;
    put(o, ds->d[0]);
    if (total > 1) {
        put(o, '.');
        for (int i = 1; i < total && o->p < o->end - reserve; i++) {
            put(o, digit_at(ds, i));
        }
    }
    if (L->style == STYLE_GENERAL) {
        strip_fraction_zeros(o, start);
    }
    if (show_exp) {
        put_exponent(o, e, L->upper);
    }
}

// Writes candidate k (n computed digits) at o in the layout; returns the text's length. When
// rounding reached 10^n the fixed style gains a digit before the point and the others move the
// exponent up.
static size_t write_candidate(char *buf, char *end, const layout_t *L, uint32_t k, int n) {
    out_t o = {buf, end};
    int e = L->e;
    digits_t ds;
    ds.n = n;
    ds.zeros = L->digits - n;
    if (k >= pow10_u32[n]) {
        if (L->style == STYLE_FIXED) {
            ds.n = n + 1;
        } else {
            e++;
            k /= 10;
        }
    }
    for (int i = ds.n; i-- > 0;) {
        ds.d[i] = (char)('0' + k % 10);
        k /= 10;
    }
    write_layout(&o, L, &ds, e);
    *o.p = 0;
    return (size_t)(o.p - buf);
}

// ---- The digit search -----------------------------------------------------------------------

// Clears the two mantissa bits that a float object does not keep.
static float masked(float x) {
    return bits_float(float_bits(x) & ~3u);
}

static float abs_float(float x) {
    return bits_float(float_bits(x) & 0x7FFFFFFFu);
}

// The n-digit mantissa with the last digit at the units place after scaling by 10^s. Seven or
// more digits do not survive single-precision scaling, so the scaling stops one or two digits
// short and the refinement finds the rest.
static uint32_t scaled_mantissa(float value, int s, int n) {
    int cut = (n == 7 && s >= 2) ? 1 : (n >= 8 && s >= 2) ? 2 : 0;
    float x = kel_format_float_decimal_exp(value, s - cut) + 0.5f;
    uint32_t k = x < 4294967040.0f ? (uint32_t)x : 4294967040u;
    return k * pow10_u32[cut];
}

// The candidate being checked: its text, what it reads back as, and how far that is.
typedef struct {
    uint32_t k;
    float back;  // masked read-back
    float diff;  // |back - value|, both masked
    bool equal;
} candidate_t;

static candidate_t try_candidate(char *buf, char *end, const layout_t *L, uint32_t k, int n, float value) {
    candidate_t c;
    size_t len = write_candidate(buf, end, L, k, n);
    float back = 0;
    if (!kel_format_float_parse(buf, len, &back)) {
        back = bits_float(0x7F800000u);
    }
    c.k = k;
    c.back = masked(back);
    c.diff = abs_float(c.back - value);
    c.equal = c.back - value == 0.0f;
    return c;
}

// Finds the digits for `value` (positive, finite, masked) and writes them at buf.
static void search_digits(char *buf, char *end, const layout_t *L, float value, float masked_value) {
    int max_n = L->digits < 9 ? L->digits : 9;
    int n = L->digits < 6 ? L->digits : 6;
    for (;;) {
        int s = (L->style == STYLE_FIXED && L->e < 0) ? n - 1 + L->zeros : n - 1 - L->e;
        candidate_t c = try_candidate(buf, end, L, scaled_mantissa(value, s, n), n, masked_value);
        if (c.equal) {
            return;
        }
        candidate_t best = c;
        uint32_t step = n <= 6 ? 1u : n == 7 ? 8u : n == 8 ? 64u : 512u;
        for (;;) {
            uint32_t k = c.back < masked_value ? c.k + step : (c.k >= step ? c.k - step : 0);
            c = try_candidate(buf, end, L, k, n, masked_value);
            if (c.equal) {
                return;
            }
            if (c.diff < best.diff || (c.diff == best.diff && c.k % 10 == 0)) {
                best = c;
            }
            if (step == 1) {
                break;
            }
            step /= 2;
        }
        if (n >= max_n) {
            if (best.k != c.k) {
                write_candidate(buf, end, L, best.k, n);
            }
            return;
        }
        n++;
    }
}

// The decimal exponent e with 10^e <= value < 10^(e + 1), from an estimate off the binary one.
static int decimal_exponent(float value) {
    if (value == 0.0f) {
        return 0;
    }
    int field = (int)((float_bits(value) >> 23) & 0xFF);
    int e = (int)((float)(field - 127) * 0.30103f);
    while (e > -46 && value < kel_format_float_decimal_exp(1.0f, e)) {
        e--;
    }
    while (e < 38 && value >= kel_format_float_decimal_exp(1.0f, e + 1)) {
        e++;
    }
    return e;
}

static int min_int(int a, int b) {
    return a < b ? a : b;
}

// Chooses style, digit count and layout for a positive finite value; t is the room after the
// sign (the buffer size minus the sign).
static layout_t plan_layout(char fmt, int prec, int t, int e) {
    layout_t L;
    char lower = (char)(fmt | 0x20);
    L.style = lower == 'f' ? STYLE_FIXED : lower == 'g' ? STYLE_GENERAL : STYLE_EXP;
    L.upper = fmt >= 'A' && fmt <= 'Z';
    L.e = e;
    L.zeros = 0;
    if (prec < 0) {
        prec = 6;
        L.threshold = min_int(6, t - 3);
    } else if (prec == KEL_FORMAT_FLOAT_PREC_SHORTEST) {
        prec = 9;
        L.threshold = 16;
    } else {
        L.threshold = min_int(prec, t - 3);
    }
    L.prec = prec;
    if (L.style == STYLE_EXP) {
        L.digits = prec + 1;
    } else if (L.style == STYLE_FIXED) {
        if (prec >= t - 2) {
            L.prec = prec = t - 3;
        }
        if (e >= 0 && prec + e + 2 > t - 2) {
            // Too long for the buffer, counting a digit that rounding may add and the NUL.
            L.style = STYLE_GENERAL;
            L.digits = min_int(prec + 1, 9);
        } else if (e >= 0) {
            L.digits = e + 1 + prec;
        } else {
            // "0." and the zeros after it, up to the digit before the first significant one
            // (which rounding may still raise), are written without computing them.
            if (e <= -3 && prec >= 3) {
                L.zeros = min_int(-e - 2, prec - 2);
            }
            L.digits = prec - L.zeros + 1;
        }
    } else {
        L.digits = prec < 1 ? 1 : prec > 9 ? 9 : prec;
    }
    return L;
}

int kel_format_float(float f, char *buf, size_t size, char fmt, int prec, char sign) {
    if (size < KEL_FORMAT_FLOAT_MIN_SIZE) {
        if (size) {
            buf[0] = 0;
        }
        return 0;
    }
    uint32_t bits = float_bits(f);
    bool is_nan = (bits & 0x7FFFFFFFu) > 0x7F800000u;
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char *p = buf;
    if (!is_nan && (bits >> 31)) {
        *p++ = '-';
        bits &= 0x7FFFFFFFu;
    } else if (sign) {
        *p++ = sign;
    }
    if (is_nan || bits == 0x7F800000u) {
        const char *word = is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        memcpy(p, word, 4);
        return (int)(p - buf) + 3;
    }
    float value = bits_float(bits);
    int t = (int)(size - (size_t)(p - buf));
    layout_t L = plan_layout(fmt, prec, t, decimal_exponent(value));
    search_digits(p, buf + size - 1, &L, value, masked(value));
    return (int)strlen(buf);
}

int kel_format_float_repr(float f, char *buf, size_t size) {
    int len = kel_format_float(f, buf, size, 'g', KEL_FORMAT_FLOAT_PREC_SHORTEST, 0);
    if (!strpbrk(buf, ".en") && (size_t)len + 2 < size) {
        memcpy(buf + len, ".0", 3);
        len += 2;
    }
    return len;
}
