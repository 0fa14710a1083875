// The internal drive's storage: flash area 4 as a device of 512-byte blocks.
//
// Two layers:
//   - The port flash layer (ports/zephyr-tarvik/supervisor/internal_flash.cpp)
//     turns the area into blocks. NOR flash is erased a 4096-byte page at a
//     time and programming can only clear bits, so a block is rewritten by
//     collecting the page in a RAM cache (one 512-byte buffer per block),
//     erasing it and programming it back. The last page of the area is a
//     scratch page: each write-back first puts the page's new content
//     there as a record that the next start puts back after a power cut,
//     and it stands in for the cache when no RAM can be had.
//     Writes into blocks that are still erased go straight to flash. Every
//     operation holds one recursive mutex, which the USB thread and the main
//     thread share.
//   - The volume view (supervisor/shared/flash.cpp) is what the FAT library
//     and the USB host see: block 0 is a partition table made up on every
//     read (one FAT partition of type 6 from block 1), block n >= 1 is flash
//     block n - 1. It keeps the drive's dirty flag and starts the 1 ms tick
//     that flushes the cache within about a second.
#pragma once

#include <cstddef>
#include <cstdint>

// The object word (py/obj.h); only passed through here.
typedef uintptr_t kel_obj_t;
struct fs_user_mount_t;

#define FILESYSTEM_BLOCK_SIZE 512

// ---- Port flash layer --------------------------------------------------------------------

// Opens the area and sets up the cache state; idempotent. False when the
// drive is unavailable (no area, no memory for the row flags).
bool supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
// Blocks of data (the area less its scratch page); 0 when unavailable.
uint32_t supervisor_flash_get_block_count(void);
// 0 on success, 1 on any failure (a block beyond the end, a flash error).
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the cached page back, keeping the cache. False when a flash read,
// erase or write failed: the data stays in the cache, marked dirty.
bool port_internal_flash_flush(void);
// Writes the cached page back and gives the cache's RAM back. False (and
// the cache kept) when the write-back failed.
bool supervisor_flash_release_cache(void);
// The flash mutex (recursive): held around every flash operation, and by
// whoever must see the drive unchanged across several (the USB write path,
// FAT calls on the internal volume).
void supervisor_flash_lock(void);
void supervisor_flash_unlock(void);

// ---- Volume view -----------------------------------------------------------------------

// Native block-device functions of the internal volume (self is unused).
int flash_read_blocks(kel_obj_t self, uint8_t *dest, uint32_t block, uint32_t num_blocks);
int flash_write_blocks(kel_obj_t self, const uint8_t *src, uint32_t block, uint32_t num_blocks);
bool flash_ioctl(kel_obj_t self, uint32_t op, uint32_t arg, uint32_t *out);
// Sectors the volume view has: flash blocks + 1 (the partition table).
uint32_t flash_volume_sector_count(void);
// Makes vfs the internal volume: VfsFat with native calls into the view, FAT
// partition 1, the flash mutex as its lock.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
// Flushes the cache; when that worked, clears the dirty flag and stops the
// tick. False when the flush failed (the drive stays dirty).
bool supervisor_flash_flush(void);
// A write happened since the last successful flush.
bool supervisor_flash_dirty(void);
