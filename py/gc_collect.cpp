// The collector: marking from the roots, finalisers and the sweep.
//
// Marking is depth first with a fixed 64-entry stack in the state record.
// When the stack is full a newly marked block is not pushed; the overflow
// flag is set instead and, once the roots are done, every marked block is
// rescanned until no overflow remains. Deep structures therefore cost time,
// never memory.
//
// A block with a finaliser that is found unreachable is marked again, with
// everything it references, before its finaliser runs: whatever the finaliser
// can reach stays valid through this sweep, and if the finaliser stores its
// object somewhere the object is simply alive at the next collection. Its
// finaliser bit is cleared first, so it runs once; an object nobody revived
// is freed by the next collection.
#include <cstring>

#include "py/gc.h"
#include "py/gc_internal.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port_heap.h"

#if defined(__SANITIZE_ADDRESS__)
// The machine stack is scanned word by word, redzones included, and root
// blocks are read as plain word arrays past the field that starts them: the
// object-size checks of UBSan cannot know either layout.
#define GC_NO_SANITIZE __attribute__((no_sanitize_address, no_sanitize_undefined))
#else
#define GC_NO_SANITIZE
#endif

static gc_root_hook_t gc_root_hooks[KEL_GC_MAX_ROOT_HOOKS];
static gc_finaliser_t gc_finaliser = gc_call_del;
// The span from the lowest pool start to the highest pool end, fixed for the
// length of a collection: most words the marker looks at (type pointers into
// the firmware's tables, small integers, stack words) fall outside it and
// are turned away without walking the chain of areas.
static const uint8_t *gc_span_lo, *gc_span_hi;

static void gc_set_span(void) {
    gc_span_lo = gc_span_hi = NULL;
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        if (gc_span_lo == NULL || a->gc_pool_start < gc_span_lo) {
            gc_span_lo = a->gc_pool_start;
        }
        if (a->gc_pool_end > gc_span_hi) {
            gc_span_hi = a->gc_pool_end;
        }
    }
}

// ---- Marking ---------------------------------------------------------------------

// If word is a reference to an unmarked head, marks it and returns its area
// (block in *block_out); else NULL.
static inline kel_state_mem_area_t *gc_mark_word(const void *word, size_t *block_out) {
    if (((uintptr_t)word & (KEL_GC_BYTES_PER_BLOCK - 1)) != 0 ||
        (const uint8_t *)word < gc_span_lo || (const uint8_t *)word >= gc_span_hi) {
        return NULL;
    }
    kel_state_mem_area_t *area = gc_area_of(word);
    if (area == NULL) {
        return NULL;
    }
    size_t block = gc_ptr_block(area, word);
    if (gc_atb_get(area, block) != GC_AT_HEAD) {
        return NULL;
    }
    gc_atb_set(area, block, GC_AT_MARK);
    *block_out = block;
    return area;
}

// Marks everything reachable from the (already marked) block.
static void gc_mark_subtree(kel_state_mem_area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        size_t n_blocks = gc_run_blocks(area, block);
        if (gc_bit_get(area->gc_collect_table_start, block)) {
            void *const *words = (void *const *)gc_block_ptr(area, block);
            size_t n_words = n_blocks * KEL_GC_BYTES_PER_BLOCK / sizeof(void *);
            for (size_t i = 0; i < n_words; i++) {
                size_t child;
                kel_state_mem_area_t *child_area = gc_mark_word(words[i], &child);
                if (child_area == NULL) {
                    continue;
                }
                if (sp < KEL_GC_MARK_STACK_SIZE) {
                    KEL_STATE_MEM(gc_block_stack)[sp] = child;
                    KEL_STATE_MEM(gc_area_stack)[sp] = child_area;
                    sp++;
                } else {
                    KEL_STATE_MEM(gc_stack_overflow) = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        block = KEL_STATE_MEM(gc_block_stack)[sp];
        area = KEL_STATE_MEM(gc_area_stack)[sp];
    }
}

// Rescans every marked block until no child was left unpushed.
static void gc_deal_with_stack_overflow(void) {
    while (KEL_STATE_MEM(gc_stack_overflow)) {
        KEL_STATE_MEM(gc_stack_overflow) = 0;
        for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
            for (size_t b = 0; b <= a->gc_last_used_block && b < gc_area_blocks(a); b++) {
                if (b % GC_BLOCKS_PER_ATB == 0 &&
                    !gc_atb_byte_has_mark(a->gc_alloc_table_start[b / GC_BLOCKS_PER_ATB])) {
                    b += GC_BLOCKS_PER_ATB - 1; // no marked head in these four
                    continue;
                }
                if (gc_atb_get(a, b) == GC_AT_MARK) {
                    gc_mark_subtree(a, b);
                }
            }
        }
    }
}

GC_NO_SANITIZE void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        size_t block;
        kel_state_mem_area_t *area = gc_mark_word(ptrs[i], &block);
        if (area != NULL) {
            gc_mark_subtree(area, block);
        }
    }
}

void gc_collect_ptr(void *ptr) {
    gc_collect_root(&ptr, 1);
}

// ---- Collection ------------------------------------------------------------------

static void gc_collect_start_common(void) {
    if (KEL_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) {
        gc_fatal_error("collection started while one is running");
    }
    KEL_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    KEL_STATE_MEM(gc_stack_overflow) = 0;
    gc_set_span();
}

void gc_collect_start(void) {
    gc_collect_start_common();
    // The state's roots: from the thread part's namespaces up to the qstr
    // chunk words, which the root block scans separately.
    void **first = (void **)&KEL_STATE_THREAD(dict_locals);
    void **last = (void **)&KEL_STATE_VM(qstr_last_chunk);
    gc_collect_root(first, (size_t)(last - first));
    uint8_t *ps = KEL_STATE_THREAD(pystack_start);
    if (ps != NULL) {
        gc_collect_root((void **)ps, (size_t)(KEL_STATE_THREAD(pystack_cur) - ps) / sizeof(void *));
    }
}

// Spills the callee-saved registers into a buffer on the stack and scans
// from it up to the stack top. Caller-saved registers were already saved on
// the stack by our callers if they hold anything live. Not glibc setjmp: it
// mangles the saved pointers.
static __attribute__((noinline)) GC_NO_SANITIZE void gc_collect_regs_and_stack(void) {
    void *regs[10] = {};
#if defined(__i386__)
    __asm__ volatile("movl %%ebx, 0(%0)\n\t"
                     "movl %%esi, 4(%0)\n\t"
                     "movl %%edi, 8(%0)\n\t"
                     "movl %%ebp, 12(%0)\n\t"
                     "movl %%esp, 16(%0)\n\t"
                     :
                     : "r"(regs)
                     : "memory");
#elif defined(__x86_64__)
    __asm__ volatile("movq %%rbx, 0(%0)\n\t"
                     "movq %%rbp, 8(%0)\n\t"
                     "movq %%r12, 16(%0)\n\t"
                     "movq %%r13, 24(%0)\n\t"
                     "movq %%r14, 32(%0)\n\t"
                     "movq %%r15, 40(%0)\n\t"
                     "movq %%rsp, 48(%0)\n\t"
                     :
                     : "r"(regs)
                     : "memory");
#else
    // Forces every callee-saved register into this frame, above regs.
    __builtin_unwind_init();
#endif
    char *top = KEL_STATE_THREAD(stack_top);
    if (top != NULL && top > (char *)regs) {
        gc_collect_root(regs, (size_t)(top - (char *)regs) / sizeof(void *));
    }
    // Keeps regs (and this frame) alive across the scan: no tail call.
    __asm__ volatile("" : : "r"(regs) : "memory");
}

// Runs the finaliser of obj; an exception it raises stops nothing.
static void gc_run_finaliser(void *obj) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        gc_finaliser(obj);
        nlr_pop();
    }
}

// The finaliser pass over one block: runs it if the block is an unreachable
// head with a finaliser and a type.
static void gc_finalise_block(kel_state_mem_area_t *a, size_t b, bool keep) {
    if (!gc_bit_get(a->gc_finaliser_table_start, b) || gc_atb_get(a, b) != GC_AT_HEAD) {
        return;
    }
    gc_bit_put(a->gc_finaliser_table_start, b, false);
    void *obj = gc_block_ptr(a, b);
    if (*(void **)obj == NULL) {
        return; // never got its type: nothing to finalise
    }
    if (keep) {
        gc_atb_set(a, b, GC_AT_MARK);
        gc_mark_subtree(a, b);
        gc_deal_with_stack_overflow();
    }
    gc_run_finaliser(obj);
}

// Runs the finalisers of every unreachable block that has one. Unless
// sweeping everything, each such block and its subtree are kept for this
// sweep (see the file comment). Finaliser-table bytes with no bit set (most)
// are stepped over eight blocks at a time; a finaliser may free blocks, so
// the table is read afresh for every block.
static void gc_run_finalisers(bool keep) {
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        size_t n = gc_area_blocks(a);
        if (a->gc_last_used_block >= n && n != 0) {
            gc_fatal_error("heap area's last used block beyond its end");
        }
        for (size_t b = 0; b <= a->gc_last_used_block && b < n; b++) {
            if (b % 8 == 0 && a->gc_finaliser_table_start[b / 8] == 0) {
                b += 7;
                continue;
            }
            gc_finalise_block(a, b, keep);
        }
    }
}

// What the sweep makes of one ATB byte, for each byte value and whether the
// block before it belonged to a dead allocation: bits 0-7 the new byte, bit 8
// the same "freeing" state after it, bits 9-11 one more than the last live
// block in it (0: none), bits 12-15 its dead heads (their finaliser bits go).
#define GC_SWEEP_FREEING (1u << 8)
#define GC_SWEEP_LAST_SHIFT (9)
#define GC_SWEEP_DEAD_SHIFT (12)

static constexpr uint16_t gc_sweep_entry(unsigned int freeing, unsigned int byte) {
    unsigned int out = byte, last = 0, dead = 0;
    for (unsigned int j = 0; j < GC_BLOCKS_PER_ATB; j++) {
        unsigned int field = 3u << (2 * j);
        switch ((byte >> (2 * j)) & 3u) {
            case GC_AT_HEAD:
                out &= ~field;
                dead |= 1u << j;
                freeing = 1;
                break;
            case GC_AT_TAIL:
                if (freeing) {
                    out &= ~field;
                } else {
                    last = j + 1;
                }
                break;
            case GC_AT_MARK:
                out = (out & ~field) | (GC_AT_HEAD << (2 * j));
                freeing = 0;
                last = j + 1;
                break;
            default:
                freeing = 0;
                break;
        }
    }
    return (uint16_t)(out | (freeing ? GC_SWEEP_FREEING : 0) | (last << GC_SWEEP_LAST_SHIFT) |
                      (dead << GC_SWEEP_DEAD_SHIFT));
}

typedef struct gc_sweep_table_t {
    uint16_t entry[512]; // index: freeing state (bit 8) | ATB byte
} gc_sweep_table_t;

static constexpr gc_sweep_table_t gc_make_sweep_table(void) {
    gc_sweep_table_t t{};
    for (unsigned int i = 0; i < 512; i++) {
        t.entry[i] = gc_sweep_entry(i >> 8, i & 0xFFu);
    }
    return t;
}

static constexpr gc_sweep_table_t gc_sweep_table = gc_make_sweep_table();

// Frees the unmarked allocations of area and unmarks the rest, a byte (four
// blocks) per step; returns whether anything is still alive. The area's hint
// becomes its first free block, the tightest bound a search can start from.
static bool gc_sweep_area(kel_state_mem_area_t *a) {
    uint8_t *atb = a->gc_alloc_table_start;
    uint8_t *ftb = a->gc_finaliser_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t end = a->gc_last_used_block / GC_BLOCKS_PER_ATB + 1; // the blocks beyond are free
    if (end > len) {
        end = len;
    }
    size_t last_live = 0, first_free = end;
    bool live = false;
    unsigned int freeing = 0;
    for (size_t i = 0; i < end; i++) {
        unsigned int byte = atb[i];
        live = live || gc_atb_byte_has_mark(byte);
        unsigned int e = gc_sweep_table.entry[freeing | byte];
        atb[i] = (uint8_t)e;
        freeing = e & GC_SWEEP_FREEING;
        unsigned int last = (e >> GC_SWEEP_LAST_SHIFT) & 7u;
        if (last != 0) {
            last_live = i * GC_BLOCKS_PER_ATB + last - 1;
        }
        unsigned int dead = e >> GC_SWEEP_DEAD_SHIFT;
        if (dead != 0) {
            ftb[i / 2] = (uint8_t)(ftb[i / 2] & ~(dead << (4 * (i % 2))));
        }
        if (first_free == end && !gc_atb_byte_full(e & 0xFFu)) {
            first_free = i;
        }
    }
    a->gc_last_used_block = last_live;
    a->gc_last_free_atb_index = first_free;
    return live;
}

// Sweeps every area, handing added areas left empty back to the port heap.
static void gc_sweep(void) {
    kel_state_mem_area_t *prev = &KEL_STATE_MEM(area);
    gc_sweep_area(prev);
    while (prev->next != NULL) {
        kel_state_mem_area_t *a = prev->next;
        if (gc_sweep_area(a)) {
            prev = a;
        } else {
            prev->next = a->next;
            port_free(a);
        }
    }
}

static void gc_collect_finish(bool keep_finalised) {
    gc_deal_with_stack_overflow();
    gc_run_finalisers(keep_finalised);
    gc_sweep(); // which also sets each area's search hint
    KEL_STATE_MEM(gc_last_free_area) = &KEL_STATE_MEM(area);
    size_t k = 0;
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        gc_reset_run_hints(a, k++);
    }
    KEL_STATE_THREAD(gc_lock_depth) &= (uint16_t)~GC_COLLECT_FLAG;
}

void gc_collect_end(void) {
    gc_collect_finish(true);
}

void gc_sweep_all(void) {
    gc_collect_start_common();
    gc_collect_finish(false);
}

void gc_collect(void) {
    // A finaliser calling gc.collect() must not start a nested collection.
    if (!gc_alloc_possible() || (KEL_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG)) {
        return;
    }
    gc_collect_start();
    gc_collect_regs_and_stack();
    // The root block: mount table, then the qstr chunk words, which keep a
    // fresh text chunk alive before any pool entry points into it.
    gc_collect_root((void **)&KEL_STATE_VM(vfs_mount_table), 4);
    for (size_t i = 0; i < KEL_GC_MAX_ROOT_HOOKS && gc_root_hooks[i] != NULL; i++) {
        gc_root_hooks[i]();
    }
    gc_collect_end();
}

static_assert(offsetof(kel_state_vm_t, qstr_last_used) - offsetof(kel_state_vm_t, vfs_mount_table) ==
                  3 * sizeof(void *),
              "the root block is four consecutive words");

// ---- Hooks -----------------------------------------------------------------------

bool gc_register_root_hook(gc_root_hook_t hook) {
    for (size_t i = 0; i < KEL_GC_MAX_ROOT_HOOKS; i++) {
        if (gc_root_hooks[i] == hook) {
            return true;
        }
        if (gc_root_hooks[i] == NULL) {
            gc_root_hooks[i] = hook;
            return true;
        }
    }
    return false;
}

void gc_unregister_root_hook(gc_root_hook_t hook) {
    size_t i = 0;
    while (i < KEL_GC_MAX_ROOT_HOOKS && gc_root_hooks[i] != hook) {
        i++;
    }
    if (i == KEL_GC_MAX_ROOT_HOOKS) {
        return;
    }
    for (; i + 1 < KEL_GC_MAX_ROOT_HOOKS; i++) {
        gc_root_hooks[i] = gc_root_hooks[i + 1];
    }
    gc_root_hooks[KEL_GC_MAX_ROOT_HOOKS - 1] = NULL;
}

void gc_call_del(void *obj) {
    kel_obj_t dest[2];
    kel_load_method_maybe(KEL_OBJ_FROM_PTR(obj), KEL_QSTR___del__, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        kel_call_function_1_protected(dest[0], dest[1]);
    }
}

void gc_set_finaliser(gc_finaliser_t fun) {
    gc_finaliser = fun != NULL ? fun : gc_call_del;
}
