/*
 * Gives the settings tests a formatted FAT volume, captured console text, a float parser and a
 * growable buffer. The hooks carry no context argument, so the drive in use is kept in one
 * file-level pointer, which the callbacks check for null. Construction formats the volume, sets
 * the pointer and then installs the hooks; destruction undoes the last two. One drive may exist at
 * a time, since a second would take over the pointer. GrowBuf passes itself as the context
 * instead, so several can be in use together.
 */
#include "tests/unit/supervisor/settings_fixture.h"

#include <stdlib.h>

#include <gtest/gtest.h>

static SettingsDrive *current;

static FATFS *fixture_volume(void) { return current ? &current->vol.fs : nullptr; }

static void fixture_print(const char *text, size_t len) {
    if (current) {
        current->printed.append(text, len);
    }
}

SettingsDrive::SettingsDrive() : vol(4096) {
    if (test_mkfs(&vol.fs, FM_FAT | FM_SFD) != FR_OK) {
        ADD_FAILURE() << "mkfs failed";
    }
    current = this;
    settings_hooks_t hooks = {fixture_volume, fixture_print};
    settings_set_hooks(&hooks);
}

SettingsDrive::~SettingsDrive() {
    current = nullptr;
    settings_set_hooks(nullptr);
}

void SettingsDrive::write(const std::string &content) {
    if (test_write_file(&vol.fs, SETTINGS_PATH, content) != FR_OK) {
        ADD_FAILURE() << "writing " SETTINGS_PATH " failed";
    }
}

void SettingsDrive::detach() {
    settings_hooks_t hooks = {nullptr, fixture_print};
    settings_set_hooks(&hooks);
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, from *i; appends the digits
// to out. False when there is no digit or an underscore is misplaced.
static bool digit_part(const char *t, size_t len, size_t *i, std::string *out) {
    if (*i >= len || !is_digit(t[*i])) {
        return false;
    }
    while (*i < len) {
        if (is_digit(t[*i])) {
            out->push_back(t[(*i)++]);
        } else if (t[*i] == '_' && *i + 1 < len && is_digit(t[*i + 1])) {
            (*i)++;
        } else {
            break;
        }
    }
    return true;
}

bool test_parse_float(const char *t, size_t len, float *value) {
    std::string clean;
    size_t i = 0;
    bool int_digits = digit_part(t, len, &i, &clean);
    bool frac_digits = false;
    if (i < len && t[i] == '.') {
        clean.push_back(t[i++]);
        frac_digits = digit_part(t, len, &i, &clean);
    }
    if (!int_digits && !frac_digits) {
        return false;
    }
    if (i < len && (t[i] | 0x20) == 'e') {
        clean.push_back('e');
        i++;
        if (i < len && (t[i] == '+' || t[i] == '-')) {
            clean.push_back(t[i++]);
        }
        if (!digit_part(t, len, &i, &clean)) {
            return false;
        }
    }
    // Leftover characters fail the literal: "1__2" stops at the first underscore with i at 1, not
    // 4.
    if (i != len) {
        return false;
    }
    *value = strtof(clean.c_str(), nullptr);
    return true;
}

static bool grow_string(settings_buf_t *b, size_t need) {
    GrowBuf *g = static_cast<GrowBuf *>(b->ctx);
    g->grows++;
    if (need > g->limit) {
        return false;
    }
    // Growth at least doubles and stops at the limit: from 64 bytes, a need of 65 gives 128, cut
    // to 100 if that is the limit.
    size_t n = need < 2 * g->store.size() ? 2 * g->store.size() : need;
    if (n > g->limit) {
        n = g->limit;
    }
    g->store.resize(n);
    // resize may move the characters, so data has to be set again.
    b->data = &g->store[0];
    b->alloc = n;
    return true;
}

GrowBuf::GrowBuf(size_t limit_) : limit(limit_) {
    store.resize(limit_ < 32 ? limit_ : 32);
    settings_buf_init_growable(&buf, store.empty() ? nullptr : &store[0], store.size(), grow_string, this);
}
