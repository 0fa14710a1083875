// Volumes: labels and serial numbers, MBR partitions and super-floppy disks,
// several volumes mounted at once, and the mount-time checks of the disk.
#include <gtest/gtest.h>

#include <string.h>

#include "lib/fatfs/tests/ramdisk.h"

namespace {

std::string label_of(FATFS *fs, DWORD *vsn = nullptr) {
    TCHAR buf[FF_LABEL_BUF];
    EXPECT_EQ(FR_OK, f_getlabel(fs, buf, vsn));
    return buf;
}

class Labels : public ::testing::TestWithParam<TypeCase> {
protected:
    Volume v{GetParam().sectors};
    void SetUp() override { ASSERT_EQ(FR_OK, test_mkfs(&v.fs, GetParam().fmt, GetParam().au)); }
    // The label field of the boot sector at `sect`.
    std::string boot_label(uint32_t sect) {
        const uint8_t *b = v.disk.sector(sect);
        return std::string((const char *)b + (GetParam().type == FS_FAT32 ? 71 : 43), 11);
    }
};

TEST_P(Labels, SetGetAndRemove) {
    DWORD vsn = 0;
    EXPECT_EQ("", label_of(&v.fs, &vsn));
    EXPECT_EQ(0x1234ABCDu, vsn);
    EXPECT_EQ("NO NAME    ", boot_label(0));
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "TARVIK"));
    EXPECT_EQ("TARVIK", label_of(&v.fs));
    EXPECT_EQ("TARVIK     ", boot_label(0));
    if (GetParam().type == FS_FAT32) {
        EXPECT_EQ("TARVIK     ", boot_label(6)); // the backup boot sector agrees
    }
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "my disk 1"));
    EXPECT_EQ("MY DISK 1", label_of(&v.fs)); // upper case, like other systems store it
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "Ärger"));
    EXPECT_EQ("ÄRGER", label_of(&v.fs));
    EXPECT_TRUE(test_list(&v.fs, "/").empty()); // the label is not a file
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, ""));
    EXPECT_EQ("", label_of(&v.fs));
    EXPECT_EQ("NO NAME    ", boot_label(0));
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "AGAIN"));
    EXPECT_EQ("AGAIN", label_of(&v.fs));
    if (test_have_tool("fsck.fat")) {
        std::string out;
        EXPECT_EQ(0, test_fsck(v.disk, 0, v.disk.sectors(), &out)) << out;
    }
}

TEST_P(Labels, InvalidLabels) {
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "KEEP"));
    const char *bad[] = {"TWELVE CHARS", "A.B", "A*B", "A?B", "A/B", " LEAD", "EURO€", "tab\t", "bad\xC3("};
    for (const char *l : bad) {
        EXPECT_EQ(FR_INVALID_NAME, f_setlabel(&v.fs, l)) << l;
    }
    EXPECT_EQ("KEEP", label_of(&v.fs));
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "ELEVEN CHRS"));
    EXPECT_EQ("ELEVEN CHRS", label_of(&v.fs));
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "TRAIL   "));
    EXPECT_EQ("TRAIL", label_of(&v.fs));
}

INSTANTIATE_TEST_SUITE_P(Types, Labels, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase> &i) { return type_case_name(i.param); });

// A disk with a foreign partition first and FAT volumes in partitions 2 and 3.
class Partitions : public ::testing::Test {
protected:
    RamDisk disk{20000};
    void SetUp() override {
        test_put_partition(disk, 0, 0x83, 100, 2000);
        memset(disk.sector(100), 0x5A, 512); // not a FAT boot sector
        test_put_partition(disk, 1, 0x06, 2100, 8000);
        test_put_partition(disk, 2, 0x0C, 10100, 9900);
        format(2, "SECOND");
        format(3, "THIRD");
    }
    void format(BYTE part, const char *label) {
        FATFS fs = FATFS();
        fs.drv = &disk;
        fs.part = part;
        ASSERT_EQ(FR_OK, test_mkfs(&fs, FM_ANY));
        ASSERT_EQ(FR_OK, f_setlabel(&fs, label));
    }
    FRESULT mount(FATFS *fs, BYTE part) {
        *fs = FATFS();
        fs->drv = &disk;
        fs->part = part;
        return f_mount(fs);
    }
};

TEST_F(Partitions, PartitionSelection) {
    FATFS fs;
    ASSERT_EQ(FR_OK, mount(&fs, 0)); // automatic: the first FAT partition
    EXPECT_EQ(2100u, fs.volbase);
    EXPECT_EQ("SECOND", label_of(&fs));
    ASSERT_EQ(FR_OK, mount(&fs, 3));
    EXPECT_EQ(10100u, fs.volbase);
    EXPECT_EQ("THIRD", label_of(&fs));
    EXPECT_EQ(FR_NO_FILESYSTEM, mount(&fs, 1)); // not FAT
    EXPECT_EQ(FR_NO_FILESYSTEM, mount(&fs, 4)); // empty entry
    EXPECT_EQ(FR_NO_FILESYSTEM, mount(&fs, 5));
    EXPECT_EQ(9900u, [&] { mount(&fs, 3); return fs.volsize; }());
}

TEST_F(Partitions, VolumesInOnePartitionTableAreIndependent) {
    FATFS a, b;
    ASSERT_EQ(FR_OK, mount(&a, 2));
    ASSERT_EQ(FR_OK, mount(&b, 3));
    ASSERT_EQ(FR_OK, f_mkdir(&a, "only_a"));
    ASSERT_EQ(FR_OK, f_mkdir(&b, "only_b"));
    ASSERT_EQ(FR_OK, f_chdir(&a, "only_a"));
    ASSERT_EQ(FR_OK, test_write_file(&a, "f", "in a"));
    ASSERT_EQ(FR_OK, test_write_file(&b, "f", "in b"));
    EXPECT_EQ("in a", test_read_file(&a, "/only_a/f"));
    EXPECT_EQ("in b", test_read_file(&b, "/f"));
    std::vector<std::string> want = {"only_b", "f"};
    EXPECT_EQ(want, test_list(&b, "/"));
    TCHAR cwd[64];
    ASSERT_EQ(FR_OK, f_getcwd(&b, cwd, sizeof cwd));
    EXPECT_STREQ("/", cwd);
}

TEST_F(Partitions, PartitionBeyondTheDiskIsIgnored) {
    test_put_partition(disk, 1, 0x06, 19000, 8000);
    FATFS fs;
    ASSERT_EQ(FR_OK, mount(&fs, 0)); // skips the bad entry, finds partition 3
    EXPECT_EQ(10100u, fs.volbase);
    EXPECT_EQ(FR_NO_FILESYSTEM, mount(&fs, 2));
}

TEST(SuperFloppy, NeedsNoPartitionTable) {
    Volume v(8000);
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY | FM_SFD));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    EXPECT_EQ(0u, v.fs.volbase);
    v.fs.part = 1;
    EXPECT_EQ(FR_NO_FILESYSTEM, f_mount(&v.fs)); // a partition was asked for
}

TEST(MountChecks, BlankDiskHasNoFilesystem) {
    Volume v(8000);
    EXPECT_EQ(FR_NO_FILESYSTEM, f_mount(&v.fs));
    FIL f;
    EXPECT_EQ(FR_NO_FILESYSTEM, f_open(&v.fs, &f, "x", FA_READ));
}

TEST(MountChecks, DiskStates) {
    Volume v(8000);
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY));
    v.disk.noinit = true;
    EXPECT_EQ(FR_NOT_READY, f_mount(&v.fs));
    v.disk.noinit = false;
    v.disk.sector_size = 1024;
    EXPECT_EQ(FR_DISK_ERR, f_mount(&v.fs));
    v.disk.sector_size = 512;
    v.disk.fail_read_at = 0;
    EXPECT_EQ(FR_DISK_ERR, f_mount(&v.fs));
    v.disk.fail_read_at = -1;
    v.disk.report_count = false; // size unknown: the boot sector is trusted
    EXPECT_EQ(FR_OK, f_mount(&v.fs));
    EXPECT_EQ(FR_NOT_ENABLED, f_mount(nullptr));
}

TEST(MountChecks, RemountAfterMediumChange) {
    Volume v(8000);
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "a", "1"));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "a", FA_READ));
    // The medium reports "not initialised" (card swapped): open objects are
    // stale, and the next call mounts again.
    v.disk.noinit = true;
    char c;
    UINT br;
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, &c, 1, &br));
    v.disk.noinit = false;
    EXPECT_EQ("1", test_read_file(&v.fs, "a"));
}

} // namespace

namespace {

// A host writing sectors behind the library's back (USB mass storage).
TEST(HostWrites, WindowAndCountsFollowTheHost) {
    Volume v(8192);
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY | FM_SFD));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "a.txt", "aaa"));
    DWORD before;
    ASSERT_EQ(FR_OK, f_getfree(&v.fs, &before));
    // The host rewrites the root directory sector (held in the window) so
    // that a.txt becomes b.txt, as part of a multi-sector write.
    ASSERT_EQ(FR_OK, f_stat(&v.fs, "a.txt", nullptr));
    LBA_t root = v.fs.dirbase;
    ASSERT_EQ(root, v.fs.winsect);
    std::vector<uint8_t> host(3 * 512);
    memcpy(host.data(), v.disk.sector(root - 1), 512);
    memcpy(host.data() + 512, v.disk.sector(root), 512);
    memcpy(host.data() + 1024, v.disk.sector(root + 1), 512);
    host[512] = 'B';
    for (int i = 0; i < 3; i++) {
        memcpy(v.disk.sector(root - 1 + i), host.data() + 512 * i, 512);
    }
    f_disk_written(&v.fs, root - 1, host.data(), 3);
    EXPECT_EQ("aaa", test_read_file(&v.fs, "b.txt"));
    FILINFO fi;
    EXPECT_EQ(FR_NO_FILE, f_stat(&v.fs, "a.txt", &fi));
    // A FAT write drops the cached free count: it is counted again.
    f_disk_written(&v.fs, v.fs.fatbase, v.disk.sector(v.fs.fatbase), 1);
    EXPECT_EQ(0xFFFFFFFFu, v.fs.free_clst);
    DWORD after;
    ASSERT_EQ(FR_OK, f_getfree(&v.fs, &after));
    EXPECT_EQ(before, after);
    // A new boot sector (the host formatted the drive) means a fresh mount.
    f_disk_written(&v.fs, 0, v.disk.sector(0), 1);
    EXPECT_EQ(0, v.fs.fs_type);
    EXPECT_EQ("aaa", test_read_file(&v.fs, "b.txt"));
}

} // namespace
