// The AES block cipher core behind the aesio module: a portable software implementation (no
// hardware acceleration) of FIPS-197 with 128-, 192- and 256-bit keys, and the three chaining
// modes the module offers. All operations work in place on caller buffers and never fail: the
// caller validates key, IV and buffer lengths first (aesio.h has the module's rules).
//
// Chaining state lives in `Iv`: for CBC it is the previous ciphertext block (the IV before the
// first), so consecutive calls continue one stream; for CTR it is the counter block, and each
// call starts on a fresh keystream block (a partial block's unused keystream is dropped).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define AES_BLOCKLEN 16

typedef struct aes_ctx {
    uint8_t RoundKey[240];  // Nr + 1 round keys; room for 14 rounds
    uint8_t Iv[AES_BLOCKLEN];
    uint8_t KeyLength;      // key bytes: 16, 24 or 32
    uint8_t Nr;             // rounds: 10, 12 or 14
    uint8_t Nk;             // key words: 4, 6 or 8
} aes_ctx_t;

// True for the key lengths AES accepts: 16, 24 and 32 bytes.
bool aes_key_length_valid(size_t key_len);

// Zeroes the whole context, expands `key` (a valid length) and loads `iv` (16 bytes; NULL
// leaves the chaining value all zeros).
void aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv);
void aes_init_ctx(aes_ctx_t *ctx, const uint8_t *key, size_t key_len);

// Replaces the chaining value (16 bytes).
void aes_ctx_set_iv(aes_ctx_t *ctx, const uint8_t *iv);

// One 16-byte block in place.
void aes_ecb_encrypt(const aes_ctx_t *ctx, uint8_t *block);
void aes_ecb_decrypt(const aes_ctx_t *ctx, uint8_t *block);

// CBC over whole blocks (len a multiple of 16), updating the chaining value.
void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);

// CTR over any length; encryption and decryption are the same operation.
void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
