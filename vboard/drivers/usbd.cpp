// The USB device stack (device_next) of the board: one device context, its
// descriptors and classes, the controller's VBUS messages, and the
// mass-storage class serving the computer's requests on the USB thread.
//
// The serial classes ("cdc_acm_0", "cdc_acm_1") are the UART devices of
// uart_cdc.cpp, live from boot; registering them here only makes them part
// of what the computer sees. The mass-storage class ("msc_0") runs each
// request of the host model against the disk-access layer, as the real
// class runs SCSI commands: the class does not stop a computer that writes
// to a unit it was told is write-protected, so the disk must refuse it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zephyr/kernel.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/sys/errno_rtos.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include "vboard/drivers/drivers_internal.h"
#include "vboard/host/hal_usb.h"

static const char *const known_classes[] = {"cdc_acm_0", "cdc_acm_1", "msc_0"};

#define MAX_LUNS 2
static const struct usbd_msc_lun *luns[MAX_LUNS];
static size_t n_luns;

// The one device the board has (usbd_init takes it).
static struct usbd_context *device;
static vb_usb_request_t *queue_head, *queue_tail;
static struct k_work msc_work;
static struct k_work msg_work;
static volatile uint32_t pending_msgs; // bit 0 VBUS ready, bit 1 VBUS removed
static bool work_ready;

static void init_work(void);

// ---- Configuration ------------------------------------------------------------------------

int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *dn) {
    if (ctx->initialized) {
        return -RTOS_EALREADY;
    }
    if (ctx->n_strings >= USBD_MAX_STRINGS) {
        return -ENOMEM;
    }
    ctx->strings[ctx->n_strings++] = dn;
    return 0;
}

int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *cd) {
    if (ctx->initialized) {
        return -RTOS_EALREADY;
    }
    if (speed != USBD_SPEED_FS || ctx->config) {
        return -RTOS_ENOTSUP; // a full-speed device with one configuration
    }
    ctx->config = cd;
    cd->z_added = true;
    return 0;
}

int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg) {
    if (ctx->initialized) {
        return -RTOS_EALREADY;
    }
    if (speed != USBD_SPEED_FS || cfg != 1 || !ctx->config) {
        return -EINVAL;
    }
    for (const char *known : known_classes) {
        if (strcmp(known, name) == 0) {
            for (size_t i = 0; i < ctx->n_classes; i++) {
                if (strcmp(ctx->classes[i], name) == 0) {
                    return -RTOS_EALREADY;
                }
            }
            if (ctx->n_classes >= USBD_MAX_CLASSES) {
                return -ENOMEM;
            }
            ctx->classes[ctx->n_classes++] = known;
            return 0;
        }
    }
    return -ENODEV;
}

int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol) {
    if (speed != USBD_SPEED_FS) {
        return -RTOS_ENOTSUP;
    }
    ctx->dev_class = base_class;
    ctx->dev_subclass = subclass;
    ctx->dev_protocol = protocol;
    return 0;
}

int usbd_self_powered(struct usbd_context *ctx, bool status) {
    ctx->self_powered = status;
    return 0;
}

int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb) {
    ctx->msg_cb = cb;
    return 0;
}

int usbd_msc_lun_register(const struct usbd_msc_lun *lun) {
    if (n_luns >= MAX_LUNS) {
        return -ENOMEM;
    }
    luns[n_luns++] = lun;
    return 0;
}

static bool has_class(const struct usbd_context *ctx, const char *name) {
    for (size_t i = 0; i < ctx->n_classes; i++) {
        if (strcmp(ctx->classes[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// What the computer sees once the device is enabled.
static void report_device(struct usbd_context *ctx) {
    if (!ctx->enabled) {
        vb_usb_set_device_text("");
        return;
    }
    char text[512];
    int n = snprintf(text, sizeof text, "vid=0x%04x pid=0x%04x bcd=0x%04x class=%02x/%02x/%02x power=%u%s",
                     ctx->vid, ctx->pid, ctx->bcd_device, ctx->dev_class, ctx->dev_subclass, ctx->dev_protocol,
                     ctx->config ? ctx->config->max_power * 2u : 0u, ctx->self_powered ? " self-powered" : "");
    for (size_t i = 0; i < ctx->n_strings && n > 0 && (size_t)n < sizeof text; i++) {
        const struct usbd_desc_node *d = ctx->strings[i];
        if (d->utype == USBD_DUT_STRING_LANG) {
            n += snprintf(text + n, sizeof text - n, " lang=0x%04x", d->lang);
        } else if (d->utype == USBD_DUT_STRING_MANUFACTURER) {
            n += snprintf(text + n, sizeof text - n, " manufacturer=\"%s\"", d->text);
        } else if (d->utype == USBD_DUT_STRING_PRODUCT) {
            n += snprintf(text + n, sizeof text - n, " product=\"%s\"", d->text);
        }
    }
    for (size_t i = 0; i < ctx->n_classes && n > 0 && (size_t)n < sizeof text; i++) {
        n += snprintf(text + n, sizeof text - n, " %s", ctx->classes[i]);
    }
    vb_usb_set_device_text(text);
}

int usbd_init(struct usbd_context *ctx) {
    if (ctx->initialized) {
        return -RTOS_EALREADY;
    }
    if (!ctx->config) {
        return -EINVAL;
    }
    init_work();
    ctx->initialized = true;
    device = ctx;
    if (vb_usb_vbus_present()) {
        z_vboard_usb_vbus(true);
    }
    return 0;
}

bool usbd_can_detect_vbus(struct usbd_context *ctx) {
    (void)ctx;
    return true;
}

int usbd_enable(struct usbd_context *ctx) {
    if (!ctx->initialized) {
        return -EPERM;
    }
    if (ctx->enabled) {
        return -RTOS_EALREADY;
    }
    ctx->enabled = true;
    report_device(ctx);
    return 0;
}

int usbd_disable(struct usbd_context *ctx) {
    if (!ctx->enabled) {
        return -RTOS_EALREADY;
    }
    ctx->enabled = false;
    report_device(ctx);
    return 0;
}

// ---- Controller messages ---------------------------------------------------------------------

static void deliver_msgs(struct k_work *) {
    uint32_t msgs = pending_msgs;
    pending_msgs = 0;
    if (!device || !device->msg_cb) {
        return;
    }
    for (int bit = 0; bit < 2; bit++) {
        if (msgs & (1u << bit)) {
            struct usbd_msg msg = {bit == 0 ? USBD_MSG_VBUS_READY : USBD_MSG_VBUS_REMOVED, 0};
            device->msg_cb(device, &msg);
        }
    }
}

void z_vboard_usb_vbus(bool present) {
    if (!device) {
        return;
    }
    // The latest state wins: a plug and an unplug queued together cancel out.
    pending_msgs = present ? 1u : 2u;
    k_work_submit_to_queue(&z_vboard_usbd_work_q, &msg_work);
}

// ---- Mass storage --------------------------------------------------------------------------

static void run_request(vb_usb_request_t *req) {
    req->result = 0;
    if (!device || !device->enabled || !has_class(device, "msc_0") || n_luns == 0) {
        req->result = -ENODEV;
        return;
    }
    const char *disk = luns[0]->disk;
    switch (req->op) {
    case VB_USB_INFO: {
        req->status = disk_access_status(disk);
        uint32_t count = 0, size = 0;
        if (disk_access_ioctl(disk, DISK_IOCTL_GET_SECTOR_COUNT, &count) != 0 ||
            disk_access_ioctl(disk, DISK_IOCTL_GET_SECTOR_SIZE, &size) != 0) {
            req->result = -EIO;
        }
        req->sectors = count;
        req->sector_size = size;
        break;
    }
    case VB_USB_READ:
        req->result = disk_access_read(disk, req->data, req->lba, req->count);
        break;
    case VB_USB_WRITE:
        req->result = disk_access_write(disk, req->data, req->lba, req->count);
        break;
    case VB_USB_SYNC:
        req->result = disk_access_ioctl(disk, DISK_IOCTL_CTRL_SYNC, nullptr);
        break;
    }
}

// Runs on the USB thread. Interrupts reach this thread only at kernel calls,
// so taking the queue is one step.
static void msc_handler(struct k_work *) {
    for (;;) {
        vb_usb_request_t *req = queue_head;
        if (!req) {
            return;
        }
        queue_head = req->z_next;
        if (!queue_head) {
            queue_tail = nullptr;
        }
        run_request(req);
        if (req->done) {
            req->done(req);
        }
    }
}

static void init_work(void) {
    if (!work_ready) {
        k_work_init(&msc_work, msc_handler);
        k_work_init(&msg_work, deliver_msgs);
        work_ready = true;
    }
}

void z_vboard_usb_request(vb_usb_request_t *req) {
    init_work();
    req->z_next = nullptr;
    if (queue_tail) {
        queue_tail->z_next = req;
    } else {
        queue_head = req;
    }
    queue_tail = req;
    k_work_submit_to_queue(&z_vboard_usbd_work_q, &msc_work);
}
