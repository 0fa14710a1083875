// The USB mass-storage class: logical units over named disks of the
// disk-access layer, served to the host as SCSI block devices.
#pragma once

struct usbd_msc_lun {
    const char *disk;
    const char *vendor;
    const char *product;
    const char *revision;
};

// Defines the logical unit; the class serves every unit defined this way
// (the board collects them with usbd_msc_lun_register, as a linker section
// would on the chip).
#define USBD_DEFINE_MSC_LUN(id, disk_name, t_vendor, t_product, t_revision)                         \
    static const struct usbd_msc_lun usbd_msc_lun_##id = {disk_name, t_vendor, t_product, t_revision}
#define USBD_MSC_LUN(id) (&usbd_msc_lun_##id)
// Makes a defined unit known to the class (0, or -ENOMEM when full).
int usbd_msc_lun_register(const struct usbd_msc_lun *lun);
