// deque: a fixed-capacity ring (see objdeque.cpp for the layout rules).
#pragma once

#include "py/obj.h"

struct kel_obj_deque_t {
    kel_obj_base_t base;
    size_t alloc; // ring slots: maxlen + 1
    size_t i_get; // the oldest item
    size_t i_put; // where the next append goes
    kel_obj_t *items;
    uint32_t flags; // bit 0: a full deque raises on append instead of discarding
};

extern const kel_obj_type_t kel_type_deque;

kel_obj_t kel_obj_deque_append(kel_obj_t self_in, kel_obj_t arg);
kel_obj_t kel_obj_deque_appendleft(kel_obj_t self_in, kel_obj_t arg);
kel_obj_t kel_obj_deque_extend(kel_obj_t self_in, kel_obj_t arg);
kel_obj_t kel_obj_new_deque_it(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf);
