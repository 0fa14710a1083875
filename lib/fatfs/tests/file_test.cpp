// Files: open modes, reading and writing across sector and cluster bounds
// (checked against a model), seeking, truncation, fast seek, full volumes and
// disk errors, on each FAT type.
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "lib/fatfs/tests/ramdisk.h"

namespace {

class Files : public ::testing::TestWithParam<TypeCase> {
protected:
    Volume v{GetParam().sectors};
    void SetUp() override {
        ASSERT_EQ(FR_OK, test_mkfs(&v.fs, GetParam().fmt, GetParam().au));
        ASSERT_EQ(FR_OK, f_mount(&v.fs));
        ASSERT_EQ(GetParam().type, v.fs.fs_type);
    }
    DWORD free_clusters() {
        DWORD n = 0;
        EXPECT_EQ(FR_OK, f_getfree(&v.fs, &n));
        return n;
    }
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    std::mt19937 g(seed);
    for (char &c : s) {
        c = (char)g();
    }
    return s;
}

// Random writes, reads, seeks and truncations on one file, mirrored in a
// string; the file must match the model at every step and after reopening.
TEST_P(Files, RandomAccessMatchesModel) {
    std::mt19937 rng(1234);
    std::string model;
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "model.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS));
    size_t pos = 0;
    std::vector<char> buf(9000);
    for (int step = 0; step < 600; step++) {
        int op = rng() % 10;
        if (op < 4) { // write
            size_t n = rng() % 3 == 0 ? rng() % 9000 : rng() % 700;
            std::string data = pattern(n, rng());
            UINT bw;
            ASSERT_EQ(FR_OK, f_write(&f, data.data(), (UINT)n, &bw));
            ASSERT_EQ(n, bw);
            if (model.size() < pos + n) {
                model.resize(pos + n);
            }
            model.replace(pos, n, data);
            pos += n;
        } else if (op < 7) { // read
            size_t n = rng() % 9000;
            UINT br;
            ASSERT_EQ(FR_OK, f_read(&f, buf.data(), (UINT)n, &br));
            size_t want = pos < model.size() ? std::min(n, model.size() - pos) : 0;
            ASSERT_EQ(want, br) << "step " << step;
            ASSERT_EQ(0, memcmp(buf.data(), model.data() + pos, br)) << "step " << step;
            pos += br;
        } else if (op < 9) { // seek, sometimes past the end (the gap reads as zeros)
            size_t to = rng() % (model.size() + 3000);
            ASSERT_EQ(FR_OK, f_lseek(&f, to));
            if (to > model.size()) {
                model.resize(to, '\0');
            }
            pos = to;
            ASSERT_EQ(pos, f_tell(&f));
        } else if (rng() % 4 == 0) {
            ASSERT_EQ(FR_OK, f_truncate(&f));
            model.resize(pos);
        } else {
            ASSERT_EQ(FR_OK, f_sync(&f));
        }
        ASSERT_EQ(model.size(), f_size(&f)) << "step " << step;
    }
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(model, test_read_file(&v.fs, "model.bin"));
    FATFS fresh = FATFS();
    fresh.drv = &v.disk;
    EXPECT_EQ(model, test_read_file(&fresh, "MODEL.BIN"));
}

struct ModeCase {
    const char *name;
    bool exists;
    BYTE mode;
    FRESULT open_res;
    const char *content_after; // after writing "NEW" (nullptr: no write)
};

const ModeCase kModes[] = {
    {"read_missing", false, FA_READ, FR_NO_FILE, nullptr},
    {"read_existing", true, FA_READ, FR_OK, nullptr},
    {"write_existing_overwrites_start", true, FA_WRITE, FR_OK, "NEWold data"},
    {"create_new_existing", true, FA_WRITE | FA_CREATE_NEW, FR_EXIST, nullptr},
    {"create_new_missing", false, FA_WRITE | FA_CREATE_NEW, FR_OK, "NEW"},
    {"create_always_truncates", true, FA_WRITE | FA_CREATE_ALWAYS, FR_OK, "NEW"},
    {"open_always_keeps", true, FA_WRITE | FA_OPEN_ALWAYS, FR_OK, "NEWold data"},
    {"open_always_creates", false, FA_WRITE | FA_OPEN_ALWAYS, FR_OK, "NEW"},
    {"append_existing", true, FA_WRITE | FA_OPEN_APPEND, FR_OK, "xxxold dataNEW"},
    {"append_missing", false, FA_WRITE | FA_OPEN_APPEND, FR_OK, "NEW"},
};

TEST_P(Files, OpenModes) {
    for (const ModeCase &m : kModes) {
        SCOPED_TRACE(m.name);
        f_unlink(&v.fs, "m.txt");
        if (m.exists) {
            ASSERT_EQ(FR_OK, test_write_file(&v.fs, "m.txt", "xxxold data"));
        }
        FIL f;
        ASSERT_EQ(m.open_res, f_open(&v.fs, &f, "m.txt", m.mode));
        if (m.open_res != FR_OK) {
            continue;
        }
        if (m.content_after) {
            UINT bw;
            ASSERT_EQ(FR_OK, f_write(&f, "NEW", 3, &bw));
        }
        ASSERT_EQ(FR_OK, f_close(&f));
        EXPECT_EQ(m.content_after ? m.content_after : "xxxold data", test_read_file(&v.fs, "m.txt"));
    }
}

TEST_P(Files, AccessRules) {
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "a.txt", "abc"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "dir"));
    FIL f;
    char buf[8];
    UINT n;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "a.txt", FA_READ));
    EXPECT_EQ(FR_DENIED, f_write(&f, "x", 1, &n));
    EXPECT_EQ(FR_DENIED, f_truncate(&f));
    EXPECT_EQ(FR_OK, f_lseek(&f, 100)); // a read-only file stops at its end
    EXPECT_EQ(3u, f_tell(&f));
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(FR_INVALID_OBJECT, f_close(&f)); // closing twice is harmless
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, buf, 1, &n));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "a.txt", FA_WRITE));
    EXPECT_EQ(FR_DENIED, f_read(&f, buf, 1, &n));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(FR_NO_FILE, f_open(&v.fs, &f, "dir", FA_READ));
    EXPECT_EQ(FR_DENIED, f_open(&v.fs, &f, "dir", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(FR_INVALID_NAME, f_open(&v.fs, &f, "/", FA_READ));
    EXPECT_EQ(FR_NO_PATH, f_open(&v.fs, &f, "a.txt/b", FA_READ));
    EXPECT_EQ(FR_NO_PATH, f_open(&v.fs, &f, "missing/b", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(FR_NOT_ENABLED, f_open(nullptr, &f, "a.txt", FA_READ));
}

TEST_P(Files, ByteByByteReadsStopAtEnd) {
    std::string text = "KEY = 5\r\nOTHER = \"x\"\n";
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "/settings.toml", text));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "/settings.toml", FA_READ));
    unsigned long reads = v.disk.reads;
    std::string got;
    while (!f_eof(&f) && !f_error(&f)) {
        char c;
        UINT n;
        ASSERT_EQ(FR_OK, f_read(&f, &c, 1, &n));
        ASSERT_EQ(1u, n);
        got += c;
    }
    EXPECT_EQ(text, got);
    EXPECT_LE(v.disk.reads - reads, 1u); // one sector, buffered
    char c;
    UINT n = 7;
    EXPECT_EQ(FR_OK, f_read(&f, &c, 1, &n));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(FR_OK, f_lseek(&f, 2));
    ASSERT_EQ(FR_OK, f_read(&f, &c, 1, &n));
    EXPECT_EQ('Y', c);
    f_close(&f);
}

TEST_P(Files, TruncateAndUnlinkReturnClusters) {
    DWORD before = free_clusters();
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "big", pattern(100000, 1)));
    DWORD cl = v.fs.csize * 512;
    EXPECT_EQ(before - (100000 + cl - 1) / cl, free_clusters());
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "big", FA_READ | FA_WRITE));
    ASSERT_EQ(FR_OK, f_lseek(&f, 5000));
    ASSERT_EQ(FR_OK, f_truncate(&f));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(before - (5000 + cl - 1) / cl, free_clusters());
    EXPECT_EQ(pattern(100000, 1).substr(0, 5000), test_read_file(&v.fs, "big"));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "big", FA_WRITE));
    ASSERT_EQ(FR_OK, f_truncate(&f)); // at position 0: everything goes
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(before, free_clusters());
    EXPECT_EQ("", test_read_file(&v.fs, "big"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "big", pattern(30000, 2)));
    ASSERT_EQ(FR_OK, f_unlink(&v.fs, "big"));
    EXPECT_EQ(before, free_clusters());
    FATFS fresh = FATFS(); // the count on disk (FAT32 FSInfo) agrees with a rescan
    fresh.drv = &v.disk;
    DWORD n;
    ASSERT_EQ(FR_OK, f_getfree(&fresh, &n));
    EXPECT_EQ(before, n);
}

// A dirty buffer in a cluster that truncation frees must not later land in
// whichever file gets that cluster next.
TEST_P(Files, TruncateDoesNotLeakBufferedData) {
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "t.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS));
    std::string a = pattern(20000, 12);
    UINT bw;
    ASSERT_EQ(FR_OK, f_write(&f, a.data(), (UINT)a.size(), &bw));
    FIL filler; // fill the volume so the next file must reuse t.bin's clusters
    ASSERT_EQ(FR_OK, f_open(&v.fs, &filler, "filler", FA_WRITE | FA_CREATE_ALWAYS));
    std::string chunk(32768, 'F');
    do {
        ASSERT_EQ(FR_OK, f_write(&filler, chunk.data(), (UINT)chunk.size(), &bw));
    } while (bw == chunk.size());
    ASSERT_EQ(FR_OK, f_close(&filler));
    ASSERT_EQ(FR_OK, f_lseek(&f, 15000));
    ASSERT_EQ(FR_OK, f_write(&f, "dirty", 5, &bw)); // leaves a dirty buffer
    ASSERT_EQ(FR_OK, f_lseek(&f, 0));
    ASSERT_EQ(FR_OK, f_truncate(&f));
    std::string other = pattern(20000, 13);
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "other.bin", other)); // reuses the freed clusters
    f_write(&f, "new", 3, &bw); // no room left: nothing is written
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(other, test_read_file(&v.fs, "other.bin"));
    EXPECT_EQ("", test_read_file(&v.fs, "t.bin"));
}

// The tail of a file's last sector holds zeros on the disk, never bytes the
// file's buffer held for the sector before (data leaked past the end).
TEST_P(Files, LastSectorTailIsZeroed) {
    FIL f;
    UINT bw;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "tail.bin", FA_WRITE | FA_CREATE_ALWAYS));
    std::string secret(512, 'S');
    for (char &c : secret) {
        ASSERT_EQ(FR_OK, f_write(&f, &c, 1, &bw)); // byte by byte: the first sector is buffered
    }
    ASSERT_EQ(FR_OK, f_write(&f, "end", 3, &bw));
    LBA_t sect = f.sect; // the sector "end" went to
    ASSERT_EQ(FR_OK, f_close(&f));
    const uint8_t *last = v.disk.sector((uint32_t)sect);
    EXPECT_EQ(0, memcmp(last, "end", 3));
    for (int i = 3; i < 512; i++) {
        ASSERT_EQ(0, last[i]) << "byte " << i;
    }
}

TEST_P(Files, InterleavedFilesStayApart) {
    FIL a, b;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &a, "a.bin", FA_WRITE | FA_CREATE_ALWAYS));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &b, "b.bin", FA_WRITE | FA_CREATE_ALWAYS));
    std::string da = pattern(40000, 3), db = pattern(40000, 4);
    for (size_t i = 0; i < 40000; i += 1000) {
        UINT bw;
        ASSERT_EQ(FR_OK, f_write(&a, da.data() + i, 1000, &bw));
        ASSERT_EQ(FR_OK, f_write(&b, db.data() + i, 1000, &bw));
    }
    ASSERT_EQ(FR_OK, f_close(&a));
    ASSERT_EQ(FR_OK, f_close(&b));
    EXPECT_EQ(da, test_read_file(&v.fs, "a.bin"));
    EXPECT_EQ(db, test_read_file(&v.fs, "b.bin"));
}

// A handle left open on a file that the computer then rewrote over USB (behind
// the library's back: the open-object table cannot see it) must not write its
// stale size and first cluster back over the newer data when it is finally
// closed (a forgotten Python file object is closed by the collector).
TEST_P(Files, StaleHandleDoesNotOverwriteNewerData) {
    FIL stale, a;
    UINT bw;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &stale, "data.txt", FA_WRITE | FA_CREATE_ALWAYS));
    ASSERT_EQ(FR_OK, f_write(&stale, "abc", 3, &bw));
    ASSERT_EQ(FR_OK, f_sync(&stale)); // the entry and the data are on the disk
    ASSERT_EQ(FR_OK, f_lseek(&stale, 1));
    ASSERT_EQ(FR_OK, f_truncate(&stale)); // a change of size only, not yet written back
    FATFS host = FATFS(); // the computer's own view of the same sectors
    host.drv = &v.disk;
    host.part = v.fs.part;
    std::string data = pattern(3000, 7);
    ASSERT_EQ(FR_OK, test_write_file(&host, "data.txt", data));
    // The drive glue tells the library what the host wrote: here the window's
    // sector and the FAT (which drops the cached free count).
    f_disk_written(&v.fs, v.fs.winsect, v.disk.sector(v.fs.winsect), 1);
    f_disk_written(&v.fs, v.fs.fatbase, v.disk.sector(v.fs.fatbase), 1);
    DWORD before = free_clusters();
    EXPECT_EQ(FR_LOCKED, f_close(&stale));
    EXPECT_TRUE(data == test_read_file(&v.fs, "data.txt")) << "the newer data survives";
    EXPECT_EQ(before, free_clusters()) << "no clusters orphaned";

    // A handle that syncs keeps its own view current and may go on writing.
    ASSERT_EQ(FR_OK, f_open(&v.fs, &a, "data.txt", FA_WRITE | FA_OPEN_APPEND));
    ASSERT_EQ(FR_OK, f_write(&a, "1", 1, &bw));
    ASSERT_EQ(FR_OK, f_sync(&a));
    ASSERT_EQ(FR_OK, f_write(&a, "2", 1, &bw));
    ASSERT_EQ(FR_OK, f_close(&a));
    EXPECT_TRUE(data + "12" == test_read_file(&v.fs, "data.txt"));
}

// Two files written in turn are fragmented; the link map makes seeks cost no
// FAT reads and lands on the same bytes as a chain walk.
TEST_P(Files, FastSeekThroughLinkMap) {
    FIL a, b;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &a, "frag.bin", FA_WRITE | FA_CREATE_ALWAYS));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &b, "other.bin", FA_WRITE | FA_CREATE_ALWAYS));
    std::string data = pattern(60000, 5);
    UINT cl = v.fs.csize * 512, bw;
    for (size_t i = 0; i < data.size(); i += cl) {
        UINT n = (UINT)std::min<size_t>(cl, data.size() - i);
        ASSERT_EQ(FR_OK, f_write(&a, data.data() + i, n, &bw));
        ASSERT_EQ(FR_OK, f_write(&b, data.data(), n, &bw));
    }
    ASSERT_EQ(FR_OK, f_close(&a));
    ASSERT_EQ(FR_OK, f_close(&b));

    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "frag.bin", FA_READ));
    DWORD probe[2] = {2, 0};
    f.cltbl = probe;
    ASSERT_EQ(FR_NOT_ENOUGH_CORE, f_lseek(&f, CREATE_LINKMAP));
    DWORD need = probe[0];
    UINT nclusters = (60000 + cl - 1) / cl;
    EXPECT_EQ(2 + 2 * nclusters, need); // every cluster is its own run
    std::vector<DWORD> map(need);
    map[0] = need;
    f.cltbl = map.data();
    ASSERT_EQ(FR_OK, f_lseek(&f, CREATE_LINKMAP));
    std::mt19937 rng(6);
    for (int i = 0; i < 200; i++) {
        size_t at = rng() % data.size();
        ASSERT_EQ(FR_OK, f_lseek(&f, at));
        unsigned long reads = v.disk.reads;
        char c[3];
        UINT br;
        ASSERT_EQ(FR_OK, f_read(&f, c, 3, &br));
        ASSERT_LE(v.disk.reads - reads, 2u); // data sectors only, never the FAT
        ASSERT_EQ(0, memcmp(c, data.data() + at, br));
    }
    ASSERT_EQ(FR_OK, f_lseek(&f, 1000000)); // clipped to the size in map mode
    EXPECT_EQ(data.size(), f_tell(&f));
    ASSERT_EQ(FR_OK, f_close(&f));

    // An empty file needs only the terminator.
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "empty", ""));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "empty", FA_READ));
    DWORD small[2] = {2, 99};
    f.cltbl = small;
    EXPECT_EQ(FR_OK, f_lseek(&f, CREATE_LINKMAP));
    EXPECT_EQ(2u, small[0]);
    EXPECT_EQ(0u, small[1]);
    f_close(&f);
}

TEST_P(Files, MapIsDroppedWhenTheChainChanges) {
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "grow.bin", pattern(3000, 8)));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "grow.bin", FA_READ | FA_WRITE));
    DWORD map[64] = {64};
    f.cltbl = map;
    ASSERT_EQ(FR_OK, f_lseek(&f, CREATE_LINKMAP));
    ASSERT_EQ(FR_OK, f_lseek(&f, 3000));
    std::string more = pattern(50000, 9);
    UINT bw;
    ASSERT_EQ(FR_OK, f_write(&f, more.data(), (UINT)more.size(), &bw));
    EXPECT_EQ(nullptr, f.cltbl);
    ASSERT_EQ(FR_OK, f_lseek(&f, 40000));
    char c;
    UINT br;
    ASSERT_EQ(FR_OK, f_read(&f, &c, 1, &br));
    EXPECT_EQ(more[37000], c);
    ASSERT_EQ(FR_OK, f_close(&f));
}

// Filling the volume: writes come up short without an error, directories
// cannot grow, and deleting gives the space back.
TEST_P(Files, FillTheVolume) {
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "sub"));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "sub/filler", FA_WRITE | FA_CREATE_ALWAYS));
    std::string chunk = pattern(32768, 10);
    UINT bw = 0;
    size_t total = 0;
    do {
        ASSERT_EQ(FR_OK, f_write(&f, chunk.data(), (UINT)chunk.size(), &bw));
        total += bw;
    } while (bw == chunk.size());
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(0u, free_clusters());
    EXPECT_EQ(total, (size_t)(v.fs.n_fatent - 2 - 1 - (GetParam().type == FS_FAT32)) * v.fs.csize * 512);
    EXPECT_EQ(FR_DENIED, f_mkdir(&v.fs, "no room"));
    // The subdirectory's one cluster holds 16 entries per sector; fill it so
    // one more name needs a new cluster.
    FRESULT res = FR_OK;
    int made = 0;
    for (int i = 0; res == FR_OK && i < 5000; i++) {
        res = test_write_file(&v.fs, ("sub/e" + std::to_string(i)).c_str(), "");
        made += res == FR_OK;
    }
    EXPECT_EQ(FR_DENIED, res);
    EXPECT_EQ((int)(v.fs.csize * 16) - 3, made); // ".", "..", "filler"
    ASSERT_EQ(FR_OK, f_unlink(&v.fs, "sub/filler"));
    EXPECT_GT(free_clusters(), 0u);
    EXPECT_EQ(FR_OK, f_mkdir(&v.fs, "room now"));
    if (test_have_tool("fsck.fat")) {
        std::string out;
        EXPECT_EQ(0, test_fsck(v.disk, 0, v.disk.sectors(), &out)) << out;
    }
}

TEST_P(Files, WriteProtectedVolume) {
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "a.txt", "abc"));
    v.disk.protect = true;
    FIL f;
    EXPECT_EQ(FR_WRITE_PROTECTED, f_open(&v.fs, &f, "a.txt", FA_WRITE));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_open(&v.fs, &f, "b.txt", FA_WRITE | FA_CREATE_NEW));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_mkdir(&v.fs, "d"));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_unlink(&v.fs, "a.txt"));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_rename(&v.fs, "a.txt", "c.txt"));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_setlabel(&v.fs, "X"));
    EXPECT_EQ("abc", test_read_file(&v.fs, "a.txt"));
}

TEST_P(Files, DiskErrorsAreReportedAndSticky) {
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "d.bin", pattern(20000, 11)));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "d.bin", FA_READ));
    char buf[600];
    UINT br;
    ASSERT_EQ(FR_OK, f_read(&f, buf, 10, &br));
    v.disk.fail_read_at = f.sect + 1;
    EXPECT_EQ(FR_DISK_ERR, f_read(&f, buf, sizeof buf, &br));
    EXPECT_TRUE(f_error(&f));
    v.disk.fail_read_at = -1;
    EXPECT_EQ(FR_DISK_ERR, f_read(&f, buf, sizeof buf, &br)); // the file stays failed
    f_close(&f);

    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "w.bin", FA_WRITE | FA_CREATE_ALWAYS));
    v.disk.writes_left = 0;
    UINT bw;
    EXPECT_EQ(FR_DISK_ERR, f_write(&f, buf, sizeof buf, &bw)); // the partial sector is flushed here
    EXPECT_NE(FR_OK, f_close(&f));
    v.disk.writes_left = -1;
}

TEST_P(Files, ReopenedVolumeInvalidatesHandles) {
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "a.txt", "abc"));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "a.txt", FA_READ));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    char c;
    UINT br;
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, &c, 1, &br));
    ASSERT_EQ(FR_OK, f_open(&v.fs, &f, "a.txt", FA_READ));
    ASSERT_EQ(FR_OK, f_umount(&v.fs));
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, &c, 1, &br));
    EXPECT_EQ("abc", test_read_file(&v.fs, "a.txt")); // calls mount again on demand
}

INSTANTIATE_TEST_SUITE_P(Types, Files, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase> &i) { return type_case_name(i.param); });

} // namespace
