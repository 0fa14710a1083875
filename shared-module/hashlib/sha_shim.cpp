// Thin wrappers over mbedTLS's SHA-1 and SHA-256 (see sha_shim.h).
#include "shared-module/hashlib/sha_shim.h"

// Forwards each hash step to mbedTLS and holds no state of its own; everything lives in the
// caller's context. A context is used in the order init, starts, any number of updates, finish.
// Since the status results are discarded, callers get no sign of an error from here.
void hashlib_sha1_init(mbedtls_sha1_context *ctx) {
    mbedtls_sha1_init(ctx);
}

void hashlib_sha1_starts(mbedtls_sha1_context *ctx) {
    (void)mbedtls_sha1_starts_ret(ctx);
}

void hashlib_sha1_update(mbedtls_sha1_context *ctx, const uint8_t *data, size_t len) {
    (void)mbedtls_sha1_update_ret(ctx, data, len);
}

void hashlib_sha1_finish(mbedtls_sha1_context *ctx, uint8_t out[HASHLIB_SHA1_DIGEST_SIZE]) {
    (void)mbedtls_sha1_finish_ret(ctx, out);
}

// The destination must already be initialised, as hashlib_hash_digest does with its saved copy
// before cloning into it.
void hashlib_sha1_clone(mbedtls_sha1_context *dst, const mbedtls_sha1_context *src) {
    mbedtls_sha1_clone(dst, src);
}

void hashlib_sha256_init(mbedtls_sha256_context *ctx) {
    mbedtls_sha256_init(ctx);
}

void hashlib_sha256_starts(mbedtls_sha256_context *ctx) {
    (void)mbedtls_sha256_starts_ret(ctx, 0);
}

void hashlib_sha256_update(mbedtls_sha256_context *ctx, const uint8_t *data, size_t len) {
    (void)mbedtls_sha256_update_ret(ctx, data, len);
}

void hashlib_sha256_finish(mbedtls_sha256_context *ctx, uint8_t out[HASHLIB_SHA256_DIGEST_SIZE]) {
    (void)mbedtls_sha256_finish_ret(ctx, out);
}

void hashlib_sha256_clone(mbedtls_sha256_context *dst, const mbedtls_sha256_context *src) {
    mbedtls_sha256_clone(dst, src);
}
