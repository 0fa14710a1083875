// A settings drive for the settings-file tests: a FAT volume on a RAM disk
// (formatted with f_mkfs) installed as the internal drive, with the console
// output captured, and a float-literal parser standing in for the
// interpreter's.
#pragma once

#include <string>

#include "lib/fatfs/tests/ramdisk.h"
#include "supervisor/shared/settings/settings.h"

struct SettingsDrive {
    Volume vol;
    std::string printed;  // everything the reader printed on the console

    SettingsDrive();
    ~SettingsDrive();
    // Replaces "/settings.toml" with the given bytes.
    void write(const std::string &content);
    // Removes the drive (settings_get_* then see no internal drive).
    void detach();
};

// Accepts exactly a Python float literal without a sign: digits with single
// "_" between them, an optional fraction and an optional exponent; at least
// one digit before or after the point. Converted with correct rounding.
bool test_parse_float(const char *text, size_t len, float *value);

// A growable settings_buf_t over a std::string, for tests; `limit` bytes at
// most (grow refuses beyond).
struct GrowBuf {
    settings_buf_t buf;
    std::string store;
    size_t limit;
    unsigned grows = 0;
    explicit GrowBuf(size_t limit_ = SIZE_MAX);
    GrowBuf(const GrowBuf &) = delete;  // buf points into store
    GrowBuf &operator=(const GrowBuf &) = delete;
    std::string value() const { return std::string(buf.data ? buf.data : "", buf.stored); }
};
