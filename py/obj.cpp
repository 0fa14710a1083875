// Generic object operations: type of a word, truth, equality, number
// extraction, indexing, length, subscription, identity, hashing, buffers and
// printing (design of the word in obj.h).
#include "py/obj.h"

#include <cmath>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---- Types ----------------------------------------------------------------

// Type of a non-pointer, non-float, non-small-int word, indexed by bits 3-4:
// a qstr has bit 3 clear (entries 0, 2); None is 0x0E (1); False 0x1E and
// True 0x3E both give 3.
static const kel_obj_type_t *const immediate_types[4] = {
    &kel_type_str, &kel_type_NoneType, &kel_type_str, &kel_type_bool};

// The tests must run in this order, because each one assumes that the earlier kinds are ruled out.
// KEL_OBJ_NULL also has pointer bits and would be read as a record, so callers have to sort it out
// first.
const kel_obj_type_t *kel_obj_get_type(kel_obj_t o) {
    if (kel_obj_is_small_int(o)) {
        return &kel_type_int;
    }
    if (kel_obj_is_obj(o)) {
        return ((const kel_obj_base_t *)o)->type;
    }
    // What remains ends in binary 10. A qstr or immediate has its top nine bits zero and its low
    // three bits 110, and anything else is a float. 1.0 is stored as 0xC0000002, which masks to
    // itself and differs from 6. The NaN word 0x00400002 has zero top bits too, but it masks to 2
    // and so still counts as a float.
    if ((o & 0xFF800007) != 0x00000006) {
        return &kel_type_float;
    }
    return immediate_types[(o >> 3) & 3];
}

qstr kel_obj_get_type_qstr(kel_obj_t o) {
    return kel_obj_get_type(o)->name;
}

const char *kel_obj_get_type_str(kel_obj_t o) {
    return qstr_str(kel_obj_get_type_qstr(o));
}

// ---- Printing -------------------------------------------------------------

void kel_obj_print_helper(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    // Printing a deep or huge structure must stay interruptible and must not
    // overflow the machine stack.
    kel_cstack_check();
    background_callback_run_all();
    // An interrupt ends the printing of this object quietly. Nothing is raised here, so the caller
    // gets control back with the output cut short.
    if (kel_hal_is_interrupted()) {
        return;
    }
    // This has to come before the type lookup, which would take the zero word for a pointer and
    // read a type from address 0.
    if (o == KEL_OBJ_NULL) {
        kel_print_str(print, "(nil)");
        return;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // The flag is checked before the print slot runs, so a type without a JSON form raises before
    // it has written anything of its own.
    if (kind == PRINT_JSON && !(type->flags & KEL_TYPE_FLAG_JSON_PRINTABLE)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to %q"), (qstr)type->name,
                                 (qstr)KEL_QSTR_json);
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, print)) {
        KEL_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        kel_printf(print, "<%q>", (qstr)type->name);
    }
}

// Output goes to the system's standard output printer.
void kel_obj_print(kel_obj_t o, kel_print_kind_t kind) {
    kel_obj_print_helper(&kel_sys_stdout_print, o, kind);
}

// ---- Exception printing -----------------------------------------------------

// Clears an exception's chain mark, also when a non-local exit passes.
struct mark_guard_t {
    nlr_jump_callback_node_t node; // first: the callback gets its address
    // The native record that holds the mark. For an instance of a class statement this can be a
    // different record from the object being printed.
    kel_obj_exception_t *exc;
};

// The cast relies on node being the first member of mark_guard_t, which makes the node's address
// the guard's address as well.
static void clear_mark(void *ctx) {
    ((mark_guard_t *)ctx)->exc->marked = false;
}

// The traceback is a flat array of triples: file qstr, line number, block qstr. With five entries,
// limit 2 sets first to 3 and prints entries 4 and 3, the outermost two, outermost first. Limit -2
// sets last to 2 and prints entries 0 and 1, innermost first. Limit 0, or a positive limit of at
// least the count, prints all five from 4 down to 0.
static void print_traceback(const kel_print_t *print, kel_obj_t exc, int limit) {
    size_t n, *values;
    kel_obj_exception_get_traceback(exc, &n, &values);
    kel_assert(n % 3 == 0);
    // Without entries even the heading is left out, so an exception that has no traceback prints
    // just its message.
    if (n == 0) {
        return;
    }
    kel_cprintf(print, KEL_ERROR_TEXT("Traceback (most recent call last):\n"));
    size_t count = n / 3;
    // Entries run from the frame that raised (index 0) outwards.
    size_t first = 0, last = count; // printed from last - 1 down to first
    bool innermost_first = false;
    if (limit > 0 && (size_t)limit < count) {
        first = count - (size_t)limit;
    } else if (limit < 0) {
        innermost_first = true;
        // The minimum keeps the loop inside the array: limit -10 with three entries prints three.
        last = KEL_MIN(count, (size_t)-(long)limit);
    }
    for (size_t k = first; k < last; k++) {
        // k always counts upwards. For outermost-first output the index is mirrored within
        // first..last-1, so with first 3 and last 5, k = 3 gives entry 4 and k = 4 gives entry 3.
        size_t i = innermost_first ? k : last - 1 - (k - first);
        size_t *entry = &values[i * 3];
        kel_cprintf(print, KEL_ERROR_TEXT("  File \"%q\", line %d"), (qstr)entry[0], (int)entry[1]);
        // A zero block name means there is no name to show, so the line ends after the line
        // number.
        if (entry[2] != 0) {
            kel_cprintf(print, KEL_ERROR_TEXT(", in %q\n"), (qstr)entry[2]);
        } else {
            kel_print_str(print, "\n");
        }
    }
}

// The chained exception to print before self, and the note that introduces
// it; NULL when there is none.
static kel_obj_exception_t *chained(kel_obj_exception_t *self, kel_rom_error_text_t *note) {
    // The context wins over the cause unless suppress_context is set. Both a null pointer and the
    // None word mean that no link exists, so suppressed context together with a cause of None
    // yields no chain. The note is written only when a link is returned.
    if (!self->suppress_context && self->context != nullptr &&
        KEL_OBJ_FROM_PTR(self->context) != kel_const_none) {
        *note = KEL_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        return self->context;
    }
    if (self->cause != nullptr && KEL_OBJ_FROM_PTR(self->cause) != kel_const_none) {
        *note = KEL_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        return self->cause;
    }
    return nullptr;
}

// Prints a marked exception: chain first, then traceback and message. Every
// exception on the chain is marked while it is printed, so a cycle (even
// e.__context__ is e) prints each exception once.
static void print_marked(const kel_print_t *print, kel_obj_t exc, kel_obj_exception_t *self,
                         int limit) {
    kel_rom_error_text_t note = nullptr;
    kel_obj_exception_t *link = chained(self, &note);
    kel_obj_t link_obj = KEL_OBJ_FROM_PTR(link);
    // link_obj is the object to print, while native is the record that carries the mark and the
    // next link. Both are passed on, because they need not be the same record.
    if (link != nullptr && kel_obj_is_exception_instance(link_obj)) {
        kel_obj_exception_t *native = kel_obj_exception_get_native(link_obj);
        // A marked link is already being printed further up the call chain. Skipping it together
        // with its note is what ends the recursion on a cycle.
        if (!native->marked) {
            // The guard lives in this stack frame, so its callback must be popped before the block
            // is left.
            mark_guard_t guard;
            guard.exc = native;
            native->marked = true;
            nlr_push_jump_callback(&guard.node, clear_mark);
            // Recursing before printing puts the oldest exception first. If C has context B, and B
            // has context A, the output is A, note, B, note, C.
            print_marked(print, link_obj, native, limit);
            // The true argument makes the pop run clear_mark on the normal path as well. Without
            // that the mark would stay set, and a later print of this exception would leave out
            // its chain.
            nlr_pop_jump_callback(true);
            kel_cprintf(print, KEL_ERROR_TEXT("\n%S\n\n"), note);
        }
    }
    print_traceback(print, exc, limit);
    kel_obj_print_helper(print, exc, PRINT_EXC);
    kel_print_str(print, "\n");
}

// This is the entry point that marks the head of the chain; print_marked marks each further link.
// An object that isn't an exception instance is simply printed with PRINT_EXC and a newline.
void kel_obj_print_exception_with_limit(const kel_print_t *print, kel_obj_t exc, int limit) {
    if (kel_obj_is_exception_instance(exc)) {
        kel_obj_exception_t *self = kel_obj_exception_get_native(exc);
        // The mark can already be set when printing an exception leads back here for the same one.
        // Following the chain again could then recurse without end, so only the traceback and
        // message are printed.
        if (!self->marked) {
            mark_guard_t guard;
            guard.exc = self;
            self->marked = true;
            nlr_push_jump_callback(&guard.node, clear_mark);
            print_marked(print, exc, self, limit);
            nlr_pop_jump_callback(true);
            return;
        }
        print_traceback(print, exc, limit); // printed from inside its own chain
    }
    kel_obj_print_helper(print, exc, PRINT_EXC);
    kel_print_str(print, "\n");
}

void kel_obj_print_exception(const kel_print_t *print, kel_obj_t exc) {
    kel_obj_print_exception_with_limit(print, exc, 0);
}

// ---- Truth and equality -----------------------------------------------------

bool kel_obj_is_true(kel_obj_t arg) {
    if (arg == kel_const_false || arg == kel_const_none) {
        return false;
    }
    if (arg == kel_const_true) {
        return true;
    }
    if (kel_obj_is_small_int(arg)) {
        return kel_obj_small_int_value(arg) != 0;
    }
    const kel_obj_type_t *type = kel_obj_get_type(arg);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // The slot should answer with a bool word: any non-null result other than kel_const_true
        // counts as false. A null result means the type has no opinion, and the length decides
        // next.
        kel_obj_t result = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_BOOL, arg);
        if (result != KEL_OBJ_NULL) {
            return result == kel_const_true;
        }
    }
    kel_obj_t len = kel_obj_len_maybe(arg);
    if (len != KEL_OBJ_NULL) {
        // Comparing whole words is enough, since zero has a single small int encoding.
        return len != kel_obj_new_small_int(0);
    }
    // An object with neither a truth value nor a length is true.
    return true;
}

// A missing call slot settles the matter at once. A present one is conclusive only for types that
// don't come from class statements.
bool kel_obj_is_callable(kel_obj_t o_in) {
    const kel_obj_type_t *type = kel_obj_get_type(o_in);
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    if (type->flags & KEL_TYPE_FLAG_CLASS_INSTANCES) {
        // A class-statement instance is callable only when its class
        // defines __call__ (or derives from a callable native type).
        return kel_obj_instance_is_callable(o_in);
    }
    return true;
}

kel_obj_t kel_obj_equal_not_equal(kel_binary_op_t op, kel_obj_t o1, kel_obj_t o2) {
    // The two results are swapped for NOT_EQUAL, so the code below can reason about equality alone
    // and return equal_result or unequal_result for either operator.
    kel_obj_t equal_result = op == KEL_BINARY_OP_EQUAL ? kel_const_true : kel_const_false;
    kel_obj_t unequal_result = op == KEL_BINARY_OP_EQUAL ? kel_const_false : kel_const_true;
    // Identical words are equal without asking the type, unless its values may differ from
    // themselves, as NaN does. Such types go on to their own binary_op.
    if (o1 == o2 && (kel_obj_is_small_int(o1) ||
                     !(kel_obj_get_type(o1)->flags & KEL_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return equal_result;
    }
    // Pass 0 asks the type of o1 with (o1, o2), and pass 1 asks the type of o2 with the operands
    // reversed. Starting at 1 skips the left operand's type.
    int pass = 0;
    if (kel_obj_is_str(o1)) {
        if (kel_obj_is_str(o2)) {
            return kel_obj_str_equal(o1, o2) ? equal_result : unequal_result;
        }
        pass = 1; // strings only compare equal to strings of their own type
    } else if (kel_obj_is_small_int(o1)) {
        // Each small int value has one encoding, so two different words are two different values:
        // 3 is 0x7 and 4 is 0x9. Identical words have already returned above.
        if (kel_obj_is_small_int(o2)) {
            return unequal_result;
        }
        // Only the right operand is asked. A heap integer there still passes the same-type test
        // below, because kel_obj_get_type reports kel_type_int for both forms.
        pass = 1;
    }
    for (; pass < 2; pass++) {
        kel_obj_t a = pass == 0 ? o1 : o2, b = pass == 0 ? o2 : o1;
        const kel_obj_type_t *type = kel_obj_get_type(a);
        // A type is asked only about operands of its own type, unless its flag says it can compare
        // itself with others. This spares most binary_op slots a foreign operand on equality.
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, binary_op) ||
            !((type->flags & KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE) || kel_obj_get_type(b) == type)) {
            continue;
        }
        kel_binary_op_fun_t binary_op = KEL_OBJ_TYPE_GET_SLOT(type, binary_op);
        // Types with this flag get a chance to answer != themselves, and their result is passed on
        // as it is, even when it isn't a bool. A null result falls back to inverting ==.
        if (op == KEL_BINARY_OP_NOT_EQUAL && (type->flags & KEL_TYPE_FLAG_EQ_TRIES_NE)) {
            kel_obj_t r = binary_op(KEL_BINARY_OP_NOT_EQUAL, a, b);
            if (r != KEL_OBJ_NULL) {
                return r;
            }
        }
        kel_obj_t r = binary_op(KEL_BINARY_OP_EQUAL, a, b);
        if (r != KEL_OBJ_NULL) {
            if (op == KEL_BINARY_OP_EQUAL) {
                return r;
            }
            // For NOT_EQUAL a true answer to == maps to equal_result, which is kel_const_false
            // here.
            return kel_obj_is_true(r) ? equal_result : unequal_result;
        }
    }
    // No type gave an answer, so identity decides. Identical words get here only for types flagged
    // as irreflexive.
    return o1 == o2 ? equal_result : unequal_result;
}

// A binary_op may return any object for ==, so the result goes through the truth test instead of
// being compared with kel_const_true.
bool kel_obj_equal(kel_obj_t o1, kel_obj_t o2) {
    return kel_obj_is_true(kel_obj_equal_not_equal(KEL_BINARY_OP_EQUAL, o1, o2));
}

// ---- Numbers ------------------------------------------------------------------

bool kel_obj_get_int_maybe(kel_obj_t arg, kel_int_t *value) {
    // On a false return *value is left untouched. A heap integer that doesn't fit a machine word
    // raises OverflowError instead of returning false, so this can raise in spite of its bool
    // result.
    if (arg == kel_const_false) {
        *value = 0;
    } else if (arg == kel_const_true) {
        *value = 1;
    } else if (kel_obj_is_small_int(arg)) {
        *value = kel_obj_small_int_value(arg);
    } else if (kel_obj_is_type(arg, &kel_type_int)) {
        *value = kel_obj_int_get_checked(arg);
    } else {
        const kel_obj_type_t *type = kel_obj_get_type(arg);
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_INT_MAYBE, arg);
        // A type that hands back the same object would otherwise recurse here without end.
        if (r == KEL_OBJ_NULL || r == arg) {
            return false;
        }
        // The slot may return a bool, a small int or a heap integer, so the result is converted by
        // the same rules.
        return kel_obj_get_int_maybe(r, value);
    }
    return true;
}

kel_int_t kel_obj_get_int(kel_obj_t arg) {
    kel_int_t value;
    if (!kel_obj_get_int_maybe(arg, &value)) {
        kel_raise_TypeError_int_conversion(arg);
    }
    return value;
}

kel_int_t kel_obj_get_int_truncated(kel_obj_t arg) {
    if (kel_obj_is_small_int(arg)) {
        return kel_obj_small_int_value(arg);
    }
    if (kel_obj_is_type(arg, &kel_type_int)) {
        return kel_obj_int_get_truncated(arg);
    }
    // Only real integers are truncated. Bools and objects that convert through their unary_op take
    // the checked path, where a value too large for a machine word still raises.
    return kel_obj_get_int(arg);
}

// Large integers lose precision, since a single float has 24 significant bits: the small int
// 16777217 becomes 16777216. As with the int version, *value is written only on success.
bool kel_obj_get_float_maybe(kel_obj_t arg, kel_float_t *value) {
    if (arg == kel_const_false) {
        *value = 0;
    } else if (arg == kel_const_true) {
        *value = 1;
    } else if (kel_obj_is_small_int(arg)) {
        *value = (kel_float_t)kel_obj_small_int_value(arg);
    } else if (kel_obj_is_float(arg)) {
        *value = kel_obj_float_get(arg);
    } else if (kel_obj_is_type(arg, &kel_type_int)) {
        *value = kel_obj_int_as_float_impl(arg);
    } else {
        const kel_obj_type_t *type = kel_obj_get_type(arg);
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_FLOAT_MAYBE, arg);
        // Unlike the int conversion there is no second round: the slot has to return a float word,
        // and an integer result is refused.
        if (r == KEL_OBJ_NULL || !kel_obj_is_float(r)) {
            return false;
        }
        *value = kel_obj_float_get(r);
    }
    return true;
}

kel_float_t kel_obj_get_float(kel_obj_t arg) {
    kel_float_t value;
    if (!kel_obj_get_float_maybe(arg, &value)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to float"),
                                 kel_obj_get_type_qstr(arg));
    }
    return value;
}

bool kel_obj_get_complex_maybe(kel_obj_t arg, kel_float_t *real, kel_float_t *imag) {
    // Everything that converts to a real number is handled first, with a zero imaginary part. A
    // failed attempt leaves *real unwritten, so on a false return neither output has been set.
    if (kel_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    if (kel_obj_is_type(arg, &kel_type_complex)) {
        kel_obj_complex_get(arg, real, imag);
        return true;
    }
    const kel_obj_type_t *type = kel_obj_get_type(arg);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_COMPLEX_MAYBE, arg);
        if (r != KEL_OBJ_NULL && kel_obj_is_type(r, &kel_type_complex)) {
            kel_obj_complex_get(r, real, imag);
            return true;
        }
    }
    return false;
}

void kel_obj_get_complex(kel_obj_t arg, kel_float_t *real, kel_float_t *imag) {
    if (!kel_obj_get_complex_maybe(arg, real, imag)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to complex"),
                                 kel_obj_get_type_qstr(arg));
    }
}

// ---- Sequences ----------------------------------------------------------------

void kel_obj_get_array(kel_obj_t o, size_t *len, kel_obj_t **items) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // Sharing the tuple's getiter marks a type as having the tuple layout, so tuple-like types are
    // accepted along with tuple itself. The flag test must come first: with an iteration flag set,
    // the slot holds a different union member than getiter.
    if (KEL_OBJ_TYPE_HAS_SLOT(type, iter) &&
        !(type->flags & KEL_TYPE_FLAG_ITER_MASK) &&
        KEL_OBJ_TYPE_GET_ITER_SLOT(type, getiter) == kel_obj_tuple_getiter) {
        kel_obj_tuple_t *t = KEL_OBJ_TO_PTR(o);
        *len = t->len;
        *items = t->items;
    } else if (type == &kel_type_list) {
        // A list keeps its items in a separate block, so the returned pointer is good only as long
        // as the list keeps that block. Code that may grow the list has to fetch it again.
        kel_obj_list_t *l = KEL_OBJ_TO_PTR(o);
        *len = l->len;
        *items = l->items;
    } else {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("object '%q' isn't a tuple or list"),
                                 (qstr)type->name);
    }
}

// The length must match exactly; a longer sequence is refused just like a shorter one.
void kel_obj_get_array_fixed_n(kel_obj_t o, size_t len, kel_obj_t **items) {
    size_t seq_len;
    kel_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("requested length %d but object has length %d"),
                                  (int)len, (int)seq_len);
    }
}

size_t kel_get_index(const kel_obj_type_t *type, size_t len, kel_obj_t index, bool is_slice) {
    kel_int_t i;
    if (kel_obj_is_small_int(index)) {
        i = kel_obj_small_int_value(index);
    } else if (!kel_obj_get_int_maybe(index, &i)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q indices must be integers, not %q"),
                                 (qstr)type->name, kel_obj_get_type_qstr(index));
    }
    // Negative positions count from the end: with len 5, -2 becomes 3. An index of -9 becomes -4
    // and is still negative for the checks below.
    if (i < 0) {
        i += (kel_int_t)len;
    }
    // Slice bounds are clamped to 0..len, so with len 5, -9 gives 0 and 7 gives 5. The result may
    // equal len and must not be used to read an item. A plain index has to be below len, so 5
    // raises there. The unsigned casts are sound because negative values are tested first.
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if ((kel_uint_t)i > len) {
            i = (kel_int_t)len;
        }
    } else if (i < 0 || (kel_uint_t)i >= len) {
        kel_raise_IndexError_varg(KEL_ERROR_TEXT("%q index out of range"), (qstr)type->name);
    }
    return (size_t)i;
}

// Bytes objects are answered straight from their record, without a slot call. A null result means
// that the object has no length.
kel_obj_t kel_obj_len_maybe(kel_obj_t o_in) {
    if (kel_obj_is_type(o_in, &kel_type_bytes)) {
        size_t len;
        kel_obj_str_get_data_no_check(o_in, &len);
        return kel_obj_new_small_int((kel_int_t)len);
    }
    const kel_obj_type_t *type = kel_obj_get_type(o_in);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_LEN, o_in);
    }
    return KEL_OBJ_NULL;
}

kel_obj_t kel_obj_len(kel_obj_t o_in) {
    kel_obj_t len = kel_obj_len_maybe(o_in);
    if (len == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("object of type '%q' has no len()"),
                                 kel_obj_get_type_qstr(o_in));
    }
    return len;
}

kel_obj_t kel_obj_subscr(kel_obj_t base, kel_obj_t index, kel_obj_t value) {
    const kel_obj_type_t *type = kel_obj_get_type(base);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        // A null result means unsupported, so a slot has to return some object even for a
        // successful store or delete. Otherwise the TypeError below is raised, worded by the kind
        // of access that value selects.
        kel_obj_t ret = KEL_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (ret != KEL_OBJ_NULL) {
            return ret;
        }
    }
    if (value == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object doesn't support item deletion"),
                                 (qstr)type->name);
    } else if (value == KEL_OBJ_SENTINEL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't subscriptable"),
                                 (qstr)type->name);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object doesn't support item assignment"),
                             (qstr)type->name);
}

// The generic subscript iterator lives in the caller's 4-word buffer as a
// polymorphic iterator: {type, next function, object, index}.
struct generic_it_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_t obj;
    kel_obj_t cur; // small int
};

// The unary_op and subscr slots are fetched without a presence check, so this iterator may only be
// used on types that have both.
static kel_obj_t generic_it_iternext(kel_obj_t self_in) {
    generic_it_t *self = KEL_OBJ_TO_PTR(self_in);
    const kel_obj_type_t *type = kel_obj_get_type(self->obj);
    // Re-read the length at every step: a sequence that shrinks while it is
    // iterated ends early instead of indexing past its end.
    kel_obj_t len = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_LEN, self->obj);
    if (len == KEL_OBJ_NULL || kel_obj_small_int_value(self->cur) >= kel_obj_get_int(len)) {
        return KEL_OBJ_STOP_ITERATION;
    }
    // Since KEL_OBJ_STOP_ITERATION and KEL_OBJ_NULL are the same zero word, a null item also ends
    // the iteration.
    kel_obj_t item = KEL_OBJ_TYPE_GET_SLOT(type, subscr)(self->obj, self->cur, KEL_OBJ_SENTINEL);
    // The index moves on after the item has been read, so if the subscript raises, the next call
    // tries the same index again.
    self->cur = kel_obj_new_small_int(kel_obj_small_int_value(self->cur) + 1);
    return item;
}

// Nothing is allocated: the returned word is the address of the caller's buffer, which must
// therefore outlive the iterator.
kel_obj_t kel_obj_generic_subscript_getiter(kel_obj_t obj, kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(generic_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    generic_it_t *it = (generic_it_t *)iter_buf;
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = generic_it_iternext;
    it->obj = obj;
    it->cur = kel_obj_new_small_int(0);
    return KEL_OBJ_FROM_PTR(it);
}

kel_obj_t kel_identity(kel_obj_t self) {
    return self;
}

// ---- Identity and hashing -------------------------------------------------------

kel_obj_t kel_obj_id(kel_obj_t o_in) {
    // Every word (address or encoded value) is its own id; only values below
    // 2^30 fit a small int, larger ones become heap integers.
    return kel_obj_new_int_from_uint((kel_uint_t)o_in);
}

kel_uint_t kel_obj_hash(kel_obj_t o) {
    if (kel_obj_is_small_int(o)) {
        // A negative value wraps to unsigned, so -1 hashes to the word with all bits set.
        return (kel_uint_t)kel_obj_small_int_value(o);
    }
    if (kel_obj_is_qstr(o)) {
        return qstr_hash(kel_obj_qstr_value(o));
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // The shared binary_op identifies str and bytes records. They must hash like qstrs of the same
    // text, because equal strings may come in either form and have to find the same map entry.
    if (KEL_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
        KEL_OBJ_TYPE_GET_SLOT(type, binary_op) == kel_obj_str_binary_op) {
        kel_obj_str_t *s = KEL_OBJ_TO_PTR(o);
        // A hash computed here isn't stored in the record, so a string whose field is still 0 is
        // hashed anew on each call.
        return s->hash ? s->hash : qstr_compute_hash(s->data, s->len);
    }
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // Types without a unary_op hash by identity. Passing the word through a small int drops
        // its top bit and extends the sign from the next one, so the hash is a value that a small
        // int can hold. With 32-bit words 0x60000000 becomes 0xE0000000.
        return (kel_uint_t)kel_obj_small_int_value(kel_obj_new_small_int((kel_int_t)o));
    }
    kel_obj_t h = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_HASH, o);
    // A null answer to HASH is how a type declares itself unhashable.
    if (h == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("unhashable type: '%q'"), (qstr)type->name);
    }
    if (kel_obj_is_small_int(h)) {
        return (kel_uint_t)kel_obj_small_int_value(h);
    }
    // A hash is allowed to lose bits, so a large heap integer is cut to a machine word here
    // instead of raising OverflowError.
    return (kel_uint_t)kel_obj_get_int_truncated(h);
}

// ---- Buffers and protocols -------------------------------------------------------

bool kel_get_buffer(kel_obj_t obj, kel_buffer_info_t *bufinfo, unsigned flags) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    // The slot sees just the read and write bits. KEL_BUFFER_RAISE_IF_UNSUPPORTED is meant for
    // this function and is masked off. A nonzero result, such as a refused write request, is
    // treated like a missing slot.
    if (KEL_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        KEL_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & KEL_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & KEL_BUFFER_RAISE_IF_UNSUPPORTED) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("object with buffer protocol required, not '%q'"),
                                 (qstr)type->name);
    }
    return false;
}

void kel_get_buffer_raise(kel_obj_t obj, kel_buffer_info_t *bufinfo, unsigned flags) {
    // The result can be ignored, because with this flag a failure raises instead of returning
    // false.
    kel_get_buffer(obj, bufinfo, flags | KEL_BUFFER_RAISE_IF_UNSUPPORTED);
}

const void *kel_proto_get(uint16_t name, kel_obj_t obj) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const uint16_t *proto = (const uint16_t *)KEL_OBJ_TYPE_GET_SLOT(type, protocol);
    // The record starts with the qstr of its protocol. It is compared before the pointer is handed
    // out, since the caller will cast it to that protocol's own struct.
    if (proto == nullptr || *proto != name) {
        return nullptr;
    }
    return proto;
}

const void *kel_proto_get_or_throw(uint16_t name, kel_obj_t obj) {
    const void *proto = kel_proto_get(name, obj);
    if (proto == nullptr) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object doesn't support the %q protocol"),
                                 kel_obj_get_type_qstr(obj), (qstr)name);
    }
    return proto;
}

// ---- Ellipsis and NotImplemented ------------------------------------------------

static void singleton_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    // The same bare name is printed for every print kind.
    KEL_UNUSED(kind);
    kel_obj_singleton_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_printf(print, "%q", self->name);
}

// With a print slot alone, both objects are true and hash by their address, and they equal only
// themselves unless the other operand's type says otherwise. They also share the type name given
// here.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_singleton, KEL_QSTR_ellipsis, KEL_TYPE_FLAG_NONE,
                          print, singleton_print);
const kel_obj_singleton_t kel_const_ellipsis_obj = {{&kel_type_singleton}, KEL_QSTR_Ellipsis};
const kel_obj_singleton_t kel_const_notimplemented_obj = {{&kel_type_singleton},
                                                          KEL_QSTR_NotImplemented};
