// Callable objects: native functions (the form in which every built-in
// module exposes its functions and methods), bytecode functions (with their
// generator and coroutine wrapper types), closures over cells, and bound
// methods.
//
// A native function's type decides its calling convention: the four
// fixed-arity types take 0 to 3 objects, the variable-arity type takes
// (n_args, args) or, when it accepts keywords, (n_args, args, keyword map).
// All of them carry KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_NATIVE_FUN, so a
// native function found in a class dictionary binds as a method.
//
// A bytecode function holds its module context (constants and globals), the
// child table of nested raw codes and the code block; its extra words are
// the positional defaults in order, then the keyword-defaults dict when
// keyword-only defaults exist. A closure pairs such a function with the cells
// it captured; calling it passes the cells as the first positional arguments.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct kel_module_context_t;
struct kel_raw_code_t;

// ---- Native functions -------------------------------------------------------

typedef kel_obj_t (*kel_fun_0_t)(void);
typedef kel_obj_t (*kel_fun_1_t)(kel_obj_t);
typedef kel_obj_t (*kel_fun_2_t)(kel_obj_t, kel_obj_t);
typedef kel_obj_t (*kel_fun_3_t)(kel_obj_t, kel_obj_t, kel_obj_t);
typedef kel_obj_t (*kel_fun_var_t)(size_t n_args, const kel_obj_t *args);
// kw_args is a fixed map laid over the caller's key/value pairs.
typedef kel_obj_t (*kel_fun_kw_t)(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args);

union kel_fun_fixed_u {
    kel_fun_0_t _0;
    kel_fun_1_t _1;
    kel_fun_2_t _2;
    kel_fun_3_t _3;
    constexpr kel_fun_fixed_u(kel_fun_0_t f) : _0(f) {}
    constexpr kel_fun_fixed_u(kel_fun_1_t f) : _1(f) {}
    constexpr kel_fun_fixed_u(kel_fun_2_t f) : _2(f) {}
    constexpr kel_fun_fixed_u(kel_fun_3_t f) : _3(f) {}
};

union kel_fun_var_u {
    kel_fun_var_t var;
    kel_fun_kw_t kw;
    constexpr kel_fun_var_u(kel_fun_var_t f) : var(f) {}
    constexpr kel_fun_var_u(kel_fun_kw_t f) : kw(f) {}
};

struct kel_obj_fun_builtin_fixed_t {
    kel_obj_base_t base;
    kel_fun_fixed_u fun;
};

// sig: bit 0 accepts keywords; bits 1-16 the maximum positional count;
// bits 17-31 the minimum.
struct kel_obj_fun_builtin_var_t {
    kel_obj_base_t base;
    uint32_t sig;
    kel_fun_var_u fun;
};

#define KEL_OBJ_FUN_ARGS_MAX (0xFFFF)
#define KEL_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw)                                     \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) |               \
                ((takes_kw) ? 1 : 0)))

extern const kel_obj_type_t kel_type_fun_builtin_0;
extern const kel_obj_type_t kel_type_fun_builtin_1;
extern const kel_obj_type_t kel_type_fun_builtin_2;
extern const kel_obj_type_t kel_type_fun_builtin_3;
extern const kel_obj_type_t kel_type_fun_builtin_var;

// Read-only native function objects, for module and method tables:
//   static kel_obj_t led_on(kel_obj_t self) { ... }
//   KEL_DEFINE_CONST_FUN_OBJ_1(led_on_obj, led_on);
#define KEL_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name)                                             \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_0},                       \
                                                  static_cast<kel_fun_0_t>(fun_name)}
#define KEL_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name)                                             \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_1},                       \
                                                  static_cast<kel_fun_1_t>(fun_name)}
#define KEL_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name)                                             \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_2},                       \
                                                  static_cast<kel_fun_2_t>(fun_name)}
#define KEL_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name)                                             \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_3},                       \
                                                  static_cast<kel_fun_3_t>(fun_name)}
// At least n_args_min positionals, no upper bound, no keywords.
#define KEL_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                               \
    const kel_obj_fun_builtin_var_t obj_name = {                                                   \
        {&kel_type_fun_builtin_var},                                                               \
        KEL_OBJ_FUN_MAKE_SIG(n_args_min, KEL_OBJ_FUN_ARGS_MAX, false),                             \
        static_cast<kel_fun_var_t>(fun_name)}
// n_args_min to n_args_max positionals, no keywords.
#define KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)           \
    const kel_obj_fun_builtin_var_t obj_name = {                                                   \
        {&kel_type_fun_builtin_var},                                                               \
        KEL_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false),                                       \
        static_cast<kel_fun_var_t>(fun_name)}
// At least n_args_min positionals and any keywords (parse them with
// kel_arg_parse_all).
#define KEL_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                \
    const kel_obj_fun_builtin_var_t obj_name = {                                                   \
        {&kel_type_fun_builtin_var},                                                               \
        KEL_OBJ_FUN_MAKE_SIG(n_args_min, KEL_OBJ_FUN_ARGS_MAX, true),                              \
        static_cast<kel_fun_kw_t>(fun_name)}

// ---- Bytecode functions -------------------------------------------------------

// What a positional call needs of a plain function, read from its prelude
// once when the function is made, so that such a call decodes nothing.
// n_args is accepted when n_args - lo < span (unsigned); span 0 (as in a
// zeroed record) sends every call to the general binder.
struct kel_fun_bc_call_desc_t {
    uint32_t size;    // bytes of an activation, aligned for the Python stack
    uint32_t body;    // offset of the first opcode from the start of the code
    uint16_t n_state; // state words
    uint16_t n_pos;   // positional parameters
    uint16_t lo;      // fewest positionals a call may pass (the rest are defaults)
    uint16_t span;    // n_pos - lo + 1, or 0 when the fast path never applies
    uint16_t n_cell;  // captured locals; their numbers lie just before the body
};

struct kel_obj_fun_bc_t {
    kel_obj_base_t base;
    const kel_module_context_t *context;
    kel_raw_code_t *const *child_table;
    const byte *bytecode;
    kel_fun_bc_call_desc_t call;
    kel_obj_t extra_args[];
};

// Fills f->call from the prelude of f->bytecode (and the defaults count).
void kel_fun_bc_init_call_desc(kel_obj_fun_bc_t *f);

extern const kel_obj_type_t kel_type_fun_bc;
extern const kel_obj_type_t kel_type_gen_wrap;
extern const kel_obj_type_t kel_type_coro_wrap;

// def_args is NULL or points to (positional-defaults tuple or NULL,
// keyword-defaults dict or NULL).
kel_obj_t kel_obj_new_fun_bc(const kel_obj_t *def_args, const byte *code,
                             const kel_module_context_t *context,
                             kel_raw_code_t *const *child_table);
// The call slots of bytecode functions: run the body now (kel_type_fun_bc),
// or bind the arguments into a new generator or coroutine instance.
kel_obj_t kel_fun_bc_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args);
kel_obj_t kel_gen_wrap_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args);
// The simple name of a bytecode function (or generator/coroutine function).
qstr kel_obj_fun_get_name(kel_obj_t fun);
// The same for any code block of the given module context.
qstr kel_obj_fun_bc_get_name(const byte *bytecode, const kel_module_context_t *context);

// ---- Closures and cells ---------------------------------------------------------

struct kel_obj_closure_t {
    kel_obj_base_t base;
    kel_obj_t fun;
    size_t n_closed;
    kel_obj_t closed[];
};

struct kel_obj_cell_t {
    kel_obj_base_t base;
    kel_obj_t obj; // NULL when empty
};

extern const kel_obj_type_t kel_type_closure;
extern const kel_obj_type_t kel_type_cell;

kel_obj_t kel_obj_new_closure(kel_obj_t fun, size_t n_closed, const kel_obj_t *closed);
kel_obj_t kel_obj_new_cell(kel_obj_t obj);
static inline kel_obj_t kel_obj_cell_get(kel_obj_t self_in) {
    return ((kel_obj_cell_t *)self_in)->obj;
}
static inline void kel_obj_cell_set(kel_obj_t self_in, kel_obj_t obj) {
    ((kel_obj_cell_t *)self_in)->obj = obj;
}

// ---- Bound methods --------------------------------------------------------------

struct kel_obj_bound_meth_t {
    kel_obj_base_t base;
    kel_obj_t meth;
    kel_obj_t self;
};

extern const kel_obj_type_t kel_type_bound_meth;

kel_obj_t kel_obj_new_bound_meth(kel_obj_t meth, kel_obj_t self);
// meth(self, args...): the argument array with self in front is built on
// the Python stack (no heap allocation); args holds n_args positionals then
// n_kw key/value pairs.
kel_obj_t kel_call_method_self_n_kw(kel_obj_t meth, kel_obj_t self, size_t n_args, size_t n_kw,
                                    const kel_obj_t *args);
