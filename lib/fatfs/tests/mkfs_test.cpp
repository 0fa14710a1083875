// Formatting: each FAT type and placement mounts with the expected geometry,
// holds files, and (when dosfstools is installed) passes fsck.fat.
#include <gtest/gtest.h>

#include "lib/fatfs/tests/ramdisk.h"

namespace {

// Formats simulated disks and compares the geometry found after mounting with one table row per
// run; single tests then cover refusals, alignment and reformatting. Each test builds its own
// Volume, so disk flags set in one cannot reach another.
struct MkfsCase {
    const char *name;
    uint32_t sectors;
    BYTE fmt;
    BYTE part;          // format inside this MBR partition (made by the test)
    DWORD au;           // requested cluster size in bytes (0 = automatic)
    BYTE type;          // expected FS_*
    WORD csize;         // expected sectors per cluster
    bool fsck;          // small enough to check with fsck.fat
};

const MkfsCase kCases[] = {
    {"floppy_sfd", 2880, FM_FAT | FM_SFD, 0, 0, FS_FAT12, 1, true},
    {"internal_drive", 5945, FM_ANY, 1, 0, FS_FAT12, 2, true},
    {"fat12_explicit_au", 8000, FM_FAT | FM_SFD, 0, 2048, FS_FAT12, 4, true},
    {"fat16_sfd", 32768, FM_FAT | FM_SFD, 0, 0, FS_FAT16, 4, true},
    {"fat16_new_mbr", 65536, FM_FAT, 0, 0, FS_FAT16, 4, true},
    {"fat16_large_clusters", 2000000, FM_FAT | FM_SFD, 0, 0, FS_FAT16, 32, false},
    {"fat32_forced", 80000, FM_FAT32 | FM_SFD, 0, 0, FS_FAT32, 1, true},
    {"fat32_auto_large", 1200000, FM_ANY, 0, 0, FS_FAT32, 8, false},
    {"fat32_too_big_for_fat16", 4500000, FM_FAT32 | FM_SFD, 0, 0, FS_FAT32, 8, false},
};

class Mkfs : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(Mkfs, FormatsMountsAndHoldsFiles) {
    const MkfsCase &c = GetParam();
    Volume v(c.sectors, c.part);
    if (c.part) {
        // The slot index counts from 0 while c.part counts from 1. For internal_drive this puts
        // 5944 sectors at sector 1, which together with the table's own sector fills the
        // 5945-sector disk exactly.
        test_put_partition(v.disk, c.part - 1, 0x06, 1, c.sectors - 1);
    }
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, c.fmt, c.au));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    EXPECT_EQ(c.type, v.fs.fs_type);
    EXPECT_EQ(c.csize, v.fs.csize);
    DWORD nfree = 0;
    ASSERT_EQ(FR_OK, f_getfree(&v.fs, &nfree));
    // FAT entries 0 and 1 stand for no cluster, hence the 2. FAT32 keeps its root directory in an
    // ordinary cluster, so a fresh volume has one fewer free; FAT12 and FAT16 have a separate root
    // area.
    EXPECT_EQ(v.fs.n_fatent - 2 - (c.type == FS_FAT32 ? 1 : 0), nfree);
    if (c.part) {
        EXPECT_EQ(1u, v.fs.volbase); // inside the partition; the table is untouched
        // The first table entry starts at byte 446 and holds its type at offset 4, so byte 450
        // must still be the 0x06 put there before formatting.
        EXPECT_EQ(0x06, v.disk.sector(0)[446 + 4]);
    } else if (!(c.fmt & FM_SFD)) {
        EXPECT_EQ(0x55, v.disk.sector(0)[510]);
        EXPECT_EQ(c.sectors >= 131072 ? 2048u : 63u, v.fs.volbase);
    } else {
        EXPECT_EQ(0u, v.fs.volbase);
    }
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "Some Directory"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "Some Directory/A long file name.txt", std::string(5000, 'x')));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/code.py", "print(\"Hello World!\")\n"));
    EXPECT_EQ(std::string(5000, 'x'), test_read_file(&v.fs, "some directory/a long FILE name.TXT"));

    // Remount from scratch: everything is on the disk.
    FATFS fresh = FATFS();
    // The new FATFS shares only the disk, so nothing held in v.fs can answer the read. The read
    // itself has to mount it, using the partition number copied here.
    fresh.drv = &v.disk;
    fresh.part = c.part;
    EXPECT_EQ("print(\"Hello World!\")\n", test_read_file(&fresh, "code.py"));

    if (c.fsck && test_have_tool("fsck.fat")) {
        std::string report;
        EXPECT_EQ(0, test_fsck(v.disk, v.fs.volbase, v.fs.volsize, &report)) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Mkfs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MkfsCase> &i) { return std::string(i.param.name); });

TEST(MkfsLimits, FatOnlyAbortsWhenTooLargeForFat16) {
    // Even at 32 KiB a cluster, 4500000 / 64 gives about 70312 clusters, and FAT16 must have fewer
    // than 65525.
    Volume v(4500000);
    EXPECT_EQ(FR_MKFS_ABORTED, test_mkfs(&v.fs, FM_FAT | FM_SFD));
}

TEST(MkfsLimits, Fat32OnlyAbortsWhenTooSmall) {
    // 20000 sectors cannot give the 65525 clusters FAT32 needs, even at one sector each.
    Volume v(20000);
    EXPECT_EQ(FR_MKFS_ABORTED, test_mkfs(&v.fs, FM_FAT32 | FM_SFD));
}

TEST(MkfsLimits, ExfatOnlyIsNotSupported) {
    Volume v(20000);
    EXPECT_EQ(FR_MKFS_ABORTED, test_mkfs(&v.fs, FM_EXFAT));
}

TEST(MkfsLimits, TinyVolumeAborts) {
    Volume v(100);
    EXPECT_EQ(FR_MKFS_ABORTED, test_mkfs(&v.fs, FM_ANY | FM_SFD));
}

TEST(MkfsLimits, BadParametersAreRejected) {
    Volume v(8000);
    EXPECT_EQ(FR_INVALID_PARAMETER, test_mkfs(&v.fs, FM_FAT | FM_SFD, 3000));   // not a power of two
    EXPECT_EQ(FR_INVALID_PARAMETER, test_mkfs(&v.fs, FM_FAT | FM_SFD, 65536));  // above 32 KiB
    EXPECT_EQ(FR_INVALID_PARAMETER, test_mkfs(&v.fs, FM_FAT | FM_SFD, 0, 100)); // root entries not x16
    EXPECT_EQ(FR_INVALID_PARAMETER, test_mkfs(&v.fs, FM_FAT | FM_SFD, 0, 0, 3));
    BYTE work[512];
    EXPECT_EQ(FR_NOT_ENOUGH_CORE, f_mkfs(&v.fs, nullptr, work, 100));
    EXPECT_EQ(FR_NOT_ENABLED, f_mkfs(nullptr, nullptr, work, sizeof work));
}

TEST(MkfsLimits, PartitionMustExist) {
    Volume v(8000, 2);
    // Slot 0 is partition 1, so partition 2, which v asks for, has no entry.
    test_put_partition(v.disk, 0, 0x06, 1, 7999);
    EXPECT_EQ(FR_MKFS_ABORTED, test_mkfs(&v.fs, FM_ANY));
}

TEST(MkfsLimits, WriteProtectedAndUninitialisedDisks) {
    Volume v(8000);
    v.disk.protect = true;
    EXPECT_EQ(FR_WRITE_PROTECTED, test_mkfs(&v.fs, FM_ANY));
    v.disk.protect = false;
    v.disk.noinit = true;
    EXPECT_EQ(FR_NOT_READY, test_mkfs(&v.fs, FM_ANY));
}

TEST(MkfsLimits, OtherSectorSizesAreRefused) {
    Volume v(8000);
    v.disk.sector_size = 4096;
    EXPECT_EQ(FR_DISK_ERR, test_mkfs(&v.fs, FM_ANY));
}

TEST(MkfsAlign, DataAreaStartsOnEraseBlock) {
    Volume v(65536);
    v.disk.block_size = 64;
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_FAT));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    EXPECT_EQ(0u, v.fs.database % 64);
    // The fat16_new_mbr case, with as many sectors, starts at 63, which is no multiple of 64. The
    // erase block size therefore has to move the volume's start as well as its data area.
    EXPECT_EQ(0u, v.fs.volbase % 64);
}

TEST(MkfsAlign, LargeWorkBufferGivesTheSameVolume) {
    Volume a(32768), b(32768);
    BYTE small[512], big[8192];
    ASSERT_EQ(FR_OK, f_mkfs(&a.fs, nullptr, small, sizeof small));
    ASSERT_EQ(FR_OK, f_mkfs(&b.fs, nullptr, big, sizeof big));
    // Steps of 97 compare 338 of the 32768 sectors, sector 0 among them, at shifting distances
    // from power-of-two boundaries.
    for (uint32_t s = 0; s < 32768; s += 97) {
        ASSERT_EQ(0, memcmp(a.disk.sector(s), b.disk.sector(s), 512)) << "sector " << s;
    }
}

TEST(MkfsReformat, OldContentIsGone) {
    Volume v(8192);
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "old.txt", "old"));
    FIL open_file;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &open_file, "old.txt", FA_READ));
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY));
    FRESULT res;
    // This read mounts the new volume, so the stale handle below is tested against a mounted file
    // system and not merely an unmounted one.
    test_read_file(&v.fs, "old.txt", &res);
    EXPECT_EQ(FR_NO_FILE, res);
    char buf[4];
    UINT br;
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&open_file, buf, sizeof buf, &br)); // a stale handle is refused
}

} // namespace
