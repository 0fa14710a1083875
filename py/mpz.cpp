// Arbitrary-precision integers on 16-bit digits (see py/mpz.h).
#include "py/mpz.h"

#include <cmath>
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/runtime.h"

#define DIG_BITS MPZ_DIG_SIZE

// ---- Digit arrays -------------------------------------------------------------

size_t mpn_remove_trailing_zeros(const mpz_dig_t *oidig, const mpz_dig_t *idig) {
    while (idig > oidig && idig[-1] == 0) {
        --idig;
    }
    return (size_t)(idig - oidig);
}

int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i-- > 0;) {
        if (idig[i] != jdig[i]) {
            return idig[i] < jdig[i] ? -1 : 1;
        }
    }
    return 0;
}

// Two digits at a time as one 32-bit word: on a little-endian core the word
// read from dig[i] is exactly dig[i] + dig[i + 1] * 2^16, so additions and
// subtractions run half as many steps (carries and borrows are the
// overflow flags of 32-bit operations).
static inline uint32_t load_pair(const mpz_dig_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t w;
    memcpy(&w, p, sizeof(w));
    return w;
#else
    return (uint32_t)p[0] | ((uint32_t)p[1] << DIG_BITS);
#endif
}

static inline void store_pair(mpz_dig_t *p, uint32_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &w, sizeof(w));
#else
    p[0] = (mpz_dig_t)w;
    p[1] = (mpz_dig_t)(w >> DIG_BITS);
#endif
}

// Index order (low to high, each digit read before it is written) makes
// these safe when the result overlays an operand.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig,
               size_t klen) {
    uint32_t carry = 0;
    size_t i = klen & ~(size_t)1;
    {
        // Counting a negative offset up to zero leaves a register free on
        // small register files: the loop keeps just three bases.
        mpz_dig_t *ie = idig + i;
        const mpz_dig_t *je = jdig + i, *ke = kdig + i;
        for (ptrdiff_t x = -(ptrdiff_t)i; x != 0; x += 2) {
            uint32_t s;
            uint32_t c1 = __builtin_add_overflow(load_pair(je + x), load_pair(ke + x), &s);
            uint32_t c2 = __builtin_add_overflow(s, carry, &s);
            store_pair(ie + x, s);
            carry = c1 | c2;
        }
    }
    if (i < klen) {
        carry += (uint32_t)jdig[i] + kdig[i];
        idig[i] = (mpz_dig_t)carry;
        carry >>= DIG_BITS;
        ++i;
    }
    // The longer operand's rest: the carry dies out at the first digit
    // below 0xFFFF, and what follows is a plain copy (none when in place).
    for (; i < jlen && carry != 0; ++i) {
        carry += jdig[i];
        idig[i] = (mpz_dig_t)carry;
        carry >>= DIG_BITS;
    }
    if (i < jlen) {
        if (idig != jdig) {
            memcpy(idig + i, jdig + i, (jlen - i) * sizeof(mpz_dig_t));
        }
        return jlen;
    }
    if (carry != 0) {
        idig[i++] = (mpz_dig_t)carry;
    }
    return i;
}

size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig,
               size_t klen) {
    uint32_t borrow = 0;
    size_t i = klen & ~(size_t)1;
    {
        mpz_dig_t *ie = idig + i;
        const mpz_dig_t *je = jdig + i, *ke = kdig + i;
        for (ptrdiff_t x = -(ptrdiff_t)i; x != 0; x += 2) {
            uint32_t d;
            uint32_t b1 = __builtin_sub_overflow(load_pair(je + x), load_pair(ke + x), &d);
            uint32_t b2 = __builtin_sub_overflow(d, borrow, &d);
            store_pair(ie + x, d);
            borrow = b1 | b2;
        }
    }
    if (i < klen) {
        uint32_t a = jdig[i], b = (uint32_t)kdig[i] + borrow;
        idig[i] = (mpz_dig_t)(a - b);
        borrow = a < b;
        ++i;
    }
    for (; i < jlen && borrow != 0; ++i) {
        borrow = jdig[i] == 0;
        idig[i] = (mpz_dig_t)(jdig[i] - 1);
    }
    if (i < jlen && idig != jdig) {
        memcpy(idig + i, jdig + i, (jlen - i) * sizeof(mpz_dig_t));
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen);
}

size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t whole = n / DIG_BITS;
    unsigned part = (unsigned)(n % DIG_BITS);
    if (whole >= jlen) {
        return 0;
    }
    size_t len = jlen - whole;
    for (size_t i = 0; i < len; ++i) {
        mpz_dbl_dig_t d = jdig[i + whole];
        if (i + 1 < len) {
            d |= (mpz_dbl_dig_t)jdig[i + whole + 1] << DIG_BITS;
        }
        idig[i] = (mpz_dig_t)(d >> part);
    }
    return mpn_remove_trailing_zeros(idig, idig + len);
}

// i[0 .. n) = j * k, returning the carry digit (i may be j). Unrolled: the
// carry chain is the whole cost, so the loop's own steps are spread thin.
static mpz_dbl_dig_t mpn_mul_1_carry(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t n,
                                     mpz_dbl_dig_t k) {
    mpz_dbl_dig_t c = 0;
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        c += (mpz_dbl_dig_t)jdig[x] * k;
        idig[x] = (mpz_dig_t)c;
        c >>= DIG_BITS;
        c += (mpz_dbl_dig_t)jdig[x + 1] * k;
        idig[x + 1] = (mpz_dig_t)c;
        c >>= DIG_BITS;
        c += (mpz_dbl_dig_t)jdig[x + 2] * k;
        idig[x + 2] = (mpz_dig_t)c;
        c >>= DIG_BITS;
        c += (mpz_dbl_dig_t)jdig[x + 3] * k;
        idig[x + 3] = (mpz_dig_t)c;
        c >>= DIG_BITS;
    }
    for (; x < n; ++x) {
        c += (mpz_dbl_dig_t)jdig[x] * k;
        idig[x] = (mpz_dig_t)c;
        c >>= DIG_BITS;
    }
    return c;
}

// i[0 .. n) += j * k, returning the carry digit.
// 0xFFFF * 0xFFFF + 0xFFFF + 0xFFFF fits 32 bits.
static mpz_dbl_dig_t mpn_addmul_1(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t n, mpz_dbl_dig_t k) {
    mpz_dbl_dig_t c = 0;
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        c += (mpz_dbl_dig_t)idig[x] + (mpz_dbl_dig_t)jdig[x] * k;
        idig[x] = (mpz_dig_t)c;
        c >>= DIG_BITS;
        c += (mpz_dbl_dig_t)idig[x + 1] + (mpz_dbl_dig_t)jdig[x + 1] * k;
        idig[x + 1] = (mpz_dig_t)c;
        c >>= DIG_BITS;
        c += (mpz_dbl_dig_t)idig[x + 2] + (mpz_dbl_dig_t)jdig[x + 2] * k;
        idig[x + 2] = (mpz_dig_t)c;
        c >>= DIG_BITS;
        c += (mpz_dbl_dig_t)idig[x + 3] + (mpz_dbl_dig_t)jdig[x + 3] * k;
        idig[x + 3] = (mpz_dig_t)c;
        c >>= DIG_BITS;
    }
    for (; x < n; ++x) {
        c += (mpz_dbl_dig_t)idig[x] + (mpz_dbl_dig_t)jdig[x] * k;
        idig[x] = (mpz_dig_t)c;
        c >>= DIG_BITS;
    }
    return c;
}

// i[0 .. n) -= j * k, returning what is still to be taken from the next
// digit (at most 0x10000, so every step stays within 32 bits).
#define SUBMUL_STEP(x)                                                \
    do {                                                              \
        mpz_dbl_dig_t p = (mpz_dbl_dig_t)jdig[x] * k + c;             \
        mpz_dbl_dig_t d = idig[x], lo = p & MPZ_DIG_MASK;             \
        c = (p >> DIG_BITS) + (d < lo);                               \
        idig[x] = (mpz_dig_t)(d - lo);                                \
    } while (0)

static inline mpz_dbl_dig_t mpn_submul_1(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t n,
                                         mpz_dbl_dig_t k) {
    mpz_dbl_dig_t c = 0;
    size_t x = 0;
    for (; x + 2 <= n; x += 2) {
        SUBMUL_STEP(x);
        SUBMUL_STEP(x + 1);
    }
    if (x < n) {
        SUBMUL_STEP(x);
    }
    return c;
}
#undef SUBMUL_STEP

// Squares of numbers this long or longer use mpn_sqr; below it the fixed
// costs of its extra passes outweigh the products it saves.
#define SQR_MIN_DIGS (12)

// i = j * j (room for 2n digits, not overlapping j, n >= 1); returns the
// trimmed length. Each cross product j[x] j[y] (x < y) is formed once and
// the sum doubled, then the squares of the digits are added: about half
// the products of a general multiplication.
static size_t mpn_sqr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t n) {
    idig[0] = 0;
    idig[2 * n - 1] = 0;
    if (n >= 2) {
        idig[n] = (mpz_dig_t)mpn_mul_1_carry(idig + 1, jdig + 1, n - 1, jdig[0]);
        background_callback_run_all();
        for (size_t x = 1; x + 1 < n; ++x) {
            idig[x + n] = (mpz_dig_t)mpn_addmul_1(idig + 2 * x + 1, jdig + x + 1, n - 1 - x, jdig[x]);
            background_callback_run_all();
        }
        // Double the cross sum (it sits in digits 1 .. 2n - 2).
        mpz_dbl_dig_t top = 0;
        for (size_t x = 1; x < 2 * n; ++x) {
            mpz_dbl_dig_t d = idig[x];
            idig[x] = (mpz_dig_t)((d << 1) | top);
            top = d >> (DIG_BITS - 1);
        }
    }
    mpz_dbl_dig_t c = 0;
    for (size_t x = 0; x < n; ++x) {
        mpz_dbl_dig_t sq = (mpz_dbl_dig_t)jdig[x] * jdig[x];
        c += (mpz_dbl_dig_t)idig[2 * x] + (sq & MPZ_DIG_MASK);
        idig[2 * x] = (mpz_dig_t)c;
        c >>= DIG_BITS;
        c += (mpz_dbl_dig_t)idig[2 * x + 1] + (sq >> DIG_BITS);
        idig[2 * x + 1] = (mpz_dig_t)c;
        c >>= DIG_BITS;
    }
    if (n == 1) {
        background_callback_run_all();
    }
    return mpn_remove_trailing_zeros(idig, idig + 2 * n);
}

// i = j * k (room for jlen + klen, not overlapping either); returns the
// trimmed length. Background work runs after every row so that a long
// multiplication does not starve USB and the display.
static size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig,
                      size_t klen) {
    // The first row writes its digits instead of adding them: no zeroing.
    idig[jlen] = (mpz_dig_t)mpn_mul_1_carry(idig, jdig, jlen, kdig[0]);
    background_callback_run_all();
    for (size_t row = 1; row < klen; ++row) {
        idig[row + jlen] = (mpz_dig_t)mpn_addmul_1(idig + row, jdig, jlen, kdig[row]);
        background_callback_run_all();
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen + klen);
}

// i = j * k for one digit k != 0 (room for jlen + 1, not overlapping j);
// returns the length of i. The background work runs as after any row.
static size_t mpn_mul_1(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, mpz_dig_t k) {
    mpz_dbl_dig_t carry = mpn_mul_1_carry(idig, jdig, jlen, k);
    idig[jlen] = (mpz_dig_t)carry;
    background_callback_run_all();
    return carry != 0 ? jlen + 1 : jlen;
}

// q = u / d, returning u % d (q may be u).
static mpz_dig_t mpn_divmod_1(mpz_dig_t *qdig, const mpz_dig_t *udig, size_t ulen, mpz_dig_t d) {
    mpz_dbl_dig_t r = 0;
    for (size_t i = ulen; i-- > 0;) {
        r = (r << DIG_BITS) | udig[i];
        qdig[i] = (mpz_dig_t)(r / d);
        r %= d;
    }
    return (mpz_dig_t)r;
}

static unsigned clz16(mpz_dig_t d) {
    return (unsigned)__builtin_clz((unsigned)d) - (sizeof(unsigned) * 8 - DIG_BITS);
}

// The top two digits of a divisor (vlen >= 2) as they would be after the
// normalising shift (by s, its top digit's leading zero bits). The division
// estimates its quotient digits from these without shifting any operand: a
// quotient digit of the shifted operands is the same as of the unshifted
// ones, so the multiple is subtracted from the digits as they are.
struct divisor_top_t {
    unsigned s;
    mpz_dbl_dig_t top, next; // 0x8000 <= top <= 0xFFFF
};

// Digit a of the shifted number whose digits are ... a, b (b the one
// below a; its top bits move into a).
static inline mpz_dbl_dig_t shifted(mpz_dbl_dig_t a, mpz_dbl_dig_t b, unsigned s) {
    return ((a << s) | (b >> (DIG_BITS - s))) & MPZ_DIG_MASK;
}

static divisor_top_t divisor_top(const mpz_dig_t *v, size_t vlen) {
    divisor_top_t t;
    t.s = clz16(v[vlen - 1]);
    mpz_dbl_dig_t below = vlen >= 3 ? v[vlen - 3] : 0;
    t.top = shifted(v[vlen - 1], v[vlen - 2], t.s);
    t.next = shifted(v[vlen - 2], below, t.s);
    return t;
}

// The estimate of one quotient digit for the window w0 w1 w2 w3 (top
// digits, unshifted; the window's own top is w0), checked against the
// divisor's second digit so that it is the true digit or one more. *exact
// is set when the top digits alone prove it is the true digit: with the
// rest of the window r and of the divisor d (below the top two digits),
// (top part - qhat x top of divisor) at least qhat and below the divisor's
// top means 0 <= window - qhat x divisor < divisor whatever r and d are.
static inline __attribute__((always_inline)) mpz_dbl_dig_t quotient_digit(mpz_dbl_dig_t w0, mpz_dbl_dig_t w1, mpz_dbl_dig_t w2,
                                    mpz_dbl_dig_t w3, const divisor_top_t *t, bool *exact) {
    unsigned s = t->s;
    // The window is below the divisor times 2^16, so w0 << s fits a digit.
    mpz_dbl_dig_t n0 = (w0 << s) | (w1 >> (DIG_BITS - s));
    mpz_dbl_dig_t n1 = shifted(w1, w2, s), n2 = shifted(w2, w3, s);
    mpz_dbl_dig_t num = (n0 << DIG_BITS) | n1;
    mpz_dbl_dig_t qhat = num / t->top;
    mpz_dbl_dig_t rhat = num % t->top;
    // qhat is checked against the 16-bit range first, so the product
    // below never exceeds 32 bits.
    while (qhat > MPZ_DIG_MASK || qhat * t->next > ((rhat << DIG_BITS) | n2)) {
        --qhat;
        rhat += t->top;
        if (rhat > MPZ_DIG_MASK) {
            *exact = false;
            return qhat;
        }
    }
    mpz_dbl_dig_t part = ((rhat << DIG_BITS) | n2) - qhat * t->next;
    *exact = part >= qhat && part < ((t->top << DIG_BITS) | t->next);
    return qhat;
}

// Long division of magnitudes in place, vlen >= 2 and ulen >= vlen: u has
// ulen + 1 digits with u[ulen] == 0. Afterwards u[0 .. vlen) is the
// remainder and u[vlen .. ulen] the quotient (ulen - vlen + 1 digits): each
// quotient digit takes the window digit that its step has just cleared.
static void mpn_divmod(mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t vlen) {
    divisor_top_t t = divisor_top(v, vlen);
    for (size_t j = ulen - vlen + 1; j-- > 0;) {
        mpz_dig_t *w = u + j;
        mpz_dbl_dig_t below = vlen >= 3 ? w[vlen - 3] : (j > 0 ? w[-1] : 0);
        bool exact;
        mpz_dbl_dig_t qhat = quotient_digit(w[vlen], w[vlen - 1], w[vlen - 2], below, &t, &exact);
        if (qhat != 0) {
            mpz_dbl_dig_t c = mpn_submul_1(w, v, vlen, qhat);
            if (w[vlen] < c) {
                // The estimate was one too large (rare): add the divisor
                // back (its carry out of the top digit is dropped).
                --qhat;
                mpn_add(w, w, vlen, v, vlen);
            }
        }
        w[vlen] = (mpz_dig_t)qhat;
    }
}

// The quotient of u by v when it is a single digit (vlen >= 2, ulen is
// vlen or vlen + 1, u < v x 2^16). When r is given it receives the
// remainder (vlen digits of room; *rlen its trimmed length). Without r and
// when the top digits settle the digit, no pass over the numbers is made.
static mpz_dbl_dig_t mpn_div_qdigit(const mpz_dig_t *u, size_t ulen, const mpz_dig_t *v,
                                    size_t vlen, mpz_dig_t *r, size_t *rlen) {
    divisor_top_t t = divisor_top(v, vlen);
    mpz_dbl_dig_t w0 = ulen > vlen ? u[vlen] : 0;
    mpz_dbl_dig_t below = vlen >= 3 ? u[vlen - 3] : 0;
    bool exact;
    mpz_dbl_dig_t qhat = quotient_digit(w0, u[vlen - 1], u[vlen - 2], below, &t, &exact);
    if (exact && r == nullptr) {
        return qhat;
    }
    // u - qhat x v, written to r or only its sign kept.
    mpz_dbl_dig_t c = 0;
    for (size_t x = 0; x < vlen; ++x) {
        mpz_dbl_dig_t p = (mpz_dbl_dig_t)v[x] * qhat + c;
        mpz_dbl_dig_t d = u[x], lo = p & MPZ_DIG_MASK;
        c = (p >> DIG_BITS) + (d < lo);
        if (r != nullptr) {
            r[x] = (mpz_dig_t)(d - lo);
        }
    }
    if (w0 < c) {
        --qhat;
        if (r != nullptr) {
            mpn_add(r, r, vlen, v, vlen); // the carry digit lands in r[vlen]: room is there
        }
    }
    if (r != nullptr) {
        *rlen = mpn_remove_trailing_zeros(r, r + vlen);
    }
    return qhat;
}

// ---- Storage ----------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, intptr_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, intptr_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
    }
}

mpz_t *mpz_zero(void) {
    mpz_t *z = m_new_obj(mpz_t);
    mpz_init_zero(z);
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_free(z);
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = mpz_zero();
    mpz_set(z, src);
    return z;
}

void mpz_need_dig(mpz_t *z, size_t need) {
    if (need <= z->alloc) {
        return;
    }
    // Fixed storage is sized by its owner for everything done to it.
    kel_assert(!z->fixed_dig);
    if (need < 2) {
        need = 2;
    }
    mpz_dig_t *dig;
    if (z->dig == nullptr) {
        dig = m_new_without_collect(mpz_dig_t, need);
    } else {
        dig = (mpz_dig_t *)m_realloc(z->dig, m_array_bytes(sizeof(mpz_dig_t), need));
    }
    z->dig = dig;
    z->alloc = need;
}

// ---- Setting ------------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len > 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

// |val| into z's digits, sign given separately.
static void set_magnitude_ull(mpz_t *z, unsigned long long mag, bool neg) {
    mpz_need_dig(z, mag >> 32 ? MPZ_NUM_DIG_FOR_LL : MPZ_NUM_DIG_FOR_INT);
    size_t n = 0;
    while (mag != 0) {
        z->dig[n++] = (mpz_dig_t)mag;
        mag >>= DIG_BITS;
    }
    z->len = n;
    z->neg = neg && n > 0;
}

void mpz_set_from_int(mpz_t *z, intptr_t val) {
    if (val == 0) {
        z->len = 0;
        z->neg = 0;
        return;
    }
    uintptr_t mag = val < 0 ? (uintptr_t)0 - (uintptr_t)val : (uintptr_t)val;
    set_magnitude_ull(z, mag, val < 0);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ULL - (unsigned long long)val : (unsigned long long)val;
    if (mag == 0) {
        z->len = 0;
        z->neg = 0;
        return;
    }
    set_magnitude_ull(z, mag, neg);
}

void mpz_set_from_float(mpz_t *z, float src) {
    kel_assert(std::isfinite(src));
    uint32_t bits;
    memcpy(&bits, &src, sizeof(bits));
    bool neg = (bits >> 31) != 0;
    int exp = (int)((bits >> 23) & 0xFF) - 127; // value = 1.m x 2^exp
    if (exp < 0) {
        mpz_set_from_int(z, 0);
        return;
    }
    uint32_t mant = (bits & 0x7FFFFF) | 0x800000; // 24 bits, hidden bit included
    int shift = exp - 23;
    if (shift <= 0) {
        set_magnitude_ull(z, mant >> -shift, neg);
    } else {
        set_magnitude_ull(z, mant, neg);
        mpz_shl_inpl(z, z, (size_t)shift);
    }
}

// Value of character c as a digit, 36 or more when it is none.
static unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return (unsigned)(c - '0');
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return (unsigned)(c - 'a' + 10);
    }
    return 36;
}

// Groups of text digits (each as many as one 16-bit multiplier holds)
// that one pass of mpz_set_from_str applies.
#define STR_GROUPS_PER_PASS (4)

// z = (((z * m0 + a0) * m1 + a1) * m2 + a2) * m3 + a3 on magnitudes in one
// pass from the low digit up, each stage fed the digits of the one before
// as they come (room for the longer result reserved by the caller).
static void mul_add_4(mpz_t *z, const mpz_dbl_dig_t *m, const mpz_dbl_dig_t *a) {
    mpz_dbl_dig_t c0 = a[0], c1 = a[1], c2 = a[2], c3 = a[3];
    mpz_dbl_dig_t m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
    size_t len = z->len;
    mpz_dig_t *d = z->dig;
    for (size_t i = 0;; ++i) {
        mpz_dbl_dig_t x;
        if (i < len) {
            x = d[i];
        } else if ((c0 | c1 | c2 | c3) != 0) {
            x = 0; // the carries still to come out are the top digits
        } else {
            z->len = i;
            return;
        }
        c0 += x * m0;
        x = c0 & MPZ_DIG_MASK;
        c0 >>= DIG_BITS;
        c1 += x * m1;
        x = c1 & MPZ_DIG_MASK;
        c1 >>= DIG_BITS;
        c2 += x * m2;
        x = c2 & MPZ_DIG_MASK;
        c2 >>= DIG_BITS;
        c3 += x * m3;
        d[i] = (mpz_dig_t)c3;
        c3 >>= DIG_BITS;
    }
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    kel_assert(base >= 2 && base <= 36);
    // A base-36 digit carries under 6 bits, so len / 2 + 1 digits always do.
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    size_t i = 0;
    while (i < len && digit_value(str[i]) < base) {
        // Gather as many digits as fit one 16-bit multiplier, four such
        // groups at a time, and apply them in one pass over the number
        // (groups not filled multiply by 1).
        mpz_dbl_dig_t mul[STR_GROUPS_PER_PASS], add[STR_GROUPS_PER_PASS];
        for (unsigned g = 0; g < STR_GROUPS_PER_PASS; ++g) {
            mul[g] = 1;
            add[g] = 0;
            while (i < len && mul[g] * base <= MPZ_DIG_MASK) {
                unsigned d = digit_value(str[i]);
                if (d >= base) {
                    break;
                }
                add[g] = add[g] * base + d;
                mul[g] *= base;
                ++i;
            }
        }
        mul_add_4(z, mul, add);
    }
    z->len = mpn_remove_trailing_zeros(z->dig, z->dig + z->len);
    z->neg = neg && z->len > 0;
    return i;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf) {
    size_t n = (len + 1) / 2;
    mpz_need_dig(z, n);
    for (size_t i = 0; i < n; ++i) {
        z->dig[i] = 0;
    }
    for (size_t i = 0; i < len; ++i) {
        byte b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] |= (mpz_dig_t)(b << (8 * (i % 2)));
    }
    z->len = n == 0 ? 0 : mpn_remove_trailing_zeros(z->dig, z->dig + n);
    z->neg = 0;
}

// ---- Queries ------------------------------------------------------------------

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

int mpz_cmp_float(const mpz_t *z, float f) {
    kel_assert(std::isfinite(f));
    if (f == 0) {
        return z->len == 0 ? 0 : (z->neg ? -1 : 1);
    }
    bool fneg = f < 0;
    if (z->len == 0) {
        return fneg ? 1 : -1;
    }
    if ((bool)z->neg != fneg) {
        return z->neg ? -1 : 1;
    }
    // Same signs: compare |z| with the integer part of |f| (at most 128
    // bits), then let a fraction of f break a tie.
    mpz_dig_t dig[10];
    mpz_t t;
    mpz_init_fixed_from_int(&t, dig, KEL_ARRAY_SIZE(dig), 0);
    mpz_set_from_float(&t, f);
    int c = mpn_cmp(z->dig, z->len, t.dig, t.len);
    if (c == 0 && std::trunc(f) != f) {
        c = -1;
    }
    return fneg ? -c : c;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return z->len * DIG_BITS - clz16(z->dig[z->len - 1]);
}

intptr_t mpz_hash(const mpz_t *z) {
    uint32_t h = 0;
    for (size_t i = z->len; i-- > 0;) {
        h = (h << DIG_BITS) | z->dig[i];
    }
    if (z->neg) {
        h = 0u - h;
    }
    return (intptr_t)(int32_t)h;
}

// ---- Sign operations -------------------------------------------------------------

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !z->neg;
}

// Adds 1 to the magnitude of z (room for a carry digit must exist).
static void mag_increment(mpz_t *z) {
    size_t i = 0;
    for (; i < z->len; ++i) {
        if (++z->dig[i] != 0) {
            return;
        }
    }
    z->dig[z->len++] = 1;
}

// Subtracts 1 from a non-zero magnitude.
static void mag_decrement(mpz_t *z) {
    for (size_t i = 0; i < z->len; ++i) {
        if (z->dig[i]-- != 0) {
            break;
        }
    }
    z->len = mpn_remove_trailing_zeros(z->dig, z->dig + z->len);
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~x == -x - 1: a non-negative x becomes -(|x| + 1), a negative one
    // |x| - 1.
    mpz_need_dig(dest, z->len + 1);
    mpz_set(dest, z);
    if (dest->neg) {
        mag_decrement(dest);
        dest->neg = 0;
    } else {
        mag_increment(dest);
        dest->neg = 1;
    }
}

// ---- Shifts ------------------------------------------------------------------------

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t bits) {
    if (lhs->len == 0 || bits == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t whole = bits / DIG_BITS;
    unsigned part = (unsigned)(bits % DIG_BITS);
    size_t len = lhs->len;
    bool neg = lhs->neg;
    mpz_need_dig(dest, len + whole + 1);
    mpz_dig_t *d = dest->dig;
    const mpz_dig_t *s = lhs->dig; // read after the resize: lhs may be dest
    // Top down, so that an overlaid source is read before it is written.
    mpz_dbl_dig_t carry = 0;
    for (size_t i = len; i-- > 0;) {
        mpz_dbl_dig_t v = (mpz_dbl_dig_t)s[i] << part;
        d[i + whole + 1] = (mpz_dig_t)(carry | (v >> DIG_BITS));
        carry = v & MPZ_DIG_MASK;
    }
    d[whole] = (mpz_dig_t)carry;
    for (size_t i = 0; i < whole; ++i) {
        d[i] = 0;
    }
    dest->len = mpn_remove_trailing_zeros(d, d + len + whole + 1);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t bits) {
    if (lhs->len == 0 || bits == 0) {
        mpz_set(dest, lhs);
        return;
    }
    bool neg = lhs->neg;
    size_t whole = bits / DIG_BITS;
    unsigned part = (unsigned)(bits % DIG_BITS);
    // A negative value rounds toward minus infinity: when any 1 bit falls
    // off, the magnitude goes up by one.
    bool lost = false;
    if (neg) {
        for (size_t i = 0; i < whole && i < lhs->len && !lost; ++i) {
            lost = lhs->dig[i] != 0;
        }
        if (!lost && whole < lhs->len) {
            lost = (lhs->dig[whole] & ((1u << part) - 1)) != 0;
        }
    }
    if (whole >= lhs->len) {
        mpz_set_from_int(dest, neg ? -1 : 0);
        return;
    }
    size_t len = lhs->len - whole;
    mpz_need_dig(dest, len + 1);
    dest->len = mpn_shr(dest->dig, lhs->dig, lhs->len, bits);
    if (lost) {
        mag_increment(dest);
    }
    dest->neg = neg && dest->len != 0;
}

// ---- Addition and subtraction ----------------------------------------------------------

static void add_or_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    const mpz_t *big = lhs, *small = rhs;
    bool big_neg = lhs->neg, small_neg = (bool)rhs->neg != subtract;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        big = rhs;
        small = lhs;
        big_neg = small_neg;
        small_neg = lhs->neg;
    }
    size_t big_len = big->len, small_len = small->len;
    if (big_neg == small_neg) {
        mpz_need_dig(dest, big_len + 1);
        dest->len = mpn_add(dest->dig, big->dig, big_len, small->dig, small_len);
    } else {
        mpz_need_dig(dest, big_len);
        dest->len = mpn_sub(dest->dig, big->dig, big_len, small->dig, small_len);
    }
    dest->neg = big_neg && dest->len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_or_sub(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_or_sub(dest, lhs, rhs, true);
}

// ---- Bitwise operations ------------------------------------------------------------------

enum bitwise_op_t { BITWISE_AND, BITWISE_OR, BITWISE_XOR };

// Works digit by digit on the two's-complement forms: a negative operand
// is complemented and incremented on the fly (one carry per operand), the
// shorter one extends with its sign, and a negative result is turned back
// into a magnitude the same way.
static void bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op_t op) {
    bool lneg = lhs->neg, rneg = rhs->neg;
    bool neg = op == BITWISE_AND ? (lneg && rneg) : op == BITWISE_OR ? (lneg || rneg) : (lneg != rneg);
    size_t llen = lhs->len, rlen = rhs->len;
    size_t len = (llen > rlen ? llen : rlen) + (neg ? 1 : 0);
    mpz_need_dig(dest, len);
    const mpz_dig_t *ld = lhs->dig, *rd = rhs->dig;
    mpz_dbl_dig_t lmask = lneg ? MPZ_DIG_MASK : 0, rmask = rneg ? MPZ_DIG_MASK : 0;
    mpz_dbl_dig_t dmask = neg ? MPZ_DIG_MASK : 0;
    mpz_dbl_dig_t lcarry = lneg, rcarry = rneg, dcarry = neg;
    for (size_t i = 0; i < len; ++i) {
        mpz_dbl_dig_t a = ((i < llen ? ld[i] : 0) ^ lmask) + lcarry;
        lcarry = a >> DIG_BITS;
        mpz_dbl_dig_t b = ((i < rlen ? rd[i] : 0) ^ rmask) + rcarry;
        rcarry = b >> DIG_BITS;
        mpz_dbl_dig_t r = op == BITWISE_AND ? (a & b) : op == BITWISE_OR ? (a | b) : (a ^ b);
        r = ((r & MPZ_DIG_MASK) ^ dmask) + dcarry;
        dcarry = r >> DIG_BITS;
        dest->dig[i] = (mpz_dig_t)r;
    }
    dest->len = mpn_remove_trailing_zeros(dest->dig, dest->dig + len);
    dest->neg = neg && dest->len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BITWISE_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BITWISE_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BITWISE_XOR);
}

// ---- Multiplication and powers ----------------------------------------------------------

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // The longer operand runs in the inner loop: fewer rows, fewer
    // background calls.
    if (lhs->len < rhs->len) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    size_t len = lhs->len + rhs->len;
    bool neg = lhs->neg != rhs->neg;
    if (lhs != dest && rhs != dest) {
        mpz_need_dig(dest, len);
        if (rhs->len == 1) {
            // One row (a small factor, the common case): written directly,
            // with no zeroing and no sum to read back.
            dest->len = mpn_mul_1(dest->dig, lhs->dig, lhs->len, rhs->dig[0]);
            dest->neg = neg;
            return;
        }
        dest->len = lhs == rhs && lhs->len >= SQR_MIN_DIGS ? mpn_sqr(dest->dig, lhs->dig, lhs->len)
                               : mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
        dest->neg = neg && dest->len != 0;
        return;
    }
    // The product is built from zero, so when dest is an operand it goes
    // into a new digit block that then replaces dest's own (fixed storage
    // cannot be replaced: the operand is copied out instead).
    if (dest->fixed_dig) {
        mpz_t copy;
        mpz_init_zero(&copy);
        mpz_set(&copy, dest);
        mpz_mul_inpl(dest, lhs == dest ? &copy : lhs, rhs == dest ? &copy : rhs);
        mpz_deinit(&copy);
        return;
    }
    mpz_dig_t *dig = m_new_without_collect(mpz_dig_t, len < 2 ? 2 : len);
    size_t n = lhs == rhs && lhs->len >= SQR_MIN_DIGS ? mpn_sqr(dig, lhs->dig, lhs->len)
                          : mpn_mul(dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    m_free(dest->dig);
    dest->dig = dig;
    dest->alloc = len < 2 ? 2 : len;
    dest->len = n;
    dest->neg = neg && n != 0;
}

// Bit i of |z|.
static bool mag_bit(const mpz_t *z, size_t i) {
    return (z->dig[i / DIG_BITS] >> (i % DIG_BITS)) & 1;
}

// Swaps two records (digit blocks change hands; no copying).
static void mpz_swap(mpz_t *a, mpz_t *b) {
    mpz_t t = *a;
    *a = *b;
    *b = t;
}

// Raises MemoryError when |lhs| ** rhs (rhs > 0) cannot fit in the heap even
// grown as far as it can: for |lhs| >= 2 it has at least
// (bits(lhs) - 1) * rhs + 1 bits. Squaring towards such a power would spend
// quadratic time on ever larger squares before an allocation failed.
static void pow_check_room(const mpz_t *lhs, const mpz_t *rhs) {
    size_t per_factor = mpz_bit_length(lhs) - 1;
    if (per_factor == 0) {
        return; // |lhs| == 1: the power is 1 or -1
    }
    size_t bytes = SIZE_MAX; // more than any heap
    if (rhs->len <= 2) {
        size_t e = rhs->dig[0] | (rhs->len > 1 ? (size_t)rhs->dig[1] << DIG_BITS : 0);
        if (e <= 32768 / per_factor) {
            return; // a few KiB at most: let the allocator decide
        }
        if (e <= (SIZE_MAX - 8) / per_factor) {
            bytes = (per_factor * e + 8) / 8;
        }
    }
    gc_info_t info;
    gc_info(&info);
    if (bytes / 2 <= info.total / 2 + info.max_new_split / 2) {
        return;
    }
    m_malloc_fail(bytes);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    // x ** 0 is 1 for every x, zero included.
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // Square-and-multiply over the exponent's bits, low to high. The working
    // numbers are records on the machine stack; each product goes into a
    // spare record that then swaps places with its target, so digit blocks
    // are reused rather than made afresh at every step.
    pow_check_room(lhs, rhs);
    mpz_t base, acc, tmp;
    mpz_init_zero(&base);
    mpz_init_from_int(&acc, 1);
    mpz_init_zero(&tmp);
    mpz_set(&base, lhs);
    size_t bits = mpz_bit_length(rhs);
    for (size_t i = 0; i < bits; i++) {
        if (mag_bit(rhs, i)) {
            mpz_mul_inpl(&tmp, &acc, &base);
            mpz_swap(&acc, &tmp);
        }
        if (i + 1 < bits) {
            mpz_mul_inpl(&tmp, &base, &base);
            mpz_swap(&base, &tmp);
        }
    }
    mpz_set(dest, &acc);
    mpz_deinit(&base);
    mpz_deinit(&acc);
    mpz_deinit(&tmp);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod) {
    kel_assert(mod->len != 0 && !rhs->neg);
    // As mpz_pow_inpl, each product reduced modulo |mod| into its target
    // (results in [0, |mod|)); in steady state nothing is allocated.
    mpz_t m, base, acc, tmp;
    mpz_init_zero(&m);
    mpz_init_zero(&base);
    mpz_init_zero(&acc);
    mpz_init_zero(&tmp);
    mpz_abs_inpl(&m, mod);
    mpz_mod_inpl(&base, lhs, &m);
    mpz_set_from_int(&tmp, 1);
    mpz_mod_inpl(&acc, &tmp, &m); // modulus 1 gives 0
    size_t bits = mpz_bit_length(rhs);
    for (size_t i = 0; i < bits; i++) {
        if (mag_bit(rhs, i)) {
            mpz_mul_inpl(&tmp, &acc, &base);
            mpz_mod_inpl(&acc, &tmp, &m);
        }
        if (i + 1 < bits) {
            mpz_mul_inpl(&tmp, &base, &base);
            mpz_mod_inpl(&base, &tmp, &m);
        }
    }
    // A negative modulus gives a result in (mod, 0], as floor modulo does.
    if (mod->neg && acc.len != 0) {
        mpz_sub_inpl(&acc, &acc, &m);
    }
    mpz_set(dest, &acc);
    mpz_deinit(&m);
    mpz_deinit(&base);
    mpz_deinit(&acc);
    mpz_deinit(&tmp);
}

// ---- Division -----------------------------------------------------------------------------

// Division scratch of up to this many digits lives on the machine stack
// (dividends of up to 63 digits, about 1000 bits); longer ones take one
// heap block for the division. A one-digit quotient needs scratch only for
// a remainder.
#define DIV_STACK_DIGS (64)

// Floor division: quo = lhs // rhs and rem = lhs % rhs, either NULL when not
// wanted (quo != rem), rhs != 0. The magnitudes are divided in scratch, then
// the remainder (which may need rhs) is written before the quotient, so any
// record may overlay an operand. The floor correction (signs differ and
// something remains) is folded into the writes: the quotient's digits are
// sized for its carry, and the remainder becomes |rhs| - |rem| directly.
static void divmod_floor(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    kel_assert(rhs->len != 0);
    bool lneg = lhs->neg, rneg = rhs->neg, differ = lneg != rneg;
    size_t ulen = lhs->len, vlen = rhs->len;
    mpz_dig_t stack[DIV_STACK_DIGS];
    mpz_dig_t *scratch = nullptr;
    const mpz_dig_t *qdig = nullptr, *rdig = nullptr; // rdig NULL: the remainder is |lhs|
    size_t qlen = 0, rlen = ulen;
    if (mpn_cmp(lhs->dig, ulen, rhs->dig, vlen) >= 0) {
        const mpz_dig_t *u = lhs->dig, *v = rhs->dig;
        if (vlen == 1) {
            // Quotient of ulen digits, remainder one digit after it.
            scratch = ulen + 1 <= DIV_STACK_DIGS ? stack : m_new_without_collect(mpz_dig_t, ulen + 1);
            scratch[ulen] = mpn_divmod_1(scratch, u, ulen, v[0]);
            qdig = scratch;
            qlen = mpn_remove_trailing_zeros(scratch, scratch + ulen);
            rdig = scratch + ulen;
            rlen = *rdig != 0 ? 1 : 0;
        } else if (ulen == vlen || (ulen == vlen + 1 && mpn_cmp(u + 1, vlen, v, vlen) < 0)) {
            // A one-digit quotient (the common case of numbers of about
            // the same size): no copy of the dividend. The remainder is
            // made only when wanted or when the floor needs to know whether
            // one is left; otherwise the top digits usually settle the
            // quotient digit without a pass over the numbers.
            mpz_dig_t *r = nullptr;
            if (rem != nullptr || differ) {
                scratch = vlen + 2 <= DIV_STACK_DIGS ? stack : m_new_without_collect(mpz_dig_t, vlen + 2);
                r = scratch + 1;
            } else {
                scratch = stack;
                rlen = 0;
            }
            scratch[0] = (mpz_dig_t)mpn_div_qdigit(u, ulen, v, vlen, r, &rlen);
            qdig = scratch;
            qlen = scratch[0] != 0 ? 1 : 0;
            rdig = r;
        } else {
            // The dividend (with a zero digit on top) is divided in place:
            // remainder below, quotient above.
            size_t need = ulen + 1;
            scratch = need <= DIV_STACK_DIGS ? stack : m_new_without_collect(mpz_dig_t, need);
            memcpy(scratch, u, ulen * sizeof(mpz_dig_t));
            scratch[ulen] = 0;
            mpn_divmod(scratch, ulen, v, vlen);
            qdig = scratch + vlen;
            qlen = mpn_remove_trailing_zeros(qdig, qdig + (ulen - vlen + 1));
            rdig = scratch;
            rlen = mpn_remove_trailing_zeros(scratch, scratch + vlen);
        }
    }
    bool adjust = differ && rlen != 0;
    if (rem != nullptr) {
        if (adjust) {
            mpz_need_dig(rem, vlen);
            const mpz_dig_t *r = rdig != nullptr ? rdig : lhs->dig; // read after the resize
            rem->len = mpn_sub(rem->dig, rhs->dig, vlen, r, rlen);
            rem->neg = rneg && rem->len != 0;
        } else if (rdig == nullptr) {
            mpz_set(rem, lhs);
        } else {
            mpz_need_dig(rem, rlen);
            if (rlen > 0) {
                memcpy(rem->dig, rdig, rlen * sizeof(mpz_dig_t));
            }
            rem->len = rlen;
            rem->neg = lneg && rlen != 0;
        }
    }
    if (quo != nullptr) {
        mpz_need_dig(quo, qlen + (adjust ? 1 : 0));
        if (qlen > 0) {
            memcpy(quo->dig, qdig, qlen * sizeof(mpz_dig_t));
        }
        quo->len = qlen;
        if (adjust) {
            mag_increment(quo); // one further down: -(|q| + 1)
        }
        quo->neg = differ && quo->len != 0;
    }
    if (scratch != nullptr && scratch != stack) {
        m_free(scratch);
    }
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    kel_assert(quo != rem);
    divmod_floor(quo, rem, lhs, rhs);
}

void mpz_floordiv_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    divmod_floor(dest, nullptr, lhs, rhs);
}

void mpz_mod_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    divmod_floor(nullptr, dest, lhs, rhs);
}

// ---- Conversions ----------------------------------------------------------------------------

bool mpz_as_int_checked(const mpz_t *z, intptr_t *value) {
    if (z->len > 2) {
        return false;
    }
    uint32_t mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << DIG_BITS) | z->dig[i];
    }
    // The range is that of a 32-bit int, so -2**31 fits but 2**31 does not.
    if (mag > (z->neg ? 0x80000000u : 0x7FFFFFFFu)) {
        return false;
    }
    // Negate in unsigned arithmetic: -(intptr_t)0x80000000 would overflow.
    *value = z->neg ? (intptr_t)(0 - (uintptr_t)mag) : (intptr_t)mag;
    return true;
}

static unsigned long long magnitude_ull(const mpz_t *z, size_t max_dig) {
    unsigned long long mag = 0;
    size_t n = z->len < max_dig ? z->len : max_dig;
    for (size_t i = n; i-- > 0;) {
        mag = (mag << DIG_BITS) | z->dig[i];
    }
    return mag;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    if (z->len > MPZ_NUM_DIG_FOR_LL) {
        return false;
    }
    unsigned long long mag = magnitude_ull(z, MPZ_NUM_DIG_FOR_LL);
    if (mag > (z->neg ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL)) {
        return false;
    }
    *value = z->neg ? (long long)(0ULL - mag) : (long long)mag;
    return true;
}

unsigned long long mpz_as_ull_truncated(const mpz_t *z) {
    unsigned long long mag = magnitude_ull(z, MPZ_NUM_DIG_FOR_LL);
    return z->neg ? 0ULL - mag : mag;
}

// The float nearest mant x 2^exp (mant > 0), where `sticky` says that
// non-zero bits lie below mant's lowest bit; mant must then have at least 26
// bits so that the rounding bits are all in view. Rounds once, ties to even,
// subnormals included. False when the result is too large for a float.
static bool float_from_parts(unsigned long long mant, int exp, bool sticky, bool neg, float *out) {
    int len = 64 - __builtin_clzll(mant);
    int drop = len - 24;
    if (exp + drop < -149) {
        drop = -149 - exp; // below the normal range the lowest bit is 2^-149
    }
    if (drop > 63) {
        mant = 0; // far below half the smallest subnormal
        exp += drop;
    } else if (drop > 0) {
        unsigned long long rest = mant & ((1ULL << drop) - 1);
        unsigned long long half = 1ULL << (drop - 1);
        mant >>= drop;
        exp += drop;
        if (rest > half || (rest == half && (sticky || (mant & 1) != 0))) {
            ++mant;
        }
    }
    float f = std::scalbn((float)mant, exp); // mant <= 2^24: exact
    if (std::isinf(f)) {
        return false;
    }
    *out = neg ? -f : f;
    return true;
}

// 64 bits of |z| from bit position pos up (bits past the top read as 0).
static unsigned long long bits_at(const mpz_t *z, size_t pos) {
    unsigned long long r = 0;
    size_t first = pos / DIG_BITS;
    for (size_t i = first + 5; i-- > first;) {
        r = (r << DIG_BITS) | (i < z->len ? z->dig[i] : 0);
    }
    // 80 bits were gathered (the top 16 dropped out); align to pos.
    unsigned part = (unsigned)(pos % DIG_BITS);
    unsigned long long top = first + 4 < z->len ? z->dig[first + 4] : 0;
    return (r >> part) | (part ? top << (64 - part) : 0);
}

// True when any bit of |z| below pos is set.
static bool any_bits_below(const mpz_t *z, size_t pos) {
    size_t whole = pos / DIG_BITS;
    for (size_t i = 0; i < whole && i < z->len; ++i) {
        if (z->dig[i] != 0) {
            return true;
        }
    }
    unsigned part = (unsigned)(pos % DIG_BITS);
    return whole < z->len && (z->dig[whole] & ((1u << part) - 1)) != 0;
}

bool mpz_as_float_checked(const mpz_t *z, float *out) {
    if (z->len == 0) {
        *out = 0.0f;
        return true;
    }
    size_t nbits = mpz_bit_length(z);
    size_t pos = nbits > 60 ? nbits - 60 : 0;
    if (nbits > 200) {
        return false; // beyond 2^128 long before this
    }
    return float_from_parts(bits_at(z, pos), (int)pos, any_bits_below(z, pos), z->neg, out);
}

float mpz_as_float(const mpz_t *z) {
    float f;
    if (!mpz_as_float_checked(z, &f)) {
        return z->neg ? -INFINITY : INFINITY;
    }
    return f;
}

bool mpz_true_divide(const mpz_t *lhs, const mpz_t *rhs, float *out) {
    kel_assert(rhs->len != 0);
    bool neg = lhs->neg != rhs->neg;
    if (lhs->len == 0) {
        *out = neg ? -0.0f : 0.0f;
        return true;
    }
    // 2^(diff - 1) < |lhs / rhs| < 2^(diff + 1).
    long diff = (long)mpz_bit_length(lhs) - (long)mpz_bit_length(rhs);
    if (diff - 1 >= 128) {
        return false;
    }
    if (diff + 1 < -150) {
        *out = neg ? -0.0f : 0.0f; // below half the smallest subnormal
        return true;
    }
    // Scale so that the integer quotient has 30 or 31 bits; the remainder
    // only matters as a sticky bit.
    long k = 30 - diff;
    mpz_t num, den, quo, rem;
    mpz_init_zero(&num);
    mpz_init_zero(&den);
    mpz_init_zero(&quo);
    mpz_init_zero(&rem);
    mpz_abs_inpl(&num, lhs);
    mpz_abs_inpl(&den, rhs);
    if (k > 0) {
        mpz_shl_inpl(&num, &num, (size_t)k);
    } else if (k < 0) {
        mpz_shl_inpl(&den, &den, (size_t)-k);
    }
    mpz_divmod_inpl(&quo, &rem, &num, &den);
    unsigned long long q = magnitude_ull(&quo, MPZ_NUM_DIG_FOR_LL);
    bool ok = float_from_parts(q, (int)-k, rem.len != 0, neg, out);
    mpz_deinit(&num);
    mpz_deinit(&den);
    mpz_deinit(&quo);
    mpz_deinit(&rem);
    return ok;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, byte *buf) {
    byte *b = big_endian ? buf + len - 1 : buf;
    int step = big_endian ? -1 : 1;
    bool neg = z->neg;
    byte ext = neg ? 0xFF : 0x00;
    bool ok = true;
    size_t n = 0;
    byte last = 0;
    mpz_dbl_dig_t carry = 1;
    for (size_t i = 0; i < z->len; ++i) {
        mpz_dbl_dig_t d = z->dig[i];
        if (neg) {
            d = (d ^ MPZ_DIG_MASK) + carry;
            carry = d >> DIG_BITS;
        }
        for (int j = 0; j < 2; ++j, d >>= 8) {
            byte v = (byte)d;
            if (n < len) {
                *b = v;
                b += step;
                ++n;
                last = v;
            } else if (v != ext) {
                ok = false;
            }
        }
    }
    for (; n < len; ++n, b += step) {
        *b = ext;
    }
    // All bytes were real ones: the sign must show in the top bit.
    if (as_signed && z->len * 2 >= len && len > 0 && ((last >> 7) != 0) != neg) {
        ok = false;
    }
    if (len == 0 && z->len != 0) {
        ok = false;
    }
    return ok;
}

// Chunks of text (each the largest power of the base that fits a digit)
// that one pass of mpz_as_str_inpl divides out.
#define STR_CHUNKS_PER_PASS (4)

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char,
                       char comma, char *out) {
    kel_assert(base >= 2 && base <= 36);
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    char *s = out;
    if (z->len == 0) {
        memcpy(s, prefix, prefix_len);
        s += prefix_len;
        *s++ = '0';
        *s = '\0';
        return (size_t)(s - out);
    }
    // Divide by the largest power of the base that fits a digit, emitting
    // that many digits per pass, from the right.
    unsigned chunk = base, per_chunk = 1;
    while (chunk * base <= MPZ_DIG_MASK) {
        chunk *= base;
        ++per_chunk;
    }
    unsigned group = base == 10 ? 3 : 4;
    mpz_dig_t *t = m_new_without_collect(mpz_dig_t, z->len);
    memcpy(t, z->dig, z->len * sizeof(mpz_dig_t));
    size_t tlen = z->len, ndigits = 0;
    while (tlen > 0) {
        // One pass divides by chunk four times over, each division fed the
        // quotient digits of the one before as they come (all run from the
        // top digit down): four chunks of text per pass over the number.
        mpz_dbl_dig_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        for (size_t i = tlen; i-- > 0;) {
            // Each quotient is below 2^16, as each remainder is below chunk.
            mpz_dbl_dig_t x = (r0 << DIG_BITS) | t[i];
            mpz_dbl_dig_t q = x / chunk;
            r0 = x % chunk;
            x = (r1 << DIG_BITS) | q;
            q = x / chunk;
            r1 = x % chunk;
            x = (r2 << DIG_BITS) | q;
            q = x / chunk;
            r2 = x % chunk;
            x = (r3 << DIG_BITS) | q;
            q = x / chunk;
            r3 = x % chunk;
            t[i] = (mpz_dig_t)q;
        }
        mpz_dbl_dig_t rs[STR_CHUNKS_PER_PASS] = {r0, r1, r2, r3};
        tlen = mpn_remove_trailing_zeros(t, t + tlen);
        for (unsigned k = 0; k < STR_CHUNKS_PER_PASS; ++k) {
            // Leading zeros only in the topmost chunk of the number.
            bool more = tlen > 0;
            for (unsigned h = k + 1; h < STR_CHUNKS_PER_PASS && !more; ++h) {
                more = rs[h] != 0;
            }
            unsigned r = (unsigned)rs[k];
            for (unsigned i = 0; i < per_chunk && (more || r != 0); ++i) {
                if (comma != 0 && ndigits > 0 && ndigits % group == 0) {
                    *s++ = comma;
                }
                unsigned d = r % base;
                r /= base;
                *s++ = (char)(d < 10 ? '0' + d : base_char + (d - 10));
                ++ndigits;
            }
        }
    }
    m_free(t);
    for (size_t i = prefix_len; i > 0; --i) {
        *s++ = prefix[i - 1];
    }
    if (z->neg) {
        *s++ = '-';
    }
    for (char *a = out, *e = s - 1; a < e; ++a, --e) {
        char c = *a;
        *a = *e;
        *e = c;
    }
    *s = '\0';
    return (size_t)(s - out);
}
