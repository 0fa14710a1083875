// The sys module's console streams (py/modsys_stdio.cpp).
#pragma once

#include "py/obj.h"

struct sys_stdio_obj_t {
    kel_obj_base_t base;
    int fd; // 0 stdin, 1 stdout, 2 stderr
};

extern const kel_obj_type_t kel_type_sys_stdio;
extern const sys_stdio_obj_t kel_sys_stdin_obj;
extern const sys_stdio_obj_t kel_sys_stdout_obj;
extern const sys_stdio_obj_t kel_sys_stderr_obj;
