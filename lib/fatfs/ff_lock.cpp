// The open-object table of a volume: at most one writer per file.
//
// Each volume records the files open for writing on it (FATFS.locks). A file
// is named by the position of its directory entry (sector and byte offset),
// which stays put while the file is open because renaming or removing a file
// open for writing is refused.
//
// Only writers are recorded. Two writers would keep separate views of one
// chain and cross-link or overwrite each other; a file removed under a writer
// would have its freed clusters written again. A reader changes nothing on
// the disk: at worst it reads a stale view. So `open(f).read()` left for the
// collector never blocks a later write, removal or rename of f.
//
// The rules the other calls apply through this table:
//   - opening a file for writing (or replacing it) is refused while it is
//     open for writing;
//   - removing or renaming a file is refused while it is open for writing;
//   - a full table refuses new writers with FR_TOO_MANY_OPEN_FILES.
// The table is emptied whenever the volume is mounted again: every object
// opened before is invalid from then on and is never released into it.
#include <string.h>

#include "lib/fatfs/ff_private.h"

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

// May the file at (sect, ofs) be used for `acc`? A new writer also needs a
// free slot.
FRESULT fat_lock_check_file(FATFS *fs, LBA_t sect, UINT ofs, int acc) {
    if (acc == FAT_LOCK_READ) {
        return FR_OK;
    }
    if (find(fs, sect, (WORD)ofs)) {
        return FR_LOCKED;
    }
    return (acc == FAT_LOCK_REMOVE || free_slot(fs)) ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

// Records a writer; the caller checked first. Returns the slot number plus
// one (0: nothing recorded, as for a reader).
BYTE fat_lock_take_file(FATFS *fs, LBA_t sect, UINT ofs, int acc) {
    FFLOCK *l = acc == FAT_LOCK_WRITE ? free_slot(fs) : 0;
    if (!l) {
        return 0;
    }
    l->key = sect;
    l->ofs = (WORD)ofs;
    l->ctr = 1;
    return (BYTE)(l - fs->locks + 1);
}

void fat_lock_release(FFOBJID *obj) {
    BYTE id = obj->lockid;
    obj->lockid = 0;
    if (id != 0 && id <= FF_FS_LOCK) {
        obj->fs->locks[id - 1].ctr = 0;
    }
}
