// Non-local exits: how a raised exception crosses native frames.
//
// A handler is a jump buffer (nlr_buf_t) living in the frame that pushes it.
// nlr_push saves the callee-preserved registers, the stack pointer and the
// return address into the buffer and links it in front of the thread's chain;
// it returns 0. nlr_jump(value) unwinds to the innermost buffer: it runs the
// jump callbacks registered below that buffer on the machine stack, rewinds
// the Python stack to where it was at the push, unlinks the buffer and
// resumes at the push site, where nlr_push now "returns" 1 with the value in
// buf.ret_val. No allocation, no C++ unwinding: frames crossed by a jump must
// hold nothing with a destructor.
//
// Every nlr_push that returned 0 is matched by exactly one nlr_pop on the
// normal path, before the pushing function returns. Locals changed between
// the push and a jump and read afterwards must be volatile (as with setjmp).
#pragma once

#include <cstddef>
#include <cstdint>

// Saved machine state. x86-32 uses 6 of the 10 words (return address, ebp,
// esp, ebx, edi, esi); x86-64 uses 8. Ten words leave room for other cores.
#define KEL_NLR_REG_WORDS (10)

typedef struct nlr_buf_t nlr_buf_t;
struct nlr_buf_t {
    nlr_buf_t *prev;               // next-outer handler
    void *ret_val;                 // the value given to nlr_jump (an exception object)
    void *regs[KEL_NLR_REG_WORDS]; // processor state at the push
    void *pystack;                 // Python-stack pointer at the push
    // Innermost jump callback at the push: a jump runs exactly the callbacks
    // registered since. (Comparing stack addresses instead would misjudge a
    // node and a buffer that are locals of the same frame, whose order the
    // compiler chooses.)
    struct nlr_jump_callback_node_t *jump_callback_top;
};

// A jump callback releases a resource owned by a native operation when an
// exception passes through it. The node is a local of the registering
// function, usually the first field of a larger local record, so that fun can
// reach its data through the node's address.
typedef void (*nlr_jump_callback_fun_t)(void *ctx);
typedef struct nlr_jump_callback_node_t nlr_jump_callback_node_t;
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Saves the machine state into buf and links it; 0 now, 1 when a jump lands.
extern "C" unsigned int nlr_push(nlr_buf_t *buf) __attribute__((returns_twice));
// The bookkeeping half of nlr_push, reached by a direct jump from the
// register-saving stub (hence hidden: never through a PLT).
extern "C" __attribute__((visibility("hidden"))) unsigned int nlr_push_tail(nlr_buf_t *buf);
// Unlinks the innermost buffer (normal-path end of a protected region).
void nlr_pop(void);
// Raises value to the innermost buffer. Never returns.
[[noreturn]] void nlr_jump(void *value);

// Registers node (callback fun) as the innermost jump callback.
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
// Unlinks the innermost node; calls its function first when run_callback.
void nlr_pop_jump_callback(bool run_callback);
// Runs (and unlinks) every callback registered since buf was pushed,
// innermost first.
void nlr_call_jump_callbacks(nlr_buf_t *buf);

// Supplied by the supervisor: a jump found no handler; resets the board into
// safe mode (NLR_JUMP_FAIL). Never returns.
[[noreturn]] void nlr_jump_fail(void *value);
