// The interpreter state: every piece of mutable interpreter data that is not
// in read-only memory lives in the one record kel_state_ctx, in three parts.
//
//   thread  the running thread: stack bounds, Python-stack pointers, the
//           collector lock, current namespaces, the non-local-exit chains,
//           the pending exception;
//   vm      the interpreter: qstr pools, preallocated exceptions, loaded
//           modules, the mount table...;
//   mem     the heap: the first area, the mark stack.
//
// The collector scans every word from thread.dict_locals up to (not
// including) vm.qstr_last_chunk as roots, so the parts are laid out in that
// order and any field that may hold a heap reference belongs in that range:
// new thread roots go after dict_locals, new vm roots before vfs_cur. Fields
// after vfs_mount_table ... qstr_last_used hold no references.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"

// The object word (py/obj.h has the encoding).
typedef uintptr_t kel_obj_t;
// Defined by their own modules; only pointers are held here.
struct kel_obj_dict_t;
struct qstr_pool_t;
struct kel_vfs_mount_t;

// A heap area's descriptor. The first area's lives in the state; an added
// area keeps its own at the start of the memory it occupies (36 bytes).
typedef struct kel_state_mem_area_t kel_state_mem_area_t;
struct kel_state_mem_area_t {
    kel_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len; // the area has 4 x this many blocks
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index; // where the next free-block search starts
    size_t gc_last_used_block;     // highest block that may be in use
};

typedef struct kel_state_mem_t {
    kel_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[KEL_GC_MARK_STACK_SIZE];
    kel_state_mem_area_t *gc_area_stack[KEL_GC_MARK_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    kel_state_mem_area_t *gc_last_free_area;
    // Search hints for longer requests, for the first KEL_GC_HINT_AREAS areas
    // (by position in the chain) and each run-length class: a block below
    // which no free run of at least the class's length starts.
    size_t gc_run_hint[KEL_GC_HINT_AREAS][KEL_GC_RUN_CLASSES];
    // For the same areas: at least the longest free run (SIZE_MAX: unknown).
    size_t gc_run_bound[KEL_GC_HINT_AREAS];
} kel_state_mem_t;

typedef struct kel_state_thread_t {
    // Not roots.
    char *stack_top;    // address regarded as the top of the machine stack
    size_t stack_limit; // bytes below stack_top the interpreter may use
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth; // bit 0: collecting; non-zero: allocation fails
    uint8_t warnings_action; // warnings_action_t (py/modwarnings.h); kept until changed

    // Roots from here on.
    kel_obj_dict_t *dict_locals;
    kel_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    // Raised at the next polling point (ctrl-C, reload); written with one
    // store from interrupt context, cleared with interrupts disabled.
    volatile kel_obj_t kel_pending_exception;
    // Value of the last StopIteration an iteration helper swallowed.
    kel_obj_t stop_iteration_arg;
} kel_state_thread_t;

typedef struct kel_state_vm_t {
    // Roots.
    const qstr_pool_t *last_pool; // newest qstr pool
    void *qstr_index;             // hash index over the dynamic qstrs (py/qstr.cpp), or NULL

    // The runtime's namespaces and preallocated exceptions. The exception
    // records live here rather than on the heap so that raising needs no
    // memory: the emergency pair serves when the heap cannot supply an
    // exception or a traceback.
    kel_obj_dict_t *kel_loaded_modules_dict; // sys.modules
    kel_obj_dict_t *dict_main;               // globals of __main__
    kel_obj_dict_t *kel_module_builtins_override_dict; // NULL until builtins is assigned to
    kel_obj_t sys_mutable[1];                // [0]: the sys.path list
    kel_obj_t kel_sys_argv_obj;              // the sys.argv list
    kel_obj_exception_t kel_kbd_exception;
    kel_obj_exception_t kel_reload_exception;
    kel_obj_exception_t kel_emergency_exception_obj;
    kel_obj_traceback_t kel_emergency_traceback_obj;
    // The one GeneratorExit that close() throws into a generator; here so
    // that the traceback it collects in flight is reachable.
    kel_obj_exception_t kel_generator_exit_obj;

    // The current directory as an absolute path on the heap (null: "/").
    char *cwd_path;

    // The prompt's history, newest first (shared/readline).
    const char *readline_hist[8];

    // Keep these last among the roots, in this order: the collector scans
    // the four words from vfs_mount_table as a block of their own.
    kel_vfs_mount_t *vfs_cur;
    kel_vfs_mount_t *vfs_mount_table;
    char *qstr_last_chunk; // current qstr text chunk on the heap
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    // Not roots.
    uint8_t kel_optimise_value; // optimisation level 0-3: __debug__, asserts, line tables
} kel_state_vm_t;

typedef struct kel_state_ctx_t {
    kel_state_thread_t thread;
    kel_state_vm_t vm;
    kel_state_mem_t mem;
} kel_state_ctx_t;

extern kel_state_ctx_t kel_state_ctx;

#define KEL_STATE_VM(x) (kel_state_ctx.vm.x)
#define KEL_STATE_MEM(x) (kel_state_ctx.mem.x)
#define KEL_STATE_THREAD(x) (kel_state_ctx.thread.x)
