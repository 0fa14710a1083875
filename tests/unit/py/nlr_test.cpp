// Non-local exits: push/pop/jump, nesting, preserved registers and locals,
// jump callbacks across native frames, the Python-stack rewind, the missing
// handler, and the machine-stack check that turns runaway recursion into a
// RuntimeError.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/pystack.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

// Recursions here end by raising (a noreturn jump), which the warning does
// not count as a way out.
#pragma GCC diagnostic ignored "-Winfinite-recursion"

namespace {

class Nlr : public VmMemoryTest {};

int token_a, token_b;

__attribute__((noinline)) void raise_value(void *v) {
    nlr_jump(v);
}

// Recurses depth native frames, then raises v.
__attribute__((noinline)) int raise_deep(int depth, void *v) {
    volatile int here = depth;
    if (depth == 0) {
        nlr_jump(v);
    }
    return raise_deep(depth - 1, v) + here;
}

TEST_F(Nlr, PushReturnsZeroThenOneWithTheValue) {
    nlr_buf_t nlr;
    volatile int passes = 0;
    if (nlr_push(&nlr) == 0) {
        passes = passes + 1;
        EXPECT_EQ(KEL_STATE_THREAD(nlr_top), &nlr);
        raise_value(&token_a);
        FAIL() << "jump returned";
    } else {
        passes = passes + 10;
        EXPECT_EQ(nlr.ret_val, &token_a);
        EXPECT_EQ(KEL_STATE_THREAD(nlr_top), nullptr) << "the buffer is unlinked on the jump";
    }
    EXPECT_EQ(passes, 11);
}

TEST_F(Nlr, PopUnlinksOnTheNormalPath) {
    nlr_buf_t outer, inner;
    ASSERT_EQ(nlr_push(&outer), 0u);
    ASSERT_EQ(nlr_push(&inner), 0u);
    EXPECT_EQ(inner.prev, &outer);
    nlr_pop();
    EXPECT_EQ(KEL_STATE_THREAD(nlr_top), &outer);
    nlr_pop();
    EXPECT_EQ(KEL_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(Nlr, AReRaiseGoesToTheNextOuterHandler) {
    nlr_buf_t outer;
    volatile int inner_caught = 0;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            raise_deep(50, &token_a);
        } else {
            inner_caught = 1;
            nlr_jump(&token_b); // re-raise something else
        }
        nlr_pop();
        FAIL() << "not reached";
    } else {
        EXPECT_EQ(outer.ret_val, &token_b);
    }
    EXPECT_EQ(inner_caught, 1);
    EXPECT_EQ(KEL_STATE_THREAD(nlr_top), nullptr);
}

// Many values live across the push in callee-saved registers or slots.
__attribute__((noinline)) uint32_t registers_survive(uint32_t seed) {
    uint32_t a = seed * 3, b = seed * 5, c = seed * 7, d = seed * 11, e = seed * 13;
    nlr_buf_t nlr;
    uint32_t got = 0;
    if (nlr_push(&nlr) == 0) {
        raise_deep(20, &token_a);
    } else {
        got = a + b + c + d + e;
    }
    return got;
}

TEST_F(Nlr, CalleeSavedRegistersAreRestored) {
    for (uint32_t seed : {1u, 77u, 123456u}) {
        EXPECT_EQ(registers_survive(seed), seed * (3 + 5 + 7 + 11 + 13));
    }
}

TEST_F(Nlr, HandlersCanBeReusedManyTimes) {
    // Each push/jump pair leaves the machine stack where it was.
    size_t before = kel_stack_usage();
    for (int i = 0; i < 10000; i++) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            raise_deep(i % 7, &token_a);
        }
    }
    EXPECT_EQ(kel_stack_usage(), before);
}

// ---- Jump callbacks -----------------------------------------------------------------------

struct cleanup_t {
    nlr_jump_callback_node_t node; // first, so the callback finds its record
    int id;
    std::vector<int> *log;
};

void log_cleanup(void *ctx) {
    cleanup_t *c = (cleanup_t *)ctx;
    c->log->push_back(c->id);
}

// Registers a callback, recurses, raises below; never pops on the way out.
__attribute__((noinline)) void own_resource_and_raise(int id, int depth, std::vector<int> *log) {
    cleanup_t c;
    c.id = id;
    c.log = log;
    nlr_push_jump_callback(&c.node, log_cleanup);
    if (depth == 0) {
        raise_deep(10, &token_a);
    }
    own_resource_and_raise(id + 1, depth - 1, log);
    nlr_pop_jump_callback(true);
}

TEST_F(Nlr, AJumpRunsTheCallbacksRegisteredInsideItsHandlerInnermostFirst) {
    std::vector<int> log;
    cleanup_t outside;
    outside.id = 99;
    outside.log = &log;
    nlr_push_jump_callback(&outside.node, log_cleanup);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        own_resource_and_raise(1, 3, &log);
        nlr_pop();
    }
    EXPECT_EQ(log, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(KEL_STATE_THREAD(nlr_jump_callback_top), &outside.node)
        << "callbacks registered outside the handler stay";
    nlr_pop_jump_callback(false);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(KEL_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(Nlr, PoppingACallbackRunsItOnlyWhenAsked) {
    std::vector<int> log;
    cleanup_t a, b;
    a.id = 1;
    a.log = b.log = &log;
    b.id = 2;
    nlr_push_jump_callback(&a.node, log_cleanup);
    nlr_push_jump_callback(&b.node, log_cleanup);
    nlr_pop_jump_callback(true);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(log, (std::vector<int>{2}));
    EXPECT_EQ(KEL_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(Nlr, AJumpRewindsThePythonStack) {
    void *before = kel_pystack_alloc(24);
    uint8_t *cur = KEL_STATE_THREAD(pystack_cur);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_pystack_alloc(100);
        kel_pystack_alloc(200);
        raise_deep(5, &token_a);
    }
    EXPECT_EQ(KEL_STATE_THREAD(pystack_cur), cur);
    kel_pystack_free(before);
    EXPECT_EQ(kel_pystack_usage(), 0u);
}

TEST_F(Nlr, AJumpWithNoHandlerIsASafeModeReset) {
    EXPECT_DEATH(raise_value(&token_a), "NLR_JUMP_FAIL");
}

// ---- Stack limit ---------------------------------------------------------------------------

// Catches a raise from f; the raised object's type, or NULL when none.
template <typename F> const kel_obj_type_t *raised_type(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return ((kel_obj_base_t *)nlr.ret_val)->type;
}

volatile size_t deepest;

// A native function that recurses without bound, checking the stack as
// every recursing operation of the interpreter does.
__attribute__((noinline)) int runaway(int n) {
    volatile char frame[64];
    frame[0] = (char)n;
    kel_cstack_check();
    deepest = (size_t)n;
    return runaway(n + 1) + frame[0];
}

TEST_F(Nlr, StackUsageIsMeasuredFromTheTop) {
    size_t here = kel_stack_usage();
    EXPECT_GT(here, 0u);
    EXPECT_LT(here, 256u * 1024);
}

TEST_F(Nlr, RunawayRecursionBecomesRuntimeErrorNotACrash) {
    // The fixture's limit is the real thread stack less a reserve: this
    // recursion would overflow the stack without the check.
    const kel_obj_type_t *t = raised_type([] { runaway(0); });
    EXPECT_EQ(t, &kel_type_RuntimeError);
    EXPECT_GT(deepest, 1000u);
    EXPECT_EQ(KEL_STATE_THREAD(nlr_top), nullptr);
    // And again: nothing was left behind.
    EXPECT_EQ(raised_type([] { runaway(0); }), &kel_type_RuntimeError);
}

TEST_F(Nlr, TheLimitIsRespected) {
    size_t base = kel_stack_usage();
    kel_stack_set_limit(base + 32 * 1024);
    deepest = 0;
    EXPECT_EQ(raised_type([] { runaway(0); }), &kel_type_RuntimeError);
    // Each level uses at least its 64-byte buffer: about 32 KiB worth.
    EXPECT_LT(deepest, 32u * 1024 / 64);
    EXPECT_GT(deepest, 32u * 1024 / 1024);
}

TEST_F(Nlr, NoCheckBeforeTheTopIsKnown) {
    KEL_STATE_THREAD(stack_top) = NULL;
    EXPECT_EQ(raised_type([] { kel_cstack_check(); }), nullptr);
}

TEST_F(Nlr, StackCtrlInitTakesTheCurrentPosition) {
    kel_stack_ctrl_init();
    EXPECT_LT(kel_stack_usage(), 1024u);
    kel_stack_set_limit(0);
    EXPECT_EQ(raised_type([] { kel_cstack_check(); }), &kel_type_RuntimeError);
}

} // namespace
