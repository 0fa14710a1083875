// A freshly booted board for the drive's tests: the firmware's static data
// back to its initial image (as a reboot does), the board reset, the port and
// its heap started. The flash keeps what the test put there, unless the test
// asks for a blank one. Everything runs in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vboard/control.h>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"

// Offset and size of the drive's flash area, and the scratch page.
#define DRIVE_AREA_OFFSET 0x118000u
#define DRIVE_AREA_SIZE 0x2E8000u
#define DRIVE_FLASH_BLOCKS 5944u

// Puts every firmware library's static data back as it was at start-up.
void drive_restore_statics(void);

// The board as after a power-up; the flash image survives unless blank.
void drive_boot(bool blank_flash);
// The flash area's bytes now.
std::vector<uint8_t> drive_area_image(void);
void drive_set_area_image(const std::vector<uint8_t> &image);
// The FAT partition (volume sectors 1..) as a file image.
std::string drive_partition_file(void);
// Runs a shell command; exit status, output in *out.
int drive_run(const std::string &cmd, std::string *out = nullptr);
bool drive_have_tool(const char *name);
// Background work for ms of board time, a millisecond at a time (the flush tick).
void drive_run_ms(int ms);

// Reading files straight through the FAT library on the internal volume.
std::string drive_read_file(const char *path, FRESULT *res = nullptr);
std::vector<std::string> drive_list(const char *path);

class Drive : public ::testing::Test {
  protected:
    void SetUp() override { drive_boot(true); }
};
