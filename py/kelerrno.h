// Error numbers: the values OSError carries and the errno module lists, with
// their symbolic names (the errorcode table) and, for the common ones, a
// descriptive text used when an OSError is printed.
#pragma once

#include "py/obj.h"

#define KEL_EPERM (1)
#define KEL_ENOENT (2)
#define KEL_EIO (5)
#define KEL_EBADF (9)
#define KEL_EAGAIN (11)
#define KEL_ENOMEM (12)
#define KEL_EACCES (13)
#define KEL_EEXIST (17)
#define KEL_ENODEV (19)
#define KEL_EISDIR (21)
#define KEL_EINVAL (22)
#define KEL_ENOSPC (28)
#define KEL_EROFS (30)
#define KEL_EOPNOTSUPP (95)
#define KEL_ECONNRESET (104)
#define KEL_ENOBUFS (105)
#define KEL_ECONNREFUSED (111)
#define KEL_EADDRINUSE (112)
#define KEL_ECONNABORTED (113)
#define KEL_ETIMEDOUT (116)
#define KEL_EHOSTUNREACH (118)
#define KEL_EINPROGRESS (119)
#define KEL_EALREADY (120)
#define KEL_ENOTCONN (128)

// errno.errorcode: number (small int) -> name (qstr), in table order.
extern const kel_obj_dict_t kel_errno_errorcode_dict;

// The symbolic name of an error number (a small int), 0 when unknown.
qstr kel_errno_to_str(kel_obj_t errno_val);
// A descriptive text for the number, decoded into buf when it fits len
// bytes; otherwise the symbolic name; NULL for an unknown number.
const char *kel_common_errno_to_str(kel_obj_t errno_val, char *buf, size_t len);

// The errno module (its globals are a fixed table).
struct kel_obj_module_t;
extern const kel_obj_dict_t kel_module_errno_globals;
extern const kel_obj_module_t kel_module_errno;
