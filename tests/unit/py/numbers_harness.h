// A small interpreter for the number tests: compiles and runs Python source in globals that
// hold the few built-ins the number scripts use (print, repr, divmod, pow, abs, hash, hex,
// oct, bin, the number types and the exception types), with print writing to a host string.
// The built-ins module proper comes later; these stand-ins are thin wrappers over the same
// type slots and runtime operations, so what they show is the number code's behaviour.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace numbers_harness {

// The string is a function-local static in an inline function, so the sources that include this
// header share one buffer. numbers_harness_run empties it first and returns its contents at the
// end, while b_print appends to it in between.
inline std::string &output() {
    static std::string out;
    return out;
}

inline void sink(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// The target string travels as the printer's data pointer and comes back as the first argument of
// sink. Text is appended, so earlier contents of s stay in front.
inline void print_to(std::string *s, kel_obj_t o, kel_print_kind_t kind) {
    kel_print_t p = {s, sink};
    kel_obj_print_helper(&p, o, kind);
}

// The space goes before each argument except the first, and the newline is written even with no
// arguments, so print() gives "\n".
inline kel_obj_t b_print(size_t n_args, const kel_obj_t *args) {
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            output() += ' ';
        }
        print_to(&output(), args[i], PRINT_STR);
    }
    output() += '\n';
    return kel_const_none;
}
inline KEL_DEFINE_CONST_FUN_OBJ_VAR(b_print_obj, 0, b_print);

inline kel_obj_t b_repr(kel_obj_t o) {
    std::string s;
    print_to(&s, o, PRINT_REPR);
    return kel_obj_new_str(s.data(), s.size());
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_repr_obj, b_repr);

inline kel_obj_t b_divmod(kel_obj_t a, kel_obj_t b) {
    return kel_binary_op(KEL_BINARY_OP_DIVMOD, a, b);
}
inline KEL_DEFINE_CONST_FUN_OBJ_2(b_divmod_obj, b_divmod);

// The object below admits two or three arguments, so whatever is not three here is exactly two and
// args[1] exists.
inline kel_obj_t b_pow(size_t n_args, const kel_obj_t *args) {
    if (n_args == 3) {
        return kel_obj_int_pow3(args[0], args[1], args[2]);
    }
    return kel_binary_op(KEL_BINARY_OP_POWER, args[0], args[1]);
}
inline KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(b_pow_obj, 2, 3, b_pow);

inline kel_obj_t b_abs(kel_obj_t o) {
    return kel_unary_op(KEL_UNARY_OP_ABS, o);
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_abs_obj, b_abs);

inline kel_obj_t b_hash(kel_obj_t o) {
    return kel_unary_op(KEL_UNARY_OP_HASH, o);
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_hash_obj, b_hash);

inline kel_obj_t int_text(kel_obj_t o, int base, const char *prefix) {
    // True and False are immediate words, not integers, so they become small ints 1 and 0 first;
    // hex(True) then gives "0x1".
    if (o == kel_const_false || o == kel_const_true) {
        o = kel_obj_new_small_int(o == kel_const_true);
    }
    // Short results fit in this array. The formatter gets the address of buf and may point it at a
    // larger allocation, which the comparison with stack detects afterwards.
    char stack[16];
    char *buf = stack;
    size_t size = sizeof(stack), len;
    char *s = kel_obj_int_formatted(&buf, &size, &len, o, base, prefix, 'a', 0);
    kel_obj_t r = kel_obj_new_str(s, len);
    if (buf != stack) {
        // Freed after the string object is made, because s may point into this buffer.
        m_free(buf);
    }
    return r;
}
inline kel_obj_t b_hex(kel_obj_t o) {
    return int_text(o, 16, "0x");
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_hex_obj, b_hex);
inline kel_obj_t b_oct(kel_obj_t o) {
    return int_text(o, 8, "0o");
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_oct_obj, b_oct);
inline kel_obj_t b_bin(kel_obj_t o) {
    return int_text(o, 2, "0b");
}
inline KEL_DEFINE_CONST_FUN_OBJ_1(b_bin_obj, b_bin);

// Holds the namespace dict from numbers_harness_start to numbers_harness_end, so names a script
// defines remain for later runs in the same session.
inline kel_obj_t &globals() {
    static kel_obj_t g;
    return g;
}

// Call this after globals() holds a dict. The object's address becomes the stored value, so obj
// must outlive the session; the callers pass static function and type records.
inline void add(const char *name, const void *obj) {
    kel_obj_dict_store(globals(), KEL_OBJ_NEW_QSTR(qstr_from_str(name)), KEL_OBJ_FROM_PTR(obj));
}

} // namespace numbers_harness

inline void numbers_harness_start(size_t heap_bytes) {
    using namespace numbers_harness;
    // Memory comes first, then the runtime state, then the dict, which is allocated from that
    // memory.
    test_vm_memory_start(heap_bytes, 16 * 1024);
    kel_init();
    globals() = kel_obj_new_dict(0);
    // The state's namespaces are collector roots; the static above is not.
    kel_globals_set((kel_obj_dict_t *)globals());
    // Locals and globals are the same dict, as for module-level code, so a top-level assignment is
    // visible inside the script's functions.
    kel_locals_set((kel_obj_dict_t *)globals());
    add("print", &b_print_obj);
    add("repr", &b_repr_obj);
    add("divmod", &b_divmod_obj);
    add("pow", &b_pow_obj);
    add("abs", &b_abs_obj);
    add("hash", &b_hash_obj);
    add("hex", &b_hex_obj);
    add("oct", &b_oct_obj);
    add("bin", &b_bin_obj);
    add("int", &kel_type_int);
    add("float", &kel_type_float);
    add("complex", &kel_type_complex);
    add("bool", &kel_type_bool);
    add("str", &kel_type_str);
    add("bytes", &kel_type_bytes);
    add("ZeroDivisionError", &kel_type_ZeroDivisionError);
    add("ValueError", &kel_type_ValueError);
    add("OverflowError", &kel_type_OverflowError);
    add("TypeError", &kel_type_TypeError);
    add("NotImplementedError", &kel_type_NotImplementedError);
    add("AttributeError", &kel_type_AttributeError);
}

inline void numbers_harness_end(void) {
    // Drops the word before the heap it refers to is torn down, so no stale dict is left for the
    // next start.
    numbers_harness::globals() = KEL_OBJ_NULL;
    test_vm_memory_end();
}

// Returns what src printed. If it raises, the text printed so far is kept and "EXC " plus the
// exception's printed form follows.
inline std::string numbers_harness_run(const char *src) {
    using namespace numbers_harness;
    output().clear();
    nlr_buf_t nlr;
    // Lexing, parsing and compiling sit inside the handler too, so a syntax error is reported the
    // same way as an error at run time.
    if (nlr_push(&nlr) == 0) {
        kel_globals_set((kel_obj_dict_t *)globals());
        kel_locals_set((kel_obj_dict_t *)globals());
        qstr file = qstr_from_str("test.py");
        kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src, strlen(src), 0);
        kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        kel_obj_t module_fun = kel_compile(&tree, file, false);
        kel_call_function_0(module_fun);
        // Needed on the normal path alone: a jump has already unlinked the buffer when the other
        // branch runs.
        nlr_pop();
    } else {
        output() += "EXC ";
        print_to(&output(), KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
        output() += '\n';
    }
    return output();
}

// For "1+2" the source is print(repr(1+2)) and the result is "3". One trailing newline is removed.
// An expression that raises gives text starting with "EXC ", which the script runner uses to
// decide on a skip.
inline std::string numbers_harness_eval(const char *expr) {
    std::string src = std::string("print(repr(") + expr + "))\n";
    std::string out = numbers_harness_run(src.c_str());
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}
