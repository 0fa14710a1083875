// Power cuts: a sequence of writes is cut off after each flash operation in
// turn (the flash takes no further writes or erases, as when the power
// goes). What was flushed before the cut must survive intact, and the
// volume left behind must be one that fsck can repair.
#include <cstring>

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

// The flash operations the work after the cut point makes (writes and erases).
uint32_t flash_changes() {
    vboard_flash_counters_t c;
    vboard_flash_counters(&c);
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

TEST(PowerCut, DISABLED_FlushedFilesSurviveACutAtEveryFlashOperation) {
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

    for (uint32_t cut = 0; cut <= total; cut++) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total));
        drive_set_area_image(before);
        drive_boot(false);
        ASSERT_TRUE(filesystem_init(false, false));
        vboard_flash_power_cut(cut);
        work_after_cut();
        vboard_flash_power_cut(-1);

        drive_boot(false); // power back
        if (have_fsck) {
            std::string img = drive_partition_file(), out;
            int st = drive_run("fsck.fat -a -w " + img, &out);
            EXPECT_TRUE(st == 0 || st == 1) << out;
            EXPECT_EQ(drive_run("fsck.fat -n " + img, &out), 0) << out;
            unlink(img.c_str());
        }
        bool mounted = filesystem_init(false, false);
        EXPECT_TRUE(mounted);
        if (mounted) {
            EXPECT_EQ(drive_read_file("/keep.txt"), keep);
        }
    }
}

} // namespace
