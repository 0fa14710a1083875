// Exceptions: the types and their hierarchy, construction (including with
// the heap exhausted or locked), messages, printing, OSError's errno forms
// and attributes, tracebacks and their 16-bit limit, and the chaining
// attributes with their printing.
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/kelerrno.h"
#include "py/malloc.h"
#include "tests/unit/py/runtime_test_util.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// Exercises the runtime's native exception objects through its C interface and through attribute
// loads and stores, comparing types, printed text and the fields of the native record. Most tests
// build an exception, act on it, then read the record with kel_obj_exception_get_native, so they
// cover what Python code would see as well as how it is stored. Calls expected to raise run inside
// raised(), which hands back the exception for inspection. The tests with a full, locked or absent
// heap check that one emergency record in the VM state stands in for a new object. That record is
// reused, so its contents must be read before the next failed creation.
kel_obj_t I(kel_int_t v) {
    return kel_obj_new_small_int(v);
}

// The length comes from strlen, so the text has to be NUL-terminated and cannot carry an embedded
// zero byte.
kel_obj_t S(const char *text) {
    return kel_obj_new_str(text, strlen(text));
}

// An empty fixture that names the suite; ExhaustedHeap and BigHeap derive from it and override
// just the heap size.
class Exceptions : public RuntimeTest {};

// ---- Types ------------------------------------------------------------------------

TEST_F(Exceptions, TheThirtyThreeTypesAndTheirBases) {
    // Each row gives the direct base, not some ancestor further up. A null base marks the root of
    // the hierarchy.
    struct {
        const kel_obj_type_t *type;
        const char *name;
        const kel_obj_type_t *base;
    } types[] = {
        {&kel_type_BaseException, "BaseException", nullptr},
        {&kel_type_Exception, "Exception", &kel_type_BaseException},
        {&kel_type_GeneratorExit, "GeneratorExit", &kel_type_BaseException},
        {&kel_type_KeyboardInterrupt, "KeyboardInterrupt", &kel_type_BaseException},
        {&kel_type_ReloadException, "ReloadException", &kel_type_BaseException},
        {&kel_type_SystemExit, "SystemExit", &kel_type_BaseException},
        {&kel_type_ArithmeticError, "ArithmeticError", &kel_type_Exception},
        {&kel_type_AssertionError, "AssertionError", &kel_type_Exception},
        {&kel_type_AttributeError, "AttributeError", &kel_type_Exception},
        {&kel_type_EOFError, "EOFError", &kel_type_Exception},
        {&kel_type_ImportError, "ImportError", &kel_type_Exception},
        {&kel_type_LookupError, "LookupError", &kel_type_Exception},
        {&kel_type_MemoryError, "MemoryError", &kel_type_Exception},
        {&kel_type_NameError, "NameError", &kel_type_Exception},
        {&kel_type_OSError, "OSError", &kel_type_Exception},
        {&kel_type_RuntimeError, "RuntimeError", &kel_type_Exception},
        {&kel_type_StopAsyncIteration, "StopAsyncIteration", &kel_type_Exception},
        {&kel_type_StopIteration, "StopIteration", &kel_type_Exception},
        {&kel_type_SyntaxError, "SyntaxError", &kel_type_Exception},
        {&kel_type_TypeError, "TypeError", &kel_type_Exception},
        {&kel_type_ValueError, "ValueError", &kel_type_Exception},
        {&kel_type_Warning, "Warning", &kel_type_Exception},
        {&kel_type_OverflowError, "OverflowError", &kel_type_ArithmeticError},
        {&kel_type_ZeroDivisionError, "ZeroDivisionError", &kel_type_ArithmeticError},
        {&kel_type_IndexError, "IndexError", &kel_type_LookupError},
        {&kel_type_KeyError, "KeyError", &kel_type_LookupError},
        {&kel_type_IndentationError, "IndentationError", &kel_type_SyntaxError},
        {&kel_type_NotImplementedError, "NotImplementedError", &kel_type_RuntimeError},
        {&kel_type_TimeoutError, "TimeoutError", &kel_type_OSError},
        {&kel_type_ConnectionError, "ConnectionError", &kel_type_OSError},
        {&kel_type_BrokenPipeError, "BrokenPipeError", &kel_type_ConnectionError},
        {&kel_type_UnicodeError, "UnicodeError", &kel_type_ValueError},
        {&kel_type_FutureWarning, "FutureWarning", &kel_type_Warning},
    };
    // Counts the rows at compile time, so adding or dropping a row without updating the number
    // stops the build. It counts this table, not the types the runtime defines.
    static_assert(sizeof(types) / sizeof(types[0]) == 33, "all of them");
    for (const auto &t : types) {
        EXPECT_STREQ(qstr_str(t.type->name), t.name);
        EXPECT_EQ(t.type->base.type, &kel_type_type);
        EXPECT_TRUE(kel_obj_is_exception_type(KEL_OBJ_FROM_PTR(t.type))) << t.name;
        // The match takes a type here and climbs the parent links: BrokenPipeError gets to
        // BaseException through ConnectionError, OSError and Exception. An instance is accepted as
        // well, as the KeyboardInterrupt check below shows.
        EXPECT_TRUE(kel_obj_exception_match(KEL_OBJ_FROM_PTR(t.type), &kel_type_BaseException)) << t.name;
        if (t.base == nullptr) {
            // The root has no parent slot at all, so its absence is tested instead of reading the
            // slot and comparing with null.
            EXPECT_FALSE(KEL_OBJ_TYPE_HAS_SLOT(t.type, parent));
        } else {
            EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(t.type, parent), (const void *)t.base) << t.name;
        }
        kel_obj_t e = kel_obj_new_exception(t.type);
        EXPECT_TRUE(kel_obj_is_exception_instance(e));
        EXPECT_TRUE(kel_obj_is_native_exception_instance(e));
        EXPECT_EQ(type_of(e), t.type);
    }
    EXPECT_FALSE(kel_obj_is_exception_type(KEL_OBJ_FROM_PTR(&kel_type_int)));
    EXPECT_FALSE(kel_obj_is_exception_instance(I(1)));
    // A type object is not an instance of itself: the type and instance predicates must stay
    // distinct for the same object.
    EXPECT_FALSE(kel_obj_is_exception_instance(KEL_OBJ_FROM_PTR(&kel_type_ValueError)));
    // Matching goes from derived to base and not the other way, so Exception does not match
    // ValueError.
    EXPECT_FALSE(kel_obj_exception_match(KEL_OBJ_FROM_PTR(&kel_type_Exception), &kel_type_ValueError));
    // KeyboardInterrupt hangs directly under BaseException, which is why a handler for Exception
    // must not match it.
    EXPECT_FALSE(kel_obj_exception_match(kel_obj_new_exception(&kel_type_KeyboardInterrupt),
                                         &kel_type_Exception));
}

// A class-statement type deriving from ValueError, with an instance laid out
// as the class machinery lays it out: {class, member map, native object}.
KEL_DEFINE_CONST_OBJ_TYPE(user_error_type, KEL_QSTR_ValueError, KEL_TYPE_FLAG_CLASS_INSTANCES,
                          parent, &kel_type_ValueError);
struct user_instance_t {
    kel_obj_base_t base;
    kel_map_t members;
    // Holds the ValueError object that carries the arguments and the traceback on behalf of the
    // instance. There is one slot because the class has one native base.
    kel_obj_t subobj[1];
};

TEST_F(Exceptions, UserSubclassInstancesReachTheirNativeRecord) {
    // The instance sits in this stack frame, outside the heap, and its native slot starts null.
    // The slot must be filled before the instance is handed to the exception functions, since they
    // go through it to find the record.
    user_instance_t inst = {{&user_error_type}, {1, 0, 0, 0, 0, nullptr}, {KEL_OBJ_NULL}};
    kel_obj_t arg = S("why");
    inst.subobj[0] = kel_obj_new_exception_args(&kel_type_ValueError, 1, &arg);
    kel_obj_t o = KEL_OBJ_FROM_PTR(&inst);
    EXPECT_TRUE(kel_obj_is_exception_instance(o));
    EXPECT_FALSE(kel_obj_is_native_exception_instance(o));
    // For a class instance the lookup follows the native slot and returns the inner object's
    // record, not a view of the instance itself.
    EXPECT_EQ(KEL_OBJ_FROM_PTR(kel_obj_exception_get_native(o)), inst.subobj[0]);
    EXPECT_TRUE(kel_obj_exception_match(o, &kel_type_Exception));
    EXPECT_EQ(kel_obj_exception_get_value(o), arg);
    // The same test as an except clause makes, reached through the binary operator; the answer is
    // the True object, not a C bool.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, o, KEL_OBJ_FROM_PTR(&kel_type_ValueError)),
              kel_const_true);
    // The frame is added through the outer instance and read back through the inner object, which
    // shows that both lead to one record.
    kel_obj_exception_add_traceback(o, KEL_QSTR__lt_stdin_gt_, 3, KEL_QSTR__lt_module_gt_);
    size_t n, *values;
    kel_obj_exception_get_traceback(inst.subobj[0], &n, &values);
    // One frame takes three words: file, line and block name.
    EXPECT_EQ(n, 3u) << "the traceback lives in the native record";
}

// ---- Construction and printing --------------------------------------------------------

TEST_F(Exceptions, ArgumentsAndPrintedForms) {
    kel_obj_t none = kel_obj_new_exception(&kel_type_ValueError);
    kel_obj_exception_t *rec = kel_obj_exception_get_native(none);
    EXPECT_EQ(rec->args, &kel_const_empty_tuple_obj) << "no arguments: the shared empty tuple";
    EXPECT_EQ(rec->traceback, &kel_const_empty_traceback_obj);
    // With no first argument to return, the value is None and not a null pointer.
    EXPECT_EQ(kel_obj_exception_get_value(none), kel_const_none);
    kel_obj_t x = S("x");
    kel_obj_t one = kel_obj_new_exception_args(&kel_type_ValueError, 1, &x);
    kel_obj_t two_args[2] = {S("a"), I(2)};
    kel_obj_t two = kel_obj_new_exception_args(&kel_type_ValueError, 2, two_args);
    // With one argument, str is that argument's own text; with two it is the whole tuple. The repr
    // keeps the tuple's trailing comma, as in ValueError('x',). PRINT_EXC_SUBCLASS leaves out the
    // type name, so a caller can print a derived class's name first and let this supply the rest.
    struct {
        kel_obj_t exc;
        kel_print_kind_t kind;
        const char *text;
    } cases[] = {
        {none, PRINT_STR, ""},
        {none, PRINT_REPR, "ValueError()"},
        {none, PRINT_EXC, "ValueError: "},
        {one, PRINT_STR, "x"},
        {one, PRINT_REPR, "ValueError('x',)"},
        {one, PRINT_EXC, "ValueError: x"},
        {two, PRINT_STR, "('a', 2)"},
        {two, PRINT_REPR, "ValueError('a', 2)"},
        {two, PRINT_EXC, "ValueError: ('a', 2)"},
        {one, (kel_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS), ": x"},
        {one, (kel_print_kind_t)(PRINT_REPR | PRINT_EXC_SUBCLASS), "('x',)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(repr_of(c.exc, c.kind), c.text) << "kind " << c.kind;
    }
    // Here the text is a format: %d takes 50 and %% becomes one percent sign, giving "50%".
    EXPECT_EQ(exc_line(kel_obj_new_exception_msg_varg(&kel_type_KeyError, KEL_ERROR_TEXT("%d%%"), 50)),
              "KeyError: 50%");
    // The constructor takes positionals only.
    kel_obj_t kw[3] = {I(1), kel_obj_new_qstr(KEL_QSTR_key), I(2)};
    // The counts say one positional and one keyword, so the array is read as 1 followed by the
    // pair key=2.
    EXPECT_EQ(type_of(raised([&] { kel_obj_exception_make_new(&kel_type_ValueError, 1, 1, kw); })),
              &kel_type_TypeError);
    // The same array with a keyword count of zero: just the first entry is used and the pair after
    // it is ignored.
    EXPECT_EQ(exc_line(kel_obj_exception_make_new(&kel_type_ValueError, 1, 0, kw)), "ValueError: 1");
}

// The format is 7 characters long and the result 306, so a text buffer sized from the format alone
// would have to grow while the arguments are written.
TEST_F(Exceptions, FormattedMessagesGrowPastTheFormatLength) {
    std::string long_text(300, 'z');
    kel_obj_t e = kel_obj_new_exception_msg_varg(&kel_type_RuntimeError, KEL_ERROR_TEXT("<%s|%s>"),
                                                 long_text.c_str(), "end");
    EXPECT_EQ(str_of(e), "<" + long_text + "|end>");
    kel_obj_t arg = kel_obj_exception_get_value(e);
    ASSERT_TRUE(kel_obj_is_type(arg, &kel_type_str));
    kel_obj_str_t *s = KEL_OBJ_TO_PTR(arg);
    // 300 characters of long_text plus six others: '<', '|', 'e', 'n', 'd' and '>'.
    EXPECT_EQ(s->len, long_text.size() + 6);
    // The hash must be that of the finished text. A stale one would make this string differ from
    // an equal string wherever hashes are compared.
    EXPECT_EQ(s->hash, qstr_compute_hash(s->data, s->len));
    // The terminator follows the text and is not counted in len.
    EXPECT_EQ(s->data[s->len], '\0');
    // A message is taken as text: a percent sign in it is not a conversion.
    EXPECT_EQ(str_of(kel_obj_new_exception_msg(&kel_type_ValueError, KEL_ERROR_TEXT("%d%s%q"))), "%d%s%q");
}

// ---- Deferred messages ------------------------------------------------------------------

// A catalogue message stays compressed in the record until the arguments
// are read; every observable form must equal that of the same text given
// eagerly (a plain-text message, the general path).
TEST_F(Exceptions, DeferredMessagesLookLikeEagerOnes) {
    // Each message is given twice, as catalogue text and as plain text, so the deferred and the
    // eager exception can be compared form by form. The row with percent signs checks that neither
    // path treats them as conversions.
    struct {
        const kel_obj_type_t *type;
        kel_rom_error_text_t msg;
        const char *text;
    } messages[] = {
        {&kel_type_ZeroDivisionError, KEL_ERROR_TEXT("divide by zero"), "divide by zero"},
        {&kel_type_ValueError, KEL_ERROR_TEXT("%d%s%q"), "%d%s%q"},
        {&kel_type_OSError, KEL_ERROR_TEXT("while collecting"), "while collecting"},
        {&kel_type_RuntimeError, KEL_ERROR_TEXT("maximum recursion depth exceeded"),
         "maximum recursion depth exceeded"},
    };
    const kel_print_kind_t kinds[] = {PRINT_STR, PRINT_REPR, PRINT_EXC,
                                      (kel_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS),
                                      (kel_print_kind_t)(PRINT_REPR | PRINT_EXC_SUBCLASS)};
    for (const auto &m : messages) {
        kel_obj_t lazy = kel_obj_new_exception_msg(m.type, m.msg);
        kel_obj_t eager = kel_obj_new_exception_msg_str(m.type, m.text);
        kel_obj_exception_t *rec = kel_obj_exception_get_native(lazy);
        // Pointer equality: the record refers to the catalogue entry itself and has made no copy.
        EXPECT_EQ(rec->msg, m.msg) << m.text << ": kept compressed";
        // While a message is deferred the args field still shows the empty tuple. Code that reads
        // the field directly would therefore see no arguments; it has to go through
        // kel_obj_exception_get_args or an attribute load.
        EXPECT_EQ(rec->args, &kel_const_empty_tuple_obj);
        for (kel_print_kind_t k : kinds) {
            EXPECT_EQ(repr_of(lazy, k), repr_of(eager, k)) << m.text << " kind " << k;
        }
        EXPECT_EQ(rec->msg, m.msg) << "printing leaves the message deferred";
        // Reading the arguments makes the str argument, once.
        kel_obj_t args = kel_load_attr(lazy, KEL_QSTR_args);
        // Decoding clears msg, so a non-null msg means the arguments have not been made yet.
        EXPECT_EQ(rec->msg, nullptr);
        // Compares object identity, not contents: the second load must find the stored tuple
        // instead of building another.
        EXPECT_EQ(kel_load_attr(lazy, KEL_QSTR_args), args) << "the same tuple every time";
        EXPECT_EQ(repr_of(args), repr_of(kel_load_attr(eager, KEL_QSTR_args)));
        kel_obj_t arg = kel_obj_exception_get_value(lazy);
        ASSERT_TRUE(kel_obj_is_type(arg, &kel_type_str));
        kel_obj_str_t *s = KEL_OBJ_TO_PTR(arg);
        EXPECT_EQ(std::string((const char *)s->data, s->len), m.text);
        EXPECT_EQ(s->hash, qstr_compute_hash(s->data, s->len));
        EXPECT_EQ(s->data[s->len], '\0');
        EXPECT_TRUE(kel_obj_equal(arg, kel_obj_exception_get_value(eager)));
        // The first pass printed from the compressed message; this one prints from the str
        // argument, and the text must not change between the two states.
        for (kel_print_kind_t k : kinds) {
            EXPECT_EQ(repr_of(lazy, k), repr_of(eager, k)) << m.text << " kind " << k << " decoded";
        }
    }
}

TEST_F(Exceptions, DeferredMessageThroughEveryReader) {
    // The value (first argument) and OSError's attributes decode it too.
    kel_obj_t e = kel_obj_new_exception_msg(&kel_type_StopIteration, KEL_ERROR_TEXT("divide by zero"));
    // StopIteration's value is its first argument, so loading it has to decode the message first.
    EXPECT_EQ(str_of(kel_load_attr(e, KEL_QSTR_value)), "divide by zero");
    kel_obj_t os_lazy = kel_obj_new_exception_msg(&kel_type_OSError, KEL_ERROR_TEXT("while collecting"));
    kel_obj_t os_eager = kel_obj_new_exception_msg_str(&kel_type_OSError, "while collecting");
    const qstr attrs[] = {KEL_QSTR_errno, KEL_QSTR_strerror, KEL_QSTR_filename, KEL_QSTR_filename2};
    // One os_lazy object serves all four loads, so the earliest of them is where the message can
    // still be deferred; later ones read arguments already made.
    for (qstr a : attrs) {
        EXPECT_EQ(repr_of(kel_load_attr(os_lazy, a)), repr_of(kel_load_attr(os_eager, a))) << qstr_str(a);
    }
    kel_obj_t val = kel_obj_new_exception_msg(&kel_type_ValueError, KEL_ERROR_TEXT("divide by zero"));
    EXPECT_EQ(str_of(kel_obj_exception_get_value(val)), "divide by zero");
    EXPECT_EQ(repr_of(KEL_OBJ_FROM_PTR(kel_obj_exception_get_args(val))), "('divide by zero',)");
    // The raise helpers take the deferred path.
    kel_obj_t z = raised([] { kel_raise_ZeroDivisionError(); });
    // A non-null msg shows that the helper stored the catalogue entry; the printed line alone
    // would look the same for an eager message.
    EXPECT_NE(kel_obj_exception_get_native(z)->msg, nullptr);
    EXPECT_EQ(exc_line(z), "ZeroDivisionError: divide by zero");
}

TEST_F(Exceptions, MessagesOutsideTheCatalogueAreDecodedAtOnce) {
    // A message in a caller's buffer may be gone by the time it is read.
    compressed_string_t empty[1] = {{0}};
    kel_obj_t e = kel_obj_new_exception_msg(&kel_type_ValueError, empty);
    kel_obj_exception_t *rec = kel_obj_exception_get_native(e);
    EXPECT_EQ(rec->msg, nullptr);
    // An empty message still counts as one argument, the empty string. That is why the repr is
    // ValueError('',) and not ValueError().
    ASSERT_EQ(rec->args->len, 1u);
    EXPECT_EQ(repr_of(e), "ValueError('',)");
    // This predicate decides between the two paths: a message outside the catalogue is decoded at
    // creation, while a catalogue entry outlives any exception and can be kept by pointer.
    EXPECT_FALSE(kel_msg_is_static(empty));
    EXPECT_TRUE(kel_msg_is_static(KEL_ERROR_TEXT("divide by zero")));
}

// ---- Exhausted and locked heap -------------------------------------------------------------

// Fills the heap (growth forbidden) with one-block allocations kept in
// blocks[] on the stack, so they stay reachable; returns the count.
size_t fill_heap(void **blocks, size_t max) {
    test_port_heap_set_cap(1); // the heap may not borrow another area
    size_t n = 0;
    // The bound protects the caller's array. A return value equal to max means the array ran out
    // first, so callers assert that n is smaller before treating the heap as full.
    while (n < max) {
        // The maybe form returns null on failure. The raising form would leave the loop with a
        // MemoryError instead.
        void *p = m_malloc_maybe(16);
        if (p == nullptr) {
            break;
        }
        blocks[n++] = p;
    }
    return n;
}

// Keeps the heap small enough for fill_heap to use up: 16 KiB in blocks of 16 bytes is at most
// 1024 blocks, which fits the 1100 pointers each test reserves.
class ExhaustedHeap : public Exceptions {
  protected:
    size_t heap_bytes() const override { return 16 * 1024; }
};

TEST_F(ExhaustedHeap, CreationDegradesInsteadOfRaising) {
    void *blocks[1100];
    size_t n = fill_heap(blocks, KEL_ARRAY_SIZE(blocks));
    ASSERT_LT(n, KEL_ARRAY_SIZE(blocks));
    // Taken by address, so the checks below can tell whether a creation handed out this record or
    // a new object.
    kel_obj_exception_t *emergency = &KEL_STATE_VM(kel_emergency_exception_obj);

    kel_obj_t e = kel_obj_new_exception_msg_varg(&kel_type_ValueError, KEL_ERROR_TEXT("bad %d"), 7);
    EXPECT_EQ(KEL_OBJ_TO_PTR(e), (void *)emergency);
    // The emergency record takes on the requested type, so handlers still match even though the
    // message is lost.
    EXPECT_EQ(type_of(e), &kel_type_ValueError);
    EXPECT_EQ(emergency->args->len, 0u) << "no room for a message";
    kel_obj_t arg = I(1);
    // The second failed creation returns the same record, now as an OSError. The earlier e refers
    // to it too and has changed with it.
    EXPECT_EQ(KEL_OBJ_TO_PTR(kel_obj_new_exception_args(&kel_type_OSError, 1, &arg)), (void *)emergency);
    EXPECT_EQ(emergency->args->len, 0u);

    // Raising MemoryError itself works: the emergency record, no message.
    kel_obj_t exc = raised([] { m_new(kel_obj_t, 100); });
    EXPECT_EQ(KEL_OBJ_TO_PTR(exc), (void *)emergency);
    EXPECT_EQ(exc_line(exc), "MemoryError: ");

    // Tracebacks go to the emergency traceback, whose frames need memory.
    kel_obj_exception_add_traceback(exc, KEL_QSTR__lt_stdin_gt_, 5, KEL_QSTR__lt_module_gt_);
    // The traceback object is a fixed one in the VM state and needs no allocation; its array of
    // words does, which is why the count below is zero.
    EXPECT_EQ(emergency->traceback, &KEL_STATE_VM(kel_emergency_traceback_obj));
    size_t tb_n, *values;
    kel_obj_exception_get_traceback(exc, &tb_n, &values);
    EXPECT_EQ(tb_n, 0u) << "no memory for the frame: silently not recorded";

    // The emergency record is reused without its old chain.
    emergency->context = emergency;
    kel_obj_t again = kel_obj_new_exception(&kel_type_KeyError);
    EXPECT_EQ(KEL_OBJ_TO_PTR(again), (void *)emergency);
    EXPECT_EQ(emergency->context, nullptr);
    EXPECT_EQ(emergency->traceback, &kel_const_empty_traceback_obj);

    // With the blocks given back, exceptions are ordinary objects again.
    for (size_t i = 0; i < 40; i++) {
        m_free(blocks[i]);
    }
    // Repeats the first creation of this test; now it yields a heap object with its message, so
    // falling back leaves no lasting state behind.
    e = kel_obj_new_exception_msg_varg(&kel_type_ValueError, KEL_ERROR_TEXT("bad %d"), 7);
    EXPECT_NE(KEL_OBJ_TO_PTR(e), (void *)emergency);
    EXPECT_EQ(exc_line(e), "ValueError: bad 7");
}

TEST_F(ExhaustedHeap, RoomForTheMessageObjectButNotItsText) {
    void *blocks[1100];
    size_t n = fill_heap(blocks, KEL_ARRAY_SIZE(blocks));
    // Keeps the indexes below in range: n is unsigned, so n - 10 would wrap to a huge value for a
    // small n.
    ASSERT_GT(n, 20u);
    // Free runs of 1, 2 and 1 blocks, in address order: the string object
    // takes the first, a 3-block text fits nowhere, the record takes the
    // pair and its one-word argument tuple the last block.
    m_free(blocks[n - 10]);
    // Blocks n - 9 and n - 6 stay allocated and keep the three holes from joining into one longer
    // run that could hold the text.
    m_free(blocks[n - 8]);
    m_free(blocks[n - 7]);
    m_free(blocks[n - 5]);
    kel_obj_t e = kel_obj_new_exception_msg_varg(
        &kel_type_ValueError, KEL_ERROR_TEXT("a message longer than three blocks of sixteen bytes"));
    // The text has 51 characters and the longest hole is 32 bytes, so only the text fails. The
    // record itself is still an ordinary heap object.
    EXPECT_NE(KEL_OBJ_TO_PTR(e), (void *)&KEL_STATE_VM(kel_emergency_exception_obj));
    // Losing the text does not lose the argument. This differs from the emergency record, which
    // has no arguments at all.
    EXPECT_EQ(kel_obj_exception_get_native(e)->args->len, 1u);
    EXPECT_EQ(exc_line(e), "ValueError: ") << "the argument is the empty string";
}

TEST_F(ExhaustedHeap, ADeferredMessageReadWithoutHeap) {
    // Created before the heap is filled, so the record is a heap object. Later failures concern
    // the decoding alone.
    kel_obj_t e = kel_obj_new_exception_msg(&kel_type_ValueError, KEL_ERROR_TEXT("divide by zero"));
    void *blocks[1100];
    size_t n = fill_heap(blocks, KEL_ARRAY_SIZE(blocks));
    ASSERT_LT(n, KEL_ARRAY_SIZE(blocks));
    // Printing needs no heap; reading the arguments from Python is a
    // MemoryError; the value for the interpreter's own paths is None.
    EXPECT_EQ(exc_line(e), "ValueError: divide by zero");
    // The MemoryError is raised in the emergency record, a different object from e, so e keeps its
    // type and message.
    EXPECT_EQ(type_of(raised([&] { kel_load_attr(e, KEL_QSTR_args); })), &kel_type_MemoryError);
    // The C readers report failure without raising: None for the value and a null pointer for the
    // argument tuple. A caller of kel_obj_exception_get_args has to allow for null.
    EXPECT_EQ(kel_obj_exception_get_value(e), kel_const_none);
    EXPECT_EQ(kel_obj_exception_get_args(e), nullptr);
    EXPECT_NE(kel_obj_exception_get_native(e)->msg, nullptr) << "still deferred";
    // Giving memory back lets the next load succeed. The failed attempt must therefore have left
    // the message in place and the arguments unset.
    for (size_t i = 0; i < 40; i++) {
        m_free(blocks[i]);
    }
    EXPECT_EQ(repr_of(kel_load_attr(e, KEL_QSTR_args)), "('divide by zero',)");
    // With no heap at all the message is dropped, as an eager one would be.
    n = fill_heap(blocks, KEL_ARRAY_SIZE(blocks));
    // Deferring saves the string and the tuple, but the record still needs an allocation, and that
    // is what fails here.
    kel_obj_t none = kel_obj_new_exception_msg(&kel_type_ValueError, KEL_ERROR_TEXT("divide by zero"));
    EXPECT_EQ(KEL_OBJ_TO_PTR(none), (void *)&KEL_STATE_VM(kel_emergency_exception_obj));
    EXPECT_EQ(exc_line(none), "ValueError: ");
}

TEST_F(Exceptions, ALockedHeapGivesExceptionsWithoutArguments) {
    // From here until gc_unlock allocation fails although there is free space. The results are
    // copied to locals and checked after unlocking, so the checks themselves do not run under the
    // lock.
    gc_lock();
    kel_obj_t e = kel_obj_new_exception_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("while collecting"));
    // The argument count and the type must be read before the raise below. That raise reuses the
    // same emergency record and turns it into a MemoryError, so type_of(e) would then give the
    // wrong answer.
    size_t n_args = kel_obj_exception_get_native(e)->args->len;
    const kel_obj_type_t *type = type_of(e);
    kel_obj_t locked_raise = raised([] { m_malloc(8); });
    gc_unlock();
    EXPECT_EQ(n_args, 0u);
    EXPECT_EQ(type, &kel_type_RuntimeError);
    EXPECT_EQ(KEL_OBJ_TO_PTR(e), (void *)&KEL_STATE_VM(kel_emergency_exception_obj));
    EXPECT_EQ(type_of(locked_raise), &kel_type_MemoryError);
}

// A plain TEST, not TEST_F: no fixture runs, so nothing here sets up a heap first.
TEST(ExceptionsWithoutHeap, RaisingNeedsNoHeapAtAll) {
    // Before the supervisor has made a heap (or after it is gone) a raise
    // must not try to allocate.
    kel_obj_t exc = raised([] { kel_raise_ValueError(KEL_ERROR_TEXT("no heap")); });
    EXPECT_EQ(KEL_OBJ_TO_PTR(exc), (void *)&KEL_STATE_VM(kel_emergency_exception_obj));
    EXPECT_EQ(type_of(exc), &kel_type_ValueError);
    // Adding and clearing a traceback must also cope with no heap. There is nothing to compare;
    // returning normally is the check.
    kel_obj_exception_add_traceback(exc, KEL_QSTR__lt_stdin_gt_, 1, KEL_QSTR__lt_module_gt_);
    kel_obj_exception_clear_traceback(exc);
}

// ---- OSError --------------------------------------------------------------------------

TEST_F(Exceptions, OSErrorPrintsErrnoTexts) {
    // The arguments stay in the caller's frame, where the collector looks (a
    // vector's copy on the host heap would leave them unreachable).
    auto os = [](std::initializer_list<kel_obj_t> args) {
        // The list's backing array lives until the full call expression ends, so begin() stays
        // valid while the exception is built and printed.
        return str_of(kel_obj_new_exception_args(&kel_type_OSError, args.size(), args.begin()));
    };
    EXPECT_EQ(os({I(2)}), "[Errno 2] No such file or directory");
    // The fallback order is descriptive text, then symbolic name, then the plain argument; 9 has
    // just the name and 999 has neither.
    EXPECT_EQ(os({I(9)}), "[Errno 9] EBADF") << "no text: the symbolic name";
    EXPECT_EQ(os({I(999)}), "999") << "neither: the plain form";
    // Errno form with two arguments: the second follows the table's text after a colon. With three
    // arguments, as on the next line, the whole tuple is printed instead.
    EXPECT_EQ(os({I(28), S("disk")}), "[Errno 28] No space left on device: disk");
    EXPECT_EQ(os({I(2), S("a"), S("b")}), "(2, 'a', 'b')");
    EXPECT_EQ(os({S("text")}), "text");
    // TimeoutError derives from OSError yet prints the bare number, so the errno form depends on
    // the exact type and not on a match.
    kel_obj_t two = I(2);
    EXPECT_EQ(str_of(kel_obj_new_exception_args(&kel_type_TimeoutError, 1, &two)), "2")
        << "only OSError itself uses the errno form";
    // The errno text belongs to str; repr still shows the raw argument.
    EXPECT_EQ(repr_of(kel_obj_new_exception_args(&kel_type_OSError, 1, &two)), "OSError(2,)");
}

TEST_F(Exceptions, OSErrorAttributes) {
    kel_obj_t one_arg = I(2);
    kel_obj_t e1 = kel_obj_new_exception_args(&kel_type_OSError, 1, &one_arg);
    // The attributes read fixed positions: errno at 0, strerror at 1, filename at 2 and filename2
    // at 4. Position 3 is not read by the loads below, so its 0 is just a placeholder.
    kel_obj_t five[5] = {I(13), S("denied"), S("f1"), I(0), S("f2")};
    // BrokenPipeError sits two levels below OSError and still has the attributes, unlike the
    // printed errno form, which subclasses do not share.
    kel_obj_t e5 = kel_obj_new_exception_args(&kel_type_BrokenPipeError, 5, five);
    kel_obj_t e0 = kel_obj_new_exception(&kel_type_OSError);
    EXPECT_EQ(kel_load_attr(e1, KEL_QSTR_errno), I(2));
    // With a single argument there is no stored text, so strerror is looked up from the number.
    // When a second argument exists, as in e5, that one wins.
    EXPECT_EQ(str_of(kel_load_attr(e1, KEL_QSTR_strerror)), "No such file or directory");
    EXPECT_EQ(kel_load_attr(e1, KEL_QSTR_filename), kel_const_none);
    EXPECT_EQ(kel_load_attr(e5, KEL_QSTR_errno), I(13));
    EXPECT_EQ(str_of(kel_load_attr(e5, KEL_QSTR_strerror)), "denied");
    EXPECT_EQ(str_of(kel_load_attr(e5, KEL_QSTR_filename)), "f1");
    EXPECT_EQ(str_of(kel_load_attr(e5, KEL_QSTR_filename2)), "f2");
    EXPECT_EQ(kel_load_attr(e0, KEL_QSTR_errno), kel_const_none);
    EXPECT_EQ(kel_load_attr(e0, KEL_QSTR_strerror), kel_const_none);
    // A number without text or name gives None here, whereas printing falls back to the number
    // itself.
    kel_obj_t unknown = I(999);
    EXPECT_EQ(kel_load_attr(kel_obj_new_exception_args(&kel_type_OSError, 1, &unknown), KEL_QSTR_strerror),
              kel_const_none);
    // Other exceptions do not have them.
    EXPECT_EQ(type_of(raised([] { kel_load_attr(kel_obj_new_exception(&kel_type_ValueError), KEL_QSTR_errno); })),
              &kel_type_AttributeError);
}

TEST_F(Exceptions, ErrnoTable) {
    EXPECT_EQ(kel_errno_to_str(I(KEL_EAGAIN)), (qstr)KEL_QSTR_EAGAIN);
    EXPECT_EQ(kel_errno_to_str(I(KEL_ENOTCONN)), (qstr)KEL_QSTR_ENOTCONN);
    // A miss is reported as the null qstr. An argument that is not an integer gets the same answer
    // and raises nothing.
    EXPECT_EQ(kel_errno_to_str(I(3)), (qstr)KEL_QSTRnull);
    EXPECT_EQ(kel_errno_to_str(S("EIO")), (qstr)KEL_QSTRnull);
    char buf[50];
    EXPECT_STREQ(kel_common_errno_to_str(I(30), buf, sizeof(buf)), "Read-only file system");
    // The text is 21 characters plus a terminator and cannot go into 10 bytes. The result falls
    // back to the symbolic name instead of a truncated text.
    EXPECT_STREQ(kel_common_errno_to_str(I(30), buf, 10), "EROFS") << "a text that does not fit";
    // Neither a text nor a name exists for 4, so the result is null and callers must check for it.
    EXPECT_EQ(kel_common_errno_to_str(I(4), buf, sizeof(buf)), nullptr);
    // errorcode maps every number to its name.
    EXPECT_EQ(kel_map_lookup(const_cast<kel_map_t *>(&kel_errno_errorcode_dict.map), I(113), KEL_MAP_LOOKUP)->value,
              kel_obj_new_qstr(KEL_QSTR_ECONNABORTED));
    // Fixes the table's size; adding or removing an errno means changing this number too.
    EXPECT_EQ(kel_errno_errorcode_dict.map.used, 24u);
}

// ---- Other attributes ---------------------------------------------------------------------

TEST_F(Exceptions, ArgsValueAndUnknownAttributes) {
    kel_obj_t three = I(3);
    kel_obj_t stop = kel_obj_new_exception_args(&kel_type_StopIteration, 1, &three);
    EXPECT_EQ(kel_load_attr(stop, KEL_QSTR_value), I(3));
    EXPECT_EQ(repr_of(kel_load_attr(stop, KEL_QSTR_args)), "(3,)");
    // A StopIteration without arguments has the value None, as when a generator simply ends.
    EXPECT_EQ(kel_load_attr(kel_obj_new_exception(&kel_type_StopIteration), KEL_QSTR_value), kel_const_none);
    EXPECT_EQ(type_of(raised([&] { kel_load_attr(kel_obj_new_exception_args(&kel_type_KeyError, 1, &three),
                                                 KEL_QSTR_value); })),
              &kel_type_AttributeError)
        << "value belongs to StopIteration alone";
    // args can be read but not replaced.
    EXPECT_EQ(type_of(raised([&] { kel_store_attr(stop, KEL_QSTR_args, I(1)); })), &kel_type_AttributeError);
}

// ---- Tracebacks -----------------------------------------------------------------------------

TEST_F(Exceptions, TracebackFramesInOrder) {
    kel_obj_t e = kel_obj_new_exception(&kel_type_ValueError);
    // A new exception points at the shared empty traceback, which Python code sees as None.
    EXPECT_EQ(kel_load_attr(e, KEL_QSTR___traceback__), kel_const_none);
    kel_obj_exception_add_traceback(e, KEL_QSTR__lt_stdin_gt_, 10, KEL_QSTR_abs);
    kel_obj_exception_add_traceback(e, KEL_QSTR__lt_stdin_gt_, 20, KEL_QSTR__lt_module_gt_);
    size_t n, *values;
    kel_obj_exception_get_traceback(e, &n, &values);
    // Two frames of three words each. Frame k starts at index 3k, so values[4] is the line of the
    // second frame.
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(values[0], (size_t)KEL_QSTR__lt_stdin_gt_);
    EXPECT_EQ(values[1], 10u);
    EXPECT_EQ(values[2], (size_t)KEL_QSTR_abs);
    EXPECT_EQ(values[4], 20u);
    kel_obj_t tb = kel_load_attr(e, KEL_QSTR___traceback__);
    EXPECT_TRUE(kel_obj_is_type(tb, &kel_type_traceback));
    // This form gives just the final line; the frames are added by kel_obj_print_exception.
    EXPECT_EQ(repr_of(e, PRINT_EXC), "ValueError: ");
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_exception(&print, e);
    // The frames print in reverse of their stored order, outermost first, which matches the "most
    // recent call last" heading.
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "Traceback (most recent call last):\n"
                                               "  File \"<stdin>\", line 20, in <module>\n"
                                               "  File \"<stdin>\", line 10, in abs\n"
                                               "ValueError: \n");
    vstr_clear(&vstr);
    kel_obj_exception_clear_traceback(e);
    kel_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
}

class BigHeap : public Exceptions {
  protected:
    // A 16-bit count allows up to 65,535 words. At eight bytes each that is just under 512 KiB, so
    // the traceback needs a heap of this order to reach its limit before memory runs out.
    size_t heap_bytes() const override { return 1024 * 1024; }
};

TEST_F(BigHeap, TracebackStopsAtItsSixteenBitLimit) {
    // Re-raising one exception in a loop adds a frame per pass; the word
    // counts must stop at the limit instead of wrapping.
    kel_obj_t e = kel_obj_new_exception(&kel_type_ValueError);
    kel_obj_traceback_t *tb = nullptr;
    // Three words make a frame, so this is the number of whole frames that fit.
    const size_t frames = KEL_TRACEBACK_MAX_WORDS / 3;
    // Runs 50 passes beyond the limit. Line numbers start at 1 and rise with each pass, so a line
    // word identifies its frame later.
    for (size_t i = 0; i < frames + 50; i++) {
        kel_obj_exception_add_traceback(e, KEL_QSTR__lt_stdin_gt_, i + 1, KEL_QSTR__lt_module_gt_);
        // Fetched again on every pass because the first frame replaces the shared empty traceback
        // with one of the exception's own.
        tb = kel_obj_exception_get_native(e)->traceback;
        // The length grows by three per pass, 3, 6, 9 and so on, then stays at 3 * frames. A
        // wrapped count would show up here on the pass where it happened.
        ASSERT_EQ(tb->len, 3 * KEL_MIN(i + 1, frames)) << "after frame " << i;
        ASSERT_LE(tb->len, tb->alloc);
    }
    // The last growth step must be clamped to the maximum exactly, not rounded past what the count
    // can hold.
    EXPECT_EQ(tb->alloc, KEL_TRACEBACK_MAX_WORDS);
    size_t n, *values;
    kel_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 3 * frames);
    EXPECT_EQ(values[1], 1u) << "the first frames are kept";
    // n - 2 is the line word of the last stored frame, since n is 3 * frames; its line number
    // equals frames because numbering began at 1.
    EXPECT_EQ(values[n - 2], frames) << "the frames past the limit are dropped";
}

// ---- Chaining -----------------------------------------------------------------------------

TEST_F(Exceptions, ChainAttributes) {
    kel_obj_t a = kel_obj_new_exception(&kel_type_ValueError);
    kel_obj_t b = kel_obj_new_exception(&kel_type_TypeError);
    // The raw record is checked next to the attributes, because storing a cause changes a second
    // field, suppress_context.
    kel_obj_exception_t *rb = kel_obj_exception_get_native(b);
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR___cause__), kel_const_none);
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR___context__), kel_const_none);
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR___suppress_context__), kel_const_false);
    kel_store_attr(b, KEL_QSTR___context__, a);
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR___context__), a);
    EXPECT_FALSE(rb->suppress_context) << "__context__ leaves the flag alone";
    kel_store_attr(b, KEL_QSTR___cause__, a);
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR___cause__), a);
    // Storing a cause also hides the context, so a report shows one link and not both.
    EXPECT_TRUE(rb->suppress_context);
    kel_store_attr(b, KEL_QSTR___suppress_context__, I(0));
    EXPECT_FALSE(rb->suppress_context);
    kel_store_attr(b, KEL_QSTR___cause__, kel_const_none);
    // None is kept as a null pointer in the record, so code walking the chain tests for null.
    EXPECT_EQ(rb->cause, nullptr);
    EXPECT_TRUE(rb->suppress_context) << "storing None as the cause suppresses the context";
    EXPECT_EQ(exc_line(raised([&] { kel_store_attr(b, KEL_QSTR___cause__, I(5)); })),
              "TypeError: __cause__ must be BaseException or None, not 'int'");
    // An exception type is not accepted in place of an instance, which is why the message names
    // 'type' as the offending type.
    EXPECT_EQ(exc_line(raised([&] { kel_store_attr(b, KEL_QSTR___context__, KEL_OBJ_FROM_PTR(&kel_type_ValueError)); })),
              "TypeError: __context__ must be BaseException or None, not 'type'");
    EXPECT_EQ(exc_line(raised([&] { kel_store_attr(b, KEL_QSTR___traceback__, I(5)); })),
              "TypeError: __traceback__ must be traceback or None, not 'int'");
    // A link is removed by storing None; deleting the attribute is refused.
    EXPECT_EQ(type_of(raised([&] { kel_delete_attr(b, KEL_QSTR___cause__); })), &kel_type_AttributeError);
    // __traceback__ takes a traceback object or None.
    kel_obj_exception_add_traceback(a, KEL_QSTR__lt_stdin_gt_, 1, KEL_QSTR__lt_module_gt_);
    kel_obj_t tb = kel_load_attr(a, KEL_QSTR___traceback__);
    kel_store_attr(b, KEL_QSTR___traceback__, tb);
    // The same traceback object is now held by both exceptions; the store keeps the reference and
    // makes no copy.
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR___traceback__), tb);
    kel_store_attr(b, KEL_QSTR___traceback__, kel_const_none);
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR___traceback__), kel_const_none);
}

// Returns the full report of an exception, with its chain and any traceback. The text is copied by
// length into the std::string before vstr_clear releases the buffer.
std::string printed(kel_obj_t exc) {
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_exception(&print, exc);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

TEST_F(Exceptions, ChainsPrintCauseOrContextFirst) {
    kel_obj_t first_arg = S("first");
    kel_obj_t first = kel_obj_new_exception_args(&kel_type_KeyError, 1, &first_arg);
    kel_obj_t second = kel_obj_new_exception_msg(&kel_type_ValueError, KEL_ERROR_TEXT("second"));
    kel_store_attr(second, KEL_QSTR___context__, first);
    // No cause is set and the context is not suppressed, so the context is printed first, with the
    // wording for an exception raised during handling.
    EXPECT_EQ(printed(second), "KeyError: first\n\n"
                               "During handling of the above exception, another exception occurred:\n\n"
                               "ValueError: second\n");
    // raise ... from first
    kel_store_attr(second, KEL_QSTR___cause__, first);
    // first is now both cause and context. The cause takes precedence and first is printed once.
    EXPECT_EQ(printed(second), "KeyError: first\n\n"
                               "The above exception was the direct cause of the following exception:\n\n"
                               "ValueError: second\n");
    // raise ... from None: no chained exception at all.
    kel_store_attr(second, KEL_QSTR___cause__, kel_const_none);
    // The context still points at first, but storing None as the cause left suppress_context set,
    // and that alone keeps it out of the report.
    EXPECT_EQ(printed(second), "ValueError: second\n");
    // A cycle prints each exception once.
    kel_store_attr(first, KEL_QSTR___context__, second);
    // Clears the flag left by the None store above; otherwise the context would be skipped and the
    // cycle never entered.
    kel_store_attr(second, KEL_QSTR___suppress_context__, kel_const_false);
    // The links run second, first, second. The walk must stop on meeting second again, or printing
    // would not end.
    EXPECT_EQ(printed(second), "KeyError: first\n\n"
                               "During handling of the above exception, another exception occurred:\n\n"
                               "ValueError: second\n");
}

} // namespace
