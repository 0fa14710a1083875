// Fuzz target: mounting and walking a FAT volume from an arbitrary image.
//
// Input format: the disk image with runs of zero bytes compressed (a 0x00
// byte is followed by a little-endian base-128 count n and stands for n + 1
// zero bytes), so that a formatted FAT32 volume, whose tables are mostly
// zeros, is a seed of a few hundred bytes. The image is the start of a 64 MiB
// disk whose other sectors read as zeros. The first byte picks the MBR
// partition to mount (0 = whole disk or first FAT partition, 1..4).
//
// The target mounts the volume, walks every directory (bounded depth and
// width), stats and reads every file, asks for the free space and label, and
// then changes the volume: a directory, a file written, renamed and removed,
// a new label. On a corrupt volume each call may fail with any FRESULT; none
// may crash, hang or touch memory outside its records.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ff.h"

#define DISK_SECTORS (128u * 1024u)
#define MAX_DEPTH 6
#define MAX_ENTRIES 300
// The walk's whole budget: a corrupt directory may list itself or its
// parent any number of times, and walking every such path is the walker's
// exponential, not the library's.
#define MAX_VISITS 1000
#define MAX_DIRS 64
#define MAX_FILE_READ (128u * 1024u)

// ---- The sparse disk ----------------------------------------------------------------

static uint8_t *sectors[DISK_SECTORS]; // NULL reads as zeros
static std::vector<uint32_t> used;    // sectors allocated for this input

static uint8_t *sector_for_write(uint32_t n) {
    if (sectors[n] == nullptr) {
        sectors[n] = (uint8_t *)calloc(1, FF_SECTOR_SIZE);
        used.push_back(n);
    }
    return sectors[n];
}

static void disk_clear(void) {
    for (uint32_t n : used) {
        free(sectors[n]);
        sectors[n] = nullptr;
    }
    used.clear();
}

// Decodes the zero-run encoding into the disk.
static void disk_load(const uint8_t *data, size_t size) {
    uint64_t at = 0, end = (uint64_t)DISK_SECTORS * FF_SECTOR_SIZE;
    size_t i = 0;
    while (i < size && at < end) {
        uint8_t b = data[i++];
        if (b != 0) {
            sector_for_write((uint32_t)(at / FF_SECTOR_SIZE))[at % FF_SECTOR_SIZE] = b;
            at++;
            continue;
        }
        uint64_t n = 0;
        for (unsigned shift = 0; i < size && shift < 35; shift += 7) {
            uint8_t c = data[i++];
            n |= (uint64_t)(c & 0x7F) << shift;
            if ((c & 0x80) == 0) {
                break;
            }
        }
        at += n + 1;
    }
}

DSTATUS disk_initialize(void *drv) {
    (void)drv;
    return 0;
}

DSTATUS disk_status(void *drv) {
    (void)drv;
    return 0;
}

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    (void)drv;
    if ((uint64_t)sector + count > DISK_SECTORS) {
        return RES_PARERR;
    }
    for (UINT k = 0; k < count; k++, buff += FF_SECTOR_SIZE) {
        const uint8_t *s = sectors[sector + k];
        if (s != nullptr) {
            memcpy(buff, s, FF_SECTOR_SIZE);
        } else {
            memset(buff, 0, FF_SECTOR_SIZE);
        }
    }
    return RES_OK;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    (void)drv;
    if ((uint64_t)sector + count > DISK_SECTORS) {
        return RES_PARERR;
    }
    for (UINT k = 0; k < count; k++, buff += FF_SECTOR_SIZE) {
        memcpy(sector_for_write(sector + k), buff, FF_SECTOR_SIZE);
    }
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    (void)drv;
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(LBA_t *)buff = DISK_SECTORS;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD *)buff = FF_SECTOR_SIZE;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD *)buff = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

DWORD get_fattime(void) { return (DWORD)((2024 - 1980) << 25 | 5 << 21 | 17 << 16); }
DWORD make_volid(void) { return 0x1234ABCD; }

// ---- The walk -------------------------------------------------------------------------

static void read_file(FATFS *fs, const char *path, FSIZE_t size) {
    FIL f;
    if (f_open(fs, &f, path, FA_READ) != FR_OK) {
        return;
    }
    static uint8_t buf[4096];
    UINT br = 0;
    size_t total = 0;
    while (total < MAX_FILE_READ && f_read(&f, buf, sizeof buf, &br) == FR_OK && br > 0) {
        total += br;
    }
    if (size > 1) {
        f_lseek(&f, size / 2);
        f_read(&f, buf, 100, &br);
    }
    f_close(&f);
}

static int visits, dirs;

static void walk(FATFS *fs, const char *path, int depth) {
    FF_DIR dir;
    if (++dirs > MAX_DIRS || f_opendir(fs, &dir, path) != FR_OK) {
        return;
    }
    static FILINFO info; // large: not on the stack of every level
    for (int n = 0; n < MAX_ENTRIES && ++visits <= MAX_VISITS && f_readdir(&dir, &info) == FR_OK &&
                    info.fname[0] != 0;
         n++) {
        char child[512];
        size_t plen = strlen(path);
        if (plen + 1 + strlen(info.fname) + 1 > sizeof child) {
            continue;
        }
        memcpy(child, path, plen);
        child[plen] = '/';
        strcpy(child + plen + 1, info.fname);
        bool is_dir = (info.fattrib & AM_DIR) != 0;
        FSIZE_t size = info.fsize;
        FILINFO st;
        f_stat(fs, child, &st);
        if (is_dir) {
            if (depth < MAX_DEPTH) {
                walk(fs, child, depth + 1);
            }
        } else {
            read_file(fs, child, size);
        }
    }
    f_closedir(&dir);
}

static void change(FATFS *fs) {
    f_mkdir(fs, "/fuzzdir");
    FIL f;
    if (f_open(fs, &f, "/fuzzdir/new.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        static uint8_t text[3000];
        memset(text, 'x', sizeof text);
        UINT bw;
        f_write(&f, text, sizeof text, &bw);
        f_sync(&f);
        f_lseek(&f, 100);
        f_truncate(&f);
        f_close(&f);
    }
    f_rename(fs, "/fuzzdir/new.txt", "/renamed.txt");
    f_unlink(fs, "/renamed.txt");
    f_unlink(fs, "/fuzzdir");
    f_setlabel(fs, "FUZZ");
    DWORD nclst;
    f_getfree(fs, &nclst);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    disk_load(data + 1, size - 1);
    static FATFS fs;
    memset(&fs, 0, sizeof fs);
    fs.drv = sectors;
    fs.part = data[0] % 5;
    if (f_mount(&fs) == FR_OK) {
        DWORD nclst;
        f_getfree(&fs, &nclst);
        char label[FF_LABEL_BUF];
        DWORD vsn;
        f_getlabel(&fs, label, &vsn);
        visits = dirs = 0;
        walk(&fs, "", 0);
        change(&fs);
        f_umount(&fs);
    }
    disk_clear();
    return 0;
}
