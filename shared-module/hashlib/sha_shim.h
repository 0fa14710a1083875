// SHA-1 and SHA-256 through mbedTLS 2.28. That release marks the plain starts/update/finish
// calls deprecated in favour of the `_ret` forms, which return a status that the software
// implementation never sets; these wrappers call the `_ret` forms and drop the status, so the
// hashlib module uses one stable set of names whatever the mbedTLS release.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#define HASHLIB_SHA1_DIGEST_SIZE 20
#define HASHLIB_SHA256_DIGEST_SIZE 32

void hashlib_sha1_init(mbedtls_sha1_context *ctx);
void hashlib_sha1_starts(mbedtls_sha1_context *ctx);
void hashlib_sha1_update(mbedtls_sha1_context *ctx, const uint8_t *data, size_t len);
void hashlib_sha1_finish(mbedtls_sha1_context *ctx, uint8_t out[HASHLIB_SHA1_DIGEST_SIZE]);
void hashlib_sha1_clone(mbedtls_sha1_context *dst, const mbedtls_sha1_context *src);

// SHA-256 proper (mbedTLS's SHA-224 selector is always 0 here).
void hashlib_sha256_init(mbedtls_sha256_context *ctx);
void hashlib_sha256_starts(mbedtls_sha256_context *ctx);
void hashlib_sha256_update(mbedtls_sha256_context *ctx, const uint8_t *data, size_t len);
void hashlib_sha256_finish(mbedtls_sha256_context *ctx, uint8_t out[HASHLIB_SHA256_DIGEST_SIZE]);
void hashlib_sha256_clone(mbedtls_sha256_context *dst, const mbedtls_sha256_context *src);
