// The hashlib module's Hash state over the SHA shim (see __init__.h).
#include "shared-module/hashlib/__init__.h"

#include <string.h>

// Turns a hash name into a tag, and the tag then decides which member of the context union every
// later call touches. A state must go through hashlib_hash_start before it is updated or digested,
// because that call sets both the tag and the matching context.
int hashlib_algorithm_from_name(const char *name, size_t len) {
    if (len == 4 && memcmp(name, "sha1", 4) == 0) {
        return HASHLIB_SHA1;
    }
    if (len == 6 && memcmp(name, "sha256", 6) == 0) {
        return HASHLIB_SHA256;
    }
    return 0;
}

// Any tag but HASHLIB_SHA1 takes the SHA-256 path, so the 0 of an unknown name must be rejected
// before this call.
void hashlib_hash_start(hashlib_hash_state_t *h, int algorithm) {
    memset(h, 0, sizeof(*h));
    h->hash_type = (uint8_t)algorithm;
    if (algorithm == HASHLIB_SHA1) {
        hashlib_sha1_init(&h->ctx.sha1);
        hashlib_sha1_starts(&h->ctx.sha1);
    } else {
        hashlib_sha256_init(&h->ctx.sha256);
        hashlib_sha256_starts(&h->ctx.sha256);
    }
}

void hashlib_hash_update(hashlib_hash_state_t *h, const uint8_t *data, size_t len) {
    if (h->hash_type == HASHLIB_SHA1) {
        hashlib_sha1_update(&h->ctx.sha1, data, len);
    } else {
        hashlib_sha256_update(&h->ctx.sha256, data, len);
    }
}

size_t hashlib_hash_digest_size(const hashlib_hash_state_t *h) {
    return h->hash_type == HASHLIB_SHA1 ? HASHLIB_SHA1_DIGEST_SIZE : HASHLIB_SHA256_DIGEST_SIZE;
}

void hashlib_hash_digest(hashlib_hash_state_t *h, uint8_t *out) {
    if (h->hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_context saved;
        hashlib_sha1_init(&saved);
        // Finishing pads the message inside the live context, so the running state is copied first
        // and put back afterwards; otherwise a later update would continue from padded data.
        hashlib_sha1_clone(&saved, &h->ctx.sha1);
        hashlib_sha1_finish(&h->ctx.sha1, out);
        hashlib_sha1_clone(&h->ctx.sha1, &saved);
        mbedtls_sha1_free(&saved);
    } else {
        mbedtls_sha256_context saved;
        hashlib_sha256_init(&saved);
        hashlib_sha256_clone(&saved, &h->ctx.sha256);
        hashlib_sha256_finish(&h->ctx.sha256, out);
        hashlib_sha256_clone(&h->ctx.sha256, &saved);
        mbedtls_sha256_free(&saved);
    }
}
