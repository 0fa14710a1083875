// The drive as the computer sees it over USB: the device record, status and
// size, reads and writes from the USB thread, write protection, the
// auto-reload that a write and a sync trigger, and the FAT library's window
// kept in step with what the computer wrote.
#include <cerrno>
#include <cstring>

#include "tests/unit/drive/drive_fixture.h"

#include <zephyr/storage/disk_access.h>

#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/usb/usb.h"
#include "supervisor/shared/vm_hooks.h"

namespace {

// A stand-in interpreter that counts the reloads it is asked for.
struct CountingVm {
    static inline int reloads = 0;
    static bool pending() { return false; }
    static void reload() { reloads++; }
    static bool on_heap(const void *) { return false; }
    static void roots(void **, size_t) {}
    static void heap_free(void *) {}
    static const supervisor_vm_hooks_t *hooks() {
        static const supervisor_vm_hooks_t h = {pending, reload, on_heap, roots, heap_free};
        return &h;
    }
};

class UsbDrive : public Drive {
  protected:
    void SetUp() override {
        Drive::SetUp();
        ASSERT_TRUE(filesystem_init(true, false));
        // As at boot: the computer may write, Python may not.
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
        vboard_usb_set_vbus(true);
        usb_init();
        vboard_advance_ms(1); // the VBUS message enables the device
        CountingVm::reloads = 0;
        supervisor_vm_attach(CountingVm::hooks());
        autoreload_enable();
        vboard_advance_ms(10);
    }
    void TearDown() override { supervisor_vm_detach(); }
    fs_user_mount_t *vfs() { return filesystem_tarvik(); }
    uint32_t first_data_sector() { return vfs()->fatfs.database; }
};

TEST_F(UsbDrive, TheComputerSeesTheCompositeDevice) {
    std::string text = vboard_usb_device_text();
    EXPECT_NE(text.find("vid=0x1209 pid=0x000c bcd=0x0403 class=ef/02/01 power=200"), std::string::npos) << text;
    EXPECT_NE(text.find("manufacturer=\"Renesas Electronics Corporation\""), std::string::npos) << text;
    EXPECT_NE(text.find("product=\"DA14695 Development Kit USB\""), std::string::npos) << text;
    EXPECT_NE(text.find("lang=0x0409"), std::string::npos) << text;
    EXPECT_NE(text.find("msc_0"), std::string::npos) << text;
}

TEST_F(UsbDrive, StatusAndSizeAndTheLastSector) {
    vboard_usb_drive_info_t info;
    ASSERT_EQ(vboard_usb_drive_info(&info), 0);
    EXPECT_EQ(info.status, DISK_STATUS_OK);
    EXPECT_EQ(info.sectors, DRIVE_FLASH_BLOCKS + 1);
    EXPECT_EQ(info.sector_size, 512u);
    EXPECT_TRUE(vfs()->blockdev.flags & BDEV_HOST_LOCKED);
    std::vector<uint8_t> buf(1024);
    EXPECT_EQ(vboard_usb_drive_read(DRIVE_FLASH_BLOCKS, 1, buf.data()), 0);
    EXPECT_EQ(vboard_usb_drive_read(DRIVE_FLASH_BLOCKS, 2, buf.data()), -EIO);
    EXPECT_EQ(vboard_usb_drive_read(0xFFFFFFFFu, 2, buf.data()), -EIO); // start + n wraps
    EXPECT_EQ(vboard_usb_drive_read(0, 1, buf.data()), 0);
    EXPECT_EQ(buf[446 + 4], 6);
}

TEST_F(UsbDrive, ReadErrorsReachTheComputer) {
    std::vector<uint8_t> buf(512);
    vboard_flash_inject_failure(VBOARD_FLASH_READ, 0, 1, -5);
    EXPECT_EQ(vboard_usb_drive_read(5, 1, buf.data()), -EIO);
    EXPECT_EQ(vboard_usb_drive_read(5, 1, buf.data()), 0);
}

TEST_F(UsbDrive, AWriteAndASyncTriggerOneReload) {
    std::vector<uint8_t> buf(1024, 0x5A);
    uint32_t s = first_data_sector() + 100;
    ASSERT_EQ(vboard_usb_drive_write(s, 2, buf.data()), 0);
    ASSERT_EQ(vboard_usb_drive_write(s + 4, 1, buf.data()), 0);
    EXPECT_FALSE(autoreload_pending()); // suspended while the copy goes on
    ASSERT_EQ(vboard_usb_drive_sync(), 0);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(CountingVm::reloads, 1);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    EXPECT_FALSE(autoreload_ready());
    vboard_advance_ms(751);
    EXPECT_TRUE(autoreload_ready());
    EXPECT_FALSE(supervisor_flash_dirty()); // the sync flushed
    std::vector<uint8_t> back(512);
    ASSERT_EQ(vboard_usb_drive_read(s + 1, 1, back.data()), 0);
    EXPECT_EQ(back[17], 0x5A);
}

// The dirty flag and the flush tick are shared by the USB thread (writes,
// page switches) and the main thread (the background flush): each write
// from the computer leaves the drive dirty until the main thread's flush
// has put every page back, and what it wrote is there after a restart.
TEST_F(UsbDrive, WritesFromTheUsbThreadStayDirtyUntilTheMainThreadFlushes) {
    filesystem_flush();
    uint32_t base = first_data_sector() + 40;
    for (uint8_t round = 1; round <= 4; round++) {
        std::vector<uint8_t> buf(512, round);
        // Two pages a round, programmed already: the second write switches
        // the cache to its page on the USB thread.
        ASSERT_EQ(vboard_usb_drive_write(base, 1, buf.data()), 0);
        ASSERT_EQ(vboard_usb_drive_write(base + 8 * 9, 1, buf.data()), 0);
        EXPECT_TRUE(supervisor_flash_dirty()) << (int)round;
        drive_run_ms(1100); // the main thread's background flush
        EXPECT_FALSE(supervisor_flash_dirty()) << (int)round;
    }
    supervisor_vm_detach();
    drive_boot(false);
    ASSERT_TRUE(supervisor_flash_init());
    uint8_t back[512];
    ASSERT_EQ(flash_read_blocks(0, back, base, 1), 0);
    EXPECT_EQ(back[300], 4);
    ASSERT_EQ(flash_read_blocks(0, back, base + 8 * 9, 1), 0);
    EXPECT_EQ(back[300], 4);
}

TEST_F(UsbDrive, AWriteOnlyToTheBootSectorTriggersNoReload) {
    std::vector<uint8_t> vbr(512);
    ASSERT_EQ(vboard_usb_drive_read(1, 1, vbr.data()), 0);
    ASSERT_EQ(vboard_usb_drive_write(1, 1, vbr.data()), 0);
    ASSERT_EQ(vboard_usb_drive_sync(), 0);
    EXPECT_FALSE(autoreload_pending());
    EXPECT_EQ(CountingVm::reloads, 0);
}

TEST_F(UsbDrive, WritesAreRefusedWhenTheComputerMayNotWrite) {
    // storage.remount("/", readonly=False): Python writes, the computer may not.
    filesystem_set_internal_writable_by_usb(false);
    blockdev_unlock(vfs());
    vboard_usb_drive_info_t info;
    ASSERT_EQ(vboard_usb_drive_info(&info), 0);
    EXPECT_EQ(info.status, DISK_STATUS_WR_PROTECT);
    // A computer that writes anyway changes nothing.
    uint32_t s = first_data_sector() + 50;
    std::vector<uint8_t> before(512), buf(512, 0xEE), after(512);
    ASSERT_EQ(vboard_usb_drive_read(s, 1, before.data()), 0);
    EXPECT_EQ(vboard_usb_drive_write(s, 1, buf.data()), -EIO);
    ASSERT_EQ(vboard_usb_drive_read(s, 1, after.data()), 0);
    EXPECT_EQ(before, after);
    EXPECT_FALSE(supervisor_flash_dirty());
    // The refused write holds no reload off: a host that never syncs after it
    // must not leave auto-reload suspended.
    autoreload_trigger();
    vboard_advance_ms(1000);
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(UsbDrive, AMultiSectorWriteOverTheWindowUpdatesIt) {
    // The library's window holds the FAT sector after a lookup.
    FILINFO fno;
    ASSERT_EQ(f_stat(&vfs()->fatfs, "/code.py", &fno), FR_OK);
    LBA_t win = vfs()->fatfs.winsect;
    ASSERT_GT(win, 1u);
    std::vector<uint8_t> three(3 * 512);
    ASSERT_EQ(vboard_usb_drive_read(win - 1, 3, three.data()), 0);
    three[512 + 40] ^= 0xFF; // a change inside the window's sector
    ASSERT_EQ(vboard_usb_drive_write(win - 1, 3, three.data()), 0);
    EXPECT_EQ(memcmp(vfs()->fatfs.win, three.data() + 512, 512), 0);
}

TEST_F(UsbDrive, TheComputersFilesAreSeenByTheLibrary) {
    // The computer edits code.py's data in place (same length).
    FIL f;
    ASSERT_EQ(f_open(&vfs()->fatfs, &f, "/code.py", FA_READ), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&vfs()->fatfs, "/code.py", &fno), FR_OK);
    f_close(&f);
    uint32_t clst = f.obj.sclust;
    uint32_t sector = vfs()->fatfs.database + (clst - 2) * vfs()->fatfs.csize;
    std::vector<uint8_t> data(512);
    ASSERT_EQ(vboard_usb_drive_read(sector, 1, data.data()), 0);
    memcpy(data.data(), "print(\"Hello Tarvik\")\n", 22);
    ASSERT_EQ(vboard_usb_drive_write(sector, 1, data.data()), 0);
    ASSERT_EQ(vboard_usb_drive_sync(), 0);
    EXPECT_EQ(drive_read_file("/code.py"), "print(\"Hello Tarvik\")\n");
}

TEST_F(UsbDrive, AFailedFlushFailsTheSync) {
    std::vector<uint8_t> buf(512, 0x12);
    uint32_t s = 3; // a programmed sector: the write waits in the cache
    std::vector<uint8_t> old(512);
    ASSERT_EQ(vboard_usb_drive_read(s, 1, old.data()), 0);
    ASSERT_EQ(vboard_usb_drive_write(s, 1, old.data()), 0);
    vboard_flash_inject_failure(VBOARD_FLASH_ERASE, 0, 1, -5);
    EXPECT_EQ(vboard_usb_drive_sync(), -EIO);
    EXPECT_TRUE(supervisor_flash_dirty());
    EXPECT_EQ(vboard_usb_drive_sync(), 0);
    EXPECT_FALSE(supervisor_flash_dirty());
}

TEST_F(UsbDrive, UnpluggedTheDeviceIsGone) {
    vboard_usb_set_vbus(false);
    vboard_advance_ms(1);
    vboard_usb_drive_info_t info;
    EXPECT_EQ(vboard_usb_drive_info(&info), -ENODEV);
    EXPECT_STREQ(vboard_usb_device_text(), "");
    vboard_usb_set_vbus(true);
    vboard_advance_ms(1);
    EXPECT_EQ(vboard_usb_drive_info(&info), 0);
    usb_disconnect();
    EXPECT_EQ(vboard_usb_drive_info(&info), -ENODEV);
}

} // namespace
