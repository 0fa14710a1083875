// The open-object table: one writer per file, no removing or renaming a file
// open for writing, readers never held back, a bounded table of writers, and
// a fresh table on every mount.
#include <gtest/gtest.h>

#include <string.h>

#include "lib/fatfs/tests/ramdisk.h"

namespace {

class Locks : public ::testing::TestWithParam<TypeCase> {
protected:
    Volume v{GetParam().sectors};
    void SetUp() override {
        ASSERT_EQ(FR_OK, test_mkfs(&v.fs, GetParam().fmt, GetParam().au));
        ASSERT_EQ(FR_OK, f_mount(&v.fs));
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, "f.txt", "original"));
    }
    DWORD free_clusters() {
        DWORD n = 0;
        EXPECT_EQ(FR_OK, f_getfree(&v.fs, &n));
        return n;
    }
};

// What is tried while f.txt is already open, and what it must give.
enum Op { OPEN_READ, OPEN_WRITE, OPEN_REPLACE, OPEN_APPEND, OPEN_NEW, UNLINK, RENAME, RENAME_CASE };

FRESULT try_op(FATFS *fs, Op op) {
    FIL f;
    FRESULT res;
    switch (op) {
    case UNLINK:
        return f_unlink(fs, "f.txt");
    case RENAME:
        return f_rename(fs, "f.txt", "g.txt");
    case RENAME_CASE:
        return f_rename(fs, "f.txt", "F.TXT");
    case OPEN_READ:
        res = f_open(fs, &f, "f.txt", FA_READ);
        break;
    case OPEN_WRITE:
        res = f_open(fs, &f, "f.txt", FA_WRITE);
        break;
    case OPEN_REPLACE:
        res = f_open(fs, &f, "f.txt", FA_WRITE | FA_CREATE_ALWAYS);
        break;
    case OPEN_APPEND:
        res = f_open(fs, &f, "F.TXT", FA_WRITE | FA_OPEN_APPEND);
        break;
    default:
        res = f_open(fs, &f, "f.txt", FA_WRITE | FA_CREATE_NEW);
        break;
    }
    if (res == FR_OK) {
        f_close(&f);
    }
    return res;
}

struct LockCase {
    const char *name;
    BYTE first_mode; // how f.txt is held open
    Op op;
    FRESULT want;
};

const LockCase kLockCases[] = {
    // A reader changes nothing on the disk, so it holds nothing back.
    {"reader_then_reader", FA_READ, OPEN_READ, FR_OK},
    {"reader_then_writer", FA_READ, OPEN_WRITE, FR_OK},
    {"reader_then_replace", FA_READ, OPEN_REPLACE, FR_OK},
    {"reader_then_append", FA_READ, OPEN_APPEND, FR_OK},
    {"reader_then_create_new", FA_READ, OPEN_NEW, FR_EXIST},
    {"reader_then_unlink", FA_READ, UNLINK, FR_OK},
    {"reader_then_rename", FA_READ, RENAME, FR_OK},
    {"reader_then_case_rename", FA_READ, RENAME_CASE, FR_OK},
    {"writer_then_reader", FA_WRITE, OPEN_READ, FR_OK},
    // A writer's view of the chain must stay the only one.
    {"writer_then_writer", FA_WRITE, OPEN_WRITE, FR_LOCKED},
    {"writer_then_replace", FA_WRITE, OPEN_REPLACE, FR_LOCKED},
    {"appender_then_appender", FA_WRITE | FA_OPEN_APPEND, OPEN_APPEND, FR_LOCKED},
    {"writer_then_unlink", FA_WRITE, UNLINK, FR_LOCKED},
    {"writer_then_rename", FA_READ | FA_WRITE, RENAME, FR_LOCKED},
    {"writer_then_case_rename", FA_WRITE, RENAME_CASE, FR_LOCKED},
};

// Each refused operation leaves the file, its data and the free space as
// they were; once the writer closes, the operation succeeds.
TEST_P(Locks, OneWriterPerFile) {
    for (const LockCase &c : kLockCases) {
        SCOPED_TRACE(c.name);
        f_unlink(&v.fs, "g.txt");
        f_unlink(&v.fs, "F.TXT");
        f_unlink(&v.fs, "f.txt");
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, "f.txt", "original"));
        DWORD before = free_clusters();
        FIL held;
        ASSERT_EQ(FR_OK, f_open(&v.fs, &held, "f.txt", c.first_mode));
        EXPECT_EQ(c.want, try_op(&v.fs, c.op));
        ASSERT_EQ(FR_OK, f_close(&held));
        if (c.want != FR_OK) {
            EXPECT_EQ("original", test_read_file(&v.fs, "f.txt"));
            EXPECT_EQ(before, free_clusters());
        }
        if (c.want == FR_LOCKED) {
            EXPECT_EQ(FR_OK, try_op(&v.fs, c.op)) << "after the writer closed";
        }
    }
}

// Two writers appending to one log: the second waits its turn (FR_LOCKED)
// instead of writing over the first one's tail with its own stale view.
TEST_P(Locks, AppendersTakeTurns) {
    std::string want = "original";
    FIL a, b;
    UINT bw;
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(FR_OK, f_open(&v.fs, &a, "f.txt", FA_WRITE | FA_OPEN_APPEND));
        ASSERT_EQ(FR_LOCKED, f_open(&v.fs, &b, "f.txt", FA_WRITE | FA_OPEN_APPEND));
        std::string line = "a" + std::to_string(round) + std::string(700, 'A') + "\n";
        ASSERT_EQ(FR_OK, f_write(&a, line.data(), (UINT)line.size(), &bw));
        want += line;
        ASSERT_EQ(FR_OK, f_close(&a));
        ASSERT_EQ(FR_OK, f_open(&v.fs, &b, "f.txt", FA_WRITE | FA_OPEN_APPEND));
        ASSERT_EQ(FR_LOCKED, f_open(&v.fs, &a, "f.txt", FA_WRITE | FA_OPEN_APPEND));
        line = "b" + std::to_string(round) + std::string(300, 'B') + "\n";
        ASSERT_EQ(FR_OK, f_write(&b, line.data(), (UINT)line.size(), &bw));
        want += line;
        ASSERT_EQ(FR_OK, f_close(&b));
    }
    EXPECT_EQ(want, test_read_file(&v.fs, "f.txt"));
}

// An open directory only reads, so it holds nothing: it can be renamed and,
// when empty, removed. A folder with a file open for writing is not empty.
TEST_P(Locks, OpenDirectories) {
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "d"));
    FF_DIR d1;
    ASSERT_EQ(FR_OK, f_opendir(&v.fs, &d1, "d"));
    EXPECT_EQ(FR_OK, f_rename(&v.fs, "d", "e"));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "e/w.txt", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(FR_DENIED, f_unlink(&v.fs, "e"));
    EXPECT_EQ(FR_LOCKED, f_unlink(&v.fs, "e/w.txt"));
    ASSERT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_unlink(&v.fs, "e/w.txt"));
    EXPECT_EQ(FR_OK, f_unlink(&v.fs, "e"));
    ASSERT_EQ(FR_OK, f_closedir(&d1));

    FF_DIR roots[FF_FS_LOCK + 4];
    for (FF_DIR &r : roots) {
        ASSERT_EQ(FR_OK, f_opendir(&v.fs, &r, "/"));
    }
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "f.txt", FA_WRITE)) << "listings take no slots";
    ASSERT_EQ(FR_OK, f_close(&f));
    for (FF_DIR &r : roots) {
        ASSERT_EQ(FR_OK, f_closedir(&r));
    }
}

// The table holds FF_FS_LOCK writers; readers take no slot.
TEST_P(Locks, FullTableRefusesNewWriters) {
    FIL files[FF_FS_LOCK];
    char name[16];
    for (int i = 0; i < FF_FS_LOCK; i++) {
        snprintf(name, sizeof name, "n%d.txt", i);
        ASSERT_EQ(FR_OK, f_open(&v.fs, &files[i], name, FA_WRITE | FA_CREATE_ALWAYS));
    }
    FIL more;
    EXPECT_EQ(FR_TOO_MANY_OPEN_FILES, f_open(&v.fs, &more, "new.txt", FA_WRITE | FA_CREATE_ALWAYS));
    FILINFO fno;
    EXPECT_EQ(FR_NO_FILE, f_stat(&v.fs, "new.txt", &fno)) << "no entry is made for a refused new file";
    EXPECT_EQ(FR_TOO_MANY_OPEN_FILES, f_open(&v.fs, &more, "f.txt", FA_WRITE | FA_OPEN_APPEND));
    FF_DIR d;
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "d"));
    ASSERT_EQ(FR_OK, f_opendir(&v.fs, &d, "d"));
    ASSERT_EQ(FR_OK, f_closedir(&d));
    FIL readers[FF_FS_LOCK + 4];
    for (FIL &r : readers) {
        ASSERT_EQ(FR_OK, f_open(&v.fs, &r, "f.txt", FA_READ)) << "readers take no slot";
    }
    for (FIL &r : readers) {
        ASSERT_EQ(FR_OK, f_close(&r));
    }
    ASSERT_EQ(FR_OK, f_close(&files[3]));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &more, "new.txt", FA_WRITE | FA_CREATE_ALWAYS));
    ASSERT_EQ(FR_OK, f_close(&more));
    for (int i = 0; i < FF_FS_LOCK; i++) {
        if (i != 3) {
            ASSERT_EQ(FR_OK, f_close(&files[i]));
        }
    }
}

// Mounting again empties the table: handles from before are invalid and
// never release anything into the new table.
TEST_P(Locks, RemountStartsAFreshTable) {
    FIL old, fresh, again;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &old, "f.txt", FA_WRITE));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &fresh, "f.txt", FA_WRITE));
    EXPECT_EQ(FR_INVALID_OBJECT, f_close(&old));
    EXPECT_EQ(FR_LOCKED, f_open(&v.fs, &again, "f.txt", FA_WRITE)) << "the old handle released nothing";
    ASSERT_EQ(FR_OK, f_close(&fresh));
    ASSERT_EQ(FR_OK, f_umount(&v.fs));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &again, "f.txt", FA_WRITE));
    ASSERT_EQ(FR_OK, f_close(&again));
}

// f_forget lets go of a file without writing anything: its slot is free and
// the file is as it was on the disk.
TEST_P(Locks, ForgetReleasesWithoutWriting) {
    FIL f;
    UINT bw;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "f.txt", FA_WRITE | FA_OPEN_APPEND));
    ASSERT_EQ(FR_OK, f_write(&f, "more", 4, &bw));
    unsigned long writes = v.disk.writes;
    f_forget(&f);
    EXPECT_EQ(writes, v.disk.writes);
    EXPECT_EQ(FR_INVALID_OBJECT, f_close(&f));
    f_forget(&f); // twice is harmless
    EXPECT_EQ("original", test_read_file(&v.fs, "f.txt"));
}

// Each volume has its own table.
TEST(LockVolumes, TablesAreIndependent) {
    Volume a(4096), b(4096);
    ASSERT_EQ(FR_OK, test_mkfs(&a.fs, FM_FAT | FM_SFD));
    ASSERT_EQ(FR_OK, test_mkfs(&b.fs, FM_FAT | FM_SFD));
    ASSERT_EQ(FR_OK, test_write_file(&a.fs, "same.txt", "a"));
    ASSERT_EQ(FR_OK, test_write_file(&b.fs, "same.txt", "b"));
    FIL fa, fb;
    ASSERT_EQ(FR_OK, f_open(&a.fs, &fa, "same.txt", FA_WRITE));
    ASSERT_EQ(FR_OK, f_open(&b.fs, &fb, "same.txt", FA_WRITE));
    EXPECT_EQ(FR_OK, f_close(&fa));
    EXPECT_EQ(FR_OK, f_close(&fb));
}

INSTANTIATE_TEST_SUITE_P(Types, Locks, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase> &i) { return type_case_name(i.param); });

} // namespace
