// Scopes: one per module, class body, function, lambda and comprehension.
//
// The compiler's first pass records every name a scope reads, binds or
// declares as an identifier (id_info_t). Kinds are settled in two steps: as
// names are met (local when bound in a function, global when only read), and
// after the pass by closing over: a read of a name that an enclosing
// function binds makes it FREE here and CELL there, with FREE entries added
// to every scope in between. Locals are then numbered; free variables come
// first so that a closure's cells arrive as its first positional arguments.
// The raw code is created with the scope and filled when its last emit pass
// completes.
#pragma once

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/obj.h"
#include "py/parse.h"

typedef enum {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,          // referenced, never bound here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2, // bound in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,          // declared global, or unbound in a function
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5, // local that an inner scope uses
    ID_INFO_KIND_FREE = 6, // belongs to an enclosing function
} id_info_kind_t;

enum {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

typedef struct _id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num; // slot of a local or cell
    qstr qst;
} id_info_t;

typedef enum {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

// Kinds from SCOPE_LAMBDA up have fast locals.
#define SCOPE_IS_FUNC_LIKE(kind) ((kind) >= SCOPE_LAMBDA)
#define SCOPE_IS_COMP_LIKE(kind) (SCOPE_LIST_COMP <= (kind) && (kind) <= SCOPE_GEN_EXPR)

// Emit options: only bytecode is ever generated; the option records the
// @kel.bytecode decorator.
#define KEL_EMIT_OPT_NONE (0)
#define KEL_EMIT_OPT_BYTECODE (1)

typedef struct _scope_t {
    scope_kind_t kind;
    struct _scope_t *parent;
    struct _scope_t *next;
    kel_parse_node_t pn; // the scope's parse node
    kel_raw_code_t *raw_code;
    qstr simple_name;
    uint16_t scope_flags; // KEL_SCOPE_FLAG_*
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
} scope_t;

// A new scope of the kind for parse node pn, with a new raw code. A class or
// function is named by its node's first child (its NAME); the other kinds
// have fixed names ("<module>", "<lambda>", "<listcomp>" ...).
scope_t *scope_new(scope_kind_t kind, kel_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);

// The identifier for qst, or NULL.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The identifier for qst; *added says whether it was new (kind UNDECIDED).
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added);
// The identifier for qst in the outermost (module) scope, or NULL.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Decides whether id, still a global reference, is in fact a free variable
// of an enclosing function; marks the chain of scopes accordingly.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
