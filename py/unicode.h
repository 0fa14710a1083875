// Character classes and UTF-8 helpers.
//
// Source text and str objects are UTF-8 bytes. Classification is ASCII only:
// every test is false above 127, so a non-ASCII byte is never "space" or
// "digit" and names may hold any UTF-8 text. The classes come from one
// 128-entry attribute table so that each test is a load and a mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

bool unichar_isspace(unichar c);  // tab, LF, VT, FF, CR, space
bool unichar_isalpha(unichar c);  // A-Z a-z
bool unichar_isprint(unichar c);  // 0x20-0x7E
bool unichar_isdigit(unichar c);  // 0-9
bool unichar_isxdigit(unichar c); // 0-9 A-F a-f
bool unichar_isident(unichar c);  // A-Z a-z 0-9 _
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c); // ASCII only; anything else unchanged
unichar unichar_toupper(unichar c);
// Value of a hex digit (0-9, a-f, A-F); only meaningful when unichar_isxdigit.
unichar unichar_xdigit_value(unichar c);

// The code point starting at s (s must hold a whole UTF-8 sequence).
unichar utf8_get_char(const byte *s);
// The start of the code point after the one at s, not beyond end.
const byte *utf8_next_char(const byte *s, const byte *end);
// Number of code points in [s, ptr).
size_t utf8_ptr_to_index(const byte *s, const byte *ptr);
// Number of code points in the len bytes at s.
size_t utf8_charlen(const byte *s, size_t len);
// True when every lead byte below 0xF8 is followed by its 1, 2 or 3
// continuation bytes and no continuation byte stands alone. (Over-long forms
// and surrogates are not rejected; bytes from 0xF8 up are.)
bool utf8_check(const byte *s, size_t len);
