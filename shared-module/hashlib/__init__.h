// The hashlib module's portable layer: the state a Hash object carries (an algorithm tag and
// the mbedTLS context for it, sharing storage) and the operations the binding calls. digest()
// must not end the hash, so it finishes the live context after saving a copy and then restores
// it: update() may continue and digest() may be called again.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "shared-module/hashlib/sha_shim.h"

// Algorithm tags as a Hash object stores them.
enum {
    HASHLIB_SHA1 = 2,
    HASHLIB_SHA256 = 4,
};

typedef struct hashlib_hash_state {
    uint8_t hash_type;  // HASHLIB_SHA1 or HASHLIB_SHA256
    union {
        mbedtls_sha1_context sha1;
        mbedtls_sha256_context sha256;
    } ctx;
} hashlib_hash_state_t;

// The tag for a hash name: "sha1" or "sha256", exactly and in lower case; 0 for any other.
int hashlib_algorithm_from_name(const char *name, size_t len);

// Starts a new hash of the given algorithm (a valid tag).
void hashlib_hash_start(hashlib_hash_state_t *h, int algorithm);

void hashlib_hash_update(hashlib_hash_state_t *h, const uint8_t *data, size_t len);

// 20 for SHA-1, 32 for SHA-256.
size_t hashlib_hash_digest_size(const hashlib_hash_state_t *h);

// Writes the digest of everything so far (digest_size bytes) and leaves the hash running.
void hashlib_hash_digest(hashlib_hash_state_t *h, uint8_t *out);
