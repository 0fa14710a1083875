// The internal drive: the FAT volume in flash area 4, mounted as "/".
//
// Design:
//   - The volume object and its mount record are static: the drive outlives
//     every interpreter, and the supervisor reads it (settings, boot.py, the
//     main file) when no Python heap exists.
//   - A blank area is formatted at the first start (label TARVIK) and given
//     the default files; a corrupt one is left alone unless a reformat is
//     forced (storage.erase_filesystem).
//   - Who may write is decided by flag bits on the volume (extmod/vfs_fat.h):
//     at boot the host may write and Python may not; boot.py changes that
//     with storage.remount. The supervisor's own writes (the boot record) use
//     the bypass bit.
//   - Writes collect in the flash cache. A 1 ms supervisor tick, running only
//     while the drive is dirty, counts a second down and then asks the main
//     thread to flush; the run cycle also flushes at each interpreter start
//     and teardown.
#pragma once

#include <cstddef>

struct fs_user_mount_t;
struct kel_vfs_mount_t;

#define FILESYSTEM_LABEL "TARVIK"
#define FILESYSTEM_FLUSH_INTERVAL_MS 1000

// Mounts the drive as "/" (formatting a blank one when create_allowed, any
// one when force_create). False when there is no usable drive.
bool filesystem_init(bool create_allowed, bool force_create);
// Flushes the cache and releases its RAM (interpreter start and teardown).
void filesystem_flush(void);
// Interrupt context, every tick: the flush countdown.
void filesystem_tick(void);
// Main thread, from the background tick: the flush the countdown asked for.
void filesystem_background(void);
bool filesystem_present(void);
// The internal volume, or null when the drive is not mounted.
fs_user_mount_t *filesystem_tarvik(void);
// The FAT volume owning path (absolute), with *path_under_mount set to the
// rest of the path below it: the internal drive for "/" itself, null when no
// FAT volume covers the path.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);

// Puts a file on the internal drive from outside Python (the one-shot
// runner's files, tests): path is absolute or relative to the root, its
// folders are made as needed, an existing file is replaced. Ignores the
// write-access flags; the data reaches the flash cache (flush to persist).
// False when the drive is not mounted or the file cannot be written.
bool filesystem_write_file(const char *path, const void *data, size_t len);

// The USB host takes the volume (false when it already holds it) / lets go.
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);
