// Fuzz target: the settings-file reader on an arbitrary "/settings.toml".
//
// The input becomes the file on a RAM-disk FAT volume; then a set of keys is
// looked up through every reader: a fixed list, and the key of the file's
// first line (so the fuzzer reaches the value parsers without guessing
// names). No reader may read or write past a buffer; the readers must agree
// with each other (a value the integer reader accepts is an integer to the
// typed lookup, a string is the same text to both string readers); a
// terminated value always ends inside its buffer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/fatfs/tests/ramdisk.h"
#include "supervisor/shared/settings/settings.h"

[[noreturn]] static void fail(const char *what, const char *key) {
    fprintf(stderr, "fuzz: %s (key \"%s\")\n", what, key);
    abort();
}

static Volume *volume;

static FATFS *fuzz_volume(void) { return &volume->fs; }
static void fuzz_print(const char *text, size_t len) {
    (void)text;
    (void)len;
}

// Digits with an optional point and exponent, whole: enough of a float
// literal to reach the float reader's paths.
static bool parse_float(const char *text, size_t len, float *value) {
    char buf[SETTINGS_FLOAT_BUF];
    if (len == 0 || len >= sizeof buf) {
        return false;
    }
    for (size_t i = 0; i < len; i++) {
        if (strchr("0123456789.eE+-", text[i]) == nullptr) {
            return false;
        }
    }
    memcpy(buf, text, len);
    buf[len] = 0;
    char *end;
    *value = strtof(buf, &end);
    return end == buf + len;
}

// A growable buffer of at most 4 KiB on the C heap.
static bool grow(settings_buf_t *buf, size_t need) {
    if (need > 4096) {
        return false;
    }
    char *p = (char *)realloc(buf->data, need);
    if (p == nullptr) {
        return false;
    }
    buf->data = p;
    buf->alloc = need;
    return true;
}

static void look_up(const char *key) {
    int32_t i = 0;
    settings_err_t int_err = settings_get_int(key, &i);
    bool b = false;
    settings_get_bool(key, &b);
    float f = 0;
    settings_get_float(key, parse_float, &f);
    settings_get_float(key, nullptr, &f);
    settings_get_size(key, 1234, 16);

    char str[64];
    settings_err_t str_err = settings_get_str(key, str, sizeof str);
    if (strnlen(str, sizeof str) == sizeof str) {
        fail("settings_get_str left its buffer unterminated", key);
    }
    char small[8];
    bool quoted = false;
    settings_get_buf_terminated(key, small, sizeof small, &quoted);
    if (strnlen(small, sizeof small) == sizeof small) {
        fail("settings_get_buf_terminated left its buffer unterminated", key);
    }

    settings_buf_t buf;
    settings_buf_init_growable(&buf, nullptr, 0, grow, nullptr);
    settings_value_t v;
    settings_err_t typed_err = settings_get_typed(key, &buf, parse_float, &v);
    if (typed_err == SETTINGS_OK && buf.stored != buf.len) {
        fail("a complete typed value is not all stored", key);
    }
    if (int_err == SETTINGS_OK && (typed_err != SETTINGS_OK || v.kind != SETTINGS_KIND_INT || v.i != i)) {
        fail("the integer reader and the typed lookup disagree", key);
    }
    // (A value may hold an escaped NUL: the terminated copy then ends there.)
    if (str_err == SETTINGS_OK &&
        (typed_err != SETTINGS_OK || v.kind != SETTINGS_KIND_STR || buf.len < strlen(str) ||
         (strlen(str) != 0 && memcmp(buf.data, str, strlen(str)) != 0) ||
         (buf.len != strlen(str) && memchr(buf.data, 0, buf.len) == nullptr))) {
        fail("the string reader and the typed lookup disagree", key);
    }
    free(buf.data);
}

static const char *const keys[] = {"a", "key", "TARVIK_HEAP_START_SIZE", "TARVIK_PYSTACK_SIZE", "x", "", "a.b"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (volume == nullptr) {
        volume = new Volume(256);
        if (test_mkfs(&volume->fs, FM_FAT | FM_SFD) != FR_OK) {
            fail("formatting the RAM disk failed", "");
        }
        settings_hooks_t hooks = {fuzz_volume, fuzz_print};
        settings_set_hooks(&hooks);
    }
    if (size > 16384) {
        return 0;
    }
    std::string text((const char *)data, size);
    if (test_write_file(&volume->fs, SETTINGS_PATH, text) != FR_OK) {
        fail("writing the settings file failed", "");
    }
    for (const char *key : keys) {
        look_up(key);
    }
    // The first line's key: the text before "=", blanks trimmed.
    size_t eq = text.find('=');
    size_t nl = text.find('\n');
    if (eq != std::string::npos && (nl == std::string::npos || eq < nl)) {
        std::string key = text.substr(0, eq);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key.find('\0') == std::string::npos) {
            look_up(key.c_str());
        }
    }
    return 0;
}
