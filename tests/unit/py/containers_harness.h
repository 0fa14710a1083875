// A small interpreter for the container tests: compiles and runs Python
// source with a builtins override dict holding the few built-ins the
// container scripts use (print, len, repr, hash, sorted, iter, next, id, the
// container, number and exception types, and an __import__ that knows the
// collections module), print writing to a host string. The built-ins module
// proper comes later; these stand-ins are thin wrappers over the same type
// slots and runtime operations, so what they show is the containers'
// behaviour.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/argcheck.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"
#include "tests/unit/py/support/heap_fixture.h"

extern const kel_obj_module_t kel_module_collections;

namespace containers_harness {

inline std::string &output() {
    static std::string out;
    return out;
}

inline void sink(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

inline void print_to(std::string *s, kel_obj_t o, kel_print_kind_t kind) {
    kel_print_t p = {s, sink};
    kel_obj_print_helper(&p, o, kind);
}

// print(*args, end='\n')
inline kel_obj_t b_print(size_t n_args, const kel_obj_t *args, kel_map_t *kw) {
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            output() += ' ';
        }
        print_to(&output(), args[i], PRINT_STR);
    }
    kel_map_elem_t *end = kw == nullptr ? nullptr : kel_map_lookup(kw, KEL_OBJ_NEW_QSTR(KEL_QSTR_end), KEL_MAP_LOOKUP);
    if (end != nullptr) {
        print_to(&output(), end->value, PRINT_STR);
    } else {
        output() += '\n';
    }
    return kel_const_none;
}
inline KEL_DEFINE_CONST_FUN_OBJ_KW(b_print_obj, 0, b_print);

// Printed into a vstr on the heap: a repr that raises (a list holding
// itself) unwinds through this frame, which must own nothing else.
inline kel_obj_t b_repr(kel_obj_t o) {
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_helper(&print, o, PRINT_REPR);
    kel_obj_t s = kel_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_repr_obj, b_repr);

inline kel_obj_t b_len(kel_obj_t o) {
    return kel_obj_len(o);
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_len_obj, b_len);

inline kel_obj_t b_hash(kel_obj_t o) {
    return kel_unary_op(KEL_UNARY_OP_HASH, o);
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_hash_obj, b_hash);

inline kel_obj_t b_id(kel_obj_t o) {
    return kel_obj_id(o);
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_id_obj, b_id);

inline kel_obj_t b_iter(kel_obj_t o) {
    return kel_getiter(o, nullptr);
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_iter_obj, b_iter);

inline kel_obj_t b_next(kel_obj_t o) {
    kel_obj_t v = kel_iternext(o);
    if (v == KEL_OBJ_STOP_ITERATION) {
        kel_raise_StopIteration(KEL_OBJ_NULL);
    }
    return v;
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_next_obj, b_next);

// sorted(iterable, *, key=None, reverse=False)
inline kel_obj_t b_sorted(size_t n_args, const kel_obj_t *args, kel_map_t *kw) {
    if (n_args != 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("sorted takes exactly one positional argument"));
    }
    kel_obj_t list = kel_obj_list_make_new(&kel_type_list, 1, 0, args);
    kel_obj_list_sort(1, &list, kw);
    return list;
}
inline KEL_DEFINE_CONST_FUN_OBJ_KW(b_sorted_obj, 1, b_sorted);

// Modules as the harness serves them: the attribute slot reads the globals.
inline void test_module_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] == KEL_OBJ_NULL) {
        kel_obj_module_t *m = KEL_OBJ_TO_PTR(self_in);
        kel_map_elem_t *elem = kel_map_lookup(&m->globals->map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
        if (elem != nullptr) {
            dest[0] = elem->value;
        }
    }
}
inline KEL_DEFINE_CONST_OBJ_TYPE(test_module_type, KEL_QSTR_module, KEL_TYPE_FLAG_NONE, attr, test_module_attr);
inline const kel_obj_module_t test_collections = {{&test_module_type}, kel_module_collections.globals};

// __import__(name, globals, locals, fromlist, level): only collections.
inline kel_obj_t b_import(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    if (kel_obj_str_get_qstr(args[0]) == KEL_QSTR_collections) {
        return KEL_OBJ_FROM_PTR(&test_collections);
    }
    kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("no module named '%q'"),
                       kel_obj_str_get_qstr(args[0]));
}
inline KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(b_import_obj, 1, 5, b_import);

struct builtin_t {
    qstr name;
    const void *value;
};

inline const builtin_t kBuiltins[] = {
    {KEL_QSTR___import__, &b_import_obj},
    {KEL_QSTR_print, &b_print_obj},
    {KEL_QSTR_repr, &b_repr_obj},
    {KEL_QSTR_len, &b_len_obj},
    {KEL_QSTR_hash, &b_hash_obj},
    {KEL_QSTR_id, &b_id_obj},
    {KEL_QSTR_iter, &b_iter_obj},
    {KEL_QSTR_next, &b_next_obj},
    {KEL_QSTR_sorted, &b_sorted_obj},
    {KEL_QSTR_list, &kel_type_list},
    {KEL_QSTR_tuple, &kel_type_tuple},
    {KEL_QSTR_dict, &kel_type_dict},
    {KEL_QSTR_set, &kel_type_set},
    {KEL_QSTR_frozenset, &kel_type_frozenset},
    {KEL_QSTR_range, &kel_type_range},
    {KEL_QSTR_slice, &kel_type_slice},
    {KEL_QSTR_int, &kel_type_int},
    {KEL_QSTR_bool, &kel_type_bool},
    {KEL_QSTR_str, &kel_type_str},
    {KEL_QSTR_Exception, &kel_type_Exception},
    {KEL_QSTR_AttributeError, &kel_type_AttributeError},
    {KEL_QSTR_IndexError, &kel_type_IndexError},
    {KEL_QSTR_KeyError, &kel_type_KeyError},
    {KEL_QSTR_MemoryError, &kel_type_MemoryError},
    {KEL_QSTR_NotImplementedError, &kel_type_NotImplementedError},
    {KEL_QSTR_OverflowError, &kel_type_OverflowError},
    {KEL_QSTR_RuntimeError, &kel_type_RuntimeError},
    {KEL_QSTR_StopIteration, &kel_type_StopIteration},
    {KEL_QSTR_TypeError, &kel_type_TypeError},
    {KEL_QSTR_ValueError, &kel_type_ValueError},
    {KEL_QSTR_ZeroDivisionError, &kel_type_ZeroDivisionError},
};

} // namespace containers_harness

// A fresh interpreter with the test built-ins; extra (name, object) pairs
// can be added with containers_harness_add.
inline void containers_harness_start(size_t heap_bytes) {
    using namespace containers_harness;
    test_vm_memory_start(heap_bytes, 16 * 1024);
    kel_init();
    kel_obj_t d = kel_obj_new_dict(KEL_ARRAY_SIZE(kBuiltins));
    for (const builtin_t &b : kBuiltins) {
        kel_obj_dict_store(d, KEL_OBJ_NEW_QSTR(b.name), KEL_OBJ_FROM_PTR(b.value));
    }
    KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(d);
    output().clear();
}

inline void containers_harness_add(const char *name, kel_obj_t value) {
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(KEL_STATE_VM(kel_module_builtins_override_dict)),
                       KEL_OBJ_NEW_QSTR(qstr_from_str(name)), value);
}

inline void containers_harness_end() {
    test_vm_memory_end();
}

// Compiles and runs src as a module in fresh globals; returns what it
// printed, followed by "!Type: message" when an exception escaped.
inline std::string containers_harness_run(const std::string &src) {
    using namespace containers_harness;
    output().clear();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t globals = kel_obj_new_dict(0);
        kel_globals_set((kel_obj_dict_t *)globals);
        kel_locals_set((kel_obj_dict_t *)globals);
        qstr file = qstr_from_str("test.py");
        kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src.data(), src.size(), 0);
        kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        kel_obj_t fun = kel_compile(&tree, file, false);
        kel_call_function_0(fun);
        nlr_pop();
    } else {
        output() += "!";
        print_to(&output(), KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
        output() += "\n";
    }
    return output();
}
