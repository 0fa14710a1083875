// The settings file "/settings.toml": a small subset of TOML, one
// `key = value` per line at the top level, read straight from the internal
// drive's FAT volume.
//
// Design:
//   - No cache and no index. Every lookup opens the file, scans it from the
//     top for the key, parses that one value and closes the file, so edits
//     take effect at the next lookup. The first matching line wins; the scan
//     stops at the first table header ("[..."), so keys after it are never
//     found.
//   - The file is read one byte per FAT call (the FAT library buffers a
//     sector per open file) through the FAT library directly, not through the
//     mount table: the supervisor reads the Python stack and heap sizes before
//     any interpreter or Python heap exists.
//   - The integer, boolean, float and string readers use only stack buffers
//     or the caller's buffer; nothing here allocates. Values of any length go
//     into a settings_buf_t, whose optional grow callback lets the Python side
//     collect them on its own heap.
//   - Everything in the file is untrusted: every value is bounded by the
//     caller's buffer (longer values are measured, never written past it),
//     escapes are checked, the value must be valid UTF-8 (Python strings are
//     built from it), integers that do not fit 32 bits are bad values, and a
//     read error is never taken for the end of a shorter value.
//
// The drive glue tells the reader where the internal volume is, and the
// console output goes through a hook too (settings_set_hooks), so this code
// needs neither the drive nor the interpreter to build.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fatfs/ff.h"

// Result of every lookup (one byte; the numbers are part of the interface).
typedef enum : uint8_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,      // no internal drive, or the file cannot be opened or read
    SETTINGS_ERR_UNICODE = 2,   // an escape names no Unicode scalar value, or the value is not UTF-8
    SETTINGS_ERR_LENGTH = 3,    // the value does not fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5, // malformed value, or a value of the wrong kind
} settings_err_t;

#define SETTINGS_PATH "/settings.toml"

// Buffer sizes of the typed readers, terminator included: an integer or a
// boolean is at most 15 characters, a float at most 47.
#define SETTINGS_INT_BUF 16
#define SETTINGS_BOOL_BUF 16
#define SETTINGS_FLOAT_BUF 48

// ---- Hooks -----------------------------------------------------------------

// What the reader needs from the rest of the firmware. Both may be null.
typedef struct {
    // The internal drive's FAT volume, or null when there is no drive (every
    // lookup then gives SETTINGS_ERR_OPEN). Called once per lookup.
    FATFS *(*volume)(void);
    // Writes text to the console, for the error line of settings_get_str and
    // settings_get_int.
    void (*print)(const char *text, size_t len);
} settings_hooks_t;

// Installs the hooks (copied); null removes them. Main thread only.
void settings_set_hooks(const settings_hooks_t *hooks);

// ---- Value buffers ---------------------------------------------------------

// Where a looked-up value is collected. `len` counts every byte of the value;
// bytes that do not fit are counted but not stored, so after a lookup that
// ended with SETTINGS_ERR_LENGTH `len` tells how much room the value needs.
// Only data[0, stored) holds bytes; stored == len when the value is complete.
// The value is not NUL-terminated.
typedef struct settings_buf_t {
    char *data;
    size_t alloc;   // bytes available at data
    size_t len;     // bytes of the value so far (saturates at SIZE_MAX)
    size_t stored;  // leading bytes of the value actually held in data
    // Null for a fixed buffer. Otherwise makes room for at least `need` bytes
    // (updating data and alloc, keeping the contents) and returns true, or
    // returns false when it cannot. It must not raise or jump: the reader
    // holds an open file. After the first refusal it is not asked again and
    // the lookup ends with SETTINGS_ERR_LENGTH.
    bool (*grow)(struct settings_buf_t *buf, size_t need);
    void *ctx;      // for grow
} settings_buf_t;

// A fixed buffer over caller memory (alloc may be 0).
void settings_buf_init_fixed(settings_buf_t *buf, char *data, size_t alloc);
// A buffer that asks grow for room; data/alloc may start empty.
void settings_buf_init_growable(settings_buf_t *buf, char *data, size_t alloc,
                                bool (*grow)(settings_buf_t *buf, size_t need), void *ctx);

// ---- Lookups ---------------------------------------------------------------

// The core lookup: appends the parsed value of `key` to buf and sets *quoted
// to whether it was a quoted string. SETTINGS_ERR_LENGTH when buf could not
// hold all of it. Quoted strings have their escapes resolved; unquoted values
// are the text up to a newline or "#", trailing blanks removed.
settings_err_t settings_get_buf(const char *key, settings_buf_t *buf, bool *quoted);

// The value as a NUL-terminated string in value[0, value_len) (terminator
// included). SETTINGS_ERR_LENGTH when it does not fit. On any failure
// value holds "" (when value_len > 0). quoted may be null.
settings_err_t settings_get_buf_terminated(const char *key, char *value, size_t value_len, bool *quoted);

// A quoted string only (unquoted values are SETTINGS_ERR_BAD_VALUE), as in
// settings_get_buf_terminated. Prints the error line.
settings_err_t settings_get_str(const char *key, char *value, size_t value_len);

// An unquoted integer: optional sign, "0x" for hexadecimal, a leading 0 for
// octal, else decimal; at most 15 characters; it must fit 32 bits. *value is
// set only on SETTINGS_OK. Prints the error line.
settings_err_t settings_get_int(const char *key, int32_t *value);

// An unquoted "true" or "false" (lower case). *value is set only on SETTINGS_OK.
settings_err_t settings_get_bool(const char *key, bool *value);

// Parses a float literal that must take up all of text[0, len) (no sign, no
// blanks), as the interpreter's own literal parser does, so that settings and
// source agree. Returns false when the text is not one float literal.
typedef bool (*settings_float_parser_t)(const char *text, size_t len, float *value);

// An unquoted float: optional "+" or "-", then "inf", "nan" or a literal that
// `parse` accepts whole; "-" flips the sign bit. At most 47 characters. A null
// parse accepts only inf and nan. *value is set only on SETTINGS_OK.
settings_err_t settings_get_float(const char *key, settings_float_parser_t parse, float *value);

// The size of a Python stack or heap for the run cycle: the integer setting
// `key` when it is found and at least min_size (and above 0), else
// default_size. A bad value prints the error line. No heap.
uint32_t settings_get_size(const char *key, uint32_t default_size, uint32_t min_size);

// ---- Typed values for Python -----------------------------------------------

// What kind of value a setting holds, as supervisor.get_setting sees it.
typedef enum : uint8_t {
    SETTINGS_KIND_STR,   // a quoted string: the text in the buffer
    SETTINGS_KIND_BOOL,
    SETTINGS_KIND_INT,
    SETTINGS_KIND_FLOAT,
} settings_kind_t;

typedef struct {
    settings_kind_t kind;
    bool b;
    int32_t i;
    float f;
} settings_value_t;

// The typed lookup behind settings_get_obj: looks key up into buf (give it a
// growable buffer). A quoted value is SETTINGS_KIND_STR with its text in
// buf->data[0, buf->len). Otherwise the text is tried as a boolean, then an
// integer, then a float, each within its own reader's length limit; the first
// that fits gives the kind and value; none → SETTINGS_ERR_BAD_VALUE.
settings_err_t settings_get_typed(const char *key, settings_buf_t *buf, settings_float_parser_t parse,
                                  settings_value_t *value);

// The same conversions on a value text already in hand (unquoted text).
settings_err_t settings_parse_int(const char *text, size_t len, int32_t *value);
settings_err_t settings_parse_bool(const char *text, size_t len, bool *value);
settings_err_t settings_parse_float(const char *text, size_t len, settings_float_parser_t parse, float *value);

// The value of `key` as a Python object (str, bool, int or float), for
// supervisor.get_setting. Defined by the Python binding, which owns object
// construction: it runs settings_get_typed over a growable buffer on the
// Python heap (32 bytes to start; grow through the non-raising allocator),
// with a float parser over the interpreter's float-literal reader that
// accepts only when the literal ends at text + len; turns SETTINGS_ERR_LENGTH
// from that buffer into MemoryError; and builds a str from the buffer, or
// True/False, an int or a float from the kind. os.getenv is
// settings_get_buf over the same kind of buffer (64 bytes to start), any
// kind of value, with any result but SETTINGS_OK giving the default.
typedef uintptr_t kel_obj_t;
settings_err_t settings_get_obj(const char *key, kel_obj_t *value);
