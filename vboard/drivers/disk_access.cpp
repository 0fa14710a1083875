// The disk-access layer: a list of named disks, reached by name.
#include <cerrno>
#include <cstring>

#include <zephyr/storage/disk_access.h>
#include <zephyr/sys/errno_rtos.h>

// Disks form a singly linked list threaded through their own z_next fields, so registering
// allocates nothing and a disk must stay alive while it is listed. The access calls look the name
// up afresh each time and forward to that disk's operations, answering -ENODEV when the name is
// unknown.
static struct disk_info *disks;

static struct disk_info *find(const char *name) {
    for (struct disk_info *d = disks; d; d = d->z_next) {
        if (name && strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

int disk_access_register(struct disk_info *disk) {
    if (!disk || !disk->name || !disk->ops) {
        return -EINVAL;
    }
    // Refusing a listed name keeps lookups unambiguous, and also stops one disk being linked
    // twice, which would make the list loop.
    if (find(disk->name)) {
        return -RTOS_EALREADY;
    }
    disk->z_next = disks;
    disks = disk;
    return 0;
}

int disk_access_unregister(struct disk_info *disk) {
    // Walking the links rather than the disks lets the head and a middle entry be removed alike.
    // The match is by pointer, not by name.
    for (struct disk_info **p = &disks; *p; p = &(*p)->z_next) {
        if (*p == disk) {
            *p = disk->z_next;
            return 0;
        }
    }
    return -EINVAL;
}

int disk_access_init(const char *pdrv) {
    struct disk_info *d = find(pdrv);
    // A disk without an init operation counts as initialised, whereas read, write and ioctl treat
    // a missing operation as -ENODEV.
    return !d ? -ENODEV : d->ops->init ? d->ops->init(d) : 0;
}

int disk_access_status(const char *pdrv) {
    struct disk_info *d = find(pdrv);
    return !d ? -ENODEV : d->ops->status ? d->ops->status(d) : DISK_STATUS_OK;
}

int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *d = find(pdrv);
    return !d || !d->ops->read ? -ENODEV : d->ops->read(d, data_buf, start_sector, num_sector);
}

int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *d = find(pdrv);
    return !d || !d->ops->write ? -ENODEV : d->ops->write(d, data_buf, start_sector, num_sector);
}

int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buf) {
    struct disk_info *d = find(pdrv);
    return !d || !d->ops->ioctl ? -ENODEV : d->ops->ioctl(d, cmd, buf);
}
