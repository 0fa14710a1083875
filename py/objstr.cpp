// str and bytes: the records, construction, access, hashing, equality, the
// operators and the bytes-specific slots (design in objstr.h). str's
// code-point indexing, printing and iteration are in objstrunicode.cpp.
#include "py/objstr.h"

#include <cstring>

#include "py/malloc.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/unicode.h"

const kel_obj_str_t kel_const_empty_bytes_obj = {{&kel_type_bytes}, 0, 0, (const byte *)""};

// ---- Access ------------------------------------------------------------------------

const byte *kel_obj_str_get_data_no_check(kel_obj_t self_in, size_t *len) {
    // An interned string is a word holding a qstr number, not a pointer to a record, so this test
    // must come before the cast to kel_obj_str_t below.
    if (kel_obj_is_qstr(self_in)) {
        return qstr_data(kel_obj_qstr_value(self_in), len);
    }
    // Nothing checks the type here. The caller must already know the object has the kel_obj_str_t
    // layout, for example through kel_obj_is_str_or_bytes.
    kel_obj_str_t *self = KEL_OBJ_TO_PTR(self_in);
    *len = self->len;
    return self->data;
}

// Recognises strings by behaviour rather than by a list of types: a type counts when its binary_op
// slot is kel_obj_str_binary_op. Putting that function in another type's slot would therefore let
// its objects reach kel_obj_str_get_data_no_check, so such a type must share the record layout.
bool kel_obj_is_str_or_bytes(kel_obj_t o) {
    if (kel_obj_is_qstr(o)) {
        return true;
    }
    // Words that are not object pointers, such as small integers, are turned away before the
    // type's slots are looked at.
    if (!kel_obj_is_obj(o)) {
        return false;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    return KEL_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
           KEL_OBJ_TYPE_GET_SLOT(type, binary_op) == kel_obj_str_binary_op;
}

// Raises TypeError naming the type that was probably wanted: bytes when given a str, str when
// given anything else. A small integer passed where text is needed is thus reported as not
// convertible to str.
void kel_obj_str_bad_implicit_conversion(kel_obj_t self_in) {
    qstr wanted = kel_obj_is_str(self_in) ? KEL_QSTR_bytes : KEL_QSTR_str;
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                             kel_obj_get_type_qstr(self_in), wanted);
}

// The checked form of kel_obj_str_get_data_no_check. It accepts bytes as well as str, so callers
// that need one of the two must test further.
const char *kel_obj_str_get_data(kel_obj_t self_in, size_t *len) {
    if (!kel_obj_is_str_or_bytes(self_in)) {
        kel_obj_str_bad_implicit_conversion(self_in);
    }
    return (const char *)kel_obj_str_get_data_no_check(self_in, len);
}

// The length is dropped, so the caller has to rely on the terminating NUL; a text with an embedded
// NUL will look shorter than it is.
const char *kel_obj_str_get_str(kel_obj_t self_in) {
    size_t len;
    return kel_obj_str_get_data(self_in, &len);
}

// Interns the text if it is not yet a qstr, so a call can add to the qstr pool. Unlike
// kel_obj_str_get_data it refuses bytes.
qstr kel_obj_str_get_qstr(kel_obj_t self_in) {
    if (kel_obj_is_qstr(self_in)) {
        return kel_obj_qstr_value(self_in);
    }
    if (kel_obj_is_type(self_in, &kel_type_str)) {
        kel_obj_str_t *self = KEL_OBJ_TO_PTR(self_in);
        return qstr_from_strn((const char *)self->data, self->len);
    }
    kel_obj_str_bad_implicit_conversion(self_in);
}

// The pointer is borrowed from o, with no copy made. Strings are read from their record, and other
// objects go through the buffer protocol, which raises when they have none.
const byte *kel_str_get_bytes(kel_obj_t o, size_t *len) {
    if (kel_obj_is_str_or_bytes(o)) {
        return kel_obj_str_get_data_no_check(o, len);
    }
    kel_buffer_info_t info;
    kel_get_buffer_raise(o, &info, KEL_BUFFER_READ);
    *len = info.len;
    return (const byte *)info.buf;
}

// Climbs the parent slots until it reaches str, bytes or bytearray. A type with no such ancestor
// gives the last type reached, so the result is not null and can be compared directly, as
// family_of does.
const kel_obj_type_t *kel_str_native_type(const kel_obj_type_t *type) {
    // A class deriving from str is several parents away at most; a tuple of
    // bases (multiple inheritance) ends the walk.
    for (int depth = 0; depth < 16; depth++) {
        if (type == &kel_type_str || type == &kel_type_bytes || type == &kel_type_bytearray ||
            !KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return type;
        }
        const kel_obj_base_t *parent = (const kel_obj_base_t *)KEL_OBJ_TYPE_GET_SLOT(type, parent);
        // The parent slot can hold a tuple of bases instead of a type, so what it points to is
        // checked before the cast below treats it as a type record.
        if (parent == nullptr || parent->type == &kel_type_tuple) {
            return type;
        }
        type = (const kel_obj_type_t *)parent;
    }
    return type;
}

// bytes and bytearray are one family for argument checks.
static const kel_obj_type_t *family_of(const kel_obj_type_t *type) {
    type = kel_str_native_type(type);
    return type == &kel_type_bytearray ? &kel_type_bytes : type;
}

// Accepts arg when both types reduce to the same family. A bytes method takes a bytearray
// argument, but a str method given bytes raises, as does either one given an integer.
void str_check_arg_type(const kel_obj_type_t *self_type, kel_obj_t arg) {
    if (family_of(kel_obj_get_type(arg)) != family_of(self_type)) {
        kel_obj_str_bad_implicit_conversion(arg);
    }
}

// Returns a pointer into haystack at the match, or null. A positive direction finds the first
// match, any other value the last.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen,
                          int direction) {
    // Also protects the subtraction below: with hlen 2 and nlen 3, hlen - nlen would wrap to a
    // huge unsigned value.
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        // An empty needle matches at the end the search starts from, so a backward search gives
        // the position one past the last byte.
        return direction > 0 ? haystack : haystack + hlen;
    }
    // The highest offset at which the needle still fits. With hlen 5 and nlen 2 it is 3, so
    // offsets 0 to 3 are tried and no comparison reads past the haystack.
    size_t last = hlen - nlen;
    byte first = needle[0];
    if (direction > 0) {
        // memchr finds each candidate for the first byte; only those are
        // compared in full.
        const byte *p = haystack, *top = haystack + last + 1;
        while (p < top) {
            p = (const byte *)memchr(p, first, (size_t)(top - p));
            if (p == nullptr) {
                return nullptr;
            }
            if (nlen == 1 || memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
            // Step one byte, not nlen, since matches may overlap a failed candidate: searching
            // \"aab\" for \"ab\" fails at offset 0 and succeeds at 1.
            p++;
        }
    } else {
        // The index is unsigned, so it is tested before being decremented. With last equal to 3
        // the body sees 3, 2, 1, 0 and the loop then ends without using a wrapped index.
        for (size_t i = last + 1; i-- > 0;) {
            if (haystack[i] == first &&
                (nlen == 1 || memcmp(haystack + i + 1, needle + 1, nlen - 1) == 0)) {
                return haystack + i;
            }
        }
    }
    return nullptr;
}

// ---- Hash and equality ---------------------------------------------------------------

// The stored hash of a string value (computed and kept on first use).
static size_t str_hash(kel_obj_t o) {
    if (kel_obj_is_qstr(o)) {
        return qstr_hash(kel_obj_qstr_value(o));
    }
    kel_obj_str_t *s = KEL_OBJ_TO_PTR(o);
    // Zero doubles as the mark for a hash not yet computed, which is why builders may leave 0 in
    // the record. The text must not change once this has been stored.
    if (s->hash == 0) {
        s->hash = qstr_compute_hash(s->data, s->len);
    }
    return s->hash;
}

// Both arguments must be strings, as no type is checked here. The bytes alone decide, so a str and
// a bytes object with the same content compare equal, and callers that care must compare types
// first.
bool kel_obj_str_equal(kel_obj_t s1, kel_obj_t s2) {
    if (kel_obj_is_qstr(s1) && kel_obj_is_qstr(s2)) {
        return s1 == s2; // every text is interned once
    }
    // A cheap way to reject most unequal pairs. It relies on qstr_hash and qstr_compute_hash
    // agreeing for the same text, since one side may be a qstr and the other a record.
    if (str_hash(s1) != str_hash(s2)) {
        return false;
    }
    size_t l1, l2;
    const byte *d1 = kel_obj_str_get_data_no_check(s1, &l1);
    const byte *d2 = kel_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---- Construction ------------------------------------------------------------------

// A copy of data with its hash when already known (0: computed on first
// use, as for every record: most built texts are never hashed).
static kel_obj_t new_str_copy_hashed(const kel_obj_type_t *type, const byte *data, size_t len,
                                     size_t hash) {
    kel_obj_str_t *o = (kel_obj_str_t *)kel_obj_malloc_helper(sizeof(kel_obj_str_t), type);
    o->len = len;
    // With null data just the length is set, leaving the caller to attach the bytes before the
    // object is used. The hash passed in is not stored in that case.
    if (data != nullptr) {
        // One extra byte holds the NUL that C-style readers such as those of kel_obj_str_get_str
        // depend on; it is not counted in len.
        byte *p = (byte *)m_malloc_without_collect(len + 1);
        memcpy(p, data, len);
        p[len] = '\0';
        o->data = p;
        o->hash = hash;
    }
    return KEL_OBJ_FROM_PTR(o);
}

// ---- Which texts may be interned ---------------------------------------------------
//
// A lookup hashes the whole text, yet most texts built at run time (lines,
// joined, replaced and formatted results) are not interned. A filter of bits
// keyed by the length and the first, middle and last bytes of every interned
// text answers "certainly not interned" for most of them in a few
// instructions, and such a text is neither hashed nor looked up. The filter
// follows the qstr pools: new ids are added as they appear, and it is
// rebuilt when the pool chain is replaced (qstr_reset, a new run of user
// code). A text it lets through is looked up as before, so it never changes
// which texts come back as qstr words.

#define INTERN_FILTER_WORDS (128) // 4096 bits
// 128 words of 32 bits. A set bit means that some interned text has that key, or had it since the
// last rebuild; a clear bit proves that no text seen by the filter has it.
static uint32_t intern_filter[INTERN_FILTER_WORDS];
// These three values record which pool chain the bits describe. may_be_interned compares them with
// the current chain on each query, so they must be updated together with the bits.
static const qstr_pool_t *filter_pool;  // newest pool when last brought up to date
static size_t filter_pool_first;        // its first id then
static size_t filter_top;               // one past the newest id added

// Needs len of at least 1, because it reads s[len - 1]. For \"abcd\" it mixes the length 4 with
// 'a', 'c' and 'd'; for a single character all three reads hit the same byte. Adding and querying
// must use this same function, or interned texts would be missed.
static size_t filter_key(const byte *s, size_t len) {
    uint32_t h = (uint32_t)len * 0x9E3779B1u;
    h ^= (uint32_t)s[0] * 0x85EBCA6Bu;
    h ^= (uint32_t)s[len >> 1] * 0xC2B2AE35u;
    h ^= (uint32_t)s[len - 1] * 0x27D4EB2Fu;
    // Keeps the top 12 of 32 bits, giving 0 to 4095, which is exactly the number of bits in the
    // filter.
    return h >> 20; // 12 bits
}

// Empty texts are skipped as they have no bytes to key on; find_interned and
// kel_str_may_be_interned answer for them before asking the filter.
static void filter_add(const char *s, size_t len) {
    if (len > 0) {
        size_t k = filter_key((const byte *)s, len);
        // The upper 7 bits of the key pick the word and the lower 5 the bit: key 100 sets bit 4 of
        // word 3.
        intern_filter[k >> 5] |= 1u << (k & 31);
    }
}

// Adds entries of ids from `from` up of every pool from newest back.
static void filter_add_pools(const qstr_pool_t *newest, size_t from) {
    for (const qstr_pool_t *pool = newest; pool != nullptr; pool = pool->prev) {
        size_t first = pool->total_prev_len;
        // total_prev_len is the id of the pool's first entry. If pools start at ids 0 and 100 and
        // from is 105, the newer pool is read from slot 5; if from is 50, it is read whole and the
        // older one from slot 50.
        for (size_t at = from > first ? from - first : 0; at < pool->len; at++) {
            filter_add(pool->qstrs[at], pool->lengths[at]);
        }
        // Once a pool starts at or below from, everything in the older pools has a lower id and
        // was added earlier, so the walk can stop.
        if (first <= from) {
            break;
        }
    }
}

// True when pool is still in the chain below newest with its first id.
static bool filter_pool_live(const qstr_pool_t *newest) {
    for (const qstr_pool_t *pool = newest; pool != nullptr; pool = pool->prev) {
        // The remembered pointer is compared but not followed, since its pool may have been freed.
        // The first id is then read through the live chain, which catches a different pool placed
        // at the same address.
        if (pool == filter_pool) {
            return pool->total_prev_len == filter_pool_first;
        }
    }
    return false;
}

// Brings the filter level with the chain. Normally it adds just the ids from filter_top up; it
// starts again from id 0 when there is no remembered pool, when that pool has left the chain, or
// when the chain now holds fewer ids than were added.
__attribute__((noinline)) static void filter_catch_up(const qstr_pool_t *newest) {
    size_t from = filter_top;
    if (filter_pool == nullptr || !filter_pool_live(newest) ||
        newest->total_prev_len + newest->len < filter_top) {
        // Bits are shared between texts, so one text's bit cannot be taken out alone. Clearing all
        // of them is the way to drop texts that are gone.
        memset(intern_filter, 0, sizeof(intern_filter));
        from = 0; // the built-in pools too
    }
    filter_add_pools(newest, from);
    filter_pool = newest;
    filter_pool_first = newest->total_prev_len;
    filter_top = newest->total_prev_len + newest->len;
}

// Forces a full rebuild at the next query. The bits stay as they are until then, which is harmless
// because a null filter_pool matches no pool and filter_catch_up runs first.
void kel_str_interned_filter_reset(void) {
    filter_pool = nullptr;
}

// False when no interned text can equal [s, s + len) (len >= 1).
static inline bool may_be_interned(const char *s, size_t len) {
    const qstr_pool_t *newest = KEL_STATE_VM(last_pool);
    if (newest == nullptr) {
        newest = &kel_qstr_const_pool;
    }
    // The common case is two comparisons. New interned texts raise the newest pool's length or add
    // a pool, and either makes this test fail; skipping the catch-up would wrongly report a fresh
    // qstr as not interned.
    if (newest != filter_pool || newest->total_prev_len + newest->len != filter_top) {
        filter_catch_up(newest);
    }
    size_t k = filter_key((const byte *)s, len);
    return (intern_filter[k >> 5] >> (k & 31)) & 1u;
}

// The qstr of an interned text, else KEL_QSTRnull; *hash gets the text's
// hash when it was computed for the lookup, else 0.
static qstr find_interned(const char *data, size_t len, size_t *hash) {
    // The empty text has a fixed qstr. Handling it first also meets the filter's need for at least
    // one byte.
    if (len == 0) {
        *hash = 0;
        return KEL_QSTR_;
    }
    // The length test comes first so that long texts cost nothing more. The filter can let through
    // a text that is not interned, so a positive answer still needs the real lookup below.
    if (len > KEL_MAX_QSTR_LEN || !may_be_interned(data, len)) {
        *hash = 0;
        return KEL_QSTRnull;
    }
    return qstr_find_strn_hashed(data, len, hash);
}

// True means perhaps and false means certainly not, so a caller may skip a lookup on false but
// must not treat true as proof.
bool kel_str_may_be_interned(const byte *data, size_t len) {
    return len == 0 || (len <= KEL_MAX_QSTR_LEN && may_be_interned((const char *)data, len));
}

kel_obj_t kel_obj_new_str_copy(const kel_obj_type_t *type, const byte *data, size_t len) {
    return new_str_copy_hashed(type, data, len, 0);
}

// A str of valid UTF-8: the qstr word when interned, else a copy.
static kel_obj_t new_str_trusted(const byte *data, size_t len) {
    // A failed lookup has already hashed the text, and passing that hash on to the copy saves
    // computing it again. The data must be valid UTF-8, since nothing here checks it.
    size_t hash;
    qstr q = find_interned((const char *)data, len, &hash);
    if (q != KEL_QSTRnull) {
        return kel_obj_new_qstr(q);
    }
    return new_str_copy_hashed(&kel_type_str, data, len, hash);
}

// The checked way in for text from outside: invalid UTF-8 raises UnicodeError before anything is
// allocated or looked up.
kel_obj_t kel_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const byte *)data, len)) {
        kel_raise_msg(&kel_type_UnicodeError, nullptr);
    }
    return new_str_trusted((const byte *)data, len);
}

// Interns the text even if it was not known before, unlike kel_obj_new_str, which merely reuses an
// existing qstr. The bytes are not checked for UTF-8.
kel_obj_t kel_obj_new_str_via_qstr(const char *data, size_t len) {
    return kel_obj_new_qstr(qstr_from_strn(data, len));
}

kel_obj_t kel_obj_new_str_from_cstr(const char *str) {
    return kel_obj_new_str(str, strlen(str));
}

kel_obj_t kel_obj_new_bytes(const byte *data, size_t len) {
    if (len == 0) {
        return kel_const_empty_bytes;
    }
    return kel_obj_new_str_copy(&kel_type_bytes, data, len);
}

kel_obj_t kel_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return kel_const_empty_bytes;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    memset(vstr.buf, 0, len);
    return kel_obj_new_bytes_from_vstr(&vstr);
}

// Builds a result in the family of type. Any type other than str and bytearray gives plain bytes,
// and str data must already be valid UTF-8.
kel_obj_t kel_obj_new_str_of_type(const kel_obj_type_t *type, const byte *data, size_t len) {
    if (type == &kel_type_str) {
        return new_str_trusted(data, len);
    }
    if (type == &kel_type_bytearray) {
        return kel_obj_new_bytearray(len, data);
    }
    return kel_obj_new_bytes(data, len);
}

// Accepts bytes as well as str, and the result is a str word either way.
kel_obj_t kel_obj_str_intern_checked(kel_obj_t self_in) {
    size_t len;
    const char *data = kel_obj_str_get_data(self_in, &len);
    return kel_obj_new_qstr(qstr_from_strn(data, len));
}

// Turns the builder's buffer into the object's storage without copying where it can. Each path
// leaves the vstr empty, so the caller must not use or free its old buffer afterwards. For str the
// content must already be valid UTF-8.
kel_obj_t kel_obj_new_str_type_from_vstr(const kel_obj_type_t *type, vstr_t *vstr) {
    if (vstr->fixed_buf) {
        // Caller storage cannot be adopted.
        kel_obj_t o = kel_obj_new_str_of_type(type, (const byte *)vstr->buf, vstr->len);
        vstr->buf = nullptr;
        vstr->alloc = vstr->len = 0;
        return o;
    }
    // A bytearray takes the buffer as it stands, before the steps below that look up, trim and
    // terminate text.
    if (type == &kel_type_bytearray) {
        kel_obj_t o = kel_obj_new_bytearray_by_ref(vstr->len, vstr->buf);
        vstr->buf = nullptr;
        vstr->alloc = vstr->len = 0;
        return o;
    }
    size_t hash = 0;
    if (type == &kel_type_str) {
        qstr q = find_interned(vstr->buf, vstr->len, &hash);
        if (q != KEL_QSTRnull) {
            // The text already exists as a qstr, so the buffer is not adopted and has to be
            // released here.
            vstr_clear(vstr);
            vstr->alloc = vstr->len = 0;
            return kel_obj_new_qstr(q);
        }
    } else if (vstr->len == 0 && type == &kel_type_bytes) {
        vstr_clear(vstr);
        vstr->alloc = 0;
        return kel_const_empty_bytes;
    }
    byte *data = (byte *)vstr->buf;
    // Fits the block to the text plus its NUL. A buffer of 16 holding 5 bytes shrinks to 6, while
    // one filled to the last byte grows by one, without which the terminator would be written past
    // the end.
    if (vstr->alloc != vstr->len + 1) {
        data = m_renew(byte, data, vstr->alloc, vstr->len + 1);
    }
    data[vstr->len] = '\0';
    kel_obj_str_t *o = (kel_obj_str_t *)kel_obj_malloc_helper(sizeof(kel_obj_str_t), type);
    o->len = vstr->len;
    o->data = data;
    o->hash = hash; // 0: computed on first use
    // The object owns the buffer now; leaving the pointer in the vstr would let a later clear free
    // the string's bytes.
    vstr->buf = nullptr;
    vstr->alloc = vstr->len = 0;
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const byte *)vstr->buf, vstr->len)) {
        // Released before raising, since control does not come back to the caller's own cleanup.
        vstr_clear(vstr);
        kel_raise_msg(&kel_type_UnicodeError, nullptr);
    }
    return kel_obj_new_str_type_from_vstr(&kel_type_str, vstr);
}

// Skips the UTF-8 check made by kel_obj_new_str_from_vstr, so the caller must guarantee valid
// text.
kel_obj_t kel_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return kel_obj_new_str_type_from_vstr(&kel_type_str, vstr);
}

kel_obj_t kel_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return kel_obj_new_str_type_from_vstr(&kel_type_bytes, vstr);
}

// A new record of `type` over another string's bytes and hash (no copy:
// bytes are never written).
static kel_obj_t new_str_sharing(const kel_obj_type_t *type, kel_obj_t src) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(src, &len);
    kel_obj_str_t *o = (kel_obj_str_t *)kel_obj_malloc_helper(sizeof(kel_obj_str_t), type);
    o->len = len;
    o->data = data;
    o->hash = str_hash(src);
    return KEL_OBJ_FROM_PTR(o);
}

// ---- Constructors ------------------------------------------------------------------

// str(bytes, encoding): shares the bytes when they are valid UTF-8.
static kel_obj_t str_from_bytes(kel_obj_t b) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(b, &len);
    // Checked before the interned lookup and before sharing, because a str record over invalid
    // UTF-8 would break code that walks it by code point.
    if (!utf8_check(data, len)) {
        kel_raise_msg(&kel_type_UnicodeError, nullptr);
    }
    size_t hash;
    qstr q = find_interned((const char *)data, len, &hash);
    if (q != KEL_QSTRnull) {
        return kel_obj_new_qstr(q);
    }
    return new_str_sharing(&kel_type_str, b);
}

kel_obj_t kel_obj_str_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                               const kel_obj_t *args) {
    KEL_UNUSED(type);
    if (n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
    }
    if (n_args > 3) {
        kel_raise_TypeError(KEL_ERROR_TEXT("function takes at most 3 arguments"));
    }
    if (n_args == 0) {
        return kel_obj_new_qstr(KEL_QSTR_);
    }
    if (n_args == 1) {
        if (kel_obj_is_str(args[0])) {
            return args[0];
        }
        if (kel_obj_is_small_int(args[0])) {
            // The same text as printing it, made on the stack and copied once.
            char stack_buf[16];
            char *buf = stack_buf;
            size_t size = sizeof(stack_buf), len;
            const char *text = kel_obj_int_formatted(&buf, &size, &len, args[0], 10, nullptr, 'a', 0);
            return new_str_trusted((const byte *)text, len);
        }
        vstr_t vstr;
        kel_print_t print;
        vstr_init_print(&vstr, 16, &print);
        // Other objects are converted by printing them into a growing buffer. What they print is
        // not known in advance, so the next step validates it as UTF-8.
        kel_obj_print_helper(&print, args[0], PRINT_STR);
        return kel_obj_new_str_from_vstr(&vstr);
    }
    // The encoding and errors are accepted and ignored: text is UTF-8.
    if (kel_obj_is_type(args[0], &kel_type_bytes)) {
        return str_from_bytes(args[0]);
    }
    kel_buffer_info_t info;
    kel_get_buffer_raise(args[0], &info, KEL_BUFFER_READ);
    return kel_obj_new_str((const char *)info.buf, info.len);
}

// bytes(iterable): every item an int in 0..255.
static kel_obj_t bytes_from_iterable(kel_obj_t x) {
    kel_obj_t len_in = kel_obj_len_maybe(x);
    size_t hint = 16;
    // The length is merely a first guess at the capacity. An object with no length, or a length of
    // zero, starts at 16, and the loop runs until the iterator stops whatever the hint was.
    if (len_in != KEL_OBJ_NULL && kel_obj_is_small_int(len_in) && kel_obj_small_int_value(len_in) > 0) {
        hint = (size_t)kel_obj_small_int_value(len_in);
    }
    vstr_t vstr;
    vstr_init(&vstr, hint);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(x, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_int_t v = kel_obj_get_int(item);
        // Tested before the narrowing cast, which would otherwise turn 256 into 0 and -1 into 255
        // without any error.
        if (v < 0 || v > 255) {
            kel_raise_ValueError(KEL_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (byte)v);
    }
    return kel_obj_new_bytes_from_vstr(&vstr);
}

// The order of the tests decides the meaning of the argument: bytes(3) gives three zero bytes,
// while bytes([3]) reaches the iterable case and gives one byte of value 3.
static kel_obj_t bytes_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    KEL_UNUSED(type);
    if (n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
    }
    if (n_args == 0) {
        return kel_const_empty_bytes;
    }
    kel_obj_t x = args[0];
    if (kel_obj_is_str(x)) {
        // A str needs an encoding argument, though its value is not looked at: the stored UTF-8
        // bytes are shared as they are.
        if (n_args < 2 || n_args > 3) {
            kel_raise_TypeError(KEL_ERROR_TEXT("wrong number of arguments"));
        }
        size_t len;
        kel_obj_str_get_data_no_check(x, &len);
        return len == 0 ? kel_const_empty_bytes : new_str_sharing(&kel_type_bytes, x);
    }
    if (n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("wrong number of arguments"));
    }
    if (kel_obj_is_type(x, &kel_type_bytes)) {
        return x;
    }
    if (kel_obj_is_small_int(x)) {
        kel_int_t n = kel_obj_small_int_value(x);
        if (n < 0) {
            kel_raise_msg(&kel_type_ValueError, nullptr);
        }
        return kel_obj_new_bytes_of_zeros((size_t)n);
    }
    kel_obj_t dest[2];
    kel_load_method_maybe(x, KEL_QSTR___bytes__, dest);
    // An object's own __bytes__ takes priority over its buffer, and the buffer over iteration,
    // which is the slowest route.
    if (dest[0] != KEL_OBJ_NULL) {
        return kel_call_method_n_kw(0, 0, dest);
    }
    kel_buffer_info_t info;
    if (kel_get_buffer(x, &info, KEL_BUFFER_READ)) {
        return kel_obj_new_bytes((const byte *)info.buf, info.len);
    }
    return bytes_from_iterable(x);
}

// ---- Operators ---------------------------------------------------------------------

static int compare_bytes(const byte *d1, size_t l1, const byte *d2, size_t l2) {
    // The common prefix decides first and the length breaks a tie, so \"ab\" sorts before \"abc\".
    // memcmp compares unsigned bytes, and for UTF-8 that gives the same order as comparing code
    // points.
    int c = memcmp(d1, d2, KEL_MIN(l1, l2));
    return c != 0 ? c : (l1 < l2 ? -1 : l1 > l2 ? 1 : 0);
}

// lhs repeated n times (n >= 1), as lhs's type.
static kel_obj_t str_repeat(kel_obj_t lhs_in, kel_int_t n) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(lhs_in, &len);
    size_t total;
    // Checked before allocating: a wrapped product would give a small buffer that the copy loop
    // then overruns.
    if (__builtin_mul_overflow(len, (size_t)n, &total)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("result too large"));
    }
    const kel_obj_type_t *type = kel_obj_get_type(lhs_in);
    if (total == 0) {
        return type == &kel_type_str ? kel_obj_new_qstr(KEL_QSTR_) : kel_const_empty_bytes;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    for (size_t i = 0; i < (size_t)n; i++) {
        memcpy(vstr.buf + i * len, data, len);
    }
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}

static kel_obj_t str_concat(kel_obj_t lhs_in, const byte *d1, size_t l1, kel_obj_t rhs_in,
                            const byte *d2, size_t l2, bool same_type) {
    // An empty left side may be skipped only when the types match. For b\"\" + bytearray,
    // returning the right side would give a bytearray where the result must take the left
    // operand's type.
    if (l1 == 0 && same_type) {
        return rhs_in;
    }
    // No type test is needed here, as lhs_in already has the result's type, and strings being
    // immutable it can be returned without a copy.
    if (l2 == 0) {
        return lhs_in;
    }
    size_t total;
    if (__builtin_add_overflow(l1, l2, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    memcpy(vstr.buf, d1, l1);
    memcpy(vstr.buf + l1, d2, l2);
    return kel_obj_new_str_type_from_vstr(kel_obj_get_type(lhs_in), &vstr);
}

// Returns KEL_OBJ_NULL for an operation or operand it does not handle. The left operand must be a
// string, since its data is read without a check.
kel_obj_t kel_obj_str_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    // Handled first because the right side of % is a set of values to format, not a string whose
    // bytes could be fetched.
    if (op == KEL_BINARY_OP_MODULO) {
        return str_modulo_format(lhs_in, rhs_in);
    }
    if (op == KEL_BINARY_OP_MULTIPLY) {
        kel_int_t n;
        if (!kel_obj_get_int_maybe(rhs_in, &n)) {
            return KEL_OBJ_NULL;
        }
        // Zero and negative counts give an empty result. This also keeps str_repeat's cast to
        // size_t from turning a negative count into a huge one.
        if (n < 1) {
            return kel_obj_is_str(lhs_in) ? kel_obj_new_qstr(KEL_QSTR_) : kel_const_empty_bytes;
        }
        return str_repeat(lhs_in, n);
    }
    const kel_obj_type_t *lhs_type = kel_obj_get_type(lhs_in);
    size_t l1, l2;
    const byte *d1 = kel_obj_str_get_data_no_check(lhs_in, &l1);
    const byte *d2;
    bool same_type = kel_obj_get_type(rhs_in) == lhs_type;
    if (same_type) {
        d2 = kel_obj_str_get_data_no_check(rhs_in, &l2);
    } else if (lhs_type != &kel_type_bytes) {
        if (op == KEL_BINARY_OP_CONTAINS) {
            // Else the runtime would fall back to iterating the string.
            kel_obj_str_bad_implicit_conversion(rhs_in);
        }
        return KEL_OBJ_NULL;
    } else {
        // bytes can be compared, joined and searched with any object that offers a readable
        // buffer, so b\"ab\" == bytearray(b\"ab\") is decided by content.
        kel_buffer_info_t info;
        if (!kel_get_buffer(rhs_in, &info, KEL_BUFFER_READ)) {
            return KEL_OBJ_NULL;
        }
        d2 = (const byte *)info.buf;
        l2 = info.len;
    }
    switch (op) {
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(l1 == l2 && memcmp(d1, d2, l1) == 0);
        case KEL_BINARY_OP_LESS:
            return KEL_OBJ_NEW_BOOL(compare_bytes(d1, l1, d2, l2) < 0);
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(compare_bytes(d1, l1, d2, l2) <= 0);
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(compare_bytes(d1, l1, d2, l2) > 0);
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(compare_bytes(d1, l1, d2, l2) >= 0);
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD:
            return str_concat(lhs_in, d1, l1, rhs_in, d2, l2, same_type);
        case KEL_BINARY_OP_CONTAINS:
            // The left operand is the container and the right one the text sought. An empty right
            // operand is found in every string, because find_subbytes then returns the start.
            return KEL_OBJ_NEW_BOOL(find_subbytes(d1, l1, d2, l2, 1) != nullptr);
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- bytes slots -----------------------------------------------------------------------

int kel_obj_str_get_buffer(kel_obj_t self_in, kel_buffer_info_t *bufinfo, unsigned flags) {
    if (flags & KEL_BUFFER_WRITE) {
        return 1; // strings are immutable
    }
    size_t len;
    // The cast drops const to fit the buffer record; readers must still not write through it, as
    // the bytes may be shared by several objects or belong to a qstr.
    bufinfo->buf = (void *)kel_obj_str_get_data_no_check(self_in, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

static void str_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    // Raw printing sends the bytes unchanged. Apart from JSON, the remaining kinds all give the
    // quoted form with a b prefix, so str() of a bytes object shows the prefix too.
    if (kind == PRINT_RAW) {
        if (len) {
            print->print_strn(print->data, (const char *)data, len);
        }
        return;
    }
    if (kind == PRINT_JSON) {
        kel_str_print_json(print, data, len);
        return;
    }
    kel_print_str(print, "b");
    kel_str_print_quoted(print, data, len, true);
}

// A slice with step None or 1 as [start, stop) byte offsets into len bytes.
static void bytes_slice_bounds(const kel_obj_type_t *type, size_t len, kel_obj_t index,
                               size_t *start, size_t *stop) {
    kel_obj_slice_t *slice = KEL_OBJ_TO_PTR(index);
    // Small integers are stored in the word itself, so a step of 1 can be recognised by comparing
    // words.
    if (slice->step != kel_const_none && slice->step != kel_obj_new_small_int(1)) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    *start = slice->start == kel_const_none ? 0 : kel_get_index(type, len, slice->start, true);
    *stop = slice->stop == kel_const_none ? len : kel_get_index(type, len, slice->stop, true);
    // For bounds 4 and 2 this makes both 4, an empty slice. Without it the unsigned stop - start
    // in bytes_subscr would wrap to a huge length.
    if (*stop < *start) {
        *stop = *start;
    }
}

static kel_obj_t bytes_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // The sentinel marks a read. Any other value asks for a store or a delete, which is declined.
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // immutable
    }
    const kel_obj_type_t *type = kel_obj_get_type(self_in);
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    if (kel_obj_is_type(index, &kel_type_slice)) {
        size_t start, stop;
        bytes_slice_bounds(type, len, index, &start, &stop);
        return kel_obj_new_bytes(data + start, stop - start);
    }
    // A single index gives the byte as an integer from 0 to 255, whereas a slice gives a new bytes
    // object.
    return kel_obj_new_small_int(data[kel_get_index(type, len, index, false)]);
}

// The bytes iterator lives in the caller's 4-word buffer as a polymorphic
// iterator: {type, next function, the bytes, byte position}.
struct bytes_it_t {
    // The base must stay first, since the record is used as an object through a cast pointer. The
    // size is limited by the caller's buffer and checked at compile time in
    // kel_obj_new_bytes_iterator.
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_t bytes;
    size_t cur;
};

static kel_obj_t bytes_it_iternext(kel_obj_t self_in) {
    bytes_it_t *self = KEL_OBJ_TO_PTR(self_in);
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self->bytes, &len);
    // The position does not move once the end is reached, so further calls keep reporting the end.
    if (self->cur >= len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return kel_obj_new_small_int(data[self->cur++]);
}

kel_obj_t kel_obj_new_bytes_iterator(kel_obj_t bytes, kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(bytes_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    // With a caller's buffer nothing is allocated, but the iterator is valid only as long as that
    // buffer. A null iter_buf puts it on the heap, for iterators that must outlive the call.
    bytes_it_t *it = iter_buf != nullptr
                         ? (bytes_it_t *)iter_buf
                         : (bytes_it_t *)kel_obj_malloc_helper(sizeof(kel_obj_iter_buf_t),
                                                               &kel_type_polymorph_iter);
    // Set on both paths, because a caller's buffer arrives without a type and the iterator cannot
    // be dispatched until it has one.
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = bytes_it_iternext;
    it->bytes = bytes;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Type records ------------------------------------------------------------------------

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_str, KEL_QSTR_str, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, kel_obj_str_make_new,
                          print, uni_print,
                          unary_op, uni_unary_op,
                          binary_op, kel_obj_str_binary_op,
                          subscr, str_subscr,
                          iter, kel_obj_new_str_iterator,
                          buffer, kel_obj_str_get_buffer,
                          locals_dict, &kel_obj_str_locals_dict);

// Shares binary_op with str, and that shared slot is what makes kel_obj_is_str_or_bytes accept
// both. Printing, indexing and iteration differ because bytes work on single byte values.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bytes, KEL_QSTR_bytes, KEL_TYPE_FLAG_NONE,
                          make_new, bytes_make_new,
                          print, str_print,
                          binary_op, kel_obj_str_binary_op,
                          subscr, bytes_subscr,
                          iter, kel_obj_new_bytes_iterator,
                          buffer, kel_obj_str_get_buffer,
                          locals_dict, &kel_obj_bytes_locals_dict);
