// The computer's side of the USB drive as an NBD export (`--usb-nbd PATH`):
// NBD clients on a Unix socket act as the computer the board's USB cable
// goes to, and every read, write and flush they send becomes requests to
// the board's mass-storage unit (hal_usb.h), run by the board's USB stack
// through the same disk operations a real computer's SCSI commands reach.
//
// Three parts, so that only the socket half includes operating-system
// headers:
//   nbd_bottom.cpp    the listener, one thread per client, the byte stream,
//                     and waiting for the board's answer to a request;
//   nbd_protocol.cpp  the fixed-newstyle handshake and the transmission
//                     phase (simple replies), checking all the client sends;
//   nbd_drive.cpp     the export over USB requests: byte ranges to sectors
//                     (read-modify-write for partial sectors), transfers cut
//                     to the size a USB host sends, and the error numbers.
// The board is never blocked by a client: a client thread waits for the
// board, and the board meanwhile runs on its virtual clock (the listener
// counts as an attached client, so an idle board sleeps instead of racing
// through virtual time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vboard/host/hal_usb.h"

// NBD error numbers (the protocol's own values).
#define NBD_EPERM 1
#define NBD_EIO 5
#define NBD_ENOMEM 12
#define NBD_EINVAL 22
#define NBD_ENOSPC 28
#define NBD_ESHUTDOWN 108

// The export's name; the default export "" is the same drive.
#define NBD_EXPORT_NAME "TARVIK"
// Longest request payload accepted: the protocol's default maximum.
#define NBD_MAX_PAYLOAD (32u << 20)

// ---- The byte stream of one client (nbd_bottom.cpp) ----------------------------------------

typedef struct nbd_conn nbd_conn_t;
struct nbd_conn {
    // Exactly n bytes; false when the client left or the stream failed.
    bool (*read)(nbd_conn_t *c, void *dst, size_t n);
    bool (*write)(nbd_conn_t *c, const void *src, size_t n);
    void *io;
};

// Runs the request on the board and blocks this client thread until the
// board answers; returns req->result.
int nbd_usb_run(vb_usb_request_t *req);
// Sleeps this client thread (waiting for the unit to appear).
void nbd_nap_ms(int ms);

// ---- The drive (nbd_drive.cpp) -----------------------------------------------------------------

typedef struct {
    uint64_t size;  // bytes: every sector of the unit, partition table included
    bool read_only; // the unit reports itself write-protected
} nbd_drive_info_t;

// The computer takes the drive: status and size, as at enumeration. Waits a
// few seconds (wall clock) for a unit that is not there yet (the board
// still starting). 0, or an NBD error number with *why saying what is wrong.
int nbd_drive_open(nbd_drive_info_t *out, const char **why);
// Byte ranges already checked against the size; 0 or an NBD error number
// (NBD_ESHUTDOWN: the unit went away, as when the cable is pulled).
int nbd_drive_read(uint64_t offset, uint32_t len, uint8_t *dst);
int nbd_drive_write(uint64_t offset, uint32_t len, const uint8_t *src);
int nbd_drive_zero(uint64_t offset, uint32_t len);
// SYNCHRONIZE CACHE.
int nbd_drive_flush(void);

// ---- The protocol (nbd_protocol.cpp) ----------------------------------------------------------

// Serves one client from the greeting to its end; returns when the
// connection is to be closed (writes not yet flushed are flushed first).
void nbd_serve(nbd_conn_t *c);
