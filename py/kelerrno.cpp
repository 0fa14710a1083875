// The error-number table (see kelerrno.h).
#include "py/kelerrno.h"

#include <cstring>


// Maps error numbers to printable names and texts. One constant table pairs each number with its
// name and serves twice: wrapped as a read-only dict, and scanned directly by the name lookup.
// Longer texts for some of the numbers sit apart in a switch as ROM messages, and the printing
// function tries those first, then falls back to the table's name. Nothing here changes state, so
// calls may come in any order.
static const kel_map_elem_t errorcode_table[] = {
    {KEL_ROM_INT(KEL_EPERM), KEL_ROM_QSTR(KEL_QSTR_EPERM)},
    {KEL_ROM_INT(KEL_ENOENT), KEL_ROM_QSTR(KEL_QSTR_ENOENT)},
    {KEL_ROM_INT(KEL_EIO), KEL_ROM_QSTR(KEL_QSTR_EIO)},
    {KEL_ROM_INT(KEL_EBADF), KEL_ROM_QSTR(KEL_QSTR_EBADF)},
    {KEL_ROM_INT(KEL_EAGAIN), KEL_ROM_QSTR(KEL_QSTR_EAGAIN)},
    {KEL_ROM_INT(KEL_ENOMEM), KEL_ROM_QSTR(KEL_QSTR_ENOMEM)},
    {KEL_ROM_INT(KEL_EACCES), KEL_ROM_QSTR(KEL_QSTR_EACCES)},
    {KEL_ROM_INT(KEL_EEXIST), KEL_ROM_QSTR(KEL_QSTR_EEXIST)},
    {KEL_ROM_INT(KEL_ENODEV), KEL_ROM_QSTR(KEL_QSTR_ENODEV)},
    {KEL_ROM_INT(KEL_EISDIR), KEL_ROM_QSTR(KEL_QSTR_EISDIR)},
    {KEL_ROM_INT(KEL_EINVAL), KEL_ROM_QSTR(KEL_QSTR_EINVAL)},
    {KEL_ROM_INT(KEL_ENOSPC), KEL_ROM_QSTR(KEL_QSTR_ENOSPC)},
    {KEL_ROM_INT(KEL_EROFS), KEL_ROM_QSTR(KEL_QSTR_EROFS)},
    {KEL_ROM_INT(KEL_EOPNOTSUPP), KEL_ROM_QSTR(KEL_QSTR_EOPNOTSUPP)},
    {KEL_ROM_INT(KEL_ECONNRESET), KEL_ROM_QSTR(KEL_QSTR_ECONNRESET)},
    {KEL_ROM_INT(KEL_ENOBUFS), KEL_ROM_QSTR(KEL_QSTR_ENOBUFS)},
    {KEL_ROM_INT(KEL_ECONNREFUSED), KEL_ROM_QSTR(KEL_QSTR_ECONNREFUSED)},
    {KEL_ROM_INT(KEL_EADDRINUSE), KEL_ROM_QSTR(KEL_QSTR_EADDRINUSE)},
    {KEL_ROM_INT(KEL_ECONNABORTED), KEL_ROM_QSTR(KEL_QSTR_ECONNABORTED)},
    {KEL_ROM_INT(KEL_ETIMEDOUT), KEL_ROM_QSTR(KEL_QSTR_ETIMEDOUT)},
    {KEL_ROM_INT(KEL_EHOSTUNREACH), KEL_ROM_QSTR(KEL_QSTR_EHOSTUNREACH)},
    {KEL_ROM_INT(KEL_EINPROGRESS), KEL_ROM_QSTR(KEL_QSTR_EINPROGRESS)},
    {KEL_ROM_INT(KEL_EALREADY), KEL_ROM_QSTR(KEL_QSTR_EALREADY)},
    {KEL_ROM_INT(KEL_ENOTCONN), KEL_ROM_QSTR(KEL_QSTR_ENOTCONN)},
};

// Keys are small ints, so the map is not an all-qstr one.
const kel_obj_dict_t kel_errno_errorcode_dict = {
    {&kel_type_dict},
    {0, 1, 1, KEL_ARRAY_SIZE(errorcode_table), KEL_ARRAY_SIZE(errorcode_table),
     const_cast<kel_map_elem_t *>(errorcode_table)}};

qstr kel_errno_to_str(kel_obj_t errno_val) {
    for (size_t i = 0; i < KEL_ARRAY_SIZE(errorcode_table); i++) {
        // Compares whole object words, which is enough because a small int holds its value in the
        // word itself; an object of another kind matches no key and ends at the null qstr.
        if (errorcode_table[i].key == errno_val) {
            return kel_obj_qstr_value(errorcode_table[i].value);
        }
    }
    return KEL_QSTRnull;
}

// The numbers whose errors users meet most (files and devices) get a text.
static kel_rom_error_text_t errno_text(kel_obj_t errno_val) {
    // The value may be unpacked only from a small int, so this test has to stay ahead of the
    // switch.
    if (!kel_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    switch (kel_obj_small_int_value(errno_val)) {
        case KEL_EPERM: return KEL_ERROR_TEXT("Operation not permitted");
        case KEL_ENOENT: return KEL_ERROR_TEXT("No such file or directory");
        case KEL_EIO: return KEL_ERROR_TEXT("Input/output error");
        case KEL_EACCES: return KEL_ERROR_TEXT("Permission denied");
        case KEL_EEXIST: return KEL_ERROR_TEXT("File exists");
        case KEL_ENODEV: return KEL_ERROR_TEXT("No such device");
        case KEL_EINVAL: return KEL_ERROR_TEXT("Invalid argument");
        case KEL_ENOSPC: return KEL_ERROR_TEXT("No space left on device");
        case KEL_EROFS: return KEL_ERROR_TEXT("Read-only file system");
        // Not the same as unknown: 9 (EBADF) lands here yet has a name in the table.
        default: return nullptr;
    }
}

const char *kel_common_errno_to_str(kel_obj_t errno_val, char *buf, size_t len) {
    kel_rom_error_text_t msg = errno_text(errno_val);
    // The length is checked before decoding, so a short buffer is left untouched and the name is
    // used instead.
    if (msg != nullptr && decompress_length(msg) <= len) {
        return decompress(msg, buf);
    }
    qstr name = kel_errno_to_str(errno_val);
    // This result points at the qstr's own text, not into buf, so callers must use the returned
    // pointer. For example, 11 gives "EAGAIN" whatever len is.
    return name == KEL_QSTRnull ? nullptr : qstr_str(name);
}
