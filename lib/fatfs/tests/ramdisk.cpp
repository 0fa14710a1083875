// The RAM block device and disk callbacks for the FAT library's tests.
#include "lib/fatfs/tests/ramdisk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The FAT layout counts years from 1980 and stores seconds in two-second units, so the 28 in the
// low bits means 56 seconds.
DWORD test_fattime = (DWORD)((2024 - 1980) << 25 | 5 << 21 | 17 << 16 | 12 << 11 | 34 << 5 | 28);

static RamDisk *rd(void *drv) { return static_cast<RamDisk *>(drv); }

DSTATUS disk_initialize(void *drv) {
    if (!drv) {
        return STA_NOINIT;
    }
    // Both flags can be set together. Initialising does not clear noinit, so the disk stays not
    // ready until a test resets the field.
    return (DSTATUS)((rd(drv)->noinit ? STA_NOINIT : 0) | (rd(drv)->protect ? STA_PROTECT : 0));
}

DSTATUS disk_status(void *drv) {
    if (!drv) {
        return STA_NOINIT;
    }
    return (DSTATUS)((rd(drv)->noinit ? STA_NOINIT : 0) | (rd(drv)->protect ? STA_PROTECT : 0));
}

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    RamDisk *d = rd(drv);
    if (!d) {
        return RES_PARERR;
    }
    // The sum is taken in 64 bits so that a high 32-bit sector number cannot wrap round and pass.
    // A request ending exactly at sectors() is accepted.
    if ((uint64_t)sector + count > d->sectors()) {
        return RES_PARERR;
    }
    // One failing sector fails the whole request before anything is copied or counted: with
    // fail_read_at 10, reading 4 sectors from 8 covers 8 to 11 and returns RES_ERROR.
    if (d->fail_read_at >= 0 && d->fail_read_at >= sector && d->fail_read_at < (int64_t)sector + count) {
        return RES_ERROR;
    }
    d->reads += count;
    // Sectors are contiguous only within a chunk: 127 and 128 lie in separate allocations, so a
    // single memcpy could run past the end of one.
    for (UINT i = 0; i < count; i++) {
        memcpy(buff + size_t(i) * 512, d->sector(sector + i), 512);
    }
    return RES_OK;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    RamDisk *d = rd(drv);
    if (!d) {
        return RES_PARERR;
    }
    if (d->protect) {
        return RES_WRPRT;
    }
    if ((uint64_t)sector + count > d->sectors()) {
        return RES_PARERR;
    }
    if (d->fail_write_at >= 0 && d->fail_write_at >= sector && d->fail_write_at < (int64_t)sector + count) {
        return RES_ERROR;
    }
    for (UINT i = 0; i < count; i++) {
        // The budget is checked per sector, so a request can be cut short: with writes_left at 2
        // and count 4, two sectors are stored before RES_ERROR. A negative budget is not counted
        // down.
        if (d->writes_left == 0) {
            return RES_ERROR;
        }
        if (d->writes_left > 0) {
            d->writes_left--;
        }
        memcpy(d->sector(sector + i), buff + size_t(i) * 512, 512);
        d->writes++;
    }
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    RamDisk *d = rd(drv);
    if (!d) {
        return RES_PARERR;
    }
    switch (cmd) {
    case CTRL_SYNC:
        d->syncs++;
        return RES_OK;
    case GET_SECTOR_COUNT:
        if (!d->report_count) {
            return RES_ERROR;
        }
        *(LBA_t *)buff = d->sectors();
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD *)buff = d->sector_size;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD *)buff = d->block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

DWORD get_fattime(void) { return test_fattime; }

DWORD make_volid(void) { return 0x1234ABCD; }

// Sector 300 is entry 44 of chunk 2, at byte 22528 of it. A new chunk is zero-filled, so untouched
// sectors read as zeros; reading one allocates its chunk too.
uint8_t *RamDisk::sector(uint32_t n) {
    std::unique_ptr<uint8_t[]> &c = chunks[n / kChunk];
    if (!c) {
        c.reset(new uint8_t[kChunk * 512]());
    }
    return c.get() + size_t(n % kChunk) * 512;
}

bool RamDisk::save(const std::string &path, uint32_t first, uint32_t count) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    if (count == 0) {
        count = nsect - first;
    }
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; i++) {
        ok = fwrite(sector(first + i), 1, 512, f) == 512;
    }
    // fclose comes first in the test so that the file is closed even after a failed write, and an
    // error while flushing also counts as failure.
    return fclose(f) == 0 && ok;
}

bool RamDisk::load(const std::string &path, uint32_t first) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    uint8_t buf[512];
    size_t n;
    uint32_t s = first;
    while (s < nsect && (n = fread(buf, 1, 512, f)) > 0) {
        // The last read may be short, so the rest of the sector is cleared: a 600-byte image fills
        // one sector and puts 88 bytes and zeros in the next.
        memset(sector(s), 0, 512);
        memcpy(sector(s), buf, n);
        s++;
    }
    fclose(f);
    return true;
}

FRESULT test_mkfs(FATFS *fs, BYTE fmt, DWORD au, UINT n_root, BYTE n_fat) {
    MKFS_PARM opt = {fmt, n_fat, 0, n_root, au};
    BYTE work[512];
    return f_mkfs(fs, &opt, work, sizeof work);
}

FRESULT test_write_file(FATFS *fs, const char *path, const std::string &content) {
    FIL f;
    FRESULT res = f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        return res;
    }
    UINT bw = 0;
    res = f_write(&f, content.data(), (UINT)content.size(), &bw);
    // The file is closed even when the write failed; the write's error then takes precedence over
    // the one from closing.
    FRESULT res2 = f_close(&f);
    if (res == FR_OK && bw != content.size()) {
        res = FR_DENIED;
    }
    return res != FR_OK ? res : res2;
}

std::string test_read_file(FATFS *fs, const char *path, FRESULT *resp) {
    FIL f;
    std::string out;
    FRESULT res = f_open(fs, &f, path, FA_READ);
    if (res == FR_OK) {
        char buf[700];
        UINT br;
        // A short read ends the loop, so a 1400-byte file takes a third read that returns nothing.
        // As 700 is no multiple of 512, reads also start and stop inside sectors.
        do {
            res = f_read(&f, buf, sizeof buf, &br);
            out.append(buf, br);
        } while (res == FR_OK && br == sizeof buf);
        f_close(&f);
    }
    if (resp) {
        *resp = res;
    }
    return res == FR_OK ? out : std::string();
}

std::vector<std::string> test_list(FATFS *fs, const char *path, FRESULT *resp) {
    std::vector<std::string> names;
    FF_DIR d;
    FRESULT res = f_opendir(fs, &d, path);
    static FILINFO fi;
    // An empty name marks the end of the directory and leaves res at FR_OK, which tells a complete
    // listing from a failed one.
    while (res == FR_OK && (res = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        names.push_back(fi.fname);
    }
    if (res == FR_OK) {
        f_closedir(&d);
    }
    if (resp) {
        *resp = res;
    }
    return names;
}

bool test_have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1 || test -x /usr/sbin/" + name
                      + " || test -x /sbin/" + name;
    return system(cmd.c_str()) == 0;
}

int test_run(const std::string &cmd, std::string *out) {
    std::string full = "PATH=$PATH:/usr/sbin:/sbin; " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) {
        return -1;
    }
    char buf[4096];
    size_t n;
    std::string text;
    // The output is drained before pclose, since a child blocked on a full pipe would not exit.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        text.append(buf, n);
    }
    int st = pclose(p);
    if (out) {
        *out = text;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string test_temp_path(const char *suffix) {
    static int counter;
    char buf[256];
    const char *dir = getenv("TMPDIR");
    // The process id separates test programs running at once, and the counter separates calls
    // within one. The file itself is not created here.
    snprintf(buf, sizeof buf, "%s/tarvik_fat_%d_%d%s", dir ? dir : "/tmp", (int)getpid(), counter++, suffix);
    return buf;
}

void test_put_partition(RamDisk &d, int index, BYTE type, uint32_t start, uint32_t count) {
    uint8_t *s = d.sector(0);
    // Entry 2 starts at byte 478. Other entries are left as they are, so repeated calls build up a
    // table.
    uint8_t *e = s + 446 + 16 * index;
    memset(e, 0, 16);
    e[1] = e[2] = e[3] = 0xFF;
    e[4] = type;
    e[5] = e[6] = e[7] = 0xFF;
    // Both numbers are stored low byte first: a start of 2100 (0x834) becomes 34 08 00 00.
    for (int i = 0; i < 4; i++) {
        e[8 + i] = (uint8_t)(start >> (8 * i));
        e[12 + i] = (uint8_t)(count >> (8 * i));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
}

int test_fsck(RamDisk &d, uint32_t first, uint32_t count, std::string *out) {
    std::string img = test_temp_path(".img");
    if (!d.save(img, first, count)) {
        return -1;
    }
    int rc = test_run("fsck.fat -n " + img, out);
    unlink(img.c_str());
    return rc;
}

// The cluster count decides the FAT type. Before overhead, 4096 sectors in 1024-byte clusters give
// 2048, below the FAT12 limit of 4085; 40960 give 20480, within FAT16; 140000 one-sector clusters
// exceed 65525, as FAT32 needs.
const TypeCase kTypeCases[3] = {
    {"fat12", 4096, FM_FAT | FM_SFD, 1024, FS_FAT12},
    {"fat16", 40960, FM_FAT | FM_SFD, 1024, FS_FAT16},
    {"fat32", 140000, FM_FAT32 | FM_SFD, 512, FS_FAT32},
};

std::string type_case_name(const TypeCase &c) { return c.name; }
