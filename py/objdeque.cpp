// deque: a fixed ring of maxlen + 1 slots allocated once at construction.
//
// i_get is the oldest item, i_put the slot the next append fills; the deque
// is empty when they are equal, so one slot always stays free and the length
// is (i_put - i_get) mod alloc. A full deque discards from the far end on an
// append, unless it was made with the overflow flag, in which case the append
// raises IndexError. Slots that fall out of use are cleared, so the ring
// never keeps a discarded item alive.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/sequence.h"

#define DEQUE_FLAG_CHECK_OVERFLOW (1)

static size_t deque_len(const kel_obj_deque_t *self) {
    return (self->i_put + self->alloc - self->i_get) % self->alloc;
}

static size_t ring_next(const kel_obj_deque_t *self, size_t i) {
    return i + 1 == self->alloc ? 0 : i + 1;
}

static size_t ring_prev(const kel_obj_deque_t *self, size_t i) {
    return i == 0 ? self->alloc - 1 : i - 1;
}

KEL_NORETURN static void deque_full(void) {
    kel_raise_IndexError(KEL_ERROR_TEXT("deque full"));
}

// ---- Operations ----------------------------------------------------------------------

kel_obj_t kel_obj_deque_append(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_deque_t *self = KEL_OBJ_TO_PTR(self_in);
    size_t next = ring_next(self, self->i_put);
    if (next == self->i_get && (self->flags & DEQUE_FLAG_CHECK_OVERFLOW)) {
        deque_full();
    }
    self->items[self->i_put] = arg;
    self->i_put = next;
    if (next == self->i_get) {
        // Full: the oldest item goes.
        self->items[self->i_get] = KEL_OBJ_NULL;
        self->i_get = ring_next(self, self->i_get);
    }
    return kel_const_none;
}

kel_obj_t kel_obj_deque_appendleft(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_deque_t *self = KEL_OBJ_TO_PTR(self_in);
    size_t prev = ring_prev(self, self->i_get);
    if (prev == self->i_put && (self->flags & DEQUE_FLAG_CHECK_OVERFLOW)) {
        deque_full();
    }
    self->i_get = prev;
    self->items[prev] = arg;
    if (self->i_put == self->i_get) {
        // Full: the newest item goes.
        self->i_put = ring_prev(self, self->i_put);
        self->items[self->i_put] = KEL_OBJ_NULL;
    }
    return kel_const_none;
}

kel_obj_t kel_obj_deque_extend(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(arg, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_deque_append(self_in, item);
    }
    return kel_const_none;
}

KEL_NORETURN static void deque_empty(void) {
    kel_raise_IndexError(KEL_ERROR_TEXT("pop from an empty deque"));
}

static kel_obj_t deque_pop(kel_obj_t self_in) {
    kel_obj_deque_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->i_get == self->i_put) {
        deque_empty();
    }
    self->i_put = ring_prev(self, self->i_put);
    kel_obj_t item = self->items[self->i_put];
    self->items[self->i_put] = KEL_OBJ_NULL;
    return item;
}

static kel_obj_t deque_popleft(kel_obj_t self_in) {
    kel_obj_deque_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->i_get == self->i_put) {
        deque_empty();
    }
    kel_obj_t item = self->items[self->i_get];
    self->items[self->i_get] = KEL_OBJ_NULL;
    self->i_get = ring_next(self, self->i_get);
    return item;
}

// ---- Slots -------------------------------------------------------------------------------

// deque(iterable, maxlen[, flags])
static kel_obj_t deque_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(2, 3, false));
    kel_int_t maxlen = kel_obj_get_int(args[1]);
    if (maxlen < 0) {
        kel_raise_ValueError(nullptr);
    }
    kel_obj_deque_t *o = (kel_obj_deque_t *)kel_obj_malloc_helper(sizeof(kel_obj_deque_t), &kel_type_deque);
    o->alloc = (size_t)maxlen + 1;
    o->items = m_new(kel_obj_t, o->alloc);
    if (n_args > 2) {
        o->flags = (uint32_t)kel_obj_get_int(args[2]);
    }
    kel_obj_deque_extend(KEL_OBJ_FROM_PTR(o), args[0]);
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t deque_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_deque_t *self = KEL_OBJ_TO_PTR(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL: return KEL_OBJ_NEW_BOOL(self->i_get != self->i_put);
        case KEL_UNARY_OP_LEN: return kel_obj_new_small_int((kel_int_t)deque_len(self));
        default: return KEL_OBJ_NULL;
    }
}

// Load and store by index from the oldest item; no deletion.
static kel_obj_t deque_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    if (value == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    kel_obj_deque_t *self = KEL_OBJ_TO_PTR(self_in);
    index = kel_seq_plain_index(self->base.type, index); // may run user code
    size_t i = kel_get_index(self->base.type, deque_len(self), index, false);
    size_t slot = (self->i_get + i) % self->alloc;
    if (value == KEL_OBJ_SENTINEL) {
        return self->items[slot];
    }
    self->items[slot] = value;
    return kel_const_none;
}

// {type, next, deque, position} in the caller's 4-word buffer. The position
// counts items from the oldest one and is checked against the current
// length at every step, so changes during a loop can't make it read a slot
// outside the live part of the ring.
struct deque_it_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_deque_t *deque;
    size_t cur;
};

static kel_obj_t deque_it_iternext(kel_obj_t self_in) {
    deque_it_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_deque_t *deque = self->deque;
    if (self->cur >= deque_len(deque)) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return deque->items[(deque->i_get + self->cur++) % deque->alloc];
}

kel_obj_t kel_obj_new_deque_it(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(deque_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    deque_it_t *it = iter_buf != nullptr ? (deque_it_t *)iter_buf
                                         : (deque_it_t *)m_malloc(sizeof(kel_obj_iter_buf_t));
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = deque_it_iternext;
    it->deque = KEL_OBJ_TO_PTR(self_in);
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

static KEL_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, kel_obj_deque_append);
static KEL_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, kel_obj_deque_appendleft);
static KEL_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, kel_obj_deque_extend);
static KEL_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);
static KEL_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static const kel_map_elem_t deque_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_append), KEL_ROM_PTR(&deque_append_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_appendleft), KEL_ROM_PTR(&deque_appendleft_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_extend), KEL_ROM_PTR(&deque_extend_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&deque_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_popleft), KEL_ROM_PTR(&deque_popleft_obj)},
};
static KEL_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_deque, KEL_QSTR_deque, KEL_TYPE_FLAG_NONE,
                          make_new, deque_make_new,
                          unary_op, deque_unary_op,
                          subscr, deque_subscr,
                          iter, kel_obj_new_deque_it,
                          locals_dict, &deque_locals_dict);
