// The warnings module: one process-wide action decides what a warning does.
#pragma once

#include "py/obj.h"

typedef enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

// Ignore: nothing; error: raise category(message); anything else: print
// "Category: message" on the console (nothing is remembered, so a warning
// repeated prints again).
void common_hal_warnings_warn(const char *message, const kel_obj_type_t *category);
void common_hal_warnings_simplefilter(warnings_action_t action);
warnings_action_t common_hal_warnings_get_action(void);
