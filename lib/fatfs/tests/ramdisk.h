// A RAM block device for the FAT library's tests: the disk callbacks route
// `drv` to a RamDisk, which can be made write-protected, can fail chosen
// sectors, and counts its traffic.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ff.h"

// Storage is allocated in 64 KiB chunks on first touch, so multi-gigabyte
// disks cost only what is written.
struct RamDisk {
    static const uint32_t kChunk = 128; // sectors per chunk
    uint32_t nsect;
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    bool protect = false;       // report STA_PROTECT
    bool noinit = false;        // report STA_NOINIT from disk_initialize
    bool report_count = true;   // answer GET_SECTOR_COUNT
    WORD sector_size = 512;     // answered to GET_SECTOR_SIZE
    DWORD block_size = 1;       // answered to GET_BLOCK_SIZE
    int64_t fail_read_at = -1;  // sector whose reads fail
    int64_t fail_write_at = -1; // sector whose writes fail
    long writes_left = -1;      // sector writes allowed before every write fails (-1: no limit)
    unsigned long reads = 0, writes = 0, syncs = 0;

    explicit RamDisk(uint32_t sectors) : nsect(sectors), chunks((sectors + kChunk - 1) / kChunk) {}
    uint32_t sectors() const { return nsect; }
    uint8_t *sector(uint32_t n); // n < sectors()
    // Image files: sectors [first, first + count) (count 0: to the end).
    bool save(const std::string &path, uint32_t first = 0, uint32_t count = 0);
    bool load(const std::string &path, uint32_t first = 0);
};

// A volume over a RamDisk: the FATFS record with drv set.
struct Volume {
    RamDisk disk;
    FATFS fs;
    explicit Volume(uint32_t sectors, BYTE part = 0) : disk(sectors) {
        fs = FATFS();
        fs.drv = &disk;
        fs.part = part;
    }
};

// Formats with the given options; returns the f_mkfs result.
FRESULT test_mkfs(FATFS *fs, BYTE fmt, DWORD au = 0, UINT n_root = 0, BYTE n_fat = 0);

// Writes a whole file (created or replaced) / reads it back (empty string on failure).
FRESULT test_write_file(FATFS *fs, const char *path, const std::string &content);
std::string test_read_file(FATFS *fs, const char *path, FRESULT *res = nullptr);

// Names in a directory, in directory order.
std::vector<std::string> test_list(FATFS *fs, const char *path, FRESULT *res = nullptr);

// The FAT-packed time get_fattime() returns.
extern DWORD test_fattime;

// True when the named host tool can be run (for oracle tests).
bool test_have_tool(const char *name);
// Runs a shell command; returns its exit status and captures stdout+stderr.
int test_run(const std::string &cmd, std::string *out = nullptr);
// A fresh temporary file path.
std::string test_temp_path(const char *suffix);

// Writes partition entry `index` (0..3) of the MBR in sector 0 and its signature.
void test_put_partition(RamDisk &d, int index, BYTE type, uint32_t start, uint32_t count);

// Runs `fsck.fat -n` on sectors [first, first + count) of the disk; returns
// its exit status (0: clean) and its report in *out.
int test_fsck(RamDisk &d, uint32_t first, uint32_t count, std::string *out);

// A formatted volume of each FAT type, for tests that run on all three.
struct TypeCase {
    const char *name;
    uint32_t sectors;
    BYTE fmt;
    DWORD au;
    BYTE type;
};
extern const TypeCase kTypeCases[3];
std::string type_case_name(const TypeCase &c);
