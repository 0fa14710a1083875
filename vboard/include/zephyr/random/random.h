// The RTOS random-number API. The board's generator is a fixed-seed
// sequence restarted at every boot, so runs are repeatable.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t sys_rand32_get(void);
void sys_rand_get(void *dst, size_t len);
// Cryptographic quality on the real chip; 0 or a negative error.
int sys_csrand_get(void *dst, size_t len);
