// Cross-checks with the Linux FAT tools (dosfstools, mtools) when installed:
// volumes we format and fill pass fsck.fat and read back through mtools, and
// volumes made and filled by mkfs.fat/mcopy read back through the library.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "lib/fatfs/tests/ramdisk.h"

namespace {

// Checks the library against independent tools in both directions: a disk is saved to an image for
// the tools to read, or an image they made is loaded and mounted. Larger expected contents are
// rebuilt by pattern from a length and a seed. Each test starts with have_tools and skips if one
// of the five programs is absent.
bool have_tools() {
    return test_have_tool("fsck.fat") && test_have_tool("mkfs.fat") && test_have_tool("mcopy")
           && test_have_tool("mdir") && test_have_tool("mtype");
}

// Only builds the command line. The settings stand in front as shell assignments, so they apply to
// that one command; the first makes mtools skip most of its own sanity checks.
std::string mtools(const std::string &args) { return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + args; }

void write_host_file(const std::string &path, const std::string &content) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

// A linear congruential generator in wrapping unsigned arithmetic, so the same n and seed give the
// same text on each call. The letter comes from bits 16 and up, since the low bits of such a
// generator repeat after short periods. Seed 1 becomes 1103527590 at the first step; shifted, that
// is 16838, and 16838 % 26 = 16 gives 'q'.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        s[i] = (char)('a' + (seed >> 16) % 26);
    }
    return s;
}

// The internal drive's layout: a table in sector 0, the volume in partition 1.
TEST(Oracle, InternalDriveLayoutPassesFsckAndMtools) {
    if (!have_tools()) {
        GTEST_SKIP() << "dosfstools/mtools not installed";
    }
    Volume v(5945, 1);
    test_put_partition(v.disk, 0, 0x06, 1, 5944);
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY));
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "TARVIK"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "/.fseventsd"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/.fseventsd/no_log", ""));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/.metadata_never_index", ""));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "/sd"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/sd/placeholder.txt",
                                     "SD cards mounted at /sd will hide this file from Python.\n"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/settings.toml", ""));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/code.py", "print(\"Hello World!\")\n"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "/lib"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/lib/Mixed Case Module.py", pattern(20000, 7)));
    ASSERT_EQ(FR_OK, f_unlink(&v.fs, "/.metadata_never_index"));

    std::string img = test_temp_path(".img"), out;
    // Only partition 1 goes into the image, without the table in sector 0, so the boot sector
    // comes first and the tools need no offset.
    ASSERT_TRUE(v.disk.save(img, 1, 5944));
    EXPECT_EQ(0, test_run("fsck.fat -n -v " + img, &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("differ")) << out;
    EXPECT_EQ(0, test_run(mtools("mdir -i " + img + " ::"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Volume in drive : is TARVIK")) << out;
    // "toml" does not fit a three-letter extension, so the name shows up whole only if mdir could
    // read the long-name entries.
    EXPECT_NE(std::string::npos, out.find(" settings.toml")) << out;
    EXPECT_EQ(std::string::npos, out.find("metadata_never_index")) << out;
    EXPECT_EQ(0, test_run(mtools("mtype -i " + img + " ::/code.py"), &out));
    EXPECT_EQ("print(\"Hello World!\")\n", out);
    EXPECT_EQ(0, test_run(mtools("mtype -i " + img + " '::/lib/Mixed Case Module.py'"), &out));
    EXPECT_EQ(pattern(20000, 7), out);
    EXPECT_EQ(0, test_run(mtools("mdir -i " + img + " -b ::/sd"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("placeholder.txt")) << out;
    unlink(img.c_str());
}

struct ToolCase {
    const char *name;
    uint32_t sectors;
    const char *mkfs_args;
    BYTE type;
};

// The arguments force the FAT type. The FAT32 row also needs its one sector per cluster: 139264
// sectors at 8 each would be only 17408 clusters, under the 65525 that FAT32 requires.
const ToolCase kToolCases[] = {
    {"fat12", 4096, "-F 12", FS_FAT12},
    {"fat16", 40960, "-F 16", FS_FAT16},
    {"fat32", 139264, "-F 32 -s 1", FS_FAT32},
};

class ToolImages : public ::testing::TestWithParam<ToolCase> {};

// mkfs.fat formats, mcopy fills with long names and directories, we read.
TEST_P(ToolImages, MkfsFatImagesReadBack) {
    if (!have_tools()) {
        GTEST_SKIP() << "dosfstools/mtools not installed";
    }
    const ToolCase &c = GetParam();
    std::string img = test_temp_path(".img"), src = test_temp_path(".src"), out;
    ASSERT_EQ(0, test_run("truncate -s " + std::to_string(uint64_t(c.sectors) * 512) + " " + img, &out)) << out;
    ASSERT_EQ(0, test_run(std::string("mkfs.fat ") + c.mkfs_args + " -n TOOLVOL " + img, &out)) << out;
    const char *names[] = {"short.txt", "A much longer file name with spaces.data", "MiXeD.Txt",
                           "naïve café ünïcödé.txt", "many.dots.in.this.name"};
    ASSERT_EQ(0, test_run(mtools("mmd -i " + img + " ::/Nested ::/Nested/Deeper"), &out)) << out;
    for (size_t i = 0; i < sizeof names / sizeof *names; i++) {
        // Sizes run 1000, 4000, 7000, 10000, 13000 with the index as seed, so one file's data
        // cannot pass for another's.
        write_host_file(src, pattern(1000 + i * 3000, unsigned(i)));
        ASSERT_EQ(0, test_run(mtools("mcopy -i " + img + " " + src + " '::/" + names[i] + "'"), &out)) << out;
        ASSERT_EQ(0, test_run(mtools("mcopy -i " + img + " " + src + " '::/Nested/Deeper/" + names[i] + "'"), &out))
            << out;
    }
    Volume v(c.sectors);
    ASSERT_TRUE(v.disk.load(img));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    EXPECT_EQ(c.type, v.fs.fs_type);
    TCHAR label[FF_LABEL_BUF];
    ASSERT_EQ(FR_OK, f_getlabel(&v.fs, label, nullptr));
    EXPECT_STREQ("TOOLVOL", label);
    std::vector<std::string> listed = test_list(&v.fs, "/");
    for (size_t i = 0; i < sizeof names / sizeof *names; i++) {
        // std::find demands the stored spelling, while the path nested/DEEPER below differs in
        // case from what mmd created: case is kept in listings and ignored in lookups.
        EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), names[i])) << names[i];
        std::string want = pattern(1000 + i * 3000, unsigned(i));
        EXPECT_EQ(want, test_read_file(&v.fs, (std::string("/") + names[i]).c_str())) << names[i];
        EXPECT_EQ(want, test_read_file(&v.fs, (std::string("nested/DEEPER/") + names[i]).c_str())) << names[i];
    }
    // Files we add read back through mtools, and the volume stays clean.
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/Nested/Written by us.bin", pattern(70000, 99)));
    ASSERT_EQ(FR_OK, f_rename(&v.fs, "/short.txt", "/Nested/moved.TXT"));
    ASSERT_EQ(FR_OK, f_unlink(&v.fs, "/MiXeD.Txt"));
    // Saved with no unmount first, so the closed file, the rename and the removal must already
    // have reached the disk.
    ASSERT_TRUE(v.disk.save(img));
    EXPECT_EQ(0, test_run(mtools("mtype -i " + img + " '::/Nested/Written by us.bin'"), &out));
    EXPECT_EQ(pattern(70000, 99), out);
    EXPECT_EQ(0, test_run(mtools("mtype -i " + img + " ::/Nested/moved.TXT"), &out));
    EXPECT_EQ(pattern(1000, 0), out);
    EXPECT_EQ(0, test_run("fsck.fat -n " + img, &out)) << out;
    unlink(img.c_str());
    unlink(src.c_str());
}

INSTANTIATE_TEST_SUITE_P(Types, ToolImages, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.name); });

// A disk with a partition table, as a computer leaves an SD card: mkfs.fat
// writes a FAT16 volume at sector 2048 and mcopy fills it; the table's first
// entry is another system's partition, the second the FAT one.
TEST(Oracle, PartitionedToolImageReadsBack) {
    if (!have_tools()) {
        GTEST_SKIP() << "dosfstools/mtools not installed";
    }
    // The FAT volume takes sectors 2048 to 43007 and the other partition the 1024 from 43008,
    // 44032 in total.
    const uint32_t start = 2048, count = 40960, total = start + count + 1024;
    std::string img = test_temp_path(".img"), src = test_temp_path(".src"), out;
    ASSERT_EQ(0, test_run("truncate -s " + std::to_string(uint64_t(total) * 512) + " " + img, &out)) << out;
    // mkfs.fat takes --offset in sectors but the size in 1024-byte blocks, hence count / 2 =
    // 20480.
    ASSERT_EQ(0, test_run("mkfs.fat --offset " + std::to_string(start) + " -F 16 -n PARTVOL " + img + " "
                              + std::to_string(count / 2), &out)) << out;
    // mtools reads the number after @@ as a byte offset into the image: 2048 * 512 = 1048576.
    std::string at = "'" + img + "@@" + std::to_string(uint64_t(start) * 512) + "'";
    write_host_file(src, pattern(12345, 42));
    ASSERT_EQ(0, test_run(mtools("mmd -i " + at + " '::/A Folder'"), &out)) << out;
    ASSERT_EQ(0, test_run(mtools("mcopy -i " + at + " " + src + " '::/A Folder/In a partition.bin'"), &out)) << out;

    Volume v(total, 0);
    ASSERT_TRUE(v.disk.load(img));
    // The table goes in after load, which would otherwise overwrite sector 0. Its first entry is
    // not the FAT one, so mounting with part 0 has to pass over it.
    test_put_partition(v.disk, 0, 0x83, start + count, 1024);
    test_put_partition(v.disk, 1, 0x06, start, count);
    ASSERT_EQ(FR_OK, f_mount(&v.fs)) << "partition 0: the first FAT partition";
    EXPECT_EQ(FS_FAT16, v.fs.fs_type);
    EXPECT_EQ(start, v.fs.volbase);
    EXPECT_EQ(pattern(12345, 42), test_read_file(&v.fs, "/a folder/IN A PARTITION.BIN"));
    TCHAR label[FF_LABEL_BUF];
    ASSERT_EQ(FR_OK, f_getlabel(&v.fs, label, nullptr));
    EXPECT_STREQ("PARTVOL", label);
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/A Folder/Written by us.txt", pattern(3000, 43)));
    // A changed part takes effect with the next f_mount. Partition 2 must then show the file
    // written while part was 0, which proves that both settings reached the same volume.
    v.fs.part = 1;
    EXPECT_EQ(FR_NO_FILESYSTEM, f_mount(&v.fs)) << "partition 1 is not FAT";
    v.fs.part = 2;
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    EXPECT_EQ(pattern(3000, 43), test_read_file(&v.fs, "/A Folder/Written by us.txt"));

    ASSERT_TRUE(v.disk.save(img));
    EXPECT_EQ(0, test_run(mtools("mtype -i " + at + " '::/A Folder/Written by us.txt'"), &out));
    EXPECT_EQ(pattern(3000, 43), out);
    EXPECT_EQ(0, test_fsck(v.disk, start, count, &out)) << out;
    unlink(img.c_str());
    unlink(src.c_str());
}

} // namespace

namespace {

// Runs a sequence of changes that a power cut may stop after any sector write.
void changes(FATFS *fs) {
    // Results are ignored because calls may fail once the cut has come. The steps and sizes are
    // fixed, so the write count taken on one copy of the disk holds for the other copies.
    test_write_file(fs, "New file with a long name.txt", std::string(9000, 'n'));
    f_rename(fs, "d/old.txt", "moved.txt");
    f_mkdir(fs, "e");
    test_write_file(fs, "e/inner", "in e");
    FIL f;
    if (f_open(fs, &f, "log.txt", FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
        UINT bw;
        f_write(&f, std::string(3000, 'l').data(), 3000, &bw);
        f_close(&f);
    }
    f_unlink(fs, "gone.txt");
    f_setlabel(fs, "CUT");
}

// A cut after each sector write leaves a volume fsck.fat can repair, and the
// files that were complete before the changes began are intact.
TEST(Oracle, PowerCutAtEveryWrite) {
    if (!have_tools()) {
        GTEST_SKIP() << "dosfstools/mtools not installed";
    }
    Volume base(4096);
    ASSERT_EQ(FR_OK, test_mkfs(&base.fs, FM_FAT | FM_SFD, 1024));
    const std::string keep = pattern(5000, 3);
    ASSERT_EQ(FR_OK, test_write_file(&base.fs, "keep.txt", keep));
    ASSERT_EQ(FR_OK, f_mkdir(&base.fs, "d"));
    ASSERT_EQ(FR_OK, test_write_file(&base.fs, "d/old.txt", "old"));
    ASSERT_EQ(FR_OK, test_write_file(&base.fs, "log.txt", "start\n"));
    ASSERT_EQ(FR_OK, test_write_file(&base.fs, "gone.txt", "bye"));
    ASSERT_EQ(FR_OK, f_umount(&base.fs));

    Volume probe(4096);
    for (uint32_t s = 0; s < 4096; s++) {
        // Copying raw sectors gives probe the same start as the runs below. Its FATFS is not
        // mounted here; the first call in changes has to do that.
        memcpy(probe.disk.sector(s), base.disk.sector(s), 512);
    }
    unsigned long w0 = probe.disk.writes;
    changes(&probe.fs);
    long total = long(probe.disk.writes - w0);
    // Guards the loop below: had changes given up early, total would be small and few cuts would
    // be tried.
    ASSERT_GT(total, 20);

    std::string img = test_temp_path(".img"), out;
    // Both ends count: cut 0 loses all the changes, and cut == total lets them finish.
    for (long cut = 0; cut <= total; cut++) {
        SCOPED_TRACE("cut after write " + std::to_string(cut));
        Volume v(4096);
        for (uint32_t s = 0; s < 4096; s++) {
            memcpy(v.disk.sector(s), base.disk.sector(s), 512);
        }
        v.disk.writes_left = cut;
        changes(&v.fs);
        ASSERT_TRUE(v.disk.save(img));
        int rc = test_run("fsck.fat -a -w " + img, &out);
        // fsck.fat returns 1 when it found and corrected errors, which is allowed here. The second
        // run, with -n, changes nothing and must return 0, so the repair has to be complete.
        EXPECT_TRUE(rc == 0 || rc == 1) << out;
        EXPECT_EQ(0, test_run("fsck.fat -n " + img, &out)) << out;
        Volume after(4096);
        ASSERT_TRUE(after.disk.load(img));
        EXPECT_EQ(keep, test_read_file(&after.fs, "keep.txt"));
        std::string log = test_read_file(&after.fs, "log.txt");
        // rfind from position 0 can match only at the start, which makes this a prefix test; what
        // follows the first line depends on the cut.
        EXPECT_EQ(0u, log.rfind("start\n", 0)) << "log.txt lost its first line";
    }
    unlink(img.c_str());
}

} // namespace
