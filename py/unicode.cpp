// Character classes and UTF-8 helpers (see unicode.h).
#include "py/unicode.h"

// Each class is its own bit, so one table byte can hold several and has() can test for a union of
// them with a single mask.
#define FL_PRINT (0x01)
#define FL_SPACE (0x02)
#define FL_DIGIT (0x04)
#define FL_ALPHA (0x08)
#define FL_UPPER (0x10)
#define FL_LOWER (0x20)
#define FL_XDIGIT (0x40)

// Shorthands for the table.
#define AT_SP (FL_SPACE)                        // control white space
#define AT_PR (FL_PRINT)                        // printable punctuation
#define AT_BL (FL_PRINT | FL_SPACE)             // the space character
#define AT_DI (FL_PRINT | FL_DIGIT | FL_XDIGIT) // 0-9
#define AT_UX (FL_PRINT | FL_ALPHA | FL_UPPER | FL_XDIGIT)
#define AT_UP (FL_PRINT | FL_ALPHA | FL_UPPER)
#define AT_LX (FL_PRINT | FL_ALPHA | FL_LOWER | FL_XDIGIT)
#define AT_LO (FL_PRINT | FL_ALPHA | FL_LOWER)

// Indexed by character code, eight per row. DEL (127), the last entry, belongs to no class.
static const uint8_t attr[128] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0, AT_SP, AT_SP, AT_SP, AT_SP, AT_SP, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    AT_BL, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI,
    AT_DI, AT_DI, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_PR, AT_PR, AT_PR, AT_PR, 0,
};

// The range test must come first: it keeps the index inside the 128 entries. One matching bit out
// of flags is enough.
static bool has(unichar c, uint8_t flags) { return c < 128 && (attr[c] & flags) != 0; }

bool unichar_isspace(unichar c) { return has(c, FL_SPACE); }
bool unichar_isalpha(unichar c) { return has(c, FL_ALPHA); }
bool unichar_isprint(unichar c) { return has(c, FL_PRINT); }
bool unichar_isdigit(unichar c) { return has(c, FL_DIGIT); }
bool unichar_isxdigit(unichar c) { return has(c, FL_XDIGIT); }
// The table classes '_' as plain punctuation, so it is tested by itself.
bool unichar_isident(unichar c) { return has(c, FL_ALPHA | FL_DIGIT) || c == '_'; }
bool unichar_isupper(unichar c) { return has(c, FL_UPPER); }
bool unichar_islower(unichar c) { return has(c, FL_LOWER); }

// ASCII cases lie 0x20 apart: 'A' is 0x41 and 'a' is 0x61.
unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 0x20 : c; }
unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 0x20 : c; }

unichar unichar_xdigit_value(unichar c) {
    // '0'..'9' are 0x30..0x39; 'A'/'a' are 0x41/0x61: fold case, then step over
    // the gap between '9' and 'A'.
    unichar n = c - '0';
    // For 'F', 0x46 - 0x30 is 22, so the letter branch runs: 0x66 - 0x61 + 10 = 15.
    if (n > 9) {
        n = (c | 0x20) - 'a' + 10;
    }
    return n;
}

static bool is_cont(byte b) { return (b & 0xC0) == 0x80; }

unichar utf8_get_char(const byte *s) {
    unichar c = s[0];
    if (c < 0x80) {
        return c;
    }
    size_t n;
    unichar cp;
    // Tested from the highest lead byte down, since each test has only a lower bound. n is the
    // number of continuation bytes expected, and the mask keeps the lead byte's payload bits.
    if (c >= 0xF0) {
        n = 3, cp = c & 0x07;
    } else if (c >= 0xE0) {
        n = 2, cp = c & 0x0F;
    } else {
        n = 1, cp = c & 0x1F;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. A byte that is not a
    // continuation ends the loop early, leaving the value built so far.
    for (size_t i = 1; i <= n && is_cont(s[i]); i++) {
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return cp;
}

const byte *utf8_next_char(const byte *s, const byte *end) {
    // The first byte is stepped over whatever it is, so a call makes progress unless s is already
    // at end.
    if (s < end) {
        s++;
    }
    while (s < end && is_cont(*s)) {
        s++;
    }
    return s;
}

size_t utf8_ptr_to_index(const byte *s, const byte *ptr) {
    size_t n = 0;
    for (; s < ptr; s++) {
        // Only bytes that start a character add 1, so a ptr in the middle of a character counts
        // that character too.
        n += !is_cont(*s);
    }
    return n;
}

size_t utf8_charlen(const byte *s, size_t len) { return utf8_ptr_to_index(s, s + len); }

bool utf8_check(const byte *s, size_t len) {
    // Continuation bytes still owed to the current character.
    size_t need = 0;
    for (const byte *end = s + len; s < end; s++) {
        byte b = *s;
        if (need != 0) {
            if (!is_cont(b)) {
                return false;
            }
            need--;
        } else if (b >= 0xF8) {
            return false;
        } else if (b >= 0xF0) {
            need = 3;
        } else if (b >= 0xE0) {
            need = 2;
        } else if (b >= 0xC0) {
            need = 1;
        } else if (b >= 0x80) {
            return false; // a continuation byte on its own
        }
    }
    // Still owing bytes here means the text was cut inside a character. Empty text passes.
    return need == 0;
}
