// Interned strings: lookup, interning and the pool chain (design in qstr.h).
#include "py/qstr.h"

#include <cstring>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/state.h"

#include "genhdr/qstrdata.generated.h"

// A dynamic pool is one scanned heap block: header, alloc text pointers,
// alloc hash bytes, alloc length bytes.
static size_t pool_bytes(size_t alloc) {
    return sizeof(qstr_pool_t) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) +
                                          sizeof(qstr_len_t));
}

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
    KEL_STATE_VM(last_pool) = &kel_qstr_const_pool;
    KEL_STATE_VM(qstr_last_chunk) = nullptr;
    KEL_STATE_VM(qstr_last_alloc) = 0;
    KEL_STATE_VM(qstr_last_used) = 0;
}

size_t qstr_compute_hash(const byte *data, size_t len) {
    uint32_t hash = 5381;
    for (const byte *top = data + len; data < top; data++) {
        hash = (hash * 33) ^ *data;
    }
    hash &= 0xFF;
    // 0 is reserved: string objects use it for "not computed yet".
    return hash ? hash : 1;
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

// Narrows [lo, hi] of a sorted pool to at most two entries that may match.
static void bisect(const qstr_pool_t *pool, const char *str, size_t len, size_t *lo, size_t *hi) {
    while (*hi - *lo > 1) {
        size_t mid = (*lo + *hi) / 2;
        if (strncmp(str, pool->qstrs[mid], len) > 0) {
            *lo = mid;
        } else {
            *hi = mid;
        }
    }
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return KEL_QSTR_;
    }
    size_t hash = qstr_compute_hash((const byte *)str, str_len);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t lo = 0, hi = pool->len - 1;
        if (pool->is_sorted) {
            bisect(pool, str, str_len, &lo, &hi);
        }
        for (size_t at = lo; at <= hi; at++) {
            if (pool->hashes[at] == hash && pool->lengths[at] == str_len &&
                memcmp(pool->qstrs[at], str, str_len) == 0) {
                return pool->total_prev_len + at;
            }
        }
    }
    return KEL_QSTRnull;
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
    qstr q = qstr_find_strn(str, len);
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
    size_t hash = qstr_compute_hash((const byte *)text, len);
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
    return pool->total_prev_len + at;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

size_t qstr_hash(qstr q) {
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
