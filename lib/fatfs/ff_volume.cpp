// Volume layer of the FAT library: the sector window, finding and checking the
// volume (MBR partition or whole disk), and the FAT itself (entries, chains,
// allocation, free count).
//
// Every boot-sector field is checked against the others and against the disk
// size before it is trusted, so later arithmetic (cluster to sector, FAT entry
// position) always stays inside the volume. Chain walks are bounded by the
// cluster count: a loop ends in FR_INT_ERR rather than spinning.
#include <string.h>

#include "lib/fatfs/ff_private.h"

static WORD mount_generation;

// Writes the window back if it holds changes; FAT sectors go to every copy.
FRESULT fat_sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    LBA_t sect = fs->winsect;
    if (disk_write(fs->drv, fs->win, sect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (sect - fs->fatbase < fs->fsize) {
        for (UINT i = 1; i < fs->n_fats; i++) {
            if (disk_write(fs->drv, fs->win, sect + i * fs->fsize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

// Makes the window hold `sect`, writing back the previous sector first.
FRESULT fat_move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = (LBA_t)-1;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Flushes the window and the FAT32 FSInfo sector, then asks the disk to sync.
FRESULT fat_sync_fs(FATFS *fs) {
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        memset(fs->win, 0, SS);
        fat_st32(fs->win + FSI_LeadSig, 0x41615252);
        fat_st32(fs->win + FSI_StrucSig, 0x61417272);
        fat_st32(fs->win + FSI_Free_Count, fs->free_clst);
        fat_st32(fs->win + FSI_Nxt_Free, fs->last_clst);
        fat_st32(fs->win + FSI_TrailSig, 0xAA550000);
        fs->winsect = fs->fsisect;
        if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
            fs->winsect = (LBA_t)-1;
            return FR_DISK_ERR;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Classification of a sector that may start a volume.
enum { VBR_FAT, VBR_EXFAT, VBR_SIGNED, VBR_OTHER, VBR_DISK_ERR };

// The fields every FAT boot sector must have before its numbers are used.
static int bpb_plausible(const BYTE *b) {
    BYTE spc = b[BPB_SecPerClus];
    return fat_ld16(b + BPB_BytsPerSec) == SS && spc != 0 && (spc & (spc - 1)) == 0
           && fat_ld16(b + BPB_RsvdSecCnt) != 0 && (b[BPB_NumFATs] == 1 || b[BPB_NumFATs] == 2)
           && (fat_ld16(b + BPB_TotSec16) != 0 || fat_ld32(b + BPB_TotSec32) != 0)
           && (fat_ld16(b + BPB_FATSz16) != 0 || fat_ld32(b + BPB_FATSz32) != 0);
}

static int check_vbr(FATFS *fs, LBA_t sect) {
    if (fat_move_window(fs, sect) != FR_OK) {
        return VBR_DISK_ERR;
    }
    const BYTE *b = fs->win;
    if (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) {
        if (memcmp(b + 3, "EXFAT   ", 8) == 0) {
            return VBR_EXFAT;
        }
        if (bpb_plausible(b)) {
            return VBR_FAT;
        }
    }
    return fat_ld16(b + BS_55AA) == 0xAA55 ? VBR_SIGNED : VBR_OTHER;
}

// Finds the FAT boot sector: sector 0 itself, or the partition `fs->part`
// of the MBR (0: the first partition holding FAT). Sets volbase and *limit
// (sectors available to the volume, 0 = unknown).
static FRESULT find_volume(FATFS *fs, LBA_t ndisk, LBA_t *limit) {
    int kind = check_vbr(fs, 0);
    if (kind == VBR_DISK_ERR) {
        return FR_DISK_ERR;
    }
    if (fs->part == 0 && kind == VBR_FAT) {
        fs->volbase = 0;
        *limit = ndisk;
        return FR_OK;
    }
    if (fs->part > 4 || kind != VBR_SIGNED) {
        return FR_NO_FILESYSTEM;
    }
    BYTE table[4 * SZ_PTE];
    memcpy(table, fs->win + MBR_Table, sizeof table);
    UINT first = fs->part ? fs->part - 1 : 0, last = fs->part ? fs->part - 1 : 3;
    for (UINT i = first; i <= last; i++) {
        const BYTE *pte = table + i * SZ_PTE;
        LBA_t start = fat_ld32(pte + 8), size = fat_ld32(pte + 12);
        if (pte[4] == 0 || pte[4] == 0xEE || start == 0 || size == 0) {
            continue;
        }
        if (ndisk && (start >= ndisk || size > ndisk - start)) {
            continue;
        }
        kind = check_vbr(fs, start);
        if (kind == VBR_DISK_ERR) {
            return FR_DISK_ERR;
        }
        if (kind == VBR_FAT) {
            fs->volbase = start;
            *limit = size;
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Reads the FAT32 FSInfo hints; bad or missing ones are ignored.
static void load_fsinfo(FATFS *fs, WORD fsi, WORD rsv) {
    fs->fsi_flag = 0x80;
    if (fsi == 0 || fsi >= rsv) {
        return;
    }
    fs->fsisect = fs->volbase + fsi;
    if (fat_move_window(fs, fs->fsisect) != FR_OK) {
        return;
    }
    const BYTE *b = fs->win;
    if (fat_ld32(b + FSI_LeadSig) != 0x41615252 || fat_ld32(b + FSI_StrucSig) != 0x61417272
        || fat_ld32(b + FSI_TrailSig) != 0xAA550000) {
        return;
    }
    fs->fsi_flag = 0;
    DWORD nfree = fat_ld32(b + FSI_Free_Count), next = fat_ld32(b + FSI_Nxt_Free);
    if (nfree <= fs->n_fatent - 2) {
        fs->free_clst = nfree;
    }
    if (fat_valid_clust(fs, next)) {
        fs->last_clst = next;
    }
}

// Decodes and checks the boot sector in the window (at fs->volbase).
static FRESULT init_fs(FATFS *fs, LBA_t limit) {
    const BYTE *b = fs->win;
    WORD rsv = fat_ld16(b + BPB_RsvdSecCnt), nroot = fat_ld16(b + BPB_RootEntCnt);
    WORD fsi = 0;
    DWORD tot = fat_ld16(b + BPB_TotSec16) ? fat_ld16(b + BPB_TotSec16) : fat_ld32(b + BPB_TotSec32);
    DWORD fatsz = fat_ld16(b + BPB_FATSz16) ? fat_ld16(b + BPB_FATSz16) : fat_ld32(b + BPB_FATSz32);
    BYTE nfats = b[BPB_NumFATs];
    int fat32_bpb = fat_ld16(b + BPB_FATSz16) == 0;
    if ((limit && tot > limit) || nroot % (SS / SZDIRE) != 0) {
        return FR_NO_FILESYSTEM;
    }
    QWORD sysect = (QWORD)rsv + (QWORD)fatsz * nfats + nroot / (SS / SZDIRE);
    if (tot <= sysect) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (DWORD)((tot - sysect) / b[BPB_SecPerClus]);
    BYTE type;
    QWORD fat_bytes;
    if (fat32_bpb) {
        if (nroot != 0 || fat_ld16(b + BPB_FSVer32) != 0 || nclst > FAT32_MAX_CLST) {
            return FR_NO_FILESYSTEM;
        }
        type = FS_FAT32;
        fat_bytes = ((QWORD)nclst + 2) * 4;
    } else {
        if (nroot == 0 || nclst > FAT16_MAX_CLST) {
            return FR_NO_FILESYSTEM;
        }
        type = nclst <= FAT12_MAX_CLST ? FS_FAT12 : FS_FAT16;
        fat_bytes = type == FS_FAT12 ? (((QWORD)nclst + 2) * 3 + 1) / 2 : ((QWORD)nclst + 2) * 2;
    }
    if (nclst == 0 || (QWORD)fatsz * SS < fat_bytes) {
        return FR_NO_FILESYSTEM;
    }
    fs->csize = b[BPB_SecPerClus];
    fs->n_fats = nfats;
    fs->n_rootdir = nroot;
    fs->fsize = fatsz;
    fs->n_fatent = nclst + 2;
    fs->volsize = tot;
    fs->fatbase = fs->volbase + rsv;
    fs->database = fs->volbase + (LBA_t)sysect;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (type == FS_FAT32) {
        WORD ext = fat_ld16(b + BPB_ExtFlags32);
        if (ext & 0x80) { // mirroring off: only the active FAT is used
            if ((ext & 0x0F) >= nfats) {
                return FR_NO_FILESYSTEM;
            }
            fs->fatbase += (ext & 0x0F) * fatsz;
            fs->n_fats = 1;
        }
        fs->dirbase = fat_ld32(b + BPB_RootClus32);
        if (!fat_valid_clust(fs, fs->dirbase)) {
            return FR_NO_FILESYSTEM;
        }
        fsi = fat_ld16(b + BPB_FSInfo32);
    } else {
        fs->dirbase = fs->fatbase + fatsz * nfats;
    }
    fs->fs_type = type;
    if (type == FS_FAT32) {
        load_fsinfo(fs, fsi, rsv);
    }
    return FR_OK;
}

// Mounts the volume on fs->drv now.
static FRESULT mount_now(FATFS *fs) {
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = (LBA_t)-1;
    fs->cdir = 0;
    fat_lock_clear(fs); // whatever was open belongs to the old mount
    if (++mount_generation == 0) {
        mount_generation = 1;
    }
    fs->id = mount_generation;
    if (disk_initialize(fs->drv) & (STA_NOINIT | STA_NODISK)) {
        return FR_NOT_READY;
    }
    WORD ssize = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ssize) == RES_OK && ssize != SS) {
        return FR_DISK_ERR;
    }
    LBA_t ndisk = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &ndisk) != RES_OK) {
        ndisk = 0;
    }
    LBA_t limit = 0;
    FRESULT res = find_volume(fs, ndisk, &limit);
    if (res == FR_OK) {
        res = init_fs(fs, limit);
    }
    if (res != FR_OK) {
        fs->fs_type = 0;
    }
    return res;
}

// Entry check of every volume call: mounts when needed and refuses writes on
// a write-protected medium.
FRESULT fat_volume_ready(FATFS *fs, int writing) {
    if (!fs) {
        return FR_NOT_ENABLED;
    }
    DSTATUS st;
    if (fs->fs_type && !((st = disk_status(fs->drv)) & STA_NOINIT)) {
        return (writing && (st & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
    }
    FRESULT res = mount_now(fs);
    if (res != FR_OK) {
        return res;
    }
    return (writing && (disk_status(fs->drv) & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
}

// Checks that an open file or directory still belongs to a mounted volume.
FRESULT fat_validate(FFOBJID *obj) {
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id
        || (disk_status(obj->fs->drv) & STA_NOINIT)) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

FRESULT f_mount(FATFS *fs) {
    if (!fs) {
        return FR_NOT_ENABLED;
    }
    return mount_now(fs);
}

FRESULT f_umount(FATFS *fs) {
    if (!fs) {
        return FR_NOT_ENABLED;
    }
    FRESULT res = fs->fs_type ? fat_sync_window(fs) : FR_OK;
    fs->fs_type = 0;
    fat_lock_clear(fs);
    return res;
}

// First sector of a cluster, 0 for a cluster outside the volume.
LBA_t fat_clust2sect(const FATFS *fs, DWORD clst) {
    if (!fat_valid_clust(fs, clst)) {
        return 0;
    }
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

// Raw entry value of a cluster already known to be in range.
static FRESULT get_raw(FATFS *fs, DWORD clst, DWORD *val) {
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if ((res = fat_move_window(fs, fs->fatbase + bc / SS)) != FR_OK) {
            return res;
        }
        UINT w = fs->win[bc % SS];
        bc++;
        if ((res = fat_move_window(fs, fs->fatbase + bc / SS)) != FR_OK) {
            return res;
        }
        w |= (UINT)fs->win[bc % SS] << 8;
        *val = (clst & 1) ? w >> 4 : w & 0xFFF;
        return FR_OK;
    }
    case FS_FAT16:
        if ((res = fat_move_window(fs, fs->fatbase + clst / (SS / 2))) != FR_OK) {
            return res;
        }
        *val = fat_ld16(fs->win + clst % (SS / 2) * 2);
        return FR_OK;
    default:
        if ((res = fat_move_window(fs, fs->fatbase + clst / (SS / 4))) != FR_OK) {
            return res;
        }
        *val = fat_ld32(fs->win + clst % (SS / 4) * 4) & 0x0FFFFFFF;
        return FR_OK;
    }
}

// Follows the chain one step: *next is a valid cluster or FAT_EOC. Free,
// reserved, bad and out-of-range values mean a corrupt chain.
FRESULT fat_next(FATFS *fs, DWORD clst, DWORD *next) {
    if (!fat_valid_clust(fs, clst)) {
        return FR_INT_ERR;
    }
    DWORD v;
    FRESULT res = get_raw(fs, clst, &v);
    if (res != FR_OK) {
        return res;
    }
    DWORD eoc = fs->fs_type == FS_FAT12 ? 0xFF8 : fs->fs_type == FS_FAT16 ? 0xFFF8 : 0x0FFFFFF8;
    if (v >= eoc) {
        *next = FAT_EOC;
        return FR_OK;
    }
    if (!fat_valid_clust(fs, v)) {
        return FR_INT_ERR;
    }
    *next = v;
    return FR_OK;
}

// Sets a FAT entry; FAT_EOC is written as this FAT type's end mark.
FRESULT fat_put(FATFS *fs, DWORD clst, DWORD val) {
    if (!fat_valid_clust(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        val &= 0xFFF;
        UINT bc = clst + clst / 2;
        if ((res = fat_move_window(fs, fs->fatbase + bc / SS)) != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
        fs->wflag = 1;
        bc++;
        if ((res = fat_move_window(fs, fs->fatbase + bc / SS)) != FR_OK) {
            return res;
        }
        p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | (val >> 8));
        break;
    }
    case FS_FAT16:
        if ((res = fat_move_window(fs, fs->fatbase + clst / (SS / 2))) != FR_OK) {
            return res;
        }
        fat_st16(fs->win + clst % (SS / 2) * 2, (WORD)val);
        break;
    default: {
        if ((res = fat_move_window(fs, fs->fatbase + clst / (SS / 4))) != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + clst % (SS / 4) * 4;
        fat_st32(p, (val & 0x0FFFFFFF) | (fat_ld32(p) & 0xF0000000));
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

// Finds a free cluster, searching on from the allocation hint; 0 = volume full.
static FRESULT find_free(FATFS *fs, DWORD *found) {
    DWORD nclst = fs->n_fatent - 2;
    DWORD c = fat_valid_clust(fs, fs->last_clst) ? fs->last_clst : 2;
    for (DWORD i = 0; i < nclst; i++) {
        if (++c >= fs->n_fatent) {
            c = 2;
        }
        DWORD v;
        FRESULT res = get_raw(fs, c, &v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            *found = c;
            return FR_OK;
        }
    }
    *found = 0;
    return FR_OK;
}

// Extends the chain ending at `clst` (0: starts a new chain) by one cluster.
// *ncl = the new cluster, or 0 when the volume is full. A cluster that already
// has a successor just returns it.
FRESULT fat_create_chain(FATFS *fs, DWORD clst, DWORD *ncl) {
    FRESULT res;
    if (clst) {
        DWORD next;
        if ((res = fat_next(fs, clst, &next)) != FR_OK) {
            return res;
        }
        if (next != FAT_EOC) {
            *ncl = next;
            return FR_OK;
        }
    }
    DWORD c;
    if ((res = find_free(fs, &c)) != FR_OK) {
        return res;
    }
    if (c == 0) {
        fs->free_clst = 0;
        *ncl = 0;
        return FR_OK;
    }
    if ((res = fat_put(fs, c, FAT_EOC)) != FR_OK || (clst && (res = fat_put(fs, clst, c)) != FR_OK)) {
        return res;
    }
    fs->last_clst = c;
    if (fs->free_clst != 0xFFFFFFFF && fs->free_clst > 0) {
        fs->free_clst--;
    }
    fs->fsi_flag |= 1;
    *ncl = c;
    return FR_OK;
}

// Frees the chain from `clst`; a non-zero `pclst` becomes the new end.
FRESULT fat_remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    FRESULT res;
    if (!fat_valid_clust(fs, clst)) {
        return FR_INT_ERR;
    }
    if (pclst && (res = fat_put(fs, pclst, FAT_EOC)) != FR_OK) {
        return res;
    }
    for (DWORD n = 0; n < fs->n_fatent; n++) {
        DWORD next;
        res = fat_next(fs, clst, &next);
        if (res != FR_OK) {
            fs->free_clst = 0xFFFFFFFF; // the count is no longer known
            return res;
        }
        if ((res = fat_put(fs, clst, 0)) != FR_OK) {
            return res;
        }
        if (fs->free_clst < fs->n_fatent - 2) {
            fs->free_clst++;
        }
        fs->fsi_flag |= 1;
        if (next == FAT_EOC) {
            return FR_OK;
        }
        clst = next;
    }
    fs->free_clst = 0xFFFFFFFF;
    return FR_INT_ERR; // longer than the volume: a loop
}

// Fills a cluster with zeros, leaving its last sector in the window.
FRESULT fat_zero_cluster(FATFS *fs, DWORD clst) {
    LBA_t sect = fat_clust2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    memset(fs->win, 0, SS);
    for (UINT i = 0; i < fs->csize; i++) {
        fs->winsect = sect + i;
        if (disk_write(fs->drv, fs->win, sect + i, 1) != RES_OK) {
            fs->winsect = (LBA_t)-1;
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

DWORD fat_ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD c = fat_ld16(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) {
        c |= (DWORD)fat_ld16(dir + DIR_FstClusHI) << 16;
    }
    return c;
}

void fat_st_clust(const FATFS *fs, BYTE *dir, DWORD clst) {
    fat_st16(dir + DIR_FstClusLO, (WORD)clst);
    fat_st16(dir + DIR_FstClusHI, fs->fs_type == FS_FAT32 ? (WORD)(clst >> 16) : 0);
}

// Counts free clusters by scanning the FAT unless the count is known.
FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = fat_volume_ready(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n = 0;
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            if ((res = get_raw(fs, c, &v)) != FR_OK) {
                return res;
            }
            n += v == 0;
        }
        fs->free_clst = n;
        fs->fsi_flag |= 1;
    }
    if (nclst) {
        *nclst = fs->free_clst;
    }
    return FR_OK;
}

void f_disk_written(FATFS *fs, LBA_t sector, const void *data, UINT count) {
    if (!fs || !fs->fs_type || count == 0) {
        return;
    }
    LBA_t last = sector + count - 1;
    if (fs->winsect >= sector && fs->winsect <= last) {
        memcpy(fs->win, (const BYTE *)data + (size_t)(fs->winsect - sector) * SS, SS);
        fs->wflag = 0; // the host's copy wins; ours was already on disk or is superseded
    }
    LBA_t fat_end = fs->fatbase + fs->fsize * fs->n_fats;
    if (sector < fat_end && last >= fs->fatbase) {
        fs->free_clst = 0xFFFFFFFF;
        fs->last_clst = 0xFFFFFFFF;
    }
    if (sector <= fs->volbase && last >= fs->volbase) {
        fs->fs_type = 0;
    }
}
