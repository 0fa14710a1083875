// Power cuts: a sequence of writes is cut off at each flash operation in
// turn (the flash takes no further writes or erases, as when the power
// goes), either before the operation or part-way through it (a write that
// programmed only some bytes, an erase that erased only part of the page).
// At the next start the drive puts back what the scratch page holds; then
// what was flushed before the cut must be intact, and the volume must be
// one that fsck can repair.
#include <cstring>
#include <set>
#include <string_view>

#include "tests/unit/drive/drive_fixture.h"

#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

namespace {

std::string pattern(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++) {
        s[i] = (char)('a' + (seed + i * 7) % 26);
    }
    return s;
}

vboard_flash_counters_t counters() {
    vboard_flash_counters_t c;
    vboard_flash_counters(&c);
    return c;
}

// The flash operations the work after the cut point makes (writes and erases).
uint32_t flash_changes() {
    vboard_flash_counters_t c = counters();
    return c.writes + c.erases;
}

// The work that the cut interrupts: a new file across several clusters, an
// edit of an existing one, a folder, then the flush.
void work_after_cut() {
    std::string big = pattern(9000, 3);
    filesystem_write_file("/lib/new_module.py", big.data(), big.size());
    std::string edit = pattern(700, 9);
    filesystem_write_file("/code.py", edit.data(), edit.size());
    filesystem_flush();
}

bool scratch_page_blank() {
    const uint8_t *scratch = vboard_flash_image(nullptr) + DRIVE_AREA_OFFSET + DRIVE_AREA_SIZE - 4096;
    for (size_t i = 0; i < 4096; i++) {
        if (scratch[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

// fsck.fat on the partition as the drive left it after starting: clean, or
// repaired by one automatic pass (on a copy) and clean after that.
void expect_fsck_repairs(void) {
    std::string img = drive_partition_file(), out;
    int st = drive_run("fsck.fat -n " + img, &out);
    if (st != 0) {
        EXPECT_EQ(st, 1) << out;
        st = drive_run("fsck.fat -a -w " + img, &out);
        EXPECT_TRUE(st == 0 || st == 1) << out;
        EXPECT_EQ(drive_run("fsck.fat -n " + img, &out), 0) << out;
    }
    unlink(img.c_str());
}

TEST(PowerCut, FlushedFilesSurviveACutAtEveryFlashOperation) {
    bool have_fsck = drive_have_tool("fsck.fat");
    drive_boot(true);
    ASSERT_TRUE(filesystem_init(true, false));
    const std::string keep = pattern(5000, 1);
    ASSERT_TRUE(filesystem_write_file("/keep.txt", keep.data(), keep.size()));
    filesystem_flush();
    const std::vector<uint8_t> before = drive_area_image();

    // How many flash changes the whole sequence makes uncut.
    drive_boot(false);
    ASSERT_TRUE(filesystem_init(false, false));
    vboard_flash_reset_counters();
    work_after_cut();
    const uint32_t total = flash_changes();
    ASSERT_GT(total, 3u);

    std::set<size_t> checked;
    // Each cut point before the operation, then half-way through it.
    for (uint32_t permille : {0u, 500u}) {
        for (uint32_t cut = 0; cut <= total; cut++) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(total) + ", " +
                         std::to_string(permille) + "/1000 of it done");
            drive_set_area_image(before);
            drive_boot(false);
            ASSERT_TRUE(filesystem_init(false, false));
            vboard_flash_power_cut_partway(cut, permille);
            work_after_cut();
            vboard_flash_power_cut(-1);
            EXPECT_EQ(counters().writes_over_programmed, 0u);

            drive_boot(false); // power back: the drive starts and settles
            ASSERT_TRUE(supervisor_flash_init());
            EXPECT_TRUE(scratch_page_blank());
            EXPECT_EQ(counters().writes_over_programmed, 0u);
            // Many cut points leave the same volume (a record dropped or put
            // back ends where another cut does): each is checked once.
            const char *part = (const char *)vboard_flash_image(nullptr) + DRIVE_AREA_OFFSET;
            size_t volume = std::hash<std::string_view>()(std::string_view(part, DRIVE_FLASH_BLOCKS * 512));
            if (have_fsck && checked.insert(volume).second) {
                expect_fsck_repairs();
            }
            bool mounted = filesystem_init(false, false);
            EXPECT_TRUE(mounted);
            if (mounted) {
                EXPECT_EQ(drive_read_file("/keep.txt"), keep);
            }
            if (HasFailure()) {
                return; // one cut point's report is enough
            }
        }
    }
}

} // namespace
