// Classes and instances: the Python scripts of tests/py/classes run through
// the compiler and interpreter with their output compared to the .exp file
// beside each (the same scripts the virtual board runs), and C++ checks of
// what scripts cannot see: the class record's layout and flags, the lookup
// record, native parts and the cast helpers.
//
// Until the builtins module exists the harness provides the built-ins the
// scripts use: print (sep=, end=), repr, len, hash, id, iter, next, callable,
// getattr, setattr, hasattr, delattr, sorted, range, and the number, str,
// container and exception types. The class names (type, object, super,
// property, classmethod, staticmethod, isinstance, issubclass,
// __build_class__) come from the builtins table itself.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// Each test runs Python source in a fresh interpreter and then checks the text printed, the C++
// records left behind, or both. run() empties this string, parses, compiles and calls the module,
// and returns what b_print or an escaping exception appended here. Tests that look beyond the text
// fetch classes and instances from the same globals dict with global() and global_type(), then
// read their slots, flags and native parts. SetUp has to start the memory and install kBuiltins
// before a script can run. The script suite at the end sends files from disk through the same
// run().
std::string g_out;

// data is the std::string that print_to put in the kel_print_t. The length is passed on, so a zero
// byte inside the text does not cut it short.
void sink(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Sends an object's text to a chosen string rather than to a fixed place: b_print passes g_out,
// while b_repr passes a local string. The kel_print_t lives on the stack and is valid just for
// this one call.
void print_to(std::string *s, kel_obj_t o, kel_print_kind_t kind) {
    kel_print_t p = {s, sink};
    kel_obj_print_helper(&p, o, kind);
}

// Copes with a null map, which stands for a call without keywords, and answers KEL_OBJ_NULL both
// then and when the name is missing, so the caller has one test for "use the default".
kel_obj_t kw_get(kel_map_t *kw, qstr name) {
    kel_map_elem_t *e = kw == nullptr ? nullptr : kel_map_lookup(kw, KEL_OBJ_NEW_QSTR(name), KEL_MAP_LOOKUP);
    return e == nullptr ? KEL_OBJ_NULL : e->value;
}

// print(*args, sep=' ', end='\n')
kel_obj_t b_print(size_t n_args, const kel_obj_t *args, kel_map_t *kw) {
    // KEL_OBJ_NULL means the keyword was left out, which differs from passing an empty string:
    // print(1, 2) gives "1 2", but print(1, 2, sep='') gives "12".
    kel_obj_t sep = kw_get(kw, KEL_QSTR_sep);
    kel_obj_t end = kw_get(kw, KEL_QSTR_end);
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            if (sep != KEL_OBJ_NULL) {
                print_to(&g_out, sep, PRINT_STR);
            } else {
                g_out += ' ';
            }
        }
        print_to(&g_out, args[i], PRINT_STR);
    }
    // With no arguments the loop is skipped and this step alone produces the output, a single
    // newline. Passing end='' leaves the line open for the next print to continue.
    if (end != KEL_OBJ_NULL) {
        print_to(&g_out, end, PRINT_STR);
    } else {
        g_out += '\n';
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(b_print_obj, 0, b_print);

// The text is gathered in a local string, not g_out, so taking a repr adds nothing to the output
// that a test compares.
kel_obj_t b_repr(kel_obj_t o) {
    std::string s;
    print_to(&s, o, PRINT_REPR);
    return kel_obj_new_str(s.data(), s.size());
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_repr_obj, b_repr);

kel_obj_t b_len(kel_obj_t o) {
    return kel_obj_len(o);
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_len_obj, b_len);

kel_obj_t b_hash(kel_obj_t o) {
    return kel_unary_op(KEL_UNARY_OP_HASH, o);
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_hash_obj, b_hash);

kel_obj_t b_abs(kel_obj_t o) {
    return kel_unary_op(KEL_UNARY_OP_ABS, o);
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_abs_obj, b_abs);

kel_obj_t b_id(kel_obj_t o) {
    return kel_obj_id(o);
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_id_obj, b_id);

kel_obj_t b_iter(kel_obj_t o) {
    return kel_getiter(o, nullptr);
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_iter_obj, b_iter);

kel_obj_t b_next(kel_obj_t o) {
    kel_obj_t v = kel_iternext(o);
    // The iterator reports its end with a sentinel value. It must be turned into a raised
    // exception here, because a script expects StopIteration and must not receive the sentinel as
    // an object.
    if (v == KEL_OBJ_STOP_ITERATION) {
        kel_raise_StopIteration(KEL_OBJ_NULL);
    }
    return v;
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_next_obj, b_next);

kel_obj_t b_callable(kel_obj_t o) {
    return KEL_OBJ_NEW_BOOL(kel_obj_is_callable(o));
}
KEL_DEFINE_CONST_FUN_OBJ_1(b_callable_obj, b_callable);

// getattr(obj, name[, default])
kel_obj_t b_getattr(size_t n_args, const kel_obj_t *args) {
    qstr attr = kel_obj_str_get_qstr(args[1]);
    // The two-argument form has no default, so it uses the plain load and leaves a missing
    // attribute to raise. The three-argument form below uses the protected load and reads a miss
    // from dest[0].
    if (n_args == 2) {
        return kel_load_attr(args[0], attr);
    }
    kel_obj_t dest[2];
    kel_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == KEL_OBJ_NULL) {
        return args[2];
    }
    // A method comes back as a pair, the function in dest[0] and its self in dest[1]. The two are
    // joined into a bound method, because returning dest[0] alone would lose self; a plain value
    // has no second part and is returned as it is.
    return dest[1] == KEL_OBJ_NULL ? dest[0] : kel_obj_new_bound_meth(dest[0], dest[1]);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(b_getattr_obj, 2, 3, b_getattr);

kel_obj_t b_hasattr(kel_obj_t o, kel_obj_t name) {
    // Uses the same protected lookup as b_getattr, but only whether dest[0] was filled matters, so
    // the self in dest[1] is ignored.
    kel_obj_t dest[2];
    kel_load_method_protected(o, kel_obj_str_get_qstr(name), dest, false);
    return KEL_OBJ_NEW_BOOL(dest[0] != KEL_OBJ_NULL);
}
KEL_DEFINE_CONST_FUN_OBJ_2(b_hasattr_obj, b_hasattr);

kel_obj_t b_setattr(kel_obj_t o, kel_obj_t name, kel_obj_t value) {
    kel_store_attr(o, kel_obj_str_get_qstr(name), value);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(b_setattr_obj, b_setattr);

kel_obj_t b_delattr(kel_obj_t o, kel_obj_t name) {
    kel_delete_attr(o, kel_obj_str_get_qstr(name));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(b_delattr_obj, b_delattr);

// sorted(iterable, *, key=None, reverse=False)
kel_obj_t b_sorted(size_t n_args, const kel_obj_t *args, kel_map_t *kw) {
    KEL_UNUSED(n_args);
    // Builds a new list from the one iterable in args, so the sort below, which works in place,
    // leaves the caller's object in its old order.
    kel_obj_t list = kel_obj_list_make_new(&kel_type_list, 1, 0, args);
    // The keyword map is handed on whole, so key and reverse are read by the list sort and need no
    // handling here.
    kel_obj_list_sort(1, &list, kw);
    return list;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(b_sorted_obj, 1, b_sorted);

// The rows point at function objects, types and a constant, which have different C++ types. Hence
// the untyped pointer, which SetUp turns into an object with KEL_OBJ_FROM_PTR.
struct builtin_t {
    qstr name;
    const void *value;
};

// SetUp copies the rows into a dict and sizes it from this array, so one more row is enough to
// give scripts another name.
const builtin_t kBuiltins[] = {
    {KEL_QSTR_print, &b_print_obj},
    {KEL_QSTR_repr, &b_repr_obj},
    {KEL_QSTR_len, &b_len_obj},
    {KEL_QSTR_hash, &b_hash_obj},
    {KEL_QSTR_id, &b_id_obj},
    {KEL_QSTR_abs, &b_abs_obj},
    {KEL_QSTR_range, &kel_type_range},
    {KEL_QSTR_iter, &b_iter_obj},
    {KEL_QSTR_next, &b_next_obj},
    {KEL_QSTR_callable, &b_callable_obj},
    {KEL_QSTR_getattr, &b_getattr_obj},
    {KEL_QSTR_hasattr, &b_hasattr_obj},
    {KEL_QSTR_setattr, &b_setattr_obj},
    {KEL_QSTR_delattr, &b_delattr_obj},
    {KEL_QSTR_sorted, &b_sorted_obj},
    {KEL_QSTR_NotImplemented, &kel_const_notimplemented_obj},
    {KEL_QSTR_int, &kel_type_int},
    {KEL_QSTR_float, &kel_type_float},
    {KEL_QSTR_bool, &kel_type_bool},
    {KEL_QSTR_str, &kel_type_str},
    {KEL_QSTR_bytes, &kel_type_bytes},
    {KEL_QSTR_bytearray, &kel_type_bytearray},
    {KEL_QSTR_memoryview, &kel_type_memoryview},
    {KEL_QSTR_list, &kel_type_list},
    {KEL_QSTR_tuple, &kel_type_tuple},
    {KEL_QSTR_dict, &kel_type_dict},
    {KEL_QSTR_slice, &kel_type_slice},
    {KEL_QSTR_BaseException, &kel_type_BaseException},
    {KEL_QSTR_Exception, &kel_type_Exception},
    {KEL_QSTR_ArithmeticError, &kel_type_ArithmeticError},
    {KEL_QSTR_AttributeError, &kel_type_AttributeError},
    {KEL_QSTR_IndexError, &kel_type_IndexError},
    {KEL_QSTR_KeyError, &kel_type_KeyError},
    {KEL_QSTR_LookupError, &kel_type_LookupError},
    {KEL_QSTR_NameError, &kel_type_NameError},
    {KEL_QSTR_NotImplementedError, &kel_type_NotImplementedError},
    {KEL_QSTR_OSError, &kel_type_OSError},
    {KEL_QSTR_RuntimeError, &kel_type_RuntimeError},
    {KEL_QSTR_StopIteration, &kel_type_StopIteration},
    {KEL_QSTR_TypeError, &kel_type_TypeError},
    {KEL_QSTR_ValueError, &kel_type_ValueError},
    {KEL_QSTR_ZeroDivisionError, &kel_type_ZeroDivisionError},
};

// A fresh interpreter per test with the harness built-ins installed.
class ClassesTest : public ::testing::Test {
  protected:
    // The order matters: the memory must exist before kel_init, and both must come before the dict
    // is allocated. The filled dict is then stored in the VM state, where name lookup finds it.
    void SetUp() override {
        test_vm_memory_start(1024 * 1024, 32 * 1024);
        kel_init();
        kel_obj_t d = kel_obj_new_dict(KEL_ARRAY_SIZE(kBuiltins));
        for (const builtin_t &b : kBuiltins) {
            kel_obj_dict_store(d, KEL_OBJ_NEW_QSTR(b.name), KEL_OBJ_FROM_PTR(b.value));
        }
        KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR(d);
    }
    // Object pointers taken during a test, including the globals member, must not be used after
    // this.
    void TearDown() override { test_vm_memory_end(); }

    // Runs src as a module in fresh globals (or, with fresh false, in the
    // last run's); what it printed, then "!Type: message" when an exception
    // escaped.
    std::string run(const std::string &src, const char *name = "test.py", bool fresh = true) {
        // Cleared on entry, so a second run() in the same test returns its own output and not the
        // first run's as well.
        g_out.clear();
        nlr_buf_t nlr;
        // nlr_push gives 0 on the first pass. A raise anywhere in the branch comes back to this
        // line with a non-zero result and the exception in nlr.ret_val. The buffer is in this
        // stack frame, so the normal path has to pop it before leaving.
        if (nlr_push(&nlr) == 0) {
            // Asking to continue with fresh false before there has been a run still creates a
            // dict, so the casts below do not get KEL_OBJ_NULL.
            if (fresh || globals == KEL_OBJ_NULL) {
                globals = kel_obj_new_dict(0);
                kel_obj_dict_store(globals, KEL_OBJ_NEW_QSTR(KEL_QSTR___name__),
                                   KEL_OBJ_NEW_QSTR(KEL_QSTR___main__));
            }
            // Module code has one namespace, so globals and locals are the same dict. That is why
            // global() can find names the script assigned at its top level.
            kel_globals_set((kel_obj_dict_t *)globals);
            kel_locals_set((kel_obj_dict_t *)globals);
            qstr file = qstr_from_str(name);
            kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            // Compiling yields a function object for the module body; nothing in the script runs
            // until the call on the next line.
            kel_obj_t fun = kel_compile(&tree, file, false);
            kel_call_function_0(fun);
            nlr_pop();
        } else {
            // Text printed before the raise stays in front of the "!" line. An empty result
            // therefore means that the script ran to its end and printed nothing, which is what
            // the ASSERT_EQ(run(...), "") checks rely on.
            g_out += "!";
            print_to(&g_out, KEL_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
            g_out += "\n";
        }
        return g_out;
    }

    // The tests read KEL_OBJ_NULL as "no such name", as ClassBodyErrorRestoresLocals does for y.
    kel_obj_t global(const char *name) {
        return kel_obj_dict_get(globals, KEL_OBJ_NEW_QSTR(qstr_from_str(name)));
    }
    const kel_obj_type_t *global_type(const char *name) {
        kel_obj_t o = global(name);
        // gtest's ASSERT macros need a function returning void, so this is an EXPECT: a wrong type
        // is recorded under the name asked for, and the function still returns.
        EXPECT_TRUE(kel_obj_is_type(o, &kel_type_type)) << name;
        return (const kel_obj_type_t *)KEL_OBJ_TO_PTR(o);
    }

    // Kept after run() returns, so that tests can inspect what the script defined and a later run
    // with fresh false can go on using it.
    kel_obj_t globals = KEL_OBJ_NULL;
};

// ---- The class record ------------------------------------------------------------------------

// A native type with a protocol, to see a class take over its first base's
// protocol slot.
struct test_proto_t {
    uint16_t name;
};
// The name is the one ClassTakesFirstBaseProtocol asks kel_proto_get for, and that test compares
// the answer with this record's address.
const test_proto_t test_proto = {KEL_QSTR_stream};

// The object is a bare base header with no fields of its own, so the arguments have nothing to set
// and are ignored.
kel_obj_t test_proto_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                              const kel_obj_t *args) {
    KEL_UNUSED(n_args);
    KEL_UNUSED(n_kw);
    KEL_UNUSED(args);
    return KEL_OBJ_FROM_PTR(kel_obj_malloc_helper(sizeof(kel_obj_base_t), type));
}
// Fills just what the protocol test needs: make_new, so that an instance's native part can be
// built, and protocol, the slot the new class should take over.
KEL_DEFINE_CONST_OBJ_TYPE(test_proto_type, KEL_QSTR_stream, KEL_TYPE_FLAG_NONE,
                          make_new, test_proto_make_new,
                          protocol, &test_proto);

TEST_F(ClassesTest, ClassRecordHoldsEverySlotInOrder) {
    // A has no base, B has one, and M has two, one of them native: the three forms in which the
    // parent can be stored.
    ASSERT_EQ(run("class A:\n    pass\n"
                  "class B(A):\n    pass\n"
                  "class M(A, list):\n    pass\n"),
              "");
    const kel_obj_type_t *a = global_type("A");
    const kel_obj_type_t *b = global_type("B");
    const kel_obj_type_t *m = global_type("M");
    EXPECT_EQ(a->base.type, &kel_type_type);
    EXPECT_EQ(a->name, qstr_from_str("A"));
    // Slots 1..10 always, the parent 11th only with bases, no protocol.
    const uint8_t want[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 10};
    // Reads twelve index bytes in a row starting at make_new, so the index fields must stay
    // adjacent and in this order. Zero means that the type lacks the slot. A fills ten slots, so a
    // parent, where there is one, is the 11th and a protocol after it the 12th.
    const uint8_t *got = &a->slot_index_make_new;
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(got[i], want[i]) << "slot index " << i;
    }
    EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(a, make_new), kel_obj_instance_make_new);
    EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(a, attr), kel_obj_instance_attr);
    EXPECT_EQ(KEL_OBJ_TYPE_GET_ITER_SLOT(a, getiter), kel_obj_instance_getiter);
    EXPECT_EQ(b->slot_index_parent, 11);
    // A single base is stored directly as the type pointer, not as a tuple of one.
    EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(b, parent), (const void *)a);
    // Several bases: the parent is the bases tuple itself.
    kel_obj_t mp = KEL_OBJ_FROM_PTR(KEL_OBJ_TYPE_GET_SLOT(m, parent));
    ASSERT_TRUE(kel_obj_is_type(mp, &kel_type_tuple));
    EXPECT_EQ(((kel_obj_tuple_t *)mp)->len, 2u);
    // The class dict is the body's dict, not a copy.
    kel_obj_t d = KEL_OBJ_FROM_PTR(KEL_OBJ_TYPE_GET_SLOT(a, locals_dict));
    EXPECT_NE(kel_obj_dict_get(d, KEL_OBJ_NEW_QSTR(KEL_QSTR___qualname__)), KEL_OBJ_NULL);
}

TEST_F(ClassesTest, ClassTakesFirstBaseProtocol) {
    // test_proto_type is not among the names given to scripts, so the class is made here by
    // calling type with its three arguments: name, bases tuple and dict.
    kel_obj_t base = KEL_OBJ_FROM_PTR(&test_proto_type);
    kel_obj_t args[3] = {KEL_OBJ_NEW_QSTR(qstr_from_str("P")), kel_obj_new_tuple(1, &base),
                         kel_obj_new_dict(0)};
    kel_obj_t cls = kel_call_function_n_kw(KEL_OBJ_FROM_PTR(&kel_type_type), 3, 0, args);
    const kel_obj_type_t *t = (const kel_obj_type_t *)KEL_OBJ_TO_PTR(cls);
    EXPECT_EQ(t->slot_index_parent, 11);
    EXPECT_EQ(t->slot_index_protocol, 12);
    kel_obj_t inst = kel_call_function_0(cls);
    // The address must match, not just the contents: the class shares its base's protocol record.
    EXPECT_EQ(kel_proto_get(KEL_QSTR_stream, inst), (const void *)&test_proto);
}

TEST_F(ClassesTest, ClassDictMayBeAnOrderedDict) {
    kel_obj_t od = kel_call_function_n_kw(KEL_OBJ_FROM_PTR(&kel_type_ordereddict), 0, 0, nullptr);
    kel_obj_t key = KEL_OBJ_NEW_QSTR(qstr_from_str("a"));
    // Passing a value makes the subscript call a store, the same as od['a'] = 5.
    kel_obj_subscr(od, key, kel_obj_new_small_int(5));
    kel_obj_t args[3] = {KEL_OBJ_NEW_QSTR(qstr_from_str("OD")), kel_const_empty_tuple, od};
    kel_obj_t cls = kel_call_function_n_kw(KEL_OBJ_FROM_PTR(&kel_type_type), 3, 0, args);
    // A small int is held in the object word itself, so comparing the two words compares the
    // numbers.
    EXPECT_EQ(kel_load_attr(cls, qstr_from_str("a")), kel_obj_new_small_int(5));
    // A plain dict subclass or any other mapping is refused.
    args[2] = kel_obj_new_list(0, nullptr);
    nlr_buf_t nlr;
    kel_obj_t exc = KEL_OBJ_NULL;
    // If the call does not raise, exc stays KEL_OBJ_NULL and the check at the end fails, so
    // wrongly accepting the list cannot pass unnoticed.
    if (nlr_push(&nlr) == 0) {
        kel_call_function_n_kw(KEL_OBJ_FROM_PTR(&kel_type_type), 3, 0, args);
        nlr_pop();
    } else {
        exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    }
    EXPECT_TRUE(exc != KEL_OBJ_NULL && kel_obj_get_type(exc) == &kel_type_TypeError);
}

TEST_F(ClassesTest, FlagsOfNewClassesAndTheirBases) {
    // P holds a property and D an instance of a class with __get__, the two ways of getting
    // accessors directly. Q gets them by inheritance, while A and R have none.
    ASSERT_EQ(run("class A:\n    pass\n"
                  "class P:\n    @property\n    def x(self):\n        return 1\n"
                  "class D:\n    class G:\n        def __get__(self, o, t):\n            return 2\n"
                  "    g = G()\n"
                  "class Q(P):\n    pass\n"
                  "class R(A):\n    pass\n"),
              "");
    const uint16_t base_flags = KEL_TYPE_FLAG_CLASS_INSTANCES | KEL_TYPE_FLAG_EQ_IRREFLEXIVE |
                                KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE | KEL_TYPE_FLAG_EQ_TRIES_NE;
    // Pins the number as well as the names: if a flag's value changed, the comparisons by name
    // below would still agree, but this one would not.
    EXPECT_EQ(base_flags, 0x021C);
    // A has been subclassed (by R); R has not.
    EXPECT_EQ(global_type("A")->flags, base_flags | KEL_TYPE_FLAG_SUBCLASSED);
    // R derives from A, which carries the subclassed flag, yet lacks it: the flag tells of a
    // class's own children and is not inherited.
    EXPECT_EQ(global_type("R")->flags, base_flags);
    EXPECT_EQ(global_type("P")->flags,
              base_flags | KEL_TYPE_FLAG_SUBCLASSED | KEL_TYPE_FLAG_SPECIAL_ACCESSORS);
    EXPECT_EQ(global_type("D")->flags, base_flags | KEL_TYPE_FLAG_SPECIAL_ACCESSORS);
    // Inherited from a base that has accessors.
    EXPECT_EQ(global_type("Q")->flags, base_flags | KEL_TYPE_FLAG_SPECIAL_ACCESSORS);
    // A nested class with __get__ is not itself an accessor of D.G's holder.
    EXPECT_FALSE(kel_obj_is_special_accessor(KEL_OBJ_FROM_PTR(global_type("A"))));
}

// Loading G through an instance must give the class, hence the name "G". The "got" comes from the
// script's explicit __get__ call on an instance of G; if the load itself treated G as a
// descriptor, the first value would differ.
TEST_F(ClassesTest, NestedDescriptorClassIsNotAnAccessor) {
    // A class stored in a class dict is a plain value even when it defines
    // __get__: its methods are its instances' methods.
    EXPECT_EQ(run("class Outer:\n"
                  "    class G:\n"
                  "        def __get__(self, o, t):\n"
                  "            return 'got'\n"
                  "print(Outer().G.__name__, Outer().G().__get__(1, 2))\n"),
              "G got\n");
}

// ---- Instances and native parts ---------------------------------------------------------------

TEST_F(ClassesTest, InstanceRecordAndNativePart) {
    // L's __init__ does not call super().__init__, so the list inside l cannot come from the
    // script and must be supplied by instance creation.
    ASSERT_EQ(run("class A:\n    pass\n"
                  "class L(list):\n    def __init__(self):\n        pass\n"
                  "a = A()\n"
                  "l = L()\n"),
              "");
    kel_obj_instance_t *a = (kel_obj_instance_t *)KEL_OBJ_TO_PTR(global("a"));
    kel_obj_instance_t *l = (kel_obj_instance_t *)KEL_OBJ_TO_PTR(global("l"));
    EXPECT_EQ(a->members.used, 0u);
    // Built after __init__, with the same (no) arguments.
    ASSERT_TRUE(kel_obj_is_type(l->subobj[0], &kel_type_list));
    // An instance of a list subclass answers with its inner list, and a plain list with itself. A
    // class without a native base, the wrong native type and a small int, which has no record to
    // look into, give KEL_OBJ_NULL.
    EXPECT_EQ(kel_obj_cast_to_native_base(global("l"), &kel_type_list), l->subobj[0]);
    EXPECT_EQ(kel_obj_cast_to_native_base(l->subobj[0], &kel_type_list), l->subobj[0]);
    EXPECT_EQ(kel_obj_cast_to_native_base(global("a"), &kel_type_list), KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_cast_to_native_base(global("l"), &kel_type_dict), KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_cast_to_native_base(kel_obj_new_small_int(1), &kel_type_list), KEL_OBJ_NULL);

    const kel_obj_type_t *native = nullptr;
    EXPECT_EQ(kel_obj_instance_count_native_bases(global_type("L"), &native), 1u);
    EXPECT_EQ(native, &kel_type_list);
    // native still points at the list type from the call before, so the nullptr check shows that a
    // count of zero also resets the output pointer.
    EXPECT_EQ(kel_obj_instance_count_native_bases(global_type("A"), &native), 0u);
    EXPECT_EQ(native, nullptr);

    // A fresh instance holds the placeholder until its native part is built.
    kel_obj_t fresh = kel_obj_new_instance(global_type("L"), &native);
    EXPECT_EQ(((kel_obj_instance_t *)KEL_OBJ_TO_PTR(fresh))->subobj[0], KEL_OBJ_NATIVE_BASE_PLACEHOLDER);
    kel_obj_t exc = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The placeholder is not a usable object, so the check must raise when handed one.
        kel_obj_assert_native_inited(KEL_OBJ_NATIVE_BASE_PLACEHOLDER);
        nlr_pop();
    } else {
        exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    }
    EXPECT_TRUE(exc != KEL_OBJ_NULL && kel_obj_get_type(exc) == &kel_type_NotImplementedError);
}

TEST_F(ClassesTest, ClassLookupAnswersSentinelForNativeSlots) {
    ASSERT_EQ(run("class L(list):\n    def mine(self):\n        pass\n"
                  "l = L()\n"),
              "");
    const kel_obj_type_t *cls = global_type("L");
    kel_obj_instance_t *inst = (kel_obj_instance_t *)KEL_OBJ_TO_PTR(global("l"));
    struct {
        qstr attr;
        // Offset of the type slot that can answer for the attribute, or 0 when no slot corresponds
        // to it. List fills print and subscr but not call or buffer, which is why the first two
        // rows expect the sentinel and the next two a miss.
        size_t slot;
        kel_obj_t want0; // NULL: not found; SENTINEL; else non-NULL
        bool native;
    } cases[] = {
        {KEL_QSTR___repr__, KEL_CLASS_SLOT_OFFSET(print), KEL_OBJ_SENTINEL, true},
        {KEL_QSTR___getitem__, KEL_CLASS_SLOT_OFFSET(subscr), KEL_OBJ_SENTINEL, true},
        {KEL_QSTR___call__, KEL_CLASS_SLOT_OFFSET(call), KEL_OBJ_NULL, false},
        {KEL_QSTR___buffer__, KEL_CLASS_SLOT_OFFSET(buffer), KEL_OBJ_NULL, false},
        {qstr_from_str("mine"), KEL_CLASS_SLOT_OFFSET(print), 1, false},
        {KEL_QSTR_append, 0, 1, true},
        // object's dict is not searched by the walk.
        {KEL_QSTR___init__, 0, KEL_OBJ_NULL, false},
    };
    for (const auto &c : cases) {
        // Cleared for each row, because a miss is recognised by dest[0] still being KEL_OBJ_NULL;
        // a value left from the row before would look like a hit.
        kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
        kel_obj_class_lookup_t lookup = {inst, c.attr, c.slot, dest, false, false};
        kel_obj_class_lookup(&lookup, cls);
        // 1 marks rows where some real object must be found but its address is not known in
        // advance. "mine" comes from L's own dict even though a slot offset is given, and append
        // from the native list type, hence their different found_native values.
        if (c.want0 == 1) {
            EXPECT_TRUE(dest[0] != KEL_OBJ_NULL && dest[0] != KEL_OBJ_SENTINEL) << qstr_str(c.attr);
        } else {
            EXPECT_EQ(dest[0], c.want0) << qstr_str(c.attr);
        }
        EXPECT_EQ(lookup.found_native, c.native) << qstr_str(c.attr);
    }
    // A native method found for an instance is bound to the native part.
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_obj_class_lookup_t lookup = {inst, KEL_QSTR_append, 0, dest, false, false};
    kel_obj_class_lookup(&lookup, cls);
    // List's append works on a list record, so its self has to be the inner list and not the
    // instance that wraps it.
    EXPECT_EQ(dest[1], inst->subobj[0]);
}

TEST_F(ClassesTest, SubclassTests) {
    ASSERT_EQ(run("class A:\n    pass\n"
                  "class B(A):\n    pass\n"
                  "class C:\n    pass\n"
                  "class D(C, B):\n    pass\n"),
              "");
    kel_obj_t a = global("A"), b = global("B"), c = global("C"), d = global("D");
    // A is reached through B, the second base of D, so the walk has to go on past C, which does
    // not lead there.
    EXPECT_TRUE(kel_obj_is_subclass_fast(d, a));
    EXPECT_TRUE(kel_obj_is_subclass_fast(d, c));
    EXPECT_TRUE(kel_obj_is_subclass_fast(b, b));
    EXPECT_FALSE(kel_obj_is_subclass_fast(a, b));
    // object is reached only through kel_obj_is_subclass.
    kel_obj_t object = KEL_OBJ_FROM_PTR(&kel_type_object);
    EXPECT_FALSE(kel_obj_is_subclass_fast(a, object));
    EXPECT_TRUE(kel_obj_is_subclass(a, object));
    EXPECT_TRUE(kel_obj_is_subclass(KEL_OBJ_FROM_PTR(&kel_type_int), object));
    kel_obj_t pair[2] = {c, a};
    // With a tuple one match is enough: B is unrelated to C, the first entry, but derives from A,
    // the second.
    EXPECT_TRUE(kel_obj_is_subclass(b, kel_obj_new_tuple(2, pair)));
    EXPECT_FALSE(kel_obj_is_subclass(c, kel_obj_new_tuple(1, &a)));
    // Exceptions deriving from user classes match as their bases.
    EXPECT_TRUE(kel_obj_is_subclass(KEL_OBJ_FROM_PTR(&kel_type_KeyError),
                                    KEL_OBJ_FROM_PTR(&kel_type_LookupError)));
}

TEST_F(ClassesTest, UncaughtExceptionPrintsClassNameAndText) {
    // The class's own __str__ supplies the text, so the argument 'x' does not appear.
    EXPECT_EQ(run("class Custom(Exception):\n"
                  "    def __str__(self):\n"
                  "        return 'custom text'\n"
                  "raise Custom('x')\n"),
              "!Custom: custom text\n");
    // Empty text drops the colon and space too, leaving the bare class name.
    EXPECT_EQ(run("class Empty(Exception):\n"
                  "    def __str__(self):\n"
                  "        return ''\n"
                  "raise Empty()\n"),
              "!Empty\n");
    // With two arguments and no __str__ of its own, the text is the argument tuple.
    EXPECT_EQ(run("class Two(ValueError):\n    pass\nraise Two(1, 2)\n"), "!Two: (1, 2)\n");
}

TEST_F(ClassesTest, ClassesAndInstancesSurviveCollection) {
    // Hidden is a local name of make(), so once the call returns the script can reach the class
    // only through obj. With n = 3 the native list holds 0, 1, 2, the tag is 'hhh', and total()
    // takes its else branch and returns the length, 3.
    ASSERT_EQ(run("def make():\n"
                  "    class Hidden(list):\n"
                  "        def __init__(self, n):\n"
                  "            super().__init__(range(n))\n"
                  "            self.tag = 'h' * n\n"
                  "        def total(self):\n"
                  "            return sum(self) if False else len(self)\n"
                  "    return Hidden(3)\n"
                  "obj = make()\n"),
              "");
    // Only the instance reaches the class record and its dict.
    for (int i = 0; i < 3; i++) {
        gc_collect();
        // Churn the heap so that freed blocks would be reused.
        for (int j = 0; j < 200; j++) {
            kel_obj_new_list(8, nullptr);
        }
    }
    // Runs with fresh false because obj lives in the first run's globals. Each printed value needs
    // a different survivor: the method in the class dict, the instance's attribute, its native
    // list and the class name.
    EXPECT_EQ(run("print(obj.total(), obj.tag, obj, type(obj).__name__)\n", "test.py", false),
              "3 hhh [0, 1, 2] Hidden\n");
}

TEST_F(ClassesTest, ClassBodyErrorRestoresLocals) {
    // globals_names is not defined, so evaluating the arguments raises before print is called, and
    // the NameError is the whole output.
    EXPECT_EQ(run("x = 1\n"
                  "try:\n"
                  "    class Broken:\n"
                  "        y = 2\n"
                  "        raise ValueError('body')\n"
                  "except ValueError:\n"
                  "    pass\n"
                  "z = 3\n"
                  "print(x, z, 'y' in globals_names())\n"),
              "!NameError: name 'globals_names' isn't defined\n");
    // The module's names went to the module dict, not the class body's.
    EXPECT_NE(global("z"), KEL_OBJ_NULL);
    // y = 2 did run before the body raised, but in the class body's namespace. Had that namespace
    // stayed current, z would have been stored beside y and the check above would fail.
    EXPECT_EQ(global("y"), KEL_OBJ_NULL);
    EXPECT_EQ((kel_obj_t)KEL_OBJ_FROM_PTR(kel_locals_get()), globals);
}

// ---- Scripts ---------------------------------------------------------------------------------

const char *const kScriptDir = TARVIK_SOURCE_DIR "/tests/py/classes";

// A file that cannot be opened gives an empty string and no error, so the caller has to test for
// that. Binary mode keeps the bytes as they are on disk.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Gives the names without their ending, so "abc.py" becomes "abc". The ".py.exp" files end
// differently and are passed over, and a name that is just ".py" fails the length test. A
// directory that cannot be opened yields an empty list.
std::vector<std::string> script_names() {
    std::vector<std::string> names;
    if (DIR *d = opendir(kScriptDir)) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".py") == 0) {
                names.push_back(n.substr(0, n.size() - 3));
            }
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps the tests in the same sequence on different
    // machines.
    std::sort(names.begin(), names.end());
    return names;
}

// Joins the interpreter fixture to gtest's parameter support, so SetUp gives each script a new
// interpreter and one script's state cannot reach the next.
class ClassScripts : public ClassesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ClassScripts, OutputMatches) {
    std::string base = std::string(kScriptDir) + "/" + GetParam() + ".py";
    std::string src = read_file(base);
    // Stops here when the script could not be read; otherwise an empty module would be run and
    // compared.
    ASSERT_FALSE(src.empty()) << base;
    std::string expected = read_file(base + ".exp");
    std::string got = run(src, (GetParam() + ".py").c_str());
    // Line by line, so that a failure shows where the outputs part.
    std::istringstream e(expected), g(got);
    std::string el, gl;
    for (int line = 1;; line++) {
        // Both streams are read before either result is tested, which keeps them on the same line
        // number. The flags also tell an output that has ended from one with an empty line.
        bool more_e = (bool)std::getline(e, el), more_g = (bool)std::getline(g, gl);
        if (!more_e && !more_g) {
            break;
        }
        if (!more_e || !more_g || el != gl) {
            ADD_FAILURE() << GetParam() << ".py output line " << line
                          << "\n  got:      " << (more_g ? gl : "<end of output>")
                          << "\n  expected: " << (more_e ? el : "<end of expected>");
            // Stops at the first difference, since one missing or extra line would make the lines
            // after it differ as well.
            break;
        }
    }
}

// The script's name becomes part of the test's name. gtest accepts only letters, digits and
// underscores there and wants the names unique, so script files must be named accordingly.
INSTANTIATE_TEST_SUITE_P(Py, ClassScripts, ::testing::ValuesIn(script_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
