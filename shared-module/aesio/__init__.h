// The aesio module's portable layer: its mode numbers, the buffer-length rules of
// encrypt_into/decrypt_into, and the dispatch to the cipher modes of aes.h. The binding checks
// arguments with these and raises; nothing here raises or allocates.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "shared-module/aesio/aes.h"

// Mode numbers as Python sees them (MODE_ECB, MODE_CBC, MODE_CTR).
enum {
    AESIO_MODE_ECB = 1,
    AESIO_MODE_CBC = 2,
    AESIO_MODE_CTR = 6,
};

// Outcome of the length rule, tested in this order; each failure has its own ValueError.
typedef enum {
    AESIO_LENGTH_OK = 0,
    AESIO_LENGTH_MISMATCH,        // source and destination differ in length
    AESIO_LENGTH_NOT_ONE_BLOCK,   // ECB handles exactly one 16-byte block
    AESIO_LENGTH_NOT_MULTIPLE,    // CBC needs a multiple of 16 bytes
} aesio_length_result_t;

// True for the modes the module implements (1, 2, 6); others are NotImplementedError.
bool aesio_mode_supported(int mode);

// Applies the length rule for `mode` (a supported one).
aesio_length_result_t aesio_check_lengths(int mode, size_t src_len, size_t dest_len);

// encrypt_into/decrypt_into after the checks: copies `len` bytes of src into dest (the two may
// overlap or be the same buffer), then encrypts or decrypts dest in place in `mode`.
void aesio_crypt_into(aes_ctx_t *ctx, int mode, bool encrypt, const uint8_t *src, uint8_t *dest, size_t len);
