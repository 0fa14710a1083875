// Character handling for the FAT library: UTF-8 at the interface, UTF-16 in
// long-name entries, code page 437 in short names, and the upper-case folding
// used for case-insensitive name matching.
//
// Folding covers the scripts that have case in common use (Latin, Greek,
// Cyrillic, Armenian, full-width Latin); other characters fold to themselves.
// The same folding is used for every comparison, so matching stays symmetric.
#include "lib/fatfs/ff_private.h"

// Unicode values of the code page 437 bytes 0x80..0xFF.
static const WCHAR cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

WCHAR fat_oem2uni(BYTE c) {
    return c < 0x80 ? c : cp437_high[c - 0x80];
}

BYTE fat_uni2oem(WCHAR c) {
    if (c < 0x80) {
        return (BYTE)c;
    }
    for (UINT i = 0; i < 128; i++) {
        if (cp437_high[i] == c) {
            return (BYTE)(0x80 + i);
        }
    }
    return 0;
}

// Ranges where upper and lower case alternate: even code upper, odd lower
// (or the reverse when `odd_upper`).
typedef struct {
    WCHAR first, last;
    BYTE odd_upper;
} case_pairs_t;

static const case_pairs_t pair_ranges[] = {
    {0x0100, 0x0137, 0}, {0x0139, 0x0148, 1}, {0x014A, 0x0177, 0}, {0x0179, 0x017E, 1},
    {0x0460, 0x0481, 0}, {0x048A, 0x04BF, 0}, {0x04D0, 0x04FF, 0}, {0x1E00, 0x1E95, 0},
    {0x1EA0, 0x1EFF, 0},
};

// Ranges whose lower-case letters sit at a fixed distance above the upper case.
typedef struct {
    WCHAR first, last; // lower-case range
    WCHAR delta;
} case_shift_t;

static const case_shift_t shift_ranges[] = {
    {0x0061, 0x007A, 32}, {0x00E0, 0x00F6, 32}, {0x00F8, 0x00FE, 32}, {0x03B1, 0x03C1, 32},
    {0x03C3, 0x03CB, 32}, {0x03AD, 0x03AF, 37}, {0x03CD, 0x03CE, 63}, {0x0430, 0x044F, 32},
    {0x0450, 0x045F, 80}, {0x0561, 0x0586, 48}, {0xFF41, 0xFF5A, 32},
};

WCHAR fat_wtoupper(WCHAR c) {
    if (c < 0x61) {
        return c;
    }
    for (const case_shift_t &r : shift_ranges) {
        if (c >= r.first && c <= r.last) {
            return (WCHAR)(c - r.delta);
        }
    }
    for (const case_pairs_t &r : pair_ranges) {
        if (c >= r.first && c <= r.last) {
            int lower = r.odd_upper ? !(c & 1) : (c & 1);
            return lower ? (WCHAR)(c - 1) : c;
        }
    }
    switch (c) {
    case 0x00FF: return 0x0178;
    case 0x03AC: return 0x0386;
    case 0x03C2: return 0x03A3;
    case 0x03CC: return 0x038C;
    default: return c;
    }
}

// Decodes one UTF-8 sequence at *p and advances past it. Overlong forms,
// surrogates and values beyond U+10FFFF are malformed.
long fat_utf8_decode(const TCHAR **p) {
    const BYTE *s = (const BYTE *)*p;
    DWORD c = s[0];
    UINT n;
    DWORD min;
    if (c < 0x80) {
        *p += 1;
        return (long)c;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3, c &= 0x07, min = 0x10000;
    } else {
        return -1;
    }
    for (UINT i = 1; i <= n; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            return -1;
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return -1;
    }
    *p += n + 1;
    return (long)c;
}

UINT fat_utf8_encode(DWORD cp, TCHAR *out) {
    BYTE *o = (BYTE *)out;
    if (cp < 0x80) {
        o[0] = (BYTE)cp;
        return 1;
    }
    if (cp < 0x800) {
        o[0] = (BYTE)(0xC0 | (cp >> 6));
        o[1] = (BYTE)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = (BYTE)(0xE0 | (cp >> 12));
        o[1] = (BYTE)(0x80 | ((cp >> 6) & 0x3F));
        o[2] = (BYTE)(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = (BYTE)(0xF0 | (cp >> 18));
    o[1] = (BYTE)(0x80 | ((cp >> 12) & 0x3F));
    o[2] = (BYTE)(0x80 | ((cp >> 6) & 0x3F));
    o[3] = (BYTE)(0x80 | (cp & 0x3F));
    return 4;
}

// Converts a NUL-terminated UTF-16 string to UTF-8 in dst (size bytes, NUL
// included). A lone surrogate (possible on a disk written elsewhere) becomes
// U+FFFD so the result is always valid UTF-8.
int fat_utf16_to_utf8(const WCHAR *src, TCHAR *dst, UINT size) {
    UINT n = 0;
    for (UINT i = 0; src[i] != 0; i++) {
        DWORD cp = src[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        TCHAR tmp[4];
        UINT k = fat_utf8_encode(cp, tmp);
        if (n + k + 1 > size) {
            return -1;
        }
        for (UINT j = 0; j < k; j++) {
            dst[n++] = tmp[j];
        }
    }
    if (size == 0) {
        return -1;
    }
    dst[n] = 0;
    return (int)n;
}
