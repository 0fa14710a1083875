// The bridge between the USB host model (the computer on the other end of
// the cable, vboard/host/usb_model.cpp) and the board's USB device stack
// (vboard/drivers/usbd.cpp). Part of the interface hal.h describes.
//
// A request is the computer's side of one mass-storage operation. It
// travels as posted host work to the board, where the stack queues it for
// its own thread ("usbd"); the mass-storage class runs it there against the
// disk-access layer, and calls done() on the board's host thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vboard/host/hal.h"

typedef enum {
    VB_USB_INFO,  // status, capacity and identity of the unit
    VB_USB_READ,  // count sectors from lba into data
    VB_USB_WRITE, // count sectors from data to lba
    VB_USB_SYNC,  // SYNCHRONIZE CACHE
} vb_usb_op_t;

typedef struct vb_usb_request vb_usb_request_t;
struct vb_usb_request {
    vb_host_work_t work; // the host model's, to reach the board
    vb_usb_op_t op;
    uint32_t lba, count; // sectors of 512 bytes
    uint8_t *data;       // count * 512 bytes
    int result;          // 0, or a negative error number (-ENODEV: no unit to talk to)
    // VB_USB_INFO answers.
    int status;          // DISK_STATUS_* of the disk
    uint32_t sectors, sector_size;
    void (*done)(vb_usb_request_t *req); // board's host thread
    void *user;
    vb_usb_request_t *z_next; // the stack's queue
    // The host model's: the caller's done() and the list of requests the
    // board holds, which a reboot answers with -ENODEV (the board's queue
    // is reset with its static data).
    void (*z_host_done)(vb_usb_request_t *req);
    vb_usb_request_t *z_host_prev, *z_host_next;
};

// ---- Board side (called by the host model, interrupt context) -----------------------------

void z_vboard_usb_request(vb_usb_request_t *req);
// The cable's VBUS came (true) or went: the stack tells its message callback.
void z_vboard_usb_vbus(bool present);

// ---- Host side ------------------------------------------------------------------------------

// Any thread: sends the request to the board; done() answers it, once,
// also when the board reboots while it holds the request (-ENODEV). The
// request must stay valid until then.
void vb_usb_submit(vb_usb_request_t *req);
// The board restarts (its power loop): requests it held are answered.
void vb_usb_board_reset(void);
// A fresh board for a unit test: held requests are forgotten unanswered.
void vb_usb_reset(void);

// ---- Host side (called by the board) ---------------------------------------------------------

// Whether the cable is plugged in (VBUS present); read when the stack starts.
bool vb_usb_vbus_present(void);
// What the computer sees of the device when it enables or disables:
// identity, strings and the classes, as a text line (empty when disabled).
void vb_usb_set_device_text(const char *text);
