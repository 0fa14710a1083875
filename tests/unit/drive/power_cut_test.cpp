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
#include "supervisor/port_heap.h"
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

// ---- One page's write-back, cut at each step ---------------------------------------------

const uint32_t PAGE_BLOCK = 16; // the first block of the page under test
const uint32_t EDITED = 18;     // the block that is written again

std::vector<uint8_t> noise(uint32_t seed) {
    std::vector<uint8_t> b(512);
    for (uint8_t &x : b) {
        seed = seed * 1103515245u + 12345u;
        x = (uint8_t)(seed >> 16);
    }
    return b;
}

// Page contents: every block incompressible, or all but one.
std::vector<std::vector<uint8_t>> page_content(bool one_sparse, uint32_t seed) {
    std::vector<std::vector<uint8_t>> page;
    for (uint32_t i = 0; i < 8; i++) {
        page.push_back(noise(seed + i));
    }
    if (one_sparse) {
        std::fill(page[6].begin() + 40, page[6].end(), 0);
    }
    return page;
}

std::vector<uint8_t> read_block(uint32_t b) {
    std::vector<uint8_t> got(512);
    EXPECT_EQ(supervisor_flash_read_blocks(got.data(), b, 1), 0u);
    return got;
}

// Fills the port heap so that the cache cannot be allocated.
std::vector<void *> exhaust_port_heap() {
    std::vector<void *> blocks;
    for (size_t size = 64 * 1024; size >= 16; size /= 2) {
        while (void *p = port_malloc(size, false)) {
            blocks.push_back(p);
        }
    }
    return blocks;
}

struct PageCase {
    const char *name;
    bool one_sparse; // a block of the page has a short form
    bool with_cache; // RAM cache, or the scratch page without one
};

class PageWriteBack : public ::testing::TestWithParam<PageCase> {};

// The write-back of one edited block, cut at each flash change. After the
// next start every other block of the page is what it was, and the edited
// block is its old or its new content; only when no block of the page has a
// short form may the edited one (whose new content is then not in the
// record) read back erased.
TEST_P(PageWriteBack, OtherBlocksSurviveACutAtEveryStep) {
    const PageCase &pc = GetParam();
    drive_boot(true);
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<std::vector<uint8_t>> old = page_content(pc.one_sparse, 1);
    for (uint32_t i = 0; i < 8; i++) {
        ASSERT_EQ(supervisor_flash_write_blocks(old[i].data(), PAGE_BLOCK + i, 1), 0u);
    }
    const std::vector<uint8_t> before = drive_area_image();
    const std::vector<uint8_t> edit = noise(99);
    const std::vector<uint8_t> erased(512, 0xFF);

    auto run = [&](int64_t cut, uint32_t permille) {
        drive_set_area_image(before);
        drive_boot(false);
        EXPECT_TRUE(supervisor_flash_init());
        std::vector<void *> held;
        if (!pc.with_cache) {
            held = exhaust_port_heap();
        }
        vboard_flash_power_cut_partway(cut, permille);
        supervisor_flash_write_blocks(edit.data(), EDITED, 1);
        port_internal_flash_flush();
        vboard_flash_power_cut(-1);
        for (void *p : held) {
            port_free(p);
        }
    };
    run(-1, 0);
    vboard_flash_counters_t c = counters();
    const uint32_t total = c.writes + c.erases;
    EXPECT_EQ(c.writes_over_programmed, 0u);
    // The record costs one header write over the plain write-back's page
    // program plus erase, the scratch copy and its erase.
    if (pc.with_cache) {
        EXPECT_EQ(c.erases, 2u);
        EXPECT_EQ(c.writes, 8u + 7u + 1u);
    }
    for (uint32_t permille : {0u, 500u}) {
        for (uint32_t cut = 0; cut < total; cut++) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(total) + ", " +
                         std::to_string(permille) + "/1000");
            run(cut, permille);
            drive_boot(false);
            ASSERT_TRUE(supervisor_flash_init());
            EXPECT_TRUE(scratch_page_blank());
            EXPECT_EQ(counters().writes_over_programmed, 0u);
            for (uint32_t i = 0; i < 8; i++) {
                std::vector<uint8_t> got = read_block(PAGE_BLOCK + i);
                if (PAGE_BLOCK + i != EDITED) {
                    EXPECT_EQ(got, old[i]) << "block " << i;
                } else {
                    bool lost_allowed = !pc.one_sparse && pc.with_cache;
                    EXPECT_TRUE(got == old[i] || got == edit || (lost_allowed && got == erased));
                }
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageWriteBack,
                         ::testing::Values(PageCase{"sparse_block_cached", true, true},
                                           PageCase{"all_dense_cached", false, true},
                                           PageCase{"sparse_block_without_ram", true, false}),
                         [](const ::testing::TestParamInfo<PageCase> &i) { return std::string(i.param.name); });

// Cut once the page is erased (the record is all there is), then cut the
// start's putting back at each of its steps: a later start finishes it.
TEST(PowerCut, PuttingTheRecordBackSurvivesACutToo) {
    drive_boot(true);
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<std::vector<uint8_t>> old = page_content(true, 5);
    for (uint32_t i = 0; i < 8; i++) {
        ASSERT_EQ(supervisor_flash_write_blocks(old[i].data(), PAGE_BLOCK + i, 1), 0u);
    }
    const std::vector<uint8_t> edit = noise(77);
    // 7 scratch writes, the header, the page erase: cut after those.
    vboard_flash_power_cut(9);
    ASSERT_EQ(supervisor_flash_write_blocks(edit.data(), EDITED, 1), 0u);
    EXPECT_FALSE(port_internal_flash_flush());
    vboard_flash_power_cut(-1);
    const std::vector<uint8_t> cut_image = drive_area_image();
    EXPECT_EQ(cut_image[PAGE_BLOCK * 512], 0xFF); // the page is erased

    drive_boot(false);
    ASSERT_TRUE(supervisor_flash_init());
    vboard_flash_counters_t c = counters();
    const uint32_t total = c.writes + c.erases;
    EXPECT_EQ(total, 1u + 8u + 1u); // page erase, its blocks, scratch erase
    std::vector<std::vector<uint8_t>> want = old;
    want[EDITED - PAGE_BLOCK] = edit;
    for (uint32_t permille : {0u, 500u}) {
        for (uint32_t cut = 0; cut < total; cut++) {
            SCOPED_TRACE("second cut at " + std::to_string(cut) + ", " + std::to_string(permille) + "/1000");
            drive_set_area_image(cut_image);
            drive_boot(false);
            vboard_flash_power_cut_partway(cut, permille);
            supervisor_flash_init();
            vboard_flash_power_cut(-1);
            drive_boot(false);
            ASSERT_TRUE(supervisor_flash_init());
            EXPECT_TRUE(scratch_page_blank());
            for (uint32_t i = 0; i < 8; i++) {
                EXPECT_EQ(read_block(PAGE_BLOCK + i), want[i]) << "block " << i;
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

// ---- What the start finds in the scratch page ------------------------------------------------

// Drives whose scratch page holds no record (blank, left over from an older
// write-back, a record whose CRC fails) keep every data block as it is.
TEST(PowerCut, AScratchPageWithoutARecordChangesNoData) {
    drive_boot(true);
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<std::vector<uint8_t>> old = page_content(true, 11);
    for (uint32_t i = 0; i < 8; i++) {
        ASSERT_EQ(supervisor_flash_write_blocks(old[i].data(), PAGE_BLOCK + i, 1), 0u);
    }
    // A good record for the page, taken from a cut write-back.
    const std::vector<uint8_t> clean = drive_area_image();
    vboard_flash_power_cut(8); // scratch copy and header done, page not erased
    std::vector<uint8_t> edit = noise(5);
    supervisor_flash_write_blocks(edit.data(), EDITED, 1);
    port_internal_flash_flush();
    vboard_flash_power_cut(-1);
    const std::vector<uint8_t> with_record = drive_area_image();
    const size_t scratch = DRIVE_AREA_SIZE - 4096;

    struct Case {
        const char *name;
        std::vector<uint8_t> image;
        bool applied;
    };
    std::vector<Case> cases;
    cases.push_back({"blank", clean, false});
    std::vector<uint8_t> leftover = clean;
    for (size_t i = 0; i < 4096; i++) {
        leftover[scratch + i] = clean[PAGE_BLOCK * 512 + i]; // an older copy of the page, no header
    }
    cases.push_back({"leftover page copy", leftover, false});
    cases.push_back({"record", with_record, true});
    std::vector<uint8_t> bad_crc = with_record;
    size_t at = scratch + 100; // in the copy of block 0 (the slot is the sparse block 6)
    while (!(bad_crc[at] & 1)) {
        at++;
    }
    bad_crc[at] &= 0xFE; // one bit lost
    cases.push_back({"record with a damaged block", bad_crc, false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drive_set_area_image(c.image);
        drive_boot(false);
        ASSERT_TRUE(supervisor_flash_init());
        EXPECT_TRUE(scratch_page_blank());
        EXPECT_EQ(counters().writes_over_programmed, 0u);
        for (uint32_t i = 0; i < 8; i++) {
            std::vector<uint8_t> want = (c.applied && PAGE_BLOCK + i == EDITED) ? edit : old[i];
            EXPECT_EQ(read_block(PAGE_BLOCK + i), want) << "block " << i;
        }
        if (!c.applied) {
            // Nothing but the scratch page's erase.
            EXPECT_EQ(counters().writes, 0u);
        }
    }
}

// A record whose scratch page cannot be erased after the write-back is
// retired, so a later start cannot put it back over newer writes.
TEST(PowerCut, ARecordLeftAfterAFailedEraseIsRetired) {
    drive_boot(true);
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<std::vector<uint8_t>> old = page_content(true, 21);
    for (uint32_t i = 0; i < 8; i++) {
        if (i != 7) {
            ASSERT_EQ(supervisor_flash_write_blocks(old[i].data(), PAGE_BLOCK + i, 1), 0u);
        }
    }
    std::vector<uint8_t> edit = noise(6);
    ASSERT_EQ(supervisor_flash_write_blocks(edit.data(), EDITED, 1), 0u);
    // The write-back's erases: the page, then the scratch page, which fails
    // from then on (until the board restarts).
    vboard_flash_inject_failure(VBOARD_FLASH_ERASE, 1, 1000, -5);
    EXPECT_TRUE(supervisor_flash_release_cache()); // the page itself is written
    // Block 7 of the page is still erased: it is written straight to flash.
    ASSERT_EQ(supervisor_flash_write_blocks(old[7].data(), PAGE_BLOCK + 7, 1), 0u);
    drive_boot(false);
    ASSERT_TRUE(supervisor_flash_init());
    EXPECT_EQ(read_block(PAGE_BLOCK + 7), old[7]);
    EXPECT_EQ(read_block(EDITED), edit);
    EXPECT_TRUE(scratch_page_blank()); // the start erased the retired record
    EXPECT_EQ(counters().writes_over_programmed, 0u);
}

// Without RAM, a write-back that failed after its record was made is
// finished by the next change to flash, and the page reads back whole.
TEST(PowerCut, WithoutRamAFailedWriteBackIsFinishedFromItsRecord) {
    drive_boot(true);
    ASSERT_TRUE(supervisor_flash_init());
    std::vector<std::vector<uint8_t>> old = page_content(true, 31);
    for (uint32_t i = 0; i < 8; i++) {
        ASSERT_EQ(supervisor_flash_write_blocks(old[i].data(), PAGE_BLOCK + i, 1), 0u);
    }
    std::vector<void *> held = exhaust_port_heap();
    std::vector<uint8_t> edit = noise(8), other = noise(9);
    ASSERT_EQ(supervisor_flash_write_blocks(edit.data(), EDITED, 1), 0u); // into the scratch page
    vboard_flash_inject_failure(VBOARD_FLASH_ERASE, 0, 1, -5);           // the page's erase
    EXPECT_FALSE(port_internal_flash_flush());
    ASSERT_EQ(supervisor_flash_write_blocks(other.data(), 40, 1), 0u); // erased: straight to flash
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(read_block(PAGE_BLOCK + i), PAGE_BLOCK + i == EDITED ? edit : old[i]) << "block " << i;
    }
    EXPECT_TRUE(port_internal_flash_flush());
    for (void *p : held) {
        port_free(p);
    }
    drive_boot(false);
    ASSERT_TRUE(supervisor_flash_init());
    EXPECT_EQ(read_block(EDITED), edit);
    EXPECT_EQ(read_block(40), other);
    EXPECT_EQ(counters().writes_over_programmed, 0u);
}

} // namespace
