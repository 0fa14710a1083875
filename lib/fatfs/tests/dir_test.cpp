// Names and directories: long names (UTF-8, up to 255 characters), short-name
// generation, case-insensitive lookup, invalid names, mkdir/chdir/getcwd,
// unlink, rename and moves, directory growth and full roots, on each FAT type.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>

#include "lib/fatfs/ff_private.h"
#include "lib/fatfs/tests/ramdisk.h"

namespace {

// Drives the library's path and directory calls on a RAM disk and judges them by return codes,
// listings, file contents and, where fsck.fat is installed, an outside check of the whole disk. A
// TEST_P body runs once per TypeCase on a Volume that is built and formatted anew for it, so tests
// share no files, while the steps inside one test build on the names and current directory left by
// earlier steps. One helper goes below the public calls and reads raw directory entries, to count
// slots that a listing cannot show. The FixedRoot tests bypass the fixture because they need
// volumes of their own shape.
class Dirs : public ::testing::TestWithParam<TypeCase> {
protected:
    Volume v{GetParam().sectors};
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a volume that
    // failed to format.
    void SetUp() override {
        ASSERT_EQ(FR_OK, test_mkfs(&v.fs, GetParam().fmt, GetParam().au));
    }
    // Callers that expect a failure pass the code in want. The record is cleared first so that it
    // never holds stack garbage after a failed f_stat. EXPECT is used because ASSERT macros need a
    // function returning void.
    FILINFO stat(const char *path, FRESULT want = FR_OK) {
        FILINFO fi;
        memset(&fi, 0, sizeof fi);
        EXPECT_EQ(want, f_stat(&v.fs, path, &fi)) << path;
        return fi;
    }
    std::string cwd() {
        TCHAR buf[300];
        EXPECT_EQ(FR_OK, f_getcwd(&v.fs, buf, sizeof buf));
        return buf;
    }
    // Number of directory entries in use (long-name entries included) in the root.
    int used_root_entries() {
        int n = 0;
        FF_DIR d;
        EXPECT_EQ(FR_OK, f_opendir(&v.fs, &d, "/"));
        BYTE *ent;
        // A first byte of 0 marks the end of a FAT directory. A root with no unused slot has no
        // such mark, so the walk also ends when fat_dir_next fails.
        while (d.sect && fat_dir_load(&d, &ent) == FR_OK && ent[0]) {
            // 0xE5 marks a deleted entry; it is skipped in the count but not treated as the end,
            // since live entries may follow it.
            n += ent[0] != 0xE5;
            if (fat_dir_next(&d, 0) != FR_OK) {
                break;
            }
        }
        return n;
    }
};

TEST_P(Dirs, LongAndUnicodeNamesRoundTrip) {
    const std::string names[] = {
        "x",
        "A much longer file name with spaces.data",
        std::string(255, 'L'),
        "café crème.txt",
        "Ελληνικά και кириллица",
        "日本語のファイル名.txt",
        "emoji \xF0\x9F\x98\x80 pair.bin",
        "many.dots.in.this.name",
        " leading space",
        "-dash_and_{braces}~",
    };
    // The files are all created before any is checked, so a name that clashed with or damaged an
    // earlier one would show up below.
    for (const std::string &n : names) {
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, n.c_str(), "content of " + n)) << n;
    }
    std::vector<std::string> listed = test_list(&v.fs, "/");
    ASSERT_EQ(sizeof names / sizeof *names, listed.size());
    for (const std::string &n : names) {
        EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), n)) << n;
        EXPECT_EQ("content of " + n, test_read_file(&v.fs, n.c_str())) << n;
    }
    FIL f;
    EXPECT_EQ(FR_INVALID_NAME, f_open(&v.fs, &f, std::string(256, 'L').c_str(), FA_WRITE | FA_CREATE_NEW));
    // 127 four-byte characters are 254 UTF-16 units; one more is too long.
    std::string astral;
    for (int i = 0; i < 127; i++) {
        astral += "\xF0\x9F\x98\x80";
    }
    EXPECT_EQ(FR_OK, test_write_file(&v.fs, astral.c_str(), "a"));
    EXPECT_EQ(FR_INVALID_NAME, test_write_file(&v.fs, (astral + "\xF0\x9F\x98\x81").c_str(), "a"));
}

TEST_P(Dirs, LookupIgnoresCase) {
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "Straße Émile Ωμέγα Жук.txt", "x"));
    EXPECT_EQ("x", test_read_file(&v.fs, "STRAßE éMILE ωΜΈΓΑ жУК.TXT"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "readme.txt", "r"));
    EXPECT_EQ("r", test_read_file(&v.fs, "README.TXT"));
    EXPECT_EQ("r", test_read_file(&v.fs, "ReadMe.Txt"));
    FIL f;
    EXPECT_EQ(FR_EXIST, f_open(&v.fs, &f, "README.txt", FA_WRITE | FA_CREATE_NEW));
    // Two files, not more: the lookups in other case and the refused FA_CREATE_NEW added no second
    // entry.
    EXPECT_EQ(2u, test_list(&v.fs, "/").size());
}

struct ShortNameCase {
    const char *name;
    const char *altname; // generated 8.3 name
    // A long-name entry holds 13 UTF-16 units. "Long File Name.txt" has 18, so it takes two of
    // them plus the short entry, 3 in all; ".bashrc" has 7 and takes 1 + 1 = 2.
    int entries;         // directory entries used (long-name entries + 1)
};

// Order matters, since the files stay in the root together: "Long File Name.txt" takes
// LONGFI~1.TXT first, which pushes "Long File Name 2.txt" to ~2.
const ShortNameCase kShortNames[] = {
    {"README.TXT", "README.TXT", 1},
    {"notes.txt", "NOTES.TXT", 1},        // case kept in the NT bits
    {"lower.TXT", "LOWER.TXT", 1},
    {"Makefile", "MAKEFILE", 2},          // mixed case needs a long name
    {"foo.c", "FOO.C", 1},
    {"a+b=c[1].txt", "A_B_C_~1.TXT", 2},
    {"Long File Name.txt", "LONGFI~1.TXT", 3},
    {"Long File Name 2.txt", "LONGFI~2.TXT", 3},
    {".bashrc", "BASHRC~1", 2},
    {"archive.tar.gz", "ARCHIV~1.GZ", 3},   // 14 characters: two long-name entries,
    {"ext.toolong", "EXT~1.TOO", 2},
    {"café", "CAF_~1", 2},
};

TEST_P(Dirs, ShortNamesAreGenerated) {
    for (const ShortNameCase &c : kShortNames) {
        // Entries of earlier cases are still present, so the cost of a name is the difference
        // between two counts.
        int before = used_root_entries();
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, c.name, c.name)) << c.name;
        FILINFO fi = stat(c.name);
        EXPECT_STREQ(c.altname, fi.altname) << c.name;
        EXPECT_STREQ(c.name, fi.fname);
        EXPECT_EQ(c.entries, used_root_entries() - before) << c.name;
        // The content is the long name itself, so reading through the short name proves that both
        // lead to the same file.
        EXPECT_EQ(c.name, test_read_file(&v.fs, c.altname)) << "by short name " << c.altname;
    }
    if (test_have_tool("fsck.fat")) {
        std::string out;
        EXPECT_EQ(0, test_fsck(v.disk, 0, v.disk.sectors(), &out)) << out;
    }
}

TEST_P(Dirs, CrowdedPrefixesGetUniqueShortNames) {
    // A subdirectory can grow as needed: these names have 23 to 25 characters and take 3 entries
    // each, 360 slots in total.
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "crowd"));
    std::set<std::string> alts;
    for (int i = 0; i < 120; i++) {
        std::string n = "crowd/Same long prefix " + std::to_string(i) + ".text";
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, n.c_str(), std::to_string(i))) << i;
        alts.insert(stat(n.c_str()).altname);
    }
    // The set drops duplicates, so 120 members mean that no short name was given twice. Only ~1
    // and ~4 are pinned below; the form of later names is left open apart from being unique.
    EXPECT_EQ(120u, alts.size());
    EXPECT_EQ(1u, alts.count("SAMELO~1.TEX"));
    EXPECT_EQ(1u, alts.count("SAMELO~4.TEX"));
    for (int i = 0; i < 120; i += 7) {
        EXPECT_EQ(std::to_string(i), test_read_file(&v.fs, ("crowd/same LONG prefix " + std::to_string(i) + ".TEXT").c_str()));
    }
}

TEST_P(Dirs, InvalidNames) {
    // Besides the reserved characters and a control character, the list has broken UTF-8: a lead
    // byte without its continuation, an overlong form of "/" and an encoded surrogate. "..." and
    // the blanks have nothing left once trailing dots and blanks are dropped.
    const char *bad[] = {"a*b", "a?b", "a:b", "a<b", "a>b", "a|b", "a\"b", "tab\there", "bad\xC3(utf8",
                         "overlong\xC0\xAF", "surrogate\xED\xA0\x80", "...", "   ", ""};
    for (const char *n : bad) {
        FIL f;
        EXPECT_EQ(FR_INVALID_NAME, f_open(&v.fs, &f, n, FA_WRITE | FA_CREATE_ALWAYS)) << n;
    }
    // FA_CREATE_ALWAYS would have made a file for any name that got through, so an empty root
    // shows that none did.
    EXPECT_TRUE(test_list(&v.fs, "/").empty());
    // Trailing dots and blanks are dropped, as other systems do.
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "name. . ", "n"));
    EXPECT_EQ("n", test_read_file(&v.fs, "name"));
}

TEST_P(Dirs, StatListAndTimes) {
    // FAT packs the date in the high 16 bits and the time in the low 16, with years from 1980 and
    // seconds halved: this is 2021-03-04 05:06:14, the final 7 standing for 14 seconds.
    test_fattime = (DWORD)((2021 - 1980) << 25 | 3 << 21 | 4 << 16 | 5 << 11 | 6 << 5 | 7);
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "d"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "d/f.txt", "12345"));
    FILINFO fi = stat("d/f.txt");
    EXPECT_EQ(5u, fi.fsize);
    EXPECT_EQ(AM_ARC, fi.fattrib);
    EXPECT_EQ((WORD)(test_fattime >> 16), fi.fdate);
    EXPECT_EQ((WORD)test_fattime, fi.ftime);
    fi = stat("d");
    EXPECT_EQ(AM_DIR, fi.fattrib & AM_DIR);
    EXPECT_EQ(0u, fi.fsize);
    // The root has no directory entry of its own to report on. The next two lines separate a
    // missing last component (FR_NO_FILE) from a missing directory on the way (FR_NO_PATH).
    stat("/", FR_INVALID_NAME);
    stat("d/missing", FR_NO_FILE);
    stat("missing/x", FR_NO_PATH);
    FILINFO t = fi;
    // 1 January 2000 at midnight, a date unlike test_fattime, so the check below can only pass if
    // f_utime changed the entry.
    t.fdate = (WORD)((2000 - 1980) << 9 | 1 << 5 | 1);
    t.ftime = 0;
    ASSERT_EQ(FR_OK, f_utime(&v.fs, "d/f.txt", &t));
    EXPECT_EQ(t.fdate, stat("d/f.txt").fdate);
    ASSERT_EQ(FR_OK, f_setlabel(&v.fs, "LABEL"));
    // Listing shows neither the label nor the dot entries.
    EXPECT_EQ(std::vector<std::string>{"d"}, test_list(&v.fs, "/"));
    EXPECT_EQ(std::vector<std::string>{"f.txt"}, test_list(&v.fs, "d"));
    FRESULT res;
    test_list(&v.fs, "d/f.txt", &res);
    EXPECT_EQ(FR_NO_PATH, res);
    test_list(&v.fs, "nope", &res);
    EXPECT_EQ(FR_NO_PATH, res);
    FF_DIR d;
    ASSERT_EQ(FR_OK, f_opendir(&v.fs, &d, "d"));
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    // The directory holds one file, so the second read reaches the end, which is reported as FR_OK
    // with an empty name and not as an error.
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_EQ(0, fi.fname[0]);
    ASSERT_EQ(FR_OK, f_readdir(&d, nullptr)); // rewind
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_STREQ("f.txt", fi.fname);
    ASSERT_EQ(FR_OK, f_closedir(&d));
    EXPECT_EQ(FR_INVALID_OBJECT, f_readdir(&d, &fi));
}

TEST_P(Dirs, CurrentDirectory) {
    EXPECT_EQ("/", cwd());
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "Top Level"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "Top Level/lib"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "/Top Level/lib/deep"));
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, "top level/LIB"));
    // The path comes back in the spelling stored on the disk, not in the one given to f_chdir.
    EXPECT_EQ("/Top Level/lib", cwd());
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "x.txt", "rel"));
    EXPECT_EQ("rel", test_read_file(&v.fs, "/Top Level/lib/x.txt"));
    EXPECT_EQ("rel", test_read_file(&v.fs, "deep/../x.txt"));
    EXPECT_EQ("rel", test_read_file(&v.fs, "./x.txt"));
    EXPECT_EQ(FR_NO_PATH, f_chdir(&v.fs, "missing"));
    EXPECT_EQ(FR_NO_PATH, f_chdir(&v.fs, "x.txt"));
    EXPECT_EQ("/Top Level/lib", cwd()); // a failed chdir changes nothing
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, ".."));
    EXPECT_EQ("/Top Level", cwd());
    // The first ".." reaches the root and the second stays there, without an error.
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, "../.."));
    EXPECT_EQ("/", cwd());
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, "/Top Level/lib/deep"));
    // Too short on purpose: "/Top Level/lib/deep" needs 19 characters and a terminator.
    TCHAR small[10];
    EXPECT_EQ(FR_NOT_ENOUGH_CORE, f_getcwd(&v.fs, small, sizeof small));
    EXPECT_EQ(FR_DENIED, f_unlink(&v.fs, "/Top Level/lib/deep")); // the current directory
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, "/"));
    // The same call succeeds once the current directory is elsewhere, so the refusal above was not
    // about the contents.
    EXPECT_EQ(FR_OK, f_unlink(&v.fs, "/Top Level/lib/deep"));
    EXPECT_EQ(FR_EXIST, f_mkdir(&v.fs, "Top Level"));
    EXPECT_EQ(FR_EXIST, f_mkdir(&v.fs, "/"));
    EXPECT_EQ(FR_NO_PATH, f_mkdir(&v.fs, "no/such"));
}

TEST_P(Dirs, Unlink) {
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "d"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "d/A long name inside.txt", "x"));
    EXPECT_EQ(FR_DENIED, f_unlink(&v.fs, "d"));
    ASSERT_EQ(FR_OK, f_unlink(&v.fs, "d/a long NAME inside.txt"));
    EXPECT_EQ(FR_NO_FILE, f_unlink(&v.fs, "d/a long NAME inside.txt"));
    // The directory still has the slots of the deleted file; entries marked as deleted must not
    // make it count as non-empty.
    EXPECT_EQ(FR_OK, f_unlink(&v.fs, "d"));
    EXPECT_EQ(FR_NO_FILE, f_unlink(&v.fs, "d"));
    EXPECT_EQ(FR_INVALID_NAME, f_unlink(&v.fs, "/"));
    EXPECT_TRUE(test_list(&v.fs, "/").empty());
    EXPECT_EQ(0, used_root_entries()); // long-name entries went too
}

TEST_P(Dirs, RenameAndMove) {
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "a.txt", "A"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "b.txt", "B"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "dir"));
    EXPECT_EQ(FR_EXIST, f_rename(&v.fs, "a.txt", "b.txt"));
    EXPECT_EQ(FR_NO_FILE, f_rename(&v.fs, "zzz", "y"));
    EXPECT_EQ(FR_INVALID_NAME, f_rename(&v.fs, "/", "y"));
    // Same name and case-only renames keep the file.
    ASSERT_EQ(FR_OK, f_rename(&v.fs, "a.txt", "a.txt"));
    EXPECT_EQ("A", test_read_file(&v.fs, "a.txt"));
    ASSERT_EQ(FR_OK, f_rename(&v.fs, "a.txt", "A.TXT"));
    EXPECT_EQ("A", test_read_file(&v.fs, "a.txt"));
    EXPECT_EQ(std::string("A.TXT"), stat("a.txt").fname);
    ASSERT_EQ(FR_OK, f_rename(&v.fs, "A.TXT", "A new long name.txt"));
    EXPECT_EQ("A", test_read_file(&v.fs, "a new long name.txt"));
    ASSERT_EQ(FR_OK, f_rename(&v.fs, "A new long name.txt", "dir/moved.txt"));
    EXPECT_EQ("A", test_read_file(&v.fs, "dir/moved.txt"));
    std::vector<std::string> want = {"b.txt", "dir"};
    // Comparing the whole listing also shows that none of the file's former names is left in the
    // root.
    EXPECT_EQ(want, test_list(&v.fs, "/"));
    FILINFO before = stat("dir/moved.txt");
    EXPECT_EQ(AM_ARC, before.fattrib);
}

TEST_P(Dirs, MovingADirectoryFixesItsParentLink) {
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "a"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "a/child"));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "b"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "a/child/f", "F"));
    // Moving a directory below itself would cut the subtree off from the root in a loop, so it is
    // refused at any depth.
    EXPECT_EQ(FR_INVALID_NAME, f_rename(&v.fs, "a", "a/child/inside"));
    EXPECT_EQ(FR_INVALID_NAME, f_rename(&v.fs, "a", "a/inside"));
    ASSERT_EQ(FR_OK, f_rename(&v.fs, "a/child", "b/Renamed Child"));
    EXPECT_EQ("F", test_read_file(&v.fs, "b/renamed child/f"));
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, "b/Renamed Child"));
    EXPECT_EQ("/b/Renamed Child", cwd());
    // This step relies on the moved directory's ".." entry: a stale one would lead to "a" instead
    // of "b".
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, ".."));
    EXPECT_EQ("/b", cwd());
    // The rename below uses relative paths, so the current directory has to be the root again.
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, "/"));
    // Moving to the root is a case of its own, because FAT stores cluster 0 in ".." when the
    // parent is the root, even on FAT32.
    ASSERT_EQ(FR_OK, f_rename(&v.fs, "b/Renamed Child", "top"));
    ASSERT_EQ(FR_OK, f_chdir(&v.fs, "top/.."));
    EXPECT_EQ("/", cwd());
    if (test_have_tool("fsck.fat")) {
        std::string out;
        EXPECT_EQ(0, test_fsck(v.disk, 0, v.disk.sectors(), &out)) << out;
    }
}

// A subdirectory grows cluster by cluster; freed entries are reused.
TEST_P(Dirs, ManyFilesGrowADirectory) {
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "many"));
    const int n = 300;
    for (int i = 0; i < n; i++) {
        std::string p = "many/A long enough name number " + std::to_string(i);
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, p.c_str(), std::to_string(i))) << i;
    }
    std::vector<std::string> names = test_list(&v.fs, "many");
    ASSERT_EQ((size_t)n, names.size());
    // Deleting every second file leaves gaps between live entries instead of one free run at the
    // end.
    for (int i = 0; i < n; i += 2) {
        ASSERT_EQ(FR_OK, f_unlink(&v.fs, ("many/a long enough name number " + std::to_string(i)).c_str()));
    }
    DWORD free_before;
    ASSERT_EQ(FR_OK, f_getfree(&v.fs, &free_before));
    for (int i = 0; i < n; i += 2) {
        // These names have 29 to 31 characters and the deleted ones 27 to 29; both need three
        // long-name entries plus a short one, so a new name fits exactly into a gap of 4.
        std::string p = "many/Other name " + std::to_string(i) + ".longer.extension";
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, p.c_str(), "o"));
    }
    EXPECT_EQ((size_t)n, test_list(&v.fs, "many").size());
    // The odd-numbered files sit right beside the reused gaps and would be the first harmed by a
    // write outside them.
    for (int i = 1; i < n; i += 2) {
        EXPECT_EQ(std::to_string(i), test_read_file(&v.fs, ("many/a long enough name number " + std::to_string(i)).c_str()));
    }
    if (test_have_tool("fsck.fat")) {
        std::string out;
        EXPECT_EQ(0, test_fsck(v.disk, 0, v.disk.sectors(), &out)) << out;
    }
}

// The generator's result becomes part of the test name, so it must be unique per case and hold
// only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Types, Dirs, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase> &i) { return type_case_name(i.param); });

// The FAT12/16 root has a fixed size; FAT32's grows.
TEST(FixedRoot, FullRootDirectoryIsDenied) {
    Volume v(8192);
    // The last argument sets the root to 32 entries. Names such as F0.TXT fit 8.3 in upper case
    // and take one entry each, hence exactly 32 files.
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_FAT | FM_SFD, 0, 32));
    int made = 0;
    FRESULT res = FR_OK;
    // The bound of 100 ends the loop even if the root never reports that it is full.
    while (res == FR_OK && made < 100) {
        res = test_write_file(&v.fs, ("F" + std::to_string(made) + ".TXT").c_str(), "");
        made += res == FR_OK;
    }
    EXPECT_EQ(FR_DENIED, res);
    EXPECT_EQ(32, made);
    EXPECT_EQ(FR_DENIED, f_mkdir(&v.fs, "D"));
    ASSERT_EQ(FR_OK, f_unlink(&v.fs, "F3.TXT"));
    // 21 characters need two long-name entries plus the short one, three slots, while deleting
    // F3.TXT freed one. ONE.TXT then fits, which also shows that the failed attempt did not use up
    // the slot.
    EXPECT_EQ(FR_DENIED, test_write_file(&v.fs, "needs two entries.txt", "")); // one free slot only
    EXPECT_EQ(FR_OK, test_write_file(&v.fs, "ONE.TXT", ""));
}

TEST(FixedRoot, Fat32RootGrows) {
    Volume v(140000);
    // With 512-byte clusters, 140000 sectors give well over the 65525 clusters that FAT32
    // requires.
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_FAT32 | FM_SFD, 512));
    // Each name takes two entries, 200 in total; a 512-byte cluster holds 16, so the root must
    // grow to at least 13 clusters.
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, ("root file " + std::to_string(i)).c_str(), "")) << i;
    }
    EXPECT_EQ(100u, test_list(&v.fs, "/").size());
}

} // namespace
