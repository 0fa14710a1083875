// Interned strings: lookup, interning and the pool chain (design in qstr.h).
#include "py/qstr.h"

#include <cstring>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"

#include "genhdr/qstrdata.generated.h"

// A dynamic pool is one scanned heap block: header, alloc text pointers,
// alloc hash bytes, alloc length bytes.
static size_t pool_bytes(size_t alloc) {
    return sizeof(qstr_pool_t) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) +
                                          sizeof(qstr_len_t));
}

const qstr_pool_t *const *const kel_qstr_last_pool_ref = &KEL_STATE_VM(last_pool);

// The newest pool; the built-in pool before qstr_init (the message decoder
// may run before any interpreter exists).
static const qstr_pool_t *newest_pool(void) {
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    return pool ? pool : &kel_qstr_const_pool;
}

void qstr_init(void) {
    qstr_reset();
}

void qstr_reset(void) {
    kel_str_interned_filter_reset(); // the string constructors' filter follows the pools
    KEL_STATE_VM(last_pool) = &kel_qstr_const_pool;
    KEL_STATE_VM(qstr_index) = nullptr;
    KEL_STATE_VM(qstr_last_chunk) = nullptr;
    KEL_STATE_VM(qstr_last_alloc) = 0;
    KEL_STATE_VM(qstr_last_used) = 0;
}

// The full word of the string hash; its low byte is the qstr hash.
static uint32_t hash_word(const byte *data, size_t len) {
    uint32_t hash = 5381;
    for (const byte *top = data + len; data < top; data++) {
        hash = (hash * 33) ^ *data;
    }
    return hash;
}

// 0 is reserved: string objects use it for "not computed yet".
static size_t hash_byte(uint32_t word) {
    word &= 0xFF;
    return word ? word : 1;
}

size_t qstr_compute_hash(const byte *data, size_t len) {
    return hash_byte(hash_word(data, len));
}

// The pool holding id q (fatal for an id beyond the newest pool).
static const qstr_pool_t *find_qstr(qstr *q) {
    const qstr_pool_t *pool = newest_pool();
    while (*q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *q -= pool->total_prev_len;
    kel_assert(*q < pool->len);
    return pool;
}

// ---- Finding a text -----------------------------------------------------------------
//
// The built-in texts are found through a generated table of their ids grouped
// by hash byte (about five per byte), the dynamic ones through a hash index on
// the heap, so a lookup costs a handful of compares however many names exist.
// Both give exactly the id a walk over the pools would: every text is
// interned once.

// True when entry at of pool holds the text.
static bool entry_is(const qstr_pool_t *pool, size_t at, const char *str, size_t len, size_t hash) {
    return pool->hashes[at] == hash && pool->lengths[at] == len &&
           memcmp(pool->qstrs[at], str, len) == 0;
}

static qstr find_builtin(const char *str, size_t len, size_t hash) {
    size_t end = kel_qstr_builtin_hash_start[hash + 1];
    for (size_t k = kel_qstr_builtin_hash_start[hash]; k < end; k++) {
        if (kel_qstr_builtin_by_hash_len[k] != len) {
            continue;
        }
        qstr q = kel_qstr_builtin_by_hash[k];
        const qstr_pool_t *pool =
            q < KEL_QSTRnumber_of_static ? &kel_qstr_const_pool_static : &kel_qstr_const_pool;
        if (memcmp(pool->qstrs[q - pool->total_prev_len], str, len) == 0) {
            return q;
        }
    }
    return KEL_QSTRnull;
}

// The dynamic index: an open-addressed table (a power of two in size, at
// most three quarters full) of slot words (tag << 20) | id, where the tag is
// 12 more bits of the text's hash, so a probe rarely looks at a text that
// does not match. 0 is an empty slot (no dynamic id is 0). It covers the
// dynamic ids below `covered`; any newer ones (the index could not grow for
// want of memory) are scanned in their pools. It is a heap block that holds
// no references, reached from the interpreter state; qstr_reset forgets it.
struct qstr_index_t {
    size_t mask;    // slots - 1
    size_t covered; // first dynamic id not in the index
    uint32_t slots[];
};

#define INDEX_ID_BITS (20)
#define INDEX_ID_MASK ((1u << INDEX_ID_BITS) - 1)
#define INDEX_MIN_SLOTS (64)
// Below this many dynamic names a scan of their hash bytes is as quick.
#define INDEX_MIN_QSTRS (24)

// The hash word spread over all bits (the string hash's high bits depend
// little on the last bytes).
static uint32_t index_mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// One past the newest id.
static size_t qstr_top(void) {
    const qstr_pool_t *pool = newest_pool();
    return pool->total_prev_len + pool->len;
}

// The index, or NULL when there is none or it no longer fits the pools.
static qstr_index_t *current_index(void) {
    qstr_index_t *ix = (qstr_index_t *)KEL_STATE_VM(qstr_index);
    if (ix != nullptr && ix->covered > qstr_top()) {
        KEL_STATE_VM(qstr_index) = nullptr; // the pools were replaced under it
        return nullptr;
    }
    return ix;
}

static void index_put(qstr_index_t *ix, qstr q, uint32_t mixed) {
    size_t pos = mixed & ix->mask;
    while (ix->slots[pos] != 0) {
        pos = (pos + 1) & ix->mask;
    }
    ix->slots[pos] = (mixed & ~INDEX_ID_MASK) | (uint32_t)q;
}

// Scans the entries of ids [from, top) in their pools.
static qstr scan_pools(size_t from, const char *str, size_t len, size_t hash) {
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        size_t first = pool->total_prev_len;
        size_t at = from > first ? from - first : 0;
        for (; at < pool->len; at++) {
            if (entry_is(pool, at, str, len, hash)) {
                return first + at;
            }
        }
        if (first <= from) {
            break;
        }
    }
    return KEL_QSTRnull;
}

static qstr find_dynamic(const char *str, size_t len, uint32_t word) {
    size_t hash = hash_byte(word);
    const qstr_index_t *ix = current_index();
    if (ix == nullptr) {
        return scan_pools(KEL_QSTRnumber_of, str, len, hash);
    }
    uint32_t mixed = index_mix(word);
    uint32_t tag = mixed & ~INDEX_ID_MASK;
    for (size_t pos = mixed & ix->mask;; pos = (pos + 1) & ix->mask) {
        uint32_t slot = ix->slots[pos];
        if (slot == 0) {
            break;
        }
        if ((slot & ~INDEX_ID_MASK) == tag) {
            qstr q = slot & INDEX_ID_MASK, at = q;
            const qstr_pool_t *pool = find_qstr(&at);
            if (entry_is(pool, at, str, len, hash)) {
                return q;
            }
        }
    }
    return ix->covered < qstr_top() ? scan_pools(ix->covered, str, len, hash) : KEL_QSTRnull;
}

// A new index with room for every dynamic id so far, or NULL without memory.
static qstr_index_t *index_build(size_t top) {
    size_t n = top - KEL_QSTRnumber_of;
    size_t slots = INDEX_MIN_SLOTS;
    while (slots * 3 / 4 < n + n / 2) {
        slots *= 2; // leave room to grow by half before the next rebuild
    }
    size_t bytes = sizeof(qstr_index_t) + slots * sizeof(uint32_t);
    qstr_index_t *ix = (qstr_index_t *)m_malloc_maybe_without_collect(bytes);
    if (ix == nullptr) {
        return nullptr;
    }
    ix->mask = slots - 1;
    ix->covered = KEL_QSTRnumber_of;
    return ix;
}

// Brings the index up to the newest id, building or enlarging it as needed.
// Without memory it stays as it is: lookups then scan the uncovered ids.
static void index_update(void) {
    size_t top = qstr_top();
    if (top > INDEX_ID_MASK || top - KEL_QSTRnumber_of < INDEX_MIN_QSTRS) {
        return;
    }
    qstr_index_t *ix = current_index();
    if (ix == nullptr || (top - KEL_QSTRnumber_of) > (ix->mask + 1) * 3 / 4) {
        qstr_index_t *grown = index_build(top);
        if (grown == nullptr) {
            return;
        }
        ix = current_index(); // re-read: the allocation may have collected
        if (ix != nullptr) {
            m_free(ix);
        }
        ix = grown;
        KEL_STATE_VM(qstr_index) = ix;
    }
    for (qstr q = ix->covered; q < top; q++) {
        size_t len;
        const byte *data = qstr_data(q, &len);
        index_put(ix, q, index_mix(hash_word(data, len)));
    }
    ix->covered = top;
}

static qstr find_strn(const char *str, size_t str_len, uint32_t word) {
    if (str_len == 0) {
        return KEL_QSTR_;
    }
    if (str_len > KEL_MAX_QSTR_LEN) {
        return KEL_QSTRnull; // no pool entry is that long
    }
    qstr q = find_builtin(str, str_len, hash_byte(word));
    if (q == KEL_QSTRnull && newest_pool() != &kel_qstr_const_pool) {
        q = find_dynamic(str, str_len, word);
    }
    return q;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0 || str_len > KEL_MAX_QSTR_LEN) {
        return str_len == 0 ? (qstr)KEL_QSTR_ : (qstr)KEL_QSTRnull;
    }
    return find_strn(str, str_len, hash_word((const byte *)str, str_len));
}

qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t *hash) {
    uint32_t word = hash_word((const byte *)str, str_len);
    *hash = hash_byte(word);
    return find_strn(str, str_len, word);
}

// Room for n bytes of text at the end of the current chunk, or NULL.
static char *chunk_reserve(size_t n) {
    char *chunk = KEL_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && KEL_STATE_VM(qstr_last_used) + n > KEL_STATE_VM(qstr_last_alloc)) {
        size_t alloc = KEL_STATE_VM(qstr_last_alloc);
        if (m_realloc_maybe(chunk, alloc + n, false) != nullptr) {
            KEL_STATE_VM(qstr_last_alloc) = alloc + n;
        } else {
            // Give the unused tail back and start a new chunk.
            m_realloc_maybe(chunk, KEL_STATE_VM(qstr_last_used), false);
            KEL_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (KEL_STATE_VM(qstr_last_chunk) == nullptr) {
        size_t alloc = KEL_MAX(n, (size_t)KEL_MIN_QSTR_CHUNK_BYTES);
        chunk = (char *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr) {
            alloc = n;
            chunk = (char *)m_malloc_maybe_without_collect(alloc);
            if (chunk == nullptr) {
                return nullptr;
            }
        }
        KEL_STATE_VM(qstr_last_chunk) = chunk;
        KEL_STATE_VM(qstr_last_alloc) = alloc;
        KEL_STATE_VM(qstr_last_used) = 0;
    }
    char *at = KEL_STATE_VM(qstr_last_chunk) + KEL_STATE_VM(qstr_last_used);
    KEL_STATE_VM(qstr_last_used) += n;
    return at;
}

// The newest pool with a free entry, allocating a twice-as-large one when
// the newest is full. NULL when there is no memory for it.
static qstr_pool_t *pool_with_room(void) {
    const qstr_pool_t *last = newest_pool();
    if (last->len < last->alloc && last != &kel_qstr_const_pool &&
        last != &kel_qstr_const_pool_static) {
        return const_cast<qstr_pool_t *>(last);
    }
    size_t alloc = last->alloc * 2;
    qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(pool_bytes(alloc));
    if (pool == nullptr) {
        return nullptr;
    }
    pool->prev = last;
    pool->total_prev_len = last->total_prev_len + last->len;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = (qstr_hash_t *)(pool->qstrs + alloc);
    pool->lengths = (qstr_len_t *)(pool->hashes + alloc);
    KEL_STATE_VM(last_pool) = pool;
    return pool;
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (len == 0) {
        return KEL_QSTR_;
    }
    uint32_t word = hash_word((const byte *)str, len);
    qstr q = find_strn(str, len, word);
    if (q != KEL_QSTRnull) {
        return q;
    }
    if (len > KEL_MAX_QSTR_LEN) {
        kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("name too long"));
    }
    char *text = chunk_reserve(len + 1);
    if (text == nullptr) {
        m_malloc_fail(len + 1);
    }
    memcpy(text, str, len);
    text[len] = '\0';
    size_t hash = hash_byte(word); // the copy holds the same bytes
    qstr_pool_t *pool = pool_with_room();
    if (pool == nullptr) {
        // The text just copied belongs to no pool: let the collector have
        // the chunk rather than keep a pointer no pool accounts for.
        KEL_STATE_VM(qstr_last_chunk) = nullptr;
        m_malloc_fail(pool_bytes(newest_pool()->alloc * 2));
    }
    size_t at = pool->len++;
    const_cast<qstr_hash_t *>(pool->hashes)[at] = (qstr_hash_t)hash;
    const_cast<qstr_len_t *>(pool->lengths)[at] = (qstr_len_t)len;
    pool->qstrs[at] = text;
    q = pool->total_prev_len + at;
    index_update();
    return q;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

size_t qstr_hash_dynamic(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->hashes[q];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->lengths[q];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->qstrs[q];
}

const byte *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_qstr(&q);
    *len = pool->lengths[q];
    return (const byte *)pool->qstrs[q];
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes,
                    size_t *n_total_bytes) {
    *n_pool = *n_qstr = *n_str_data_bytes = *n_total_bytes = 0;
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr && pool != &kel_qstr_const_pool;
         pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += pool_bytes(pool->alloc);
    }
    *n_total_bytes += *n_str_data_bytes;
}

void qstr_index_info(size_t *n_slots, size_t *covered) {
    const qstr_index_t *ix = current_index();
    *n_slots = ix != nullptr ? ix->mask + 1 : 0;
    *covered = ix != nullptr ? ix->covered : (size_t)KEL_QSTRnumber_of;
}
