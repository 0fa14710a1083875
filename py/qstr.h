// Interned strings (qstr).
//
// A qstr is an unsigned word naming an immutable byte string stored exactly
// once, so names compare by word and hash by one stored byte. Texts live in
// pools chained newest first:
//
//   dynamic pools on the heap (last_pool) -> kel_qstr_const_pool (built-in,
//   sorted, ids 217..) -> kel_qstr_const_pool_static (ids 0..216, fixed order
//   shared with compiled modules)
//
// Each pool keeps per entry a hash byte, a length byte (so a name holds at
// most 255 bytes) and a text pointer, so a failed lookup is usually rejected
// by one byte compare. The built-in pools are generated at build time by
// tools/makeqstrdata.py from the KEL_QSTR_ names the sources use; code refers
// to them as KEL_QSTR_<text> with punctuation spelled out
// (KEL_QSTR__lt_module_gt_ is "<module>", KEL_QSTR_ is the empty string).
// Dynamic ids stay valid for one run of user code only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#if __has_include("genhdr/qstrdefs.generated.h")
#include "genhdr/qstrdefs.generated.h"
#else
// First configure, before the generator has run: only the fixed names.
enum : qstr {
    KEL_QSTRnull = 0,
    KEL_QSTR_ = 1,
    KEL_QSTRnumber_of_static = 217,
    KEL_QSTRnumber_of = 217
};
#endif

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31; // id of this pool's first entry
    size_t is_sorted : 1;       // ascending byte order: lookups may bisect
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[]; // alloc NUL-terminated texts
};

extern const qstr_pool_t kel_qstr_const_pool_static;
extern const qstr_pool_t kel_qstr_const_pool;

// Forget the previous run's dynamic pools: last_pool = the built-in pool.
void qstr_init(void);
void qstr_reset(void);

// 8-bit string hash (never 0: 0 means "not computed" in string objects).
size_t qstr_compute_hash(const byte *data, size_t len);

// The id of the text, or KEL_QSTRnull when it is not interned.
qstr qstr_find_strn(const char *str, size_t str_len);
// The same, also giving the text's qstr_compute_hash (for a new string
// object, which stores it), so the text is hashed once.
qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t *hash);
// Intern the text (RuntimeError above 255 bytes, MemoryError without room).
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

// Hash byte of q: built-in ids read their pool directly, dynamic ones walk
// the pool chain from the newest pool. Attribute names of user classes are
// dynamic and every map probe for one needs its hash, so the walk is inline:
// the pools double in size, so it is nearly always zero or one step.
// qstr_hash_dynamic is the same walk out of line (and checked).
size_t qstr_hash_dynamic(qstr q);
// Where the newest pool is kept (the interpreter state's last_pool), for
// the inline walk; it holds NULL before the first interpreter starts.
extern const qstr_pool_t *const *const kel_qstr_last_pool_ref;
static inline size_t qstr_hash(qstr q) {
    if (q < KEL_QSTRnumber_of_static) {
        return kel_qstr_const_pool_static.hashes[q];
    }
    if (q < KEL_QSTRnumber_of) {
        return kel_qstr_const_pool.hashes[q - KEL_QSTRnumber_of_static];
    }
    const qstr_pool_t *pool = *kel_qstr_last_pool_ref;
    if (pool == nullptr) {
        return qstr_hash_dynamic(q);
    }
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    return pool->hashes[q - pool->total_prev_len];
}
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const byte *qstr_data(qstr q, size_t *len);

// The dynamic names' hash index: its slot count (0: no index) and the first
// id it does not cover (newer ones are scanned in their pools).
void qstr_index_info(size_t *n_slots, size_t *covered);
// Statistics over the dynamic pools (for diagnostics and tests).
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes,
                    size_t *n_total_bytes);
