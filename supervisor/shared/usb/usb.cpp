// The USB device record, its start-up, and the mass-storage disk operations
// over the internal drive (see usb.h for the design).
#include "supervisor/shared/usb/usb.h"

#include <cerrno>

#include <zephyr/kernel.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/reload.h"

// Presents the internal drive to a USB host as a mass-storage disk, beside up to two serial
// channels. usb_init registers the descriptors, the disk, the configuration and its classes before
// it initializes the device; after that either _msg_cb follows the bus voltage or the device is
// enabled at once. Host requests arrive through the table of disk operations, which look up the
// mounted volume anew where they need it. Writes suspend auto-reload and may set content_write,
// and the sync request lifts the suspension and turns that flag into one reload.
USBD_DEVICE_DEFINE(tarvik_usbd, nullptr, USB_VID, USB_PID);
USBD_DESC_LANG_DEFINE(tarvik_lang);
USBD_DESC_MANUFACTURER_DEFINE(tarvik_mfr, USB_MANUFACTURER);
USBD_DESC_PRODUCT_DEFINE(tarvik_product, USB_PRODUCT);
USBD_CONFIGURATION_DEFINE(tarvik_fs_config, 0, 100, nullptr);
USBD_DEFINE_MSC_LUN(tarvik, USB_DISK_NAME, "Zephyr", "FlashDisk", "0.00");

// The host has taken the volume; it keeps it.
static bool locked;
// The host wrote at or after the first FAT sector since its last sync.
static volatile bool content_write;

// Weak defaults, replaced at link time by any strong definition. With these in force usb_init
// registers cdc_acm_0 and skips cdc_acm_1.
__attribute__((weak)) bool usb_cdc_console_enabled(void) { return true; }
__attribute__((weak)) bool usb_cdc_data_enabled(void) { return false; }
__attribute__((weak)) void usb_cdc_set_defaults(void) {}

// ---- Disk operations (the USB thread) ------------------------------------------------------

static int _zephyr_disk_init(struct disk_info *disk) {
    (void)disk;
    printk("Initializing disk\n");
    return 0;
}

// The order of the checks matters: the volume is claimed only once it is known to exist and to be
// writable by USB. Writability is tested again on later calls, so a host that already holds the
// lock still sees write protection when that test fails.
static int _zephyr_disk_status(struct disk_info *disk) {
    (void)disk;
    fs_user_mount_t *vfs = filesystem_tarvik();
    if (!vfs) {
        printk("Status: No media\n");
        return DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        printk("Status: Read-only\n");
        return DISK_STATUS_WR_PROTECT;
    }
    // The lock is taken on the first status call that gets this far and remembered in locked.
    // Without the flag, a later call would try to lock the volume again and could report write
    // protection because of the host's own claim.
    if (!locked) {
        if (!blockdev_lock(vfs)) {
            printk("Status: Locked\n");
            return DISK_STATUS_WR_PROTECT;
        }
        locked = true;
    }
    return DISK_STATUS_OK;
}

// True when [start, start + n) lies within the volume view (no wrapping).
static bool in_range(uint32_t start, uint32_t n) {
    // The sum is made in 64 bits: start 0xFFFFFFFF with n 2 would wrap to 1 in 32 bits and pass. A
    // range ending exactly at the sector count is accepted.
    return (uint64_t)start + n <= flash_volume_sector_count();
}

static int _zephyr_disk_read(struct disk_info *disk, uint8_t *buf, uint32_t start, uint32_t n) {
    (void)disk;
    if (!filesystem_tarvik() || !in_range(start, n)) {
        return -EIO;
    }
    return flash_read_blocks(0, buf, start, n) == 0 ? 0 : -EIO;
}

static int _zephyr_disk_write(struct disk_info *disk, const uint8_t *buf, uint32_t start, uint32_t n) {
    (void)disk;
    fs_user_mount_t *vfs = filesystem_tarvik();
    if (!vfs || !in_range(start, n) || !filesystem_is_writable_by_usb(vfs)) {
        return -EIO;
    }
    // Only a write that lands holds reloads off until the host's sync: a refused
    // one from a host that never syncs would leave auto-reload off for good.
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    // The mutex spans the look at the FAT fields, the flash write and the cache update, so other
    // code holding it cannot see new flash contents beside stale cached sectors.
    supervisor_flash_lock();
    // With fs_type 0 no FAT volume is mounted and fatbase means nothing, so the write counts as
    // content. Otherwise its end decides: with fatbase 64, one sector at 63 gives 64 > 64 and does
    // not count, while two sectors at 63 give 65 > 64 and do.
    bool content = vfs->fatfs.fs_type == 0 || (uint64_t)start + n > vfs->fatfs.fatbase;
    int ret = flash_write_blocks(0, buf, start, n);
    // The FAT library's cached sectors must match what the host wrote.
    f_disk_written(&vfs->fatfs, start, buf, n);
    supervisor_flash_unlock();
    if (content) {
        content_write = true;
    }
    return ret == 0 ? 0 : -EIO;
}

static int _zephyr_disk_ioctl(struct disk_info *disk, uint8_t cmd, void *buff) {
    (void)disk;
    fs_user_mount_t *vfs = filesystem_tarvik();
    switch (cmd) {
    case DISK_IOCTL_GET_SECTOR_COUNT: {
        // The disk layer stores its answer in its own type, so it goes to a local first and is
        // then converted to the 32-bit value the caller's buffer expects.
        LBA_t count = 0;
        if (!vfs || disk_ioctl(vfs, GET_SECTOR_COUNT, &count) != RES_OK) {
            return -EIO;
        }
        *(uint32_t *)buff = count;
        return 0;
    }
    case DISK_IOCTL_GET_SECTOR_SIZE: {
        // WORD is 16 bits wide. Passing buff straight through would fill only two of the four
        // bytes that the caller reads.
        WORD size = 0;
        if (!vfs || disk_ioctl(vfs, GET_SECTOR_SIZE, &size) != RES_OK) {
            return -EIO;
        }
        *(uint32_t *)buff = size;
        return 0;
    }
    case DISK_IOCTL_CTRL_SYNC: {
        // The result is kept until the end because auto-reload must resume even when the volume is
        // gone or the sync fails; otherwise the suspension made by a write would stay in force.
        bool ok = vfs && disk_ioctl(vfs, CTRL_SYNC, nullptr) == RES_OK;
        autoreload_resume(AUTORELOAD_SUSPEND_USB);
        // Several writes before a sync cause one reload, and a second sync with no content written
        // in between causes none. The trigger comes after the resume, so this source no longer
        // holds the reload back.
        if (content_write) {
            content_write = false;
            autoreload_trigger();
        }
        return ok ? 0 : -EIO;
    }
    default:
        printk("Unsupported disk ioctl %02x\n", cmd);
        return -134;
    }
}

// The initializers are positional and must keep the member order of disk_operations: init, status,
// read, write, ioctl.
static const struct disk_operations tarvik_disk_ops = {
    _zephyr_disk_init, _zephyr_disk_status, _zephyr_disk_read, _zephyr_disk_write, _zephyr_disk_ioctl,
};
// The name must equal the one given to the mass-storage unit above, since the USB class finds its
// disk by name.
static struct disk_info tarvik_disk = {nullptr, USB_DISK_NAME, &tarvik_disk_ops, nullptr};

// ---- The device -------------------------------------------------------------------------------

static void _msg_cb(struct usbd_context *const ctx, const struct usbd_msg *const msg) {
    // Without voltage detection usb_init has already enabled the device itself, so these messages
    // are left alone.
    if (!usbd_can_detect_vbus(ctx)) {
        return;
    }
    if (msg->type == USBD_MSG_VBUS_READY) {
        if (usbd_enable(ctx) != 0) {
            printk("Failed to enable device support");
        }
    } else if (msg->type == USBD_MSG_VBUS_REMOVED) {
        if (usbd_disable(ctx) != 0) {
            printk("Failed to disable device support");
        }
    }
}

// Registers one class, with the log lines of the start-up.
static bool register_class(const char *name) {
    // The final argument of the call below is the configuration number, so the configuration must
    // have been added before this runs.
    printk("Registering Full-Speed cdc_acm class\n");
    if (usbd_register_class(&tarvik_usbd, name, USBD_SPEED_FS, 1) != 0) {
        printk("Failed to add register classes\n");
        return false;
    }
    return true;
}

void usb_init(void) {
    printk("Initializing USB\n");
    printk("Adding language descriptor\n");
    int err = usbd_add_descriptor(&tarvik_usbd, &tarvik_lang);
    if (err) {
        printk("Failed to initialize language descriptor (%d)", err);
        return;
    }
    if ((err = usbd_add_descriptor(&tarvik_usbd, &tarvik_mfr)) != 0) {
        printk("Failed to initialize manufacturer descriptor (%d)", err);
        return;
    }
    if ((err = usbd_add_descriptor(&tarvik_usbd, &tarvik_product)) != 0) {
        printk("Failed to initialize product descriptor (%d)", err);
        return;
    }
    // The disk is registered ahead of the unit that refers to it and well before the device is
    // enabled, so no host request can arrive without the operations in place.
    if ((err = disk_access_register(&tarvik_disk)) != 0) {
        printk("Failed to register disk access %d\n", err);
        return;
    }
    usbd_msc_lun_register(USBD_MSC_LUN(tarvik));
    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(&tarvik_usbd, USBD_SPEED_FS, &tarvik_fs_config) != 0) {
        printk("Failed to add Full-Speed configuration");
    }
    if (usb_cdc_console_enabled() && !register_class("cdc_acm_0")) {
        return;
    }
    if (usb_cdc_data_enabled() && !register_class("cdc_acm_1")) {
        return;
    }
    if ((err = usbd_register_class(&tarvik_usbd, "msc_0", USBD_SPEED_FS, 1)) != 0) {
        printk("Failed to add register MSC class %d\n", err);
    }
    // This triple announces a device that uses interface association descriptors, which lets the
    // host group the two interfaces of a serial channel and keep them apart from mass storage.
    usbd_device_set_code_triple(&tarvik_usbd, USBD_SPEED_FS, 0xEF, 0x02, 0x01);
    printk("Setting self powered\n");
    usbd_self_powered(&tarvik_usbd, false);
    printk("Registering callback\n");
    if (usbd_msg_register_cb(&tarvik_usbd, _msg_cb) != 0) {
        printk("Failed to register message callback");
    }
    printk("usbd_init\n");
    if (usbd_init(&tarvik_usbd) != 0) {
        printk("Failed to initialize device support");
    }
    printk("USB initialized\n");
    // Hardware that cannot sense the bus voltage would never send the message that enables the
    // device, so it is enabled here.
    if (!usbd_can_detect_vbus(&tarvik_usbd)) {
        if (usbd_enable(&tarvik_usbd) != 0) {
            printk("Failed to enable device support");
        } else {
            printk("usbd enabled\n");
        }
    }
}

bool usb_connected(void) {
    return false;
}

void usb_disconnect(void) {
    // Does nothing while the device is not enabled, for instance after the bus voltage has gone
    // and _msg_cb has disabled it.
    if (tarvik_usbd.enabled) {
        usbd_disable(&tarvik_usbd);
    }
}

void usb_set_defaults(void) {
    usb_cdc_set_defaults();
}

void usb_setup_with_vm(void) {}
