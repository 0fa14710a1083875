// Two-level segregated-fit allocator; design notes are in tlsf.h.
#include "lib/tlsf/tlsf.h"

#include <cstdint>
#include <cstring>

namespace {

// Payloads are 8-aligned so that any scalar, including 64-bit ones, fits.
constexpr size_t ALIGN = 8;
// Second level: 32 lists per power of two, one bit each in a 32-bit map.
constexpr unsigned SL_LOG2 = 5;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
// Below 2^FL_SHIFT the second level covers the range in exact ALIGN steps.
constexpr unsigned FL_SHIFT = SL_LOG2 + 3;
// This is 256 bytes, which 32 lists divide into steps of 8. The 3 in FL_SHIFT is the base-2
// logarithm of ALIGN, so the two must change together.
constexpr size_t SMALL_BLOCK = size_t(1) << FL_SHIFT;
// At most this many pools are remembered for tlsf_check.
constexpr unsigned MAX_CHECKED_POOLS = 8;

// Block sizes are multiples of 8, which leaves the low bits of size_flags free for these flags.
constexpr size_t FLAG_FREE = 1;
constexpr size_t FLAG_PREV_FREE = 2;

// The header is the first two fields; the free-list links live in the
// payload and exist only while the block is free.
struct block_t {
    block_t *prev_phys;
    // Counts payload bytes only, without the header. A size of zero marks the sentinel that ends a
    // pool.
    size_t size_flags;
    block_t *next_free;
    block_t *prev_free;
};

constexpr size_t HDR = 2 * sizeof(void *);
// This holds only with 4-byte pointers; where they take 8 bytes, HDR is 16 and the build stops
// here.
static_assert(HDR == ALIGN, "the header keeps payloads aligned");
// A free block's payload must hold its two list links.
constexpr size_t MIN_PAYLOAD = 2 * sizeof(void *);

struct control_t {
    // Being a real block, it lets the list code write through neighbour links without testing for
    // null.
    block_t null_block; // list terminator: every empty list points here
    uint32_t fl_bitmap;
    unsigned fl_count;
    int errors; // bad frees ignored so far
    // Goes on counting past MAX_CHECKED_POOLS, which is how tlsf_check learns that pools[] is
    // incomplete.
    unsigned pool_count;
    void *pools[MAX_CHECKED_POOLS];
    uint32_t *sl_bitmap; // fl_count words
    block_t **lists;     // fl_count * SL_COUNT heads
};

size_t align_up(size_t x) { return (x + ALIGN - 1) & ~(ALIGN - 1); }
size_t align_down(size_t x) { return x & ~(ALIGN - 1); }
// Index of the highest set bit, so 256 gives 8. Zero has no defined result and must not be passed;
// the same goes for ffs, which counts from bit 0.
unsigned fls(size_t x) { return 31u - (unsigned)__builtin_clz((unsigned)x); }
unsigned ffs(uint32_t x) { return (unsigned)__builtin_ctz(x); }

size_t size_of(const block_t *b) { return b->size_flags & ~(FLAG_FREE | FLAG_PREV_FREE); }
bool is_free(const block_t *b) { return (b->size_flags & FLAG_FREE) != 0; }
bool is_prev_free(const block_t *b) { return (b->size_flags & FLAG_PREV_FREE) != 0; }
void set_size(block_t *b, size_t size) {
    b->size_flags = size | (b->size_flags & (FLAG_FREE | FLAG_PREV_FREE));
}
// Must not be applied to the sentinel, whose successor would lie beyond the pool.
block_t *next_of(const block_t *b) { return (block_t *)((char *)b + HDR + size_of(b)); }
void *to_ptr(const block_t *b) { return (char *)b + HDR; }
block_t *from_ptr(const void *p) { return (block_t *)((char *)p - HDR); }

control_t *ctl_of(tlsf_t t) { return (control_t *)t; }

unsigned fl_count_for(size_t max_bytes) {
    if (max_bytes < SMALL_BLOCK) {
        max_bytes = SMALL_BLOCK;
    }
    // A maximum of 65536 gives 16 - 7 + 1 = 10 levels: level 0 for the small sizes and one for
    // each power of two from 256 up to 65536.
    return fls(max_bytes) - (FL_SHIFT - 1) + 1;
}

// The list that holds blocks of exactly this size.
void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_BLOCK) {
        *fl = 0;
        *sl = (unsigned)(size / (SMALL_BLOCK / SL_COUNT));
        return;
    }
    // The top bit picks the level and the five bits below it the list. For 1000, f is 9, 1000 >> 4
    // is 62, and the result is level 2, list 30, which holds 992 to 1007.
    unsigned f = fls(size);
    *sl = (unsigned)((size >> (f - SL_LOG2)) ^ SL_COUNT);
    *fl = f - (FL_SHIFT - 1);
}

// The first list whose every block is at least size bytes.
void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    // Rounding up skips the list that may hold blocks too small: 1000 becomes 1015 and starts at
    // list 31, from 1008 up. The carry can reach the next level, even one past the last, so the
    // caller must check fl.
    if (size >= SMALL_BLOCK) {
        size += (size_t(1) << (fls(size) - SL_LOG2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

block_t **list_head(control_t *c, unsigned fl, unsigned sl) { return &c->lists[fl * SL_COUNT + sl]; }

block_t *search_suitable(control_t *c, unsigned *fl, unsigned *sl) {
    uint32_t sl_map = c->sl_bitmap[*fl] & (~0u << *sl);
    if (!sl_map) {
        // Blocks on a higher level are all larger, so its lowest non-empty list will do. The test
        // on 32 avoids a shift by the full word width, which is undefined.
        uint32_t fl_map = (*fl + 1 >= 32) ? 0 : (c->fl_bitmap & (~0u << (*fl + 1)));
        if (!fl_map) {
            return nullptr;
        }
        *fl = ffs(fl_map);
        sl_map = c->sl_bitmap[*fl];
    }
    *sl = ffs(sl_map);
    return *list_head(c, *fl, *sl);
}

void insert_free(control_t *c, block_t *b) {
    unsigned fl, sl;
    // The list follows from the size, so the size must be final before the block is filed.
    mapping_insert(size_of(b), &fl, &sl);
    block_t **head = list_head(c, fl, sl);
    b->next_free = *head;
    b->prev_free = &c->null_block;
    (*head)->prev_free = b;
    *head = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

void remove_free(control_t *c, block_t *b) {
    unsigned fl, sl;
    // The list is worked out again from the size, so a block must be removed before its size
    // changes; otherwise the wrong head and bitmap bits would be examined.
    mapping_insert(size_of(b), &fl, &sl);
    block_t *prev = b->prev_free;
    block_t *next = b->next_free;
    next->prev_free = prev;
    prev->next_free = next;
    block_t **head = list_head(c, fl, sl);
    if (*head == b) {
        *head = next;
        if (next == &c->null_block) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (!c->sl_bitmap[fl]) {
                c->fl_bitmap &= ~(1u << fl);
            }
        }
    }
}

// Flags b free and tells its physical successor.
void mark_free(block_t *b) {
    b->size_flags |= FLAG_FREE;
    block_t *n = next_of(b);
    // After a merge the successor still points at the header that was absorbed, so its back link
    // is rewritten here. The size of b must already be final.
    n->prev_phys = b;
    n->size_flags |= FLAG_PREV_FREE;
}

void mark_used(block_t *b) {
    b->size_flags &= ~FLAG_FREE;
    block_t *n = next_of(b);
    n->prev_phys = b;
    n->size_flags &= ~FLAG_PREV_FREE;
}

// Frees b (already flagged used and linked to its neighbours): merges with
// free neighbours and files the result.
void release(control_t *c, block_t *b) {
    // Free neighbours are merged at once, so there is at most one on either side. Joining payloads
    // of 64 and 32 gives 64 + 8 + 32 = 104, as the inner header becomes payload.
    if (is_prev_free(b)) {
        block_t *p = b->prev_phys;
        remove_free(c, p);
        set_size(p, size_of(p) + HDR + size_of(b));
        b = p;
    }
    block_t *n = next_of(b);
    // The sentinel is not flagged free, which stops merging at the end of the pool.
    if (is_free(n)) {
        remove_free(c, n);
        set_size(b, size_of(b) + HDR + size_of(n));
    }
    mark_free(b);
    insert_free(c, b);
}

// Cuts b down to keep bytes when the rest can form a block of its own; the
// rest is freed. b stays used.
void trim_used(control_t *c, block_t *b, size_t keep) {
    size_t size = size_of(b);
    // The rest needs a header and 8 payload bytes. Cutting 64 down to 40 leaves a block of 16,
    // while a block of 48 keeps its 8 spare bytes.
    if (size < keep + HDR + MIN_PAYLOAD) {
        return;
    }
    block_t *rest = (block_t *)((char *)b + HDR + keep);
    set_size(b, keep);
    rest->prev_phys = b;
    rest->size_flags = size - keep - HDR; // used, previous used
    next_of(rest)->prev_phys = rest;
    // The rest may border a free block, as when realloc shrinks, so it goes through release to be
    // merged rather than straight onto a list.
    release(c, rest);
}

// The payload size a request needs, 0 when it cannot be served at all.
size_t adjust_request(const control_t *c, size_t size) {
    // The top list holds sizes below 2^(fl_count - 1 + FL_SHIFT).
    unsigned top = c->fl_count - 1 + FL_SHIFT;
    // Shifting by the full width of size_t is undefined, so a top level that high gets the largest
    // value as its limit.
    size_t limit = top >= 8 * sizeof(size_t) ? ~size_t(0) : (size_t(1) << top);
    if (size >= limit) {
        return 0;
    }
    size_t adj = align_up(size);
    // A request for zero bytes also ends up as MIN_PAYLOAD, so tlsf_malloc(0) can return a real
    // block.
    return adj < MIN_PAYLOAD ? MIN_PAYLOAD : adj;
}

// A pointer that looks like the start of an allocated block's payload.
bool plausible_used(const void *ptr) {
    if (((uintptr_t)ptr & (ALIGN - 1)) != 0) {
        return false;
    }
    block_t *b = from_ptr(ptr);
    // The size test rejects a sentinel, and the next header must point back to b. All this is read
    // from memory in front of and behind ptr, which must therefore be readable.
    return !is_free(b) && size_of(b) != 0 && next_of(b)->prev_phys == b;
}

} // namespace

size_t tlsf_size(size_t max_bytes) {
    unsigned fl = fl_count_for(max_bytes);
    // The control record, the bitmap words and the list heads share one stretch of memory. Ten
    // levels take 10 words and 320 heads.
    return align_up(sizeof(control_t) + fl * sizeof(uint32_t) + fl * SL_COUNT * sizeof(block_t *));
}

// One header belongs to the first block and the other to the sentinel.
size_t tlsf_pool_overhead(void) { return 2 * HDR; }

size_t tlsf_alloc_overhead(void) { return HDR; }

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes) {
    uintptr_t start = ((uintptr_t)mem + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1);
    size_t lost = start - (uintptr_t)mem;
    size_t ctl_bytes = tlsf_size(max_bytes);
    if (bytes < lost + ctl_bytes) {
        return nullptr;
    }
    control_t *c = (control_t *)start;
    memset(c, 0, ctl_bytes);
    c->fl_count = fl_count_for(max_bytes);
    c->sl_bitmap = (uint32_t *)(c + 1);
    c->lists = (block_t **)(c->sl_bitmap + c->fl_count);
    c->null_block.next_free = &c->null_block;
    c->null_block.prev_free = &c->null_block;
    // The heads must point at null_block before the first pool is added, because insert_free
    // writes through the old head.
    for (unsigned i = 0; i < c->fl_count * SL_COUNT; i++) {
        c->lists[i] = &c->null_block;
    }
    if (!tlsf_add_pool(c, (char *)c + ctl_bytes, bytes - lost - ctl_bytes)) {
        return nullptr;
    }
    return c;
}

pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    control_t *c = ctl_of(tlsf);
    uintptr_t start = ((uintptr_t)mem + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1);
    size_t lost = start - (uintptr_t)mem;
    // Checked before the subtraction below, which would wrap for a smaller region.
    if (bytes < lost + 2 * HDR + MIN_PAYLOAD) {
        return nullptr;
    }
    size_t payload = align_down(bytes - lost - 2 * HDR);
    if (adjust_request(c, payload) == 0) {
        return nullptr;
    }
    block_t *first = (block_t *)start;
    first->prev_phys = nullptr;
    first->size_flags = payload; // previous "used": nothing precedes the pool
    block_t *sentinel = next_of(first);
    // Cleared before mark_free, which sets the back link and adds FLAG_PREV_FREE to these flags.
    // Only the header of the sentinel lies inside the pool, so its list links must not be touched.
    sentinel->size_flags = 0;
    mark_free(first);
    insert_free(c, first);
    if (c->pool_count < MAX_CHECKED_POOLS) {
        c->pools[c->pool_count] = first;
    }
    c->pool_count++;
    return first;
}

pool_t tlsf_get_pool(tlsf_t tlsf) { return ctl_of(tlsf)->pools[0]; }

void *tlsf_malloc(tlsf_t tlsf, size_t size) {
    control_t *c = ctl_of(tlsf);
    size_t adj = adjust_request(c, size);
    if (!adj) {
        return nullptr;
    }
    unsigned fl, sl;
    mapping_search(adj, &fl, &sl);
    // Rounding in mapping_search can lead past the top level, so this must come before
    // search_suitable indexes the bitmap.
    if (fl >= c->fl_count) {
        return nullptr;
    }
    block_t *b = search_suitable(c, &fl, &sl);
    if (!b) {
        return nullptr;
    }
    // Unlinking comes before trimming, because trim_used changes the size that remove_free needs
    // to find the list.
    remove_free(c, b);
    mark_used(b);
    trim_used(c, b, adj);
    return to_ptr(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (!ptr) {
        return;
    }
    control_t *c = ctl_of(tlsf);
    if (!plausible_used(ptr)) {
        // A rejected pointer changes nothing but this count, which tlsf_check adds to its result.
        c->errors++;
        return;
    }
    release(c, from_ptr(ptr));
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size) {
    control_t *c = ctl_of(tlsf);
    if (!ptr) {
        return tlsf_malloc(tlsf, size);
    }
    if (size == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    if (!plausible_used(ptr)) {
        c->errors++;
        return nullptr;
    }
    size_t adj = adjust_request(c, size);
    if (!adj) {
        return nullptr;
    }
    block_t *b = from_ptr(ptr);
    size_t cur = size_of(b);
    if (adj <= cur) {
        trim_used(c, b, adj);
        return ptr;
    }
    block_t *n = next_of(b);
    // Growing in place needs no copy. With 40 bytes here, 64 free behind and 100 wanted, adj is
    // 104 and the joined 112 suffice; the 8 left over are too few to split off.
    if (is_free(n) && cur + HDR + size_of(n) >= adj) {
        remove_free(c, n);
        set_size(b, cur + HDR + size_of(n));
        // b was already in use; the call is for the block after the absorbed one, which must now
        // point back to b and lose FLAG_PREV_FREE.
        mark_used(b);
        trim_used(c, b, adj);
        return ptr;
    }
    // The old block is released only after the copy, so when this allocation fails the caller
    // still owns ptr with its contents.
    void *moved = tlsf_malloc(tlsf, size);
    if (!moved) {
        return nullptr;
    }
    memcpy(moved, ptr, cur < size ? cur : size);
    release(c, b);
    return moved;
}

size_t tlsf_block_size(const void *ptr) { return ptr ? size_of(from_ptr(ptr)) : 0; }

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    // The next block is found from the header of b after walker returns, so walker must not free
    // or resize blocks.
    for (block_t *b = (block_t *)pool; size_of(b) != 0; b = next_of(b)) {
        walker(to_ptr(b), size_of(b), !is_free(b), user);
    }
}

size_t tlsf_fit_size(tlsf_t tlsf, size_t free_size) {
    (void)tlsf;
    size_t s = align_down(free_size);
    if (s < MIN_PAYLOAD) {
        return 0;
    }
    if (s < SMALL_BLOCK) {
        return s;
    }
    size_t step = size_t(1) << (fls(s) - SL_LOG2);
    // Rounds down to the start of the list that holds the block. A free block of 1000 gives 992,
    // whose search begins at that same list, whereas a request for 1000 would begin one list
    // higher.
    return s & ~(step - 1);
}

namespace {

int check_pool(block_t *first, unsigned *free_blocks) {
    int problems = 0;
    bool prev_free = false;
    block_t *prev = nullptr;
    block_t *b = first;
    for (;; b = next_of(b)) {
        // The first block has no predecessor and is exempt. The sentinel passes through this test
        // and the next before the loop ends, so its back link and flag are checked too.
        if (b->prev_phys != prev && prev != nullptr) {
            problems++;
        }
        if (is_prev_free(b) != prev_free) {
            problems++;
        }
        if (size_of(b) == 0) {
            break; // sentinel
        }
        if (is_free(b)) {
            if (prev_free) {
                problems++; // two free neighbours should have merged
            }
            (*free_blocks)++;
        }
        prev_free = is_free(b);
        prev = b;
    }
    if (is_free(b)) {
        problems++;
    }
    return problems;
}

} // namespace

int tlsf_check(tlsf_t tlsf) {
    control_t *c = ctl_of(tlsf);
    int problems = c->errors;
    unsigned listed = 0;
    for (unsigned fl = 0; fl < c->fl_count; fl++) {
        bool fl_bit = (c->fl_bitmap >> fl) & 1;
        if (fl_bit != (c->sl_bitmap[fl] != 0)) {
            problems++;
        }
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            block_t *head = *list_head(c, fl, sl);
            bool sl_bit = (c->sl_bitmap[fl] >> sl) & 1;
            if (sl_bit != (head != &c->null_block)) {
                problems++;
            }
            for (block_t *b = head; b != &c->null_block; b = b->next_free) {
                unsigned f, s;
                mapping_insert(size_of(b), &f, &s);
                // A block whose size changed while it was listed shows up here, as its size then
                // maps to another list.
                if (!is_free(b) || f != fl || s != sl) {
                    problems++;
                }
                listed++;
            }
        }
    }
    // The totals can be compared only when all pools are remembered. A difference means a free
    // block missing from the lists, or a listed one outside the pools.
    if (c->pool_count <= MAX_CHECKED_POOLS) {
        unsigned in_pools = 0;
        for (unsigned i = 0; i < c->pool_count; i++) {
            problems += check_pool((block_t *)c->pools[i], &in_pools);
        }
        if (in_pools != listed) {
            problems++;
        }
    }
    return problems;
}
