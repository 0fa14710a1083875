// The open-object table of a volume: many readers or one writer per file.
//
// Each volume records the files and directories open on it (FATFS.locks).
// A file is named by the position of its directory entry (sector and byte
// offset), which stays put while the file is open because renaming or
// removing an open file is refused; a directory is named by its first
// cluster (the root, cluster 0, is never recorded: it cannot be removed).
//
// The rules the other calls apply through this table:
//   - opening a file for reading is refused while it is open for writing;
//   - opening it for writing (or replacing it) is refused while it is open
//     at all, so two writers never keep separate views of one chain;
//   - removing or renaming a file or a directory is refused while it is open;
//   - a full table refuses new opens with FR_TOO_MANY_OPEN_FILES.
// The table is emptied whenever the volume is mounted again: every object
// opened before is invalid from then on and is never released into it.
#include <string.h>

#include "lib/fatfs/ff_private.h"

#define LOCK_DIR_OFS 0xFFFF // FFLOCK.ofs of a directory (entry offsets are below 512)

static FFLOCK *find(FATFS *fs, DWORD key, WORD ofs) {
    for (UINT i = 0; i < FF_FS_LOCK; i++) {
        FFLOCK *l = &fs->locks[i];
        if (l->ctr && l->key == key && l->ofs == ofs) {
            return l;
        }
    }
    return 0;
}

static FFLOCK *free_slot(FATFS *fs) {
    for (UINT i = 0; i < FF_FS_LOCK; i++) {
        if (fs->locks[i].ctr == 0) {
            return &fs->locks[i];
        }
    }
    return 0;
}

void fat_lock_clear(FATFS *fs) {
    memset(fs->locks, 0, sizeof fs->locks);
}

// May the object be used for `acc`? A new object also needs a free slot.
static FRESULT check(FATFS *fs, DWORD key, WORD ofs, int acc) {
    FFLOCK *l = find(fs, key, ofs);
    if (!l) {
        return (acc == FAT_LOCK_REMOVE || free_slot(fs)) ? FR_OK : FR_TOO_MANY_OPEN_FILES;
    }
    if (acc != FAT_LOCK_READ || l->ctr == FAT_LOCK_WRITER) {
        return FR_LOCKED;
    }
    return l->ctr == FAT_LOCK_WRITER - 1 ? FR_TOO_MANY_OPEN_FILES : FR_OK;
}

FRESULT fat_lock_check_file(FATFS *fs, LBA_t sect, UINT ofs, int acc) {
    return check(fs, sect, (WORD)ofs, acc);
}

FRESULT fat_lock_check_dir(FATFS *fs, DWORD clst, int acc) {
    return clst == 0 ? FR_OK : check(fs, clst, LOCK_DIR_OFS, acc);
}

// Records one more user; the caller checked first. Returns the slot number
// plus one (0: nothing recorded, for the root directory).
static BYTE take(FATFS *fs, DWORD key, WORD ofs, int acc) {
    FFLOCK *l = find(fs, key, ofs);
    if (!l) {
        l = free_slot(fs);
        if (!l) {
            return 0;
        }
        l->key = key;
        l->ofs = ofs;
        l->ctr = 0;
    }
    l->ctr = acc == FAT_LOCK_WRITE ? FAT_LOCK_WRITER : (WORD)(l->ctr + 1);
    return (BYTE)(l - fs->locks + 1);
}

BYTE fat_lock_take_file(FATFS *fs, LBA_t sect, UINT ofs, int acc) {
    return take(fs, sect, (WORD)ofs, acc);
}

BYTE fat_lock_take_dir(FATFS *fs, DWORD clst) {
    return clst == 0 ? 0 : take(fs, clst, LOCK_DIR_OFS, FAT_LOCK_READ);
}

void fat_lock_release(FFOBJID *obj) {
    BYTE id = obj->lockid;
    obj->lockid = 0;
    if (id == 0 || id > FF_FS_LOCK) {
        return;
    }
    FFLOCK *l = &obj->fs->locks[id - 1];
    if (l->ctr == FAT_LOCK_WRITER || l->ctr <= 1) {
        l->ctr = 0;
    } else {
        l->ctr--;
    }
}
