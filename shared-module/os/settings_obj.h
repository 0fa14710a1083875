// Settings as Python objects: os.getenv (always a str) and
// supervisor.get_setting (typed), over the "/settings.toml" reader.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// supervisor.get_setting(key, default=None), for the supervisor module's table.
extern const kel_obj_fun_builtin_var_t supervisor_get_setting_obj;
