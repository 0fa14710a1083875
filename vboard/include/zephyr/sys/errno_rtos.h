// The RTOS's error numbers where they differ from the host C library's.
//
// Numbers 1 to 34 (EPERM ... ERANGE) are the same in both, so the kernel
// stand-in returns those through <cerrno>. Above 34 the RTOS has its own
// numbering, which the firmware reports to Python (OSError) and prints by
// name; those numbers are given here.
#pragma once

#define RTOS_ENOMSG 35
#define RTOS_ENOSYS 88
#define RTOS_ENOTSUP 134
#define RTOS_EADDRINUSE 112
#define RTOS_ETIMEDOUT 116
#define RTOS_EALREADY 120
#define RTOS_EDESTADDRREQ 121
#define RTOS_EMSGSIZE 122
#define RTOS_EPROTONOSUPPORT 123
#define RTOS_EADDRNOTAVAIL 125
#define RTOS_ENETRESET 126
#define RTOS_EISCONN 127
#define RTOS_ENOTCONN 128
