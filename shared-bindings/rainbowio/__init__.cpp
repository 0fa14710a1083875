// The rainbowio module: colorwheel(n), a position on the colour wheel to an
// int 0xRRGGBB (shared-module/rainbowio has the wheel).
#include <cmath>

#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/__init__.h"

// colorwheel(n): n is any number, taken as a float. An infinity or NaN has
// no place on the wheel.
static kel_obj_t rainbowio_colorwheel_fn(kel_obj_t n) {
    kel_float_t pos = kel_obj_get_float(n);
    if (!std::isfinite(pos)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("colorwheel position must be finite"));
    }
    return KEL_OBJ_NEW_SMALL_INT(rainbowio_colorwheel(pos));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel_fn);

static const kel_map_elem_t rainbowio_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_rainbowio)},
    {KEL_ROM_QSTR(KEL_QSTR_colorwheel), KEL_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static KEL_DEFINE_CONST_DICT(rainbowio_globals, rainbowio_globals_table);

extern const kel_obj_module_t kel_module_rainbowio;
const kel_obj_module_t kel_module_rainbowio = {{&kel_type_module},
                                               const_cast<kel_obj_dict_t *>(&rainbowio_globals)};
