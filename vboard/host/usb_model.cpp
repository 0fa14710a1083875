// The computer on the other end of the USB cable, as far as the drive goes:
// it plugs the cable in (VBUS), and reads, writes and syncs the board's
// mass-storage unit. Requests come from tests (vboard_usb_drive_*), the
// control socket and the NBD endpoint, and travel to the board's USB stack
// as posted work (hal_usb.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vboard/host/hal_usb.h"
#include "vboard/host/host.h"
#include <vboard/control.h>

static volatile bool vbus = true;
static char device_text[512];

bool vb_usb_vbus_present(void) {
    return vbus;
}

void vb_usb_set_device_text(const char *text) {
    strncpy(device_text, text, sizeof device_text - 1);
    device_text[sizeof device_text - 1] = 0;
}

const char *vboard_usb_device_text(void) {
    return device_text;
}

// Requests the board holds: delivered to its stack and not answered yet.
// Only the board's host thread touches the list (delivery, answers and the
// reboot all run there).
static vb_usb_request_t *in_board;

static void unlink_held(vb_usb_request_t *req) {
    if (req->z_host_prev) {
        req->z_host_prev->z_host_next = req->z_host_next;
    } else {
        in_board = req->z_host_next;
    }
    if (req->z_host_next) {
        req->z_host_next->z_host_prev = req->z_host_prev;
    }
    req->z_host_prev = req->z_host_next = nullptr;
}

static void answer(vb_usb_request_t *req) {
    unlink_held(req);
    req->done = req->z_host_done;
    if (req->done) {
        req->done(req);
    }
}

static void deliver(vb_host_work_t *work) {
    vb_usb_request_t *req = (vb_usb_request_t *)((char *)work - offsetof(vb_usb_request_t, work));
    req->z_host_done = req->done;
    req->done = answer;
    req->z_host_prev = nullptr;
    req->z_host_next = in_board;
    if (in_board) {
        in_board->z_host_prev = req;
    }
    in_board = req;
    z_vboard_usb_request(req);
}

void vb_usb_reset(void) { in_board = nullptr; }

// Requests still queued as host work are delivered to the new board later.
void vb_usb_board_reset(void) {
    while (in_board) {
        vb_usb_request_t *req = in_board;
        req->result = -ENODEV;
        answer(req);
    }
}

void vb_usb_submit(vb_usb_request_t *req) {
    req->work = vb_host_work_t{deliver, nullptr, false};
    req->result = -EINPROGRESS;
    vb_host_post(&req->work);
}

static void vbus_on(vb_host_work_t *) { z_vboard_usb_vbus(true); }
static void vbus_off(vb_host_work_t *) { z_vboard_usb_vbus(false); }
static vb_host_work_t vbus_on_work = {vbus_on, nullptr, false};
static vb_host_work_t vbus_off_work = {vbus_off, nullptr, false};

void vboard_usb_set_vbus(bool present) {
    vbus = present;
    vb_host_post(present ? &vbus_on_work : &vbus_off_work);
}

// ---- Synchronous requests for in-process tests ---------------------------------------------

static void mark_done(vb_usb_request_t *req) {
    *(volatile bool *)req->user = true;
}

// Lets the board run, 10 us of its time at a step, until the request is
// answered; -ETIMEDOUT after 10 s of board time without an answer.
static int run_sync(vb_usb_request_t *req) {
    volatile bool done = false;
    req->user = (void *)&done;
    req->done = mark_done;
    vb_usb_submit(req);
    for (int i = 0; i < 1000000 && !done; i++) {
        vboard_advance_ns(10000);
    }
    return done ? req->result : -ETIMEDOUT;
}

int vboard_usb_drive_info(vboard_usb_drive_info_t *out) {
    vb_usb_request_t req = {};
    req.op = VB_USB_INFO;
    int r = run_sync(&req);
    out->status = req.status;
    out->sectors = req.sectors;
    out->sector_size = req.sector_size;
    return r;
}

int vboard_usb_drive_read(uint32_t lba, uint32_t count, void *dst) {
    vb_usb_request_t req = {};
    req.op = VB_USB_READ;
    req.lba = lba;
    req.count = count;
    req.data = (uint8_t *)dst;
    return run_sync(&req);
}

int vboard_usb_drive_write(uint32_t lba, uint32_t count, const void *src) {
    vb_usb_request_t req = {};
    req.op = VB_USB_WRITE;
    req.lba = lba;
    req.count = count;
    req.data = (uint8_t *)const_cast<void *>(src);
    return run_sync(&req);
}

int vboard_usb_drive_sync(void) {
    vb_usb_request_t req = {};
    req.op = VB_USB_SYNC;
    return run_sync(&req);
}
