// The internal drive: formatting a blank area, the partition table of the
// volume view, the flash cache and the scratch page, flash failures, the
// dirty flag and the background flush.
#include <algorithm>
#include <cstring>

#include "tests/unit/drive/drive_fixture.h"

#include "supervisor/port_heap.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/settings/settings.h"
#include "supervisor/shared/tick.h"

namespace {

// Every byte of the block is the same, so a test can check one byte and know which write it is
// reading back.
std::vector<uint8_t> block_of(uint8_t fill) {
    return std::vector<uint8_t>(512, fill);
}

// Returns a copy taken at the moment of the call, so counts from before and after a step can be
// compared.
vboard_flash_counters_t counters() {
    vboard_flash_counters_t c;
    vboard_flash_counters(&c);
    return c;
}

// ---- Formatting --------------------------------------------------------------------------

TEST_F(Drive, BlankAreaIsFormattedWithTheDefaultFiles) {
    // The first argument allows a blank area to be formatted; the second forces a new format
    // whatever the area holds.
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    std::vector<std::string> root = drive_list("/");
    // The order of the directory entries is not part of the test. Sorting is by byte value: '-'
    // comes before 'e', so .Trash-1000 precedes .Trashes, and capitals come before small letters.
    std::sort(root.begin(), root.end());
    EXPECT_EQ(root, (std::vector<std::string>{".Trash-1000", ".Trashes", ".fseventsd", ".metadata_never_index",
                                              "code.py", "lib", "sd", "settings.toml"}));
    EXPECT_EQ(drive_list("/.fseventsd"), std::vector<std::string>{"no_log"});
    EXPECT_EQ(drive_read_file("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(drive_read_file("/code.py").size(), 22u);
    EXPECT_EQ(drive_read_file("/sd/placeholder.txt"), "SD cards mounted at /sd will hide this file from Python.\n");
    EXPECT_EQ(drive_read_file("/sd/placeholder.txt").size(), 57u);
    FRESULT res;
    // An empty string alone would not prove that the file exists, so the result code is checked as
    // well.
    EXPECT_EQ(drive_read_file("/settings.toml", &res), "");
    EXPECT_EQ(res, FR_OK);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(&filesystem_tarvik()->fatfs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TARVIK");
    EXPECT_FALSE(supervisor_flash_dirty()); // formatting ends with a flush
    // Programming flash can only clear bits, so the format must never program a place again
    // without an erase in between.
    EXPECT_EQ(counters().writes_over_programmed, 0u);
}

TEST_F(Drive, BlankAreaIsLeftAloneWhenCreatingIsNotAllowed) {
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(filesystem_tarvik(), nullptr);
    // A refused start must leave the flash untouched, not just report failure.
    EXPECT_EQ(counters().writes, 0u);
}

TEST_F(Drive, FormattedDriveMountsAgainWithoutWrites) {
    ASSERT_TRUE(filesystem_init(true, false));
    // The flash image survives this boot but the counters start again, so the zeros below cover
    // the second mount alone.
    drive_boot(false);
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(drive_read_file("/code.py").size(), 22u);
    EXPECT_EQ(counters().writes, 0u);
    EXPECT_EQ(counters().erases, 0u);
}

TEST_F(Drive, ForcedReformatReplacesTheContent) {
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_write_file("/extra.txt", "x", 1));
    // The force flag is enough by itself: the drive is formatted again although the first argument
    // is false.
    ASSERT_TRUE(filesystem_init(false, true));
    FRESULT res;
    drive_read_file("/extra.txt", &res);
    EXPECT_EQ(res, FR_NO_FILE);
    EXPECT_EQ(drive_read_file("/code.py").size(), 22u);
}

TEST_F(Drive, FormattedDrivePassesFsckAndMtoolsSeesTheFiles) {
    if (!drive_have_tool("fsck.fat") || !drive_have_tool("mdir")) {
        GTEST_SKIP() << "dosfstools or mtools missing";
    }
    ASSERT_TRUE(filesystem_init(true, false));
    // The image is taken from the flash itself, so blocks still waiting in the cache would be
    // missing from it.
    filesystem_flush();
    std::string img = drive_partition_file();
    std::string out;
    EXPECT_EQ(drive_run("fsck.fat -n " + img, &out), 0) << out;
    ASSERT_EQ(drive_run("MTOOLS_SKIP_CHECK=1 mdir -a -i " + img + " ::", &out), 0) << out;
    EXPECT_NE(out.find("TARVIK"), std::string::npos) << out;
    // mdir pads the short name to eight columns before the extension, hence the run of spaces
    // between "code" and "py".
    std::string code_line = out.substr(out.find("code     py"));
    // Cutting at the line's end keeps the search for the size from matching another file's entry.
    code_line = code_line.substr(0, code_line.find('\n'));
    EXPECT_NE(code_line.find(" 22 "), std::string::npos) << out;
    EXPECT_NE(out.find("settings.toml"), std::string::npos) << out;
    EXPECT_NE(out.find(".metadata_never_index"), std::string::npos) << out;
    ASSERT_EQ(drive_run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::/sd/placeholder.txt", &out), 0);
    EXPECT_EQ(out, "SD cards mounted at /sd will hide this file from Python.\n");
    unlink(img.c_str());
}

TEST_F(Drive, FilesWrittenFromOutsideReadBackWithMtype) {
    if (!drive_have_tool("mtype")) {
        GTEST_SKIP() << "mtools missing";
    }
    ASSERT_TRUE(filesystem_init(true, false));
    std::string text;
    // The text comes to 10690 bytes, which is 21 blocks of 512, and the numbered lines make a lost
    // or swapped block show up in the comparison.
    for (int i = 0; i < 300; i++) {
        text += "line " + std::to_string(i) + " of a longer file name test\n";
    }
    // Nothing here creates the folder "deep" first, so the call has to make it. The path has no
    // leading slash and still counts from the root, as the mtype path below shows.
    ASSERT_TRUE(filesystem_write_file("lib/deep/a long file name.txt", text.data(), text.size()));
    filesystem_flush();
    std::string img = drive_partition_file();
    std::string out;
    // The inner quotes keep the shell from splitting the file name at its spaces.
    ASSERT_EQ(drive_run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " '::/lib/deep/a long file name.txt'", &out), 0);
    EXPECT_EQ(out, text);
    EXPECT_EQ(drive_run("fsck.fat -n " + img, &out), 0) << out;
    unlink(img.c_str());
}

// ---- The volume view ------------------------------------------------------------------------

TEST_F(Drive, BlockZeroIsAPartitionTableMadeUpOnEveryRead) {
    ASSERT_TRUE(supervisor_flash_init());
    uint8_t b[1024];
    // One read spans both sources: the first 512 bytes are the made-up table, the next 512 come
    // from flash.
    ASSERT_EQ(flash_read_blocks(0, b, 0, 2), 0);
    // The first entry of a partition table starts at byte 446: its type is at offset 4, its first
    // sector at offset 8 (byte 454) and its sector count at offset 12 (byte 458).
    EXPECT_EQ(b[446 + 4], 6);   // FAT16 type
    uint32_t first, count;
    // Byte 454 is not on a four-byte boundary, so the fields are copied out instead of being read
    // through a pointer.
    memcpy(&first, b + 454, 4);
    memcpy(&count, b + 458, 4);
    // The partition starts right after the table, so volume block n is flash block n - 1
    // throughout these tests.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(count, DRIVE_FLASH_BLOCKS);
    EXPECT_EQ(b[446 + 1], 0xFF);
    EXPECT_EQ(b[510], 0x55);
    EXPECT_EQ(b[511], 0xAA);
    EXPECT_EQ(b[512], 0xFF); // flash block 0, blank
    // Writing it alone succeeds and changes nothing.
    std::vector<uint8_t> zeros = block_of(0);
    EXPECT_EQ(flash_write_blocks(0, zeros.data(), 0, 1), 0);
    uint8_t again[512];
    ASSERT_EQ(flash_read_blocks(0, again, 0, 1), 0);
    EXPECT_EQ(memcmp(again, b, 512), 0);
    EXPECT_FALSE(supervisor_flash_dirty());
    uint32_t sectors;
    EXPECT_TRUE(flash_ioctl(0, KEL_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &sectors));
    // The area of 0x2E8000 bytes is 5952 blocks. The scratch page takes the last 8, which leaves
    // 5944, and the table adds one: 5945.
    EXPECT_EQ(sectors, DRIVE_FLASH_BLOCKS + 1);
}

TEST_F(Drive, AWriteFromBlockZeroOnSkipsOnlyBlockZero) {
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<uint8_t> two(1024, 0xA5);
    // The request succeeds as a whole: block 0 is dropped, and volume block 1 lands in flash block
    // 0.
    EXPECT_EQ(flash_write_blocks(0, two.data(), 0, 2), 0);
    uint8_t b[512];
    ASSERT_EQ(flash_read_blocks(0, b, 1, 1), 0);
    EXPECT_EQ(b[0], 0xA5);
    ASSERT_EQ(flash_read_blocks(0, b, 0, 1), 0);
    EXPECT_EQ(b[510], 0x55); // still the made-up table
}

TEST_F(Drive, BlocksBeyondTheEndAreErrors) {
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<uint8_t> b(1024);
    EXPECT_EQ(flash_read_blocks(0, b.data(), DRIVE_FLASH_BLOCKS, 1), 0); // the last flash block
    // The range is checked to its end: the first block is valid, but the second would be volume
    // block 5945, one past the last.
    EXPECT_NE(flash_read_blocks(0, b.data(), DRIVE_FLASH_BLOCKS, 2), 0);
    // In 32 bits 0xFFFFFFFF + 1 is 0, so a check on the sum of start and count alone would let
    // this through.
    EXPECT_NE(flash_read_blocks(0, b.data(), 0xFFFFFFFFu, 2), 0); // no wrap to block 0
    EXPECT_NE(flash_write_blocks(0, b.data(), DRIVE_FLASH_BLOCKS + 1, 1), 0);
}

// ---- Cache and scratch page -----------------------------------------------------------------

TEST_F(Drive, ErasedBlocksAreWrittenStraightAndRewritesGoThroughTheCache) {
    ASSERT_TRUE(supervisor_flash_init());
    // Going from 0x11 to 0x22 sets bits that the first write cleared, so the second write cannot
    // be programmed over the first without an erase.
    std::vector<uint8_t> a = block_of(0x11), b = block_of(0x22);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 9, 1), 0u);
    EXPECT_EQ(counters().erases, 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 9, 1), 0u); // now programmed: cached
    EXPECT_EQ(counters().erases, 0u);
    uint8_t got[512];
    // The new content is not in its page yet, so the read has to look in the cache before the
    // flash.
    ASSERT_EQ(supervisor_flash_read_blocks(got, 9, 1), 0u);
    EXPECT_EQ(got[0], 0x22);
    ASSERT_TRUE(port_internal_flash_flush());
    // The page, and the scratch page that held its new content meanwhile.
    EXPECT_EQ(counters().erases, 2u);
    // With the cache given up, the next read shows what the flash really holds.
    ASSERT_TRUE(supervisor_flash_release_cache());
    ASSERT_EQ(supervisor_flash_read_blocks(got, 9, 1), 0u);
    EXPECT_EQ(got[511], 0x22);
    EXPECT_EQ(counters().writes_over_programmed, 0u);
    EXPECT_EQ(counters().writes_setting_bits, 0u);
}

TEST_F(Drive, OneErasePerPagePerFlush) {
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<uint8_t> a = block_of(0x33);
    // Eight blocks of 512 bytes make one 4096-byte page, and blocks 0 to 7 fill exactly the first
    // one. This pass programs them, so the next pass has to go through the cache.
    for (uint32_t blk = 0; blk < 8; blk++) {
        ASSERT_EQ(supervisor_flash_write_blocks(a.data(), blk, 1), 0u);
    }
    for (uint32_t blk = 0; blk < 8; blk++) {
        a[0] = (uint8_t)blk;
        ASSERT_EQ(supervisor_flash_write_blocks(a.data(), blk, 1), 0u);
    }
    ASSERT_TRUE(port_internal_flash_flush());
    // Eight rewritten blocks share a single write-back, so the count does not grow with the number
    // of blocks changed.
    EXPECT_EQ(counters().pages_erased, 2u); // the page and the scratch page
    ASSERT_TRUE(port_internal_flash_flush()); // nothing dirty: no erase
    EXPECT_EQ(counters().pages_erased, 2u);
}

// Fills the port heap so that the cache cannot be allocated.
std::vector<void *> exhaust_port_heap() {
    std::vector<void *> blocks;
    // Each size is taken until it is refused, then halved, from 64 KB down to 16 bytes, so the
    // small gaps are used up too. The caller owns the blocks and must free them with port_free.
    for (size_t size = 64 * 1024; size >= 16; size /= 2) {
        while (void *p = port_malloc(size, false)) {
            blocks.push_back(p);
        }
    }
    return blocks;
}

TEST_F(Drive, WithoutRamTheScratchPageServesAndIsErasedBeforeReuse) {
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<uint8_t> a = block_of(0x44);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 3, 1), 0u); // erased: straight
    // The heap is filled only after the flash has started and block 3 is programmed, so the
    // rewrites below are the first to need a cache.
    std::vector<void *> held = exhaust_port_heap();
    vboard_rtos_log_clear();
    for (uint8_t round = 0; round < 4; round++) {
        // The same block again and again: its place in the scratch page
        // must be erased before it is programmed a second time.
        a[0] = round;
        // Round 1 sets a bit that round 0 left cleared, so it needs a fresh erase of the scratch
        // copy. Flushing after rounds 1 and 3 only covers both a rewrite before a flush and one
        // after it.
        ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 3, 1), 0u);
        uint8_t got[512];
        ASSERT_EQ(supervisor_flash_read_blocks(got, 3, 1), 0u);
        EXPECT_EQ(got[0], round);
        if (round % 2) {
            ASSERT_TRUE(port_internal_flash_flush());
        }
    }
    ASSERT_TRUE(port_internal_flash_flush());
    for (void *p : held) {
        port_free(p);
    }
    char log[512] = {};
    // The buffer starts zeroed and its last byte is held back, so strstr finds an end to the text.
    vboard_rtos_log_read(log, sizeof log - 1);
    EXPECT_NE(strstr(log, "Unable to allocate ram cache"), nullptr) << log;
    uint8_t got[512];
    ASSERT_EQ(supervisor_flash_read_blocks(got, 3, 1), 0u);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], 0x44);
    EXPECT_EQ(counters().writes_over_programmed, 0u);
    EXPECT_EQ(counters().writes_setting_bits, 0u);
}

// ---- Failures -------------------------------------------------------------------------------

struct FailCase {
    // Used as the suffix of the test's name, where gtest accepts only letters, digits and
    // underscores.
    const char *name;
    vboard_flash_op_t op;
};

// Deriving from Drive keeps its SetUp, so each failing operation is tried on a newly booted board
// with blank flash.
class FlushFailure : public Drive, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FlushFailure, KeepsTheDataDirtyAndReportsIt) {
    ASSERT_TRUE(filesystem_init(true, false));
    std::vector<uint8_t> a = block_of(0x55);
    // A block that is programmed already: the write lands in the cache.
    uint8_t old[512];
    ASSERT_EQ(flash_read_blocks(0, old, 1, 1), 0);
    // This overwrites part of the formatted volume, which does no harm here because the test never
    // mounts it again.
    ASSERT_EQ(flash_write_blocks(0, a.data(), 2, 1), 0);
    EXPECT_TRUE(supervisor_flash_dirty());
    // No operation is let through first, then two fail with -5. A larger count would also break
    // the flush that is meant to work further down.
    vboard_flash_inject_failure(GetParam().op, 0, 2, -5); // this flush and the release's
    EXPECT_FALSE(supervisor_flash_flush());
    EXPECT_TRUE(supervisor_flash_dirty());
    // The cache holds the only copy of the new data, so it must not be given up while the
    // write-back fails.
    EXPECT_FALSE(supervisor_flash_release_cache());
    uint8_t got[512];
    ASSERT_EQ(flash_read_blocks(0, got, 2, 1), 0);
    EXPECT_EQ(got[100], 0x55);
    // The next flush works and the data lands.
    EXPECT_TRUE(supervisor_flash_flush());
    EXPECT_FALSE(supervisor_flash_dirty());
    EXPECT_TRUE(supervisor_flash_release_cache());
    // The reboot clears RAM, so the block read next can only come from flash.
    drive_boot(false);
    ASSERT_TRUE(supervisor_flash_init());
    ASSERT_EQ(flash_read_blocks(0, got, 2, 1), 0);
    EXPECT_EQ(got[100], 0x55);
    EXPECT_EQ(counters().writes_over_programmed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ops, FlushFailure,
                         ::testing::Values(FailCase{"read", VBOARD_FLASH_READ}, FailCase{"erase", VBOARD_FLASH_ERASE},
                                           FailCase{"write", VBOARD_FLASH_WRITE}),
                         [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

TEST_F(Drive, FailedReadsAndWritesAreReportedWithTheLogLines) {
    ASSERT_TRUE(supervisor_flash_init());
    vboard_rtos_log_clear();
    vboard_flash_inject_failure(VBOARD_FLASH_READ, 0, 1, -5);
    uint8_t got[512];
    // This layer returns 0 for success and 1 for failure; the flash error itself appears only in
    // the log.
    EXPECT_EQ(supervisor_flash_read_blocks(got, 7, 1), 1u);
    std::vector<uint8_t> a = block_of(1);
    vboard_flash_inject_failure(VBOARD_FLASH_WRITE, 0, 1, -5);
    // Block 7 is still erased, so the write goes straight to flash and its failure is reported
    // here, not at a later flush.
    EXPECT_EQ(supervisor_flash_write_blocks(a.data(), 7, 1), 1u);
    char log[1024] = {};
    vboard_rtos_log_read(log, sizeof log - 1);
    EXPECT_NE(strstr(log, "flash read failed: -5\n"), nullptr) << log;
    EXPECT_NE(strstr(log, "error reading block 0007\n"), nullptr) << log;
    EXPECT_NE(strstr(log, "flash write failed: -5\n"), nullptr) << log;
    EXPECT_NE(strstr(log, "error writing block 0007\n"), nullptr) << log;
}

TEST_F(Drive, NoMountWhenTheFlashCannotBeRead) {
    // The count is far larger than the two starts can use up, so no read succeeds in either.
    vboard_flash_inject_failure(VBOARD_FLASH_READ, 0, 1000000, -5);
    EXPECT_FALSE(filesystem_init(false, false));
    // Permission to format does not help: a volume that cannot be read back must not count as
    // present.
    EXPECT_FALSE(filesystem_init(true, false));
    // A count of zero turns the injected failure off.
    vboard_flash_inject_failure(VBOARD_FLASH_READ, 0, 0, 0);
}

// ---- Dirty flag and the flush tick ----------------------------------------------------------

TEST_F(Drive, ADirtyDriveIsFlushedWithinASecondAndTheTickStops) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    std::vector<uint8_t> a = block_of(0x66);
    ASSERT_EQ(flash_write_blocks(0, a.data(), 2, 1), 0);
    EXPECT_TRUE(supervisor_flash_dirty());
    // Formatting has already erased pages, so the checks below compare with this count instead of
    // with zero.
    uint32_t erases = counters().erases;
    // At 500 ms the data is still waiting, which shows that the flush is put off; at 1100 ms in
    // all it must be done.
    drive_run_ms(500);
    EXPECT_TRUE(supervisor_flash_dirty());
    drive_run_ms(600);
    EXPECT_FALSE(supervisor_flash_dirty());
    EXPECT_EQ(counters().erases, erases + 2); // the page and the scratch page
    // The tick is off again: a second of idling flushes nothing more.
    drive_run_ms(1500);
    EXPECT_EQ(counters().erases, erases + 2);
}

TEST_F(Drive, SwitchingCachePagesKeepsTheDriveDirty) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    std::vector<uint8_t> a = block_of(0x77);
    // This is volume block 242, flash block 241, in page 30. Block 2 is flash block 1 in page 0,
    // so one cached page cannot hold both.
    const uint32_t far = 2 + 8 * 30;
    // This first write makes sure the far block is programmed. Changing 0x77 to 0x78 later sets
    // bit 3, so that write has to go through the cache.
    ASSERT_EQ(flash_write_blocks(0, a.data(), far, 1), 0);
    filesystem_flush();
    EXPECT_FALSE(supervisor_flash_dirty());
    // Two programmed blocks in different pages: the second write moves the
    // cache to its page, and the drive must stay dirty for it.
    ASSERT_EQ(flash_write_blocks(0, a.data(), 2, 1), 0);
    a[0] = 0x78;
    ASSERT_EQ(flash_write_blocks(0, a.data(), far, 1), 0);
    EXPECT_TRUE(supervisor_flash_dirty());
    // No flush is called here: the background tick has to write the second page by itself.
    drive_run_ms(1100);
    EXPECT_FALSE(supervisor_flash_dirty());
    drive_boot(false);
    ASSERT_TRUE(supervisor_flash_init());
    uint8_t got[512];
    ASSERT_EQ(flash_read_blocks(0, got, far, 1), 0);
    EXPECT_EQ(got[0], 0x78);
}

// ---- What the drive gives others ------------------------------------------------------------

TEST_F(Drive, SettingsAreReadFromTheDrive) {
    ASSERT_TRUE(filesystem_init(true, false));
    const char text[] = "TARVIK_HEAP_START_SIZE = 16384\nNAME = \"board\"\n";
    // The terminating zero is left out, so the file holds the text alone.
    ASSERT_TRUE(filesystem_write_file("/settings.toml", text, sizeof text - 1));
    // Preset to a different value, so 16384 can only have come from the file.
    int32_t v = 0;
    EXPECT_EQ(settings_get_int("TARVIK_HEAP_START_SIZE", &v), SETTINGS_OK);
    EXPECT_EQ(v, 16384);
    char name[16];
    EXPECT_EQ(settings_get_str("NAME", name, sizeof name), SETTINGS_OK);
    EXPECT_STREQ(name, "board");
}

TEST_F(Drive, WriteAccessRules) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_tarvik();
    struct Case {
        // Python is refused only when the guard is on and the host may write. USB is refused only
        // when the guard is on and the host may not write. The bypass lifts both refusals.
        bool host_may_write, guard, bypass;
        bool python, usb;
    } cases[] = {
        {false, false, false, true, true},  {true, false, false, true, true},
        {true, true, false, false, true},   {false, true, false, true, false},
        {true, true, true, true, true},     {false, true, true, true, true},
    };
    for (const Case &c : cases) {
        // The flags stay on the mount between rounds, so all three are set for every case.
        filesystem_set_writable_by_usb(vfs, c.host_may_write);
        filesystem_set_concurrent_write_protection(vfs, c.guard);
        filesystem_set_ignore_write_protection(vfs, c.bypass);
        EXPECT_EQ(filesystem_is_writable_by_python(vfs), c.python) << c.host_may_write << c.guard << c.bypass;
        EXPECT_EQ(filesystem_is_writable_by_usb(vfs), c.usb) << c.host_may_write << c.guard << c.bypass;
    }
    // Python may not write: the FAT library refuses.
    filesystem_set_ignore_write_protection(vfs, false);
    filesystem_set_writable_by_usb(vfs, true);
    filesystem_set_concurrent_write_protection(vfs, true);
    FIL f;
    EXPECT_EQ(f_open(&vfs->fatfs, &f, "/new.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    // The supervisor's own files go through all the same.
    EXPECT_TRUE(filesystem_write_file("/boot_out.txt", "ok\n", 3));
    EXPECT_EQ(drive_read_file("/boot_out.txt"), "ok\n");
}

} // namespace
