// The NBD protocol as the board's server speaks it (see nbd.h): the
// fixed-newstyle handshake (EXPORT_NAME, ABORT, LIST, INFO, GO; anything
// else is answered NBD_REP_ERR_UNSUP) and the transmission phase with simple
// replies (READ, WRITE, FLUSH, WRITE_ZEROES, DISC; FUA honoured as a write
// and a flush). TRIM, CACHE and block status are not offered.
//
// Everything the client sends is untrusted. While the stream can stay in
// step, a bad option or request gets an error reply and the client may go
// on: option data and write payloads are read (or skipped) in full first.
// When it cannot (bad magic, unknown client flags, an option or payload
// longer than we will read) the connection is closed.
#include <cstdlib>
#include <cstring>

#include "vboard/board/nbd.h"

namespace {

// Greeting and option magics.
const uint64_t NBDMAGIC = 0x4e42444d41474943ull;
const uint64_t IHAVEOPT = 0x49484156454F5054ull;
const uint64_t OPT_REPLY_MAGIC = 0x0003e889045565a9ull;
const uint32_t REQUEST_MAGIC = 0x25609513u;
const uint32_t SIMPLE_REPLY_MAGIC = 0x67446698u;

// Handshake flags (server) and client flags.
const uint16_t FLAG_FIXED_NEWSTYLE = 1, FLAG_NO_ZEROES = 2;
const uint32_t CLIENT_FLAGS_KNOWN = 1 | 2;

enum {
    OPT_EXPORT_NAME = 1,
    OPT_ABORT = 2,
    OPT_LIST = 3,
    OPT_INFO = 6,
    OPT_GO = 7,
};
const uint32_t REP_ACK = 1, REP_SERVER = 2, REP_INFO = 3;
const uint32_t REP_ERR = 1u << 31;
const uint32_t REP_ERR_UNSUP = REP_ERR | 1, REP_ERR_INVALID = REP_ERR | 3,
               REP_ERR_UNKNOWN = REP_ERR | 6, REP_ERR_SHUTDOWN = REP_ERR | 7,
               REP_ERR_TOO_BIG = REP_ERR | 9;
enum { INFO_EXPORT = 0, INFO_NAME = 1, INFO_DESCRIPTION = 2, INFO_BLOCK_SIZE = 3 };

// Transmission flags.
const uint16_t TF_HAS_FLAGS = 1, TF_READ_ONLY = 2, TF_SEND_FLUSH = 4, TF_SEND_FUA = 8,
               TF_SEND_WRITE_ZEROES = 64;

enum { CMD_READ = 0, CMD_WRITE = 1, CMD_DISC = 2, CMD_FLUSH = 3, CMD_WRITE_ZEROES = 6 };
const uint16_t CMD_FLAG_FUA = 1, CMD_FLAG_NO_HOLE = 2;

// Option data we read whole: a name of up to 4096 bytes and its extras.
const uint32_t OPT_MAX = 8192;
// Longer option data, up to this, is skipped and answered "too big".
const uint32_t OPT_SKIP_MAX = 1u << 20;

const char DESCRIPTION[] = "Tarvik internal drive (USB mass storage)";

struct session {
    nbd_conn_t *c;
    bool no_zeroes;
    nbd_drive_info_t drive;
    uint16_t tflags;
    bool unflushed; // writes sent since the last flush
};

// ---- Bytes ----------------------------------------------------------------------------------------

void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, (uint16_t)(v >> 16));
    put16(p + 2, (uint16_t)v);
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, (uint32_t)(v >> 32));
    put32(p + 4, (uint32_t)v);
}
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p) { return (uint32_t)get16(p) << 16 | get16(p + 2); }
uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) << 32 | get32(p + 4); }

// Reads and drops n bytes of the stream.
bool skip(nbd_conn_t *c, uint64_t n) {
    uint8_t buf[4096];
    while (n > 0) {
        size_t k = n < sizeof buf ? (size_t)n : sizeof buf;
        if (!c->read(c, buf, k)) {
            return false;
        }
        n -= k;
    }
    return true;
}

// ---- Handshake ------------------------------------------------------------------------------------

bool opt_reply(session &s, uint32_t opt, uint32_t type, const void *data, uint32_t len) {
    uint8_t h[20];
    put64(h, OPT_REPLY_MAGIC);
    put32(h + 8, opt);
    put32(h + 12, type);
    put32(h + 16, len);
    return s.c->write(s.c, h, sizeof h) && (len == 0 || s.c->write(s.c, data, len));
}

bool opt_error(session &s, uint32_t opt, uint32_t type, const char *message) {
    return opt_reply(s, opt, type, message, (uint32_t)strlen(message));
}

bool name_is_ours(const uint8_t *name, uint32_t len) {
    return len == 0 || (len == sizeof NBD_EXPORT_NAME - 1 && memcmp(name, NBD_EXPORT_NAME, len) == 0);
}

// The computer takes the drive; 0, or the option error to answer.
uint32_t open_drive(session &s, const char **why) {
    int r = nbd_drive_open(&s.drive, why);
    if (r != 0) {
        return r == NBD_ESHUTDOWN ? REP_ERR_SHUTDOWN : REP_ERR_UNKNOWN;
    }
    s.tflags = TF_HAS_FLAGS | TF_SEND_FLUSH | TF_SEND_FUA | TF_SEND_WRITE_ZEROES;
    if (s.drive.read_only) {
        s.tflags |= TF_READ_ONLY;
    }
    return 0;
}

bool send_info(session &s, uint32_t opt, uint16_t type) {
    uint8_t buf[2 + 12 + sizeof DESCRIPTION];
    put16(buf, type);
    uint32_t n = 2;
    switch (type) {
    case INFO_EXPORT:
        put64(buf + 2, s.drive.size);
        put16(buf + 10, s.tflags);
        n = 12;
        break;
    case INFO_NAME:
        memcpy(buf + 2, NBD_EXPORT_NAME, sizeof NBD_EXPORT_NAME - 1);
        n += sizeof NBD_EXPORT_NAME - 1;
        break;
    case INFO_DESCRIPTION:
        memcpy(buf + 2, DESCRIPTION, sizeof DESCRIPTION - 1);
        n += sizeof DESCRIPTION - 1;
        break;
    case INFO_BLOCK_SIZE:
        // Any offset works (read-modify-write); whole flash pages are best.
        put32(buf + 2, 1);
        put32(buf + 6, 4096);
        put32(buf + 10, NBD_MAX_PAYLOAD);
        n = 14;
        break;
    default:
        return true; // unknown requests are ignored
    }
    return opt_reply(s, opt, REP_INFO, buf, n);
}

// INFO and GO: name, then the information requests. Returns false when the
// connection ends; *go when transmission starts.
bool opt_info(session &s, uint32_t opt, const uint8_t *d, uint32_t len, bool *go) {
    if (len < 6) {
        return opt_error(s, opt, REP_ERR_INVALID, "option data too short");
    }
    uint32_t name_len = get32(d);
    if (name_len > len - 6) {
        return opt_error(s, opt, REP_ERR_INVALID, "export name longer than the option");
    }
    uint16_t n_req = get16(d + 4 + name_len);
    if ((uint32_t)n_req * 2 != len - 6 - name_len) {
        return opt_error(s, opt, REP_ERR_INVALID, "information requests do not match the length");
    }
    if (!name_is_ours(d + 4, name_len)) {
        return opt_error(s, opt, REP_ERR_UNKNOWN, "no such export (this board has TARVIK)");
    }
    const char *why = "";
    uint32_t err = open_drive(s, &why);
    if (err) {
        return opt_error(s, opt, err, why);
    }
    if (!send_info(s, opt, INFO_EXPORT)) {
        return false;
    }
    for (uint16_t i = 0; i < n_req; i++) {
        uint16_t type = get16(d + 6 + name_len + 2 * i);
        if (type != INFO_EXPORT && !send_info(s, opt, type)) {
            return false;
        }
    }
    if (!opt_reply(s, opt, REP_ACK, nullptr, 0)) {
        return false;
    }
    *go = opt == OPT_GO;
    return true;
}

bool opt_list(session &s, uint32_t opt, uint32_t len) {
    if (len != 0) {
        return opt_error(s, opt, REP_ERR_INVALID, "LIST takes no data");
    }
    uint8_t buf[4 + sizeof NBD_EXPORT_NAME + sizeof DESCRIPTION];
    uint32_t name_len = sizeof NBD_EXPORT_NAME - 1;
    put32(buf, name_len);
    memcpy(buf + 4, NBD_EXPORT_NAME, name_len);
    memcpy(buf + 4 + name_len, DESCRIPTION, sizeof DESCRIPTION - 1);
    return opt_reply(s, opt, REP_SERVER, buf, 4 + name_len + sizeof DESCRIPTION - 1) &&
           opt_reply(s, opt, REP_ACK, nullptr, 0);
}

// The old way in: no option reply; size and flags, then transmission.
bool opt_export_name(session &s, const uint8_t *name, uint32_t len) {
    const char *why;
    if (!name_is_ours(name, len) || open_drive(s, &why) != 0) {
        return false; // this option has no error reply: the connection ends
    }
    uint8_t buf[10 + 124] = {};
    put64(buf, s.drive.size);
    put16(buf + 8, s.tflags);
    return s.c->write(s.c, buf, s.no_zeroes ? 10 : sizeof buf);
}

// The option phase; true when transmission is to start.
bool handshake(session &s) {
    uint8_t greet[18];
    put64(greet, NBDMAGIC);
    put64(greet + 8, IHAVEOPT);
    put16(greet + 16, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES);
    uint8_t cf[4];
    if (!s.c->write(s.c, greet, sizeof greet) || !s.c->read(s.c, cf, 4)) {
        return false;
    }
    uint32_t client_flags = get32(cf);
    if (client_flags & ~CLIENT_FLAGS_KNOWN) {
        return false;
    }
    s.no_zeroes = (client_flags & FLAG_NO_ZEROES) != 0;
    uint8_t *data = (uint8_t *)malloc(OPT_MAX);
    bool go = false, alive = data != nullptr;
    while (alive && !go) {
        uint8_t h[16];
        if (!s.c->read(s.c, h, sizeof h) || get64(h) != IHAVEOPT) {
            alive = false;
            break;
        }
        uint32_t opt = get32(h + 8), len = get32(h + 12);
        if (len > OPT_MAX) {
            alive = opt != OPT_EXPORT_NAME && len <= OPT_SKIP_MAX && skip(s.c, len) &&
                    opt_error(s, opt, REP_ERR_TOO_BIG, "option data too long");
            continue;
        }
        if (!s.c->read(s.c, data, len)) {
            alive = false;
            break;
        }
        switch (opt) {
        case OPT_EXPORT_NAME:
            alive = go = opt_export_name(s, data, len);
            break;
        case OPT_ABORT:
            opt_reply(s, opt, REP_ACK, nullptr, 0);
            alive = false;
            break;
        case OPT_LIST:
            alive = opt_list(s, opt, len);
            break;
        case OPT_INFO:
        case OPT_GO:
            alive = opt_info(s, opt, data, len, &go);
            break;
        default:
            alive = opt_error(s, opt, REP_ERR_UNSUP, "option not supported");
            break;
        }
    }
    free(data);
    return alive && go;
}

// ---- Transmission ---------------------------------------------------------------------------------

bool reply(session &s, const uint8_t *cookie, uint32_t error, const uint8_t *data, uint32_t len) {
    uint8_t h[16];
    put32(h, SIMPLE_REPLY_MAGIC);
    put32(h + 4, error);
    memcpy(h + 8, cookie, 8);
    return s.c->write(s.c, h, sizeof h) && (error != 0 || len == 0 || s.c->write(s.c, data, len));
}

// The request's range check: EINVAL for reads, ENOSPC for writes past the end.
uint32_t check_range(const session &s, uint64_t offset, uint32_t len, uint32_t past_end) {
    if (len == 0) {
        return NBD_EINVAL;
    }
    if (offset > s.drive.size || len > s.drive.size - offset) {
        return past_end;
    }
    return 0;
}

// A request after the write that asked for it (FUA) or the client's flush.
uint32_t flush(session &s) {
    int r = nbd_drive_flush();
    if (r == 0) {
        s.unflushed = false;
    }
    return (uint32_t)r;
}

bool cmd_read(session &s, const uint8_t *cookie, uint16_t flags, uint64_t offset, uint32_t len) {
    uint32_t err = flags ? NBD_EINVAL : check_range(s, offset, len, NBD_EINVAL);
    if (err) {
        return reply(s, cookie, err, nullptr, 0);
    }
    uint8_t *buf = (uint8_t *)malloc(len);
    err = buf ? (uint32_t)nbd_drive_read(offset, len, buf) : NBD_ENOMEM;
    bool ok = reply(s, cookie, err, buf, len);
    free(buf);
    return ok && err != NBD_ESHUTDOWN;
}

bool cmd_write(session &s, const uint8_t *cookie, uint16_t flags, uint64_t offset, uint32_t len) {
    if (len > NBD_MAX_PAYLOAD) {
        return false; // not reading that much: the stream cannot stay in step
    }
    uint32_t err = (flags & ~CMD_FLAG_FUA) ? NBD_EINVAL : check_range(s, offset, len, NBD_ENOSPC);
    uint8_t *buf = err ? nullptr : (uint8_t *)malloc(len);
    if (!err && !buf) {
        err = NBD_ENOMEM;
    }
    if (err) {
        return skip(s.c, len) && reply(s, cookie, err, nullptr, 0);
    }
    if (!s.c->read(s.c, buf, len)) {
        free(buf);
        return false;
    }
    s.unflushed = true;
    err = (uint32_t)nbd_drive_write(offset, len, buf);
    free(buf);
    if (err == 0 && (flags & CMD_FLAG_FUA)) {
        err = flush(s);
    }
    return reply(s, cookie, err, nullptr, 0) && err != NBD_ESHUTDOWN;
}

bool cmd_zero(session &s, const uint8_t *cookie, uint16_t flags, uint64_t offset, uint32_t len) {
    uint32_t err = (flags & ~(CMD_FLAG_FUA | CMD_FLAG_NO_HOLE))
                       ? NBD_EINVAL
                       : check_range(s, offset, len, NBD_ENOSPC);
    if (err == 0) {
        s.unflushed = true;
        err = (uint32_t)nbd_drive_zero(offset, len);
        if (err == 0 && (flags & CMD_FLAG_FUA)) {
            err = flush(s);
        }
    }
    return reply(s, cookie, err, nullptr, 0) && err != NBD_ESHUTDOWN;
}

void transmission(session &s) {
    for (;;) {
        uint8_t h[28];
        if (!s.c->read(s.c, h, sizeof h) || get32(h) != REQUEST_MAGIC) {
            return;
        }
        uint16_t flags = get16(h + 4), type = get16(h + 6);
        const uint8_t *cookie = h + 8;
        uint64_t offset = get64(h + 16);
        uint32_t len = get32(h + 24);
        bool go_on;
        switch (type) {
        case CMD_READ:
            go_on = cmd_read(s, cookie, flags, offset, len);
            break;
        case CMD_WRITE:
            go_on = cmd_write(s, cookie, flags, offset, len);
            break;
        case CMD_WRITE_ZEROES:
            go_on = cmd_zero(s, cookie, flags, offset, len);
            break;
        case CMD_FLUSH: {
            uint32_t err = flush(s);
            go_on = reply(s, cookie, err, nullptr, 0) && err != NBD_ESHUTDOWN;
            break;
        }
        case CMD_DISC:
            return;
        default:
            // Not offered (TRIM, CACHE, block status, ...): nothing follows
            // the header of any of these.
            go_on = reply(s, cookie, NBD_EINVAL, nullptr, 0);
            break;
        }
        if (!go_on) {
            return;
        }
    }
}

} // namespace

void nbd_serve(nbd_conn_t *c) {
    session s = {};
    s.c = c;
    if (handshake(s)) {
        transmission(s);
    }
    // A computer that leaves without a sync: what it wrote is kept all the
    // same, and auto-reload, which its writes suspended, resumes.
    if (s.unflushed) {
        nbd_drive_flush();
    }
}
