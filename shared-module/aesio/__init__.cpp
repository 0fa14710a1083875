// The aesio module's mode and length rules (see __init__.h).
#include "shared-module/aesio/__init__.h"

#include <string.h>

// Decides which modes and lengths are allowed and runs the cipher in place on the destination. The
// crypt function checks neither, so callers must do so first.
bool aesio_mode_supported(int mode) {
    return mode == AESIO_MODE_ECB || mode == AESIO_MODE_CBC || mode == AESIO_MODE_CTR;
}

aesio_length_result_t aesio_check_lengths(int mode, size_t src_len, size_t dest_len) {
    if (src_len != dest_len) {
        return AESIO_LENGTH_MISMATCH;
    }
    // With 16-byte blocks, 32 bytes fail for ECB but pass for CBC; 20 bytes pass only for CTR.
    // Zero passes for CBC, not ECB.
    if (mode == AESIO_MODE_ECB && src_len != AES_BLOCKLEN) {
        return AESIO_LENGTH_NOT_ONE_BLOCK;
    }
    if (mode == AESIO_MODE_CBC && src_len % AES_BLOCKLEN != 0) {
        return AESIO_LENGTH_NOT_MULTIPLE;
    }
    return AESIO_LENGTH_OK;
}

void aesio_crypt_into(aes_ctx_t *ctx, int mode, bool encrypt, const uint8_t *src, uint8_t *dest, size_t len) {
    // memmove allows the buffers to overlap.
    if (src != dest) {
        memmove(dest, src, len);
    }
    switch (mode) {
        case AESIO_MODE_ECB:
            if (encrypt) {
                aes_ecb_encrypt(ctx, dest);
            } else {
                aes_ecb_decrypt(ctx, dest);
            }
            break;
        case AESIO_MODE_CBC:
            if (encrypt) {
                aes_cbc_encrypt_buffer(ctx, dest, len);
            } else {
                aes_cbc_decrypt_buffer(ctx, dest, len);
            }
            break;
        // CTR ignores encrypt: the same keystream XOR works both ways.
        case AESIO_MODE_CTR:
            aes_ctr_xcrypt_buffer(ctx, dest, len);
            break;
        default:
            break;
    }
}
