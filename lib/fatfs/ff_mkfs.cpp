// Formatting (f_mkfs): picks the FAT type and cluster size, lays out the
// volume and writes the boot sector, the FATs and an empty root directory.
//
// Placement: inside MBR partition fs->part when it is set (the partition table
// is left alone); else the whole disk with FM_SFD; else a new MBR with one
// partition. The type comes from the allowed set and the size: FAT32 for
// volumes of 512 MiB and more when allowed, else FAT12/16 by cluster count.
// Automatic cluster sizes grow with the volume so FAT12/16 stay within their
// cluster limits; a volume that no allowed type can hold aborts with
// FR_MKFS_ABORTED (callers then retry with another type).
#include <string.h>

#include "lib/fatfs/ff_private.h"

typedef struct {
    BYTE type;      // FS_FAT12/16/32
    DWORD au;       // sectors per cluster
    DWORD rsv;      // reserved sectors (boot sector first)
    DWORD fatsz;    // sectors per FAT
    DWORD rootsec;  // FAT12/16 root directory sectors
    DWORD nclst;    // clusters
    DWORD tot;      // sectors in the volume
} layout_t;

typedef struct {
    LBA_t b_vol, sz_vol;
    BYTE n_fat;
    UINT n_root, align;
} geometry_t;

static DWORD fat_sectors(DWORD nclst, UINT bits) {
    QWORD bytes = (((QWORD)nclst + 2) * bits + 7) / 8;
    return (DWORD)((bytes + SS - 1) / SS);
}

// Lays out a volume of `type` with clusters of `au` sectors. False when the
// volume is too small for any cluster.
static int lay_out(const geometry_t *g, BYTE type, DWORD au, layout_t *l) {
    UINT bits = type == FS_FAT12 ? 12 : type == FS_FAT16 ? 16 : 32;
    DWORD rsv = type == FS_FAT32 ? 32 : 1;
    DWORD rootsec = type == FS_FAT32 ? 0 : g->n_root * SZDIRE / SS;
    DWORD fatsz = 1, pad = 0, n = 0;
    for (UINT it = 0; it < 64; it++) {
        QWORD sys = (QWORD)rsv + (QWORD)g->n_fat * fatsz + rootsec;
        pad = (DWORD)((g->align - (g->b_vol + sys) % g->align) % g->align); // data area on an erase block
        if (g->sz_vol <= sys + pad + au) {
            return 0;
        }
        n = (DWORD)((g->sz_vol - sys - pad) / au);
        DWORD need = fat_sectors(n, bits);
        if (need <= fatsz) {
            break;
        }
        fatsz = need;
    }
    l->type = type;
    l->au = au;
    l->rsv = rsv + pad;
    l->fatsz = fatsz;
    l->rootsec = rootsec;
    l->nclst = n;
    l->tot = g->sz_vol;
    return 1;
}

// FAT12 or FAT16 with cluster size `au`: 1 done, 0 too many clusters, -1 failed.
static int try_fat(const geometry_t *g, DWORD au, layout_t *l) {
    if (!lay_out(g, FS_FAT16, au, l)) {
        return -1;
    }
    if (l->nclst > FAT16_MAX_CLST) {
        return 0;
    }
    if (l->nclst > FAT12_MAX_CLST) {
        return 1;
    }
    if (!lay_out(g, FS_FAT12, au, l)) {
        return -1;
    }
    if (l->nclst > FAT12_MAX_CLST) { // between the two types: leave the tail unused
        l->nclst = FAT12_MAX_CLST;
        l->tot = l->rsv + g->n_fat * l->fatsz + l->rootsec + FAT12_MAX_CLST * au;
    }
    return 1;
}

static FRESULT choose_fat(const geometry_t *g, DWORD au, layout_t *l) {
    if (au) {
        return try_fat(g, au, l) == 1 ? FR_OK : FR_MKFS_ABORTED;
    }
    for (au = g->sz_vol < 4096 ? 1 : g->sz_vol <= 8192 ? 2 : 4; au <= 64; au *= 2) {
        int r = try_fat(g, au, l);
        if (r != 0) {
            return r == 1 ? FR_OK : FR_MKFS_ABORTED;
        }
    }
    return FR_MKFS_ABORTED; // too large for FAT16 clusters of 32 KiB
}

static int fat32_fits(const geometry_t *g, DWORD au, layout_t *l, int *dir) {
    if (!lay_out(g, FS_FAT32, au, l)) {
        *dir = -1;
        return 0;
    }
    *dir = l->nclst <= FAT16_MAX_CLST ? -1 : l->nclst > FAT32_MAX_CLST ? 1 : 0;
    return *dir == 0;
}

static FRESULT choose_fat32(const geometry_t *g, DWORD au, layout_t *l) {
    int dir;
    if (au) {
        return fat32_fits(g, au, l, &dir) ? FR_OK : FR_MKFS_ABORTED;
    }
    LBA_t sz = g->sz_vol;
    au = sz <= 532480 ? 1 : sz <= 16777216 ? 8 : sz <= 33554432 ? 16 : sz <= 67108864 ? 32 : 64;
    if (fat32_fits(g, au, l, &dir)) {
        return FR_OK;
    }
    // Too few clusters: try smaller ones; too many: larger ones. Stop when the
    // count jumps over the FAT32 range or the size leaves 512 B..64 KiB.
    int first = dir;
    for (;;) {
        au = dir < 0 ? au / 2 : au * 2;
        if (au < 1 || au > 128) {
            return FR_MKFS_ABORTED;
        }
        if (fat32_fits(g, au, l, &dir)) {
            return FR_OK;
        }
        if (dir != first) {
            return FR_MKFS_ABORTED;
        }
    }
}

static FRESULT choose_layout(BYTE fmt, const geometry_t *g, DWORD au, layout_t *l) {
    int fat = (fmt & FM_FAT) != 0, fat32 = (fmt & FM_FAT32) != 0;
    if (fat32 && (!fat || g->sz_vol >= 0x100000)) {
        if (choose_fat32(g, au, l) == FR_OK) {
            return FR_OK;
        }
        return fat ? choose_fat(g, au, l) : FR_MKFS_ABORTED;
    }
    if (fat && choose_fat(g, au, l) == FR_OK) {
        return FR_OK;
    }
    return fat32 ? choose_fat32(g, au, l) : FR_MKFS_ABORTED;
}

static FRESULT write_sectors(FATFS *fs, const BYTE *buf, LBA_t sect, UINT n) {
    return disk_write(fs->drv, buf, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Writes `count` zero sectors from `sect`, `nbuf` at a time.
static FRESULT write_zeros(FATFS *fs, BYTE *buf, UINT nbuf, LBA_t sect, DWORD count) {
    memset(buf, 0, (size_t)nbuf * SS);
    while (count) {
        UINT n = count < nbuf ? count : nbuf;
        FRESULT res = write_sectors(fs, buf, sect, n);
        if (res != FR_OK) {
            return res;
        }
        sect += n;
        count -= n;
    }
    return FR_OK;
}

static void build_boot_sector(BYTE *b, const layout_t *l, const geometry_t *g) {
    int fat32 = l->type == FS_FAT32;
    memset(b, 0, SS);
    static const BYTE jmp16[3] = {0xEB, 0x3C, 0x90}, jmp32[3] = {0xEB, 0x58, 0x90};
    memcpy(b + BS_JmpBoot, fat32 ? jmp32 : jmp16, 3);
    memcpy(b + 3, "MSWIN4.1", 8);
    fat_st16(b + BPB_BytsPerSec, SS);
    b[BPB_SecPerClus] = (BYTE)l->au;
    fat_st16(b + BPB_RsvdSecCnt, (WORD)l->rsv);
    b[BPB_NumFATs] = g->n_fat;
    fat_st16(b + BPB_RootEntCnt, fat32 ? 0 : (WORD)g->n_root);
    if (!fat32 && l->tot < 0x10000) {
        fat_st16(b + BPB_TotSec16, (WORD)l->tot);
    } else {
        fat_st32(b + BPB_TotSec32, l->tot);
    }
    b[BPB_Media] = 0xF8;
    fat_st16(b + BPB_SecPerTrk, 63);
    fat_st16(b + BPB_NumHeads, 255);
    fat_st32(b + BPB_HiddSec, g->b_vol);
    UINT ext = BS_DrvNum;
    if (fat32) {
        fat_st32(b + BPB_FATSz32, l->fatsz);
        fat_st32(b + BPB_RootClus32, 2);
        fat_st16(b + BPB_FSInfo32, 1);
        fat_st16(b + BPB_BkBootSec32, 6);
        ext = BS_DrvNum32;
    } else {
        fat_st16(b + BPB_FATSz16, (WORD)l->fatsz);
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    fat_st32(b + ext + 3, make_volid());
    memcpy(b + ext + 7, "NO NAME    ", 11);
    memcpy(b + ext + 18, fat32 ? "FAT32   " : l->type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
    b[ext + 26] = 0xEB; // boot code: jump to itself
    b[ext + 27] = 0xFE;
    fat_st16(b + BS_55AA, 0xAA55);
}

static void build_fsinfo(BYTE *b, DWORD nfree) {
    memset(b, 0, SS);
    fat_st32(b + FSI_LeadSig, 0x41615252);
    fat_st32(b + FSI_StrucSig, 0x61417272);
    fat_st32(b + FSI_Free_Count, nfree);
    fat_st32(b + FSI_Nxt_Free, 2);
    fat_st32(b + FSI_TrailSig, 0xAA550000);
}

// Cylinder/head/sector form of a sector number, saturated for large disks.
static void put_chs(BYTE *p, LBA_t lba) {
    DWORD c = lba / (63 * 255), h = (lba / 63) % 255, s = lba % 63 + 1;
    if (c > 1023) {
        c = 1023, h = 254, s = 63;
    }
    p[0] = (BYTE)h;
    p[1] = (BYTE)((s & 0x3F) | ((c >> 2) & 0xC0));
    p[2] = (BYTE)c;
}

static FRESULT write_mbr(FATFS *fs, BYTE *b, const layout_t *l, const geometry_t *g) {
    memset(b, 0, SS);
    BYTE *pte = b + MBR_Table;
    put_chs(pte + 1, g->b_vol);
    pte[4] = l->type == FS_FAT32 ? 0x0C : l->type == FS_FAT12 ? 0x01 : g->sz_vol < 0x10000 ? 0x04 : 0x06;
    put_chs(pte + 5, g->b_vol + g->sz_vol - 1);
    fat_st32(pte + 8, g->b_vol);
    fat_st32(pte + 12, g->sz_vol);
    fat_st16(b + BS_55AA, 0xAA55);
    return write_sectors(fs, b, 0, 1);
}

static FRESULT write_volume(FATFS *fs, BYTE *buf, UINT nbuf, const layout_t *l, const geometry_t *g) {
    LBA_t b = g->b_vol;
    FRESULT res = write_zeros(fs, buf, nbuf, b + 1, l->rsv - 1);
    if (res != FR_OK) {
        return res;
    }
    if (l->type == FS_FAT32) {
        build_fsinfo(buf, l->nclst - 1);
        if ((res = write_sectors(fs, buf, b + 1, 1)) != FR_OK || (res = write_sectors(fs, buf, b + 7, 1)) != FR_OK) {
            return res;
        }
    }
    LBA_t fat = b + l->rsv;
    for (UINT i = 0; i < g->n_fat; i++, fat += l->fatsz) {
        if ((res = write_zeros(fs, buf, nbuf, fat + 1, l->fatsz - 1)) != FR_OK) {
            return res;
        }
        memset(buf, 0, SS);
        if (l->type == FS_FAT32) {
            fat_st32(buf, 0x0FFFFFF8);
            fat_st32(buf + 4, 0x0FFFFFFF);
            fat_st32(buf + 8, 0x0FFFFFFF); // the root directory's cluster
        } else {
            fat_st32(buf, l->type == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        if ((res = write_sectors(fs, buf, fat, 1)) != FR_OK) {
            return res;
        }
    }
    DWORD dirsects = l->type == FS_FAT32 ? l->au : l->rootsec;
    if ((res = write_zeros(fs, buf, nbuf, fat, dirsects)) != FR_OK) {
        return res;
    }
    // The boot sector goes last: an interrupted format leaves no valid volume.
    build_boot_sector(buf, l, g);
    if (l->type == FS_FAT32 && (res = write_sectors(fs, buf, b + 6, 1)) != FR_OK) {
        return res;
    }
    return write_sectors(fs, buf, b, 1);
}

// Where the volume goes: inside partition fs->part, the whole disk, or after a new MBR.
static FRESULT place_volume(FATFS *fs, BYTE fmt, BYTE *buf, geometry_t *g, int *make_mbr) {
    *make_mbr = 0;
    LBA_t ndisk = 0;
    int known = disk_ioctl(fs->drv, GET_SECTOR_COUNT, &ndisk) == RES_OK;
    if (fs->part) {
        if (fs->part > 4) {
            return FR_INVALID_PARAMETER;
        }
        if (disk_read(fs->drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE *pte = buf + MBR_Table + (fs->part - 1) * SZ_PTE;
        g->b_vol = fat_ld32(pte + 8);
        g->sz_vol = fat_ld32(pte + 12);
        if (fat_ld16(buf + BS_55AA) != 0xAA55 || pte[4] == 0 || g->b_vol == 0 || g->sz_vol == 0
            || (known && (g->b_vol >= ndisk || g->sz_vol > ndisk - g->b_vol))) {
            return FR_MKFS_ABORTED;
        }
        return FR_OK;
    }
    if (!known) {
        return FR_DISK_ERR;
    }
    if (fmt & FM_SFD) {
        g->b_vol = 0;
        g->sz_vol = ndisk;
        return FR_OK;
    }
    LBA_t start = ndisk >= 131072 ? 2048 : 63;
    start = (start + g->align - 1) / g->align * g->align;
    if (start >= ndisk) {
        return FR_MKFS_ABORTED;
    }
    g->b_vol = start;
    g->sz_vol = ndisk - start;
    *make_mbr = 1;
    return FR_OK;
}

static FRESULT check_params(FATFS *fs, const MKFS_PARM *opt, geometry_t *g, DWORD *au) {
    g->n_fat = opt->n_fat ? opt->n_fat : 2;
    g->n_root = opt->n_root ? opt->n_root : 512;
    *au = opt->au_size;
    if (g->n_fat > 2 || g->n_root % (SS / SZDIRE) || g->n_root > 32768) {
        return FR_INVALID_PARAMETER;
    }
    if (*au) {
        if ((*au & (*au - 1)) || *au < SS || *au > 32768) {
            return FR_INVALID_PARAMETER;
        }
        *au /= SS;
    }
    g->align = opt->align;
    if (g->align == 0) {
        DWORD blk = 1;
        if (disk_ioctl(fs->drv, GET_BLOCK_SIZE, &blk) != RES_OK || blk == 0 || (blk & (blk - 1)) || blk > 32768) {
            blk = 1;
        }
        g->align = blk;
    } else if ((g->align & (g->align - 1)) || g->align > 32768) {
        return FR_INVALID_PARAMETER;
    }
    return FR_OK;
}

FRESULT f_mkfs(FATFS *fs, const MKFS_PARM *opt, void *work, UINT len) {
    static const MKFS_PARM defaults = {FM_ANY, 0, 0, 0, 0};
    if (!fs) {
        return FR_NOT_ENABLED;
    }
    if (!opt) {
        opt = &defaults;
    }
    if (!work || len < SS) {
        return FR_NOT_ENOUGH_CORE;
    }
    fs->fs_type = 0; // whatever was mounted is gone
    DSTATUS st = disk_initialize(fs->drv);
    if (st & (STA_NOINIT | STA_NODISK)) {
        return FR_NOT_READY;
    }
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    WORD ssize = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ssize) == RES_OK && ssize != SS) {
        return FR_DISK_ERR;
    }
    BYTE fmt = opt->fmt;
    if ((fmt & FM_ANY) == 0) {
        fmt |= FM_ANY;
    }
    if ((fmt & (FM_FAT | FM_FAT32)) == 0) {
        return FR_MKFS_ABORTED; // exFAT only: not supported yet
    }
    geometry_t g;
    DWORD au;
    layout_t l;
    int make_mbr;
    BYTE *buf = (BYTE *)work;
    FRESULT res = check_params(fs, opt, &g, &au);
    if (res == FR_OK) {
        res = place_volume(fs, fmt, buf, &g, &make_mbr);
    }
    if (res == FR_OK && g.sz_vol < 128) {
        res = FR_MKFS_ABORTED;
    }
    if (res == FR_OK) {
        res = choose_layout(fmt, &g, au, &l);
    }
    if (res == FR_OK && make_mbr) {
        res = write_mbr(fs, buf, &l, &g);
    }
    if (res == FR_OK) {
        res = write_volume(fs, buf, len / SS, &l, &g);
    }
    if (res == FR_OK && disk_ioctl(fs->drv, CTRL_SYNC, 0) != RES_OK) {
        res = FR_DISK_ERR;
    }
    return res;
}
