// The controller's commands: one text line each, one reply line each
// ("ok ..." or "err ..."). Bytes travel as hexadecimal. Each device model's
// commands are entries in the table below; new devices add theirs.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vboard/host/hal_usb.h"
#include "vboard/host/host.h"
#include <vboard/control.h>

namespace {

// A reply under construction.
struct reply_buf {
    // Grown by put with realloc and released by whoever made the reply_buf. It stays null until
    // the first successful put, so code that sends it tests for null first.
    char *text;
    // len leaves out the terminating zero; cap is the allocated size and must exceed len by at
    // least that one byte.
    size_t len, cap;
};

// Appends n bytes and keeps the text zero-terminated, hence the + 1 in each size check. Capacity
// starts at 256 and doubles until the piece fits: with len 250 and n 20, 271 bytes are needed, so
// cap goes from 256 to 512.
void put(reply_buf &r, const char *s, size_t n) {
    if (r.len + n + 1 > r.cap) {
        size_t cap = r.cap ? r.cap : 256;
        while (cap < r.len + n + 1) {
            cap *= 2;
        }
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; r.text must still point at it so that it can be freed.
        char *grown = (char *)realloc(r.text, cap);
        if (!grown) {
            return;
        }
        r.text = grown;
        r.cap = cap;
    }
    memcpy(r.text + r.len, s, n);
    r.len += n;
    r.text[r.len] = 0;
}

void say(reply_buf &r, const char *s) { put(r, s, strlen(s)); }

void putf(reply_buf &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats through a 256-byte buffer, so one call adds at most 255 characters. Longer pieces go
// through say, put or put_hex, which have no such limit.
void putf(reply_buf &r, const char *fmt, ...) {
    char tmp[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the full text would have had, which can exceed tmp, so the
        // count is capped at what was really written.
        put(r, tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
    }
}

// Writes two lowercase digits a byte, high half first: 0x3f becomes "3f".
void put_hex(reply_buf &r, const uint8_t *src, size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        char two[2] = {digits[src[i] >> 4], digits[src[i] & 15]};
        put(r, two, 2);
    }
}

// Takes digits of either case, so both 'b' and 'B' give 11; -1 marks a character that is not
// hexadecimal.
int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = tolower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes hex into dst (which holds strlen(hex)/2 bytes); -1 when malformed.
long decode_hex(const char *hex, uint8_t *dst) {
    size_t n = strlen(hex);
    if (n % 2) {
        return -1;
    }
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return -1;
        }
        // "4f" gives hi 4 and lo 15, so 4 << 4 | 15 = 79. Bytes decoded before a bad digit are
        // already in dst when -1 is returned, so callers must drop the buffer on failure.
        dst[i / 2] = (uint8_t)(hi << 4 | lo);
    }
    return (long)(n / 2);
}

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. The whole string
// must be a number: "12x" is refused, though *out then holds 12, so the value counts just when the
// result is true.
bool parse_int(const char *s, long long *out) {
    if (!s || !*s) {
        return false;
    }
    char *end;
    *out = strtoll(s, &end, 0);
    return *end == 0;
}

#define MAX_ARGS 8

// A handler that leaves r empty promises to reply by itself, now or later; vb_control_execute
// answers for it as soon as r holds any text.
struct command {
    const char *name;
    const char *usage;
    // Checked before run is called, so a handler may read argv[1] to argv[min_args] without
    // testing for null. The command name is argv[0] and is not counted.
    int min_args;
    // Appends the reply ("ok ..." or "err ...") to r.
    void (*run)(int argc, char **argv, reply_buf &r, void *client);
};

// `advance` replies when the clock gets there, from an event.
struct advance_wait {
    // Must stay the first member: advance_done gets a pointer to the event and casts it back to
    // the whole struct.
    vb_event_t ev;
    void (*reply)(void *client, const char *text);
    void *client;
};
// The reply function of the command being executed, set by vb_control_execute. Handlers that
// answer later copy it into their own wait record, since the next command overwrites it.
void (*current_reply)(void *client, const char *text);

// Runs when the event scheduled by cmd_advance fires. It reports the clock as it stands then and
// frees the record, which nobody else owns by that time.
void advance_done(vb_event_t *ev) {
    advance_wait *w = (advance_wait *)ev;
    char text[64];
    snprintf(text, sizeof text, "ok %" PRId64, vb_now());
    w->reply(w->client, text);
    free(w);
}

void cmd_time(int, char **, reply_buf &r, void *) {
    putf(r, "ok %" PRId64 " %" PRId64, vb_now(), vb_now() - vb_board_epoch());
}

void cmd_advance(int, char **argv, reply_buf &r, void *client) {
    long long ms;
    if (!parse_int(argv[1], &ms) || ms < 0) {
        say(r, "err bad milliseconds");
        return;
    }
    advance_wait *w = (advance_wait *)calloc(1, sizeof *w);
    w->reply = current_reply;
    w->client = client;
    w->ev.fire = advance_done;
    // Milliseconds become nanoseconds: "advance 5" at host time 2000000 gives the target 2000000 +
    // 5000000 = 7000000. The clock is allowed to run up to the same moment at which the event is
    // due, so a held clock can reach it.
    int64_t target = vb_now() + ms * 1000000;
    vb_clock_allow_until(target);
    vb_event_schedule(&w->ev, target);
    // No reply now: advance_done gives it.
}

// Serves both the "hold" and "release" entries, and tells them apart by the name in argv[0].
void cmd_hold(int, char **argv, reply_buf &r, void *) {
    vb_clock_hold(strcmp(argv[0], "hold") == 0);
    say(r, "ok");
}

bool parse_channel(const char *s, int *ch) {
    long long v;
    if (!parse_int(s, &v) || v < 0 || v >= VB_CDC_CHANNELS) {
        return false;
    }
    *ch = (int)v;
    return true;
}

void cmd_console_write(int, char **argv, reply_buf &r, void *) {
    int ch;
    if (!parse_channel(argv[1], &ch)) {
        say(r, "err bad channel");
        return;
    }
    size_t n = strlen(argv[2]) / 2;
    // The extra byte keeps the size above zero for a one-character argument, where n is 0.
    // Decoding finishes before anything is injected, so malformed hex delivers no bytes at all.
    uint8_t *bytes = (uint8_t *)malloc(n + 1);
    long got = decode_hex(argv[2], bytes);
    if (got < 0) {
        say(r, "err bad hex");
    } else {
        vboard_console_inject(ch, bytes, (size_t)got);
        say(r, "ok");
    }
    free(bytes);
}

void cmd_console_read(int, char **argv, reply_buf &r, void *) {
    int ch;
    if (!parse_channel(argv[1], &ch)) {
        say(r, "err bad channel");
        return;
    }
    say(r, "ok ");
    uint8_t chunk[4096];
    size_t n;
    // Reads until the channel has nothing left, so a reply can be far longer than one chunk. With
    // no output waiting, the reply is "ok " with no digits.
    while ((n = vboard_console_read(ch, (char *)chunk, sizeof chunk)) > 0) {
        put_hex(r, chunk, n);
    }
}

void cmd_console_connect(int, char **argv, reply_buf &r, void *) {
    int ch;
    long long on;
    if (!parse_channel(argv[1], &ch) || !parse_int(argv[2], &on)) {
        say(r, "err usage: console-connect CHANNEL 0|1");
        return;
    }
    vboard_console_set_connected(ch, on != 0);
    say(r, "ok");
}

void put_trace(reply_buf &r, int port, int pin) {
    // Called twice: with no room, vboard_pin_trace just counts the changes, then the second call
    // fills an array of that size. The one spare element keeps the allocation from being empty
    // when there are none.
    size_t n = vboard_pin_trace(port, pin, nullptr, 0);
    vboard_level_change_t *t = (vboard_level_change_t *)calloc(n + 1, sizeof *t);
    n = vboard_pin_trace(port, pin, t, n);
    say(r, "ok");
    for (size_t i = 0; i < n; i++) {
        // A pin that went high at 2000000 ns adds " 2000000:1"; level -1 means the board stopped
        // driving it.
        putf(r, " %" PRId64 ":%d", t[i].when, t[i].level);
    }
    free(t);
}

void cmd_led(int, char **, reply_buf &r, void *) { put_trace(r, VBOARD_LED_PORT, VBOARD_LED_PIN); }

// Expects argv to point at the port, with the pin next, so callers pass argv + 1. The ranges are
// checked on the wide values before narrowing to int, and the outputs are written just on success.
bool parse_pin(char **argv, int *port, int *pin) {
    long long a, b;
    if (!parse_int(argv[0], &a) || !parse_int(argv[1], &b) || a < 0 || a >= VB_GPIO_PORTS ||
        b < 0 || b >= 32) {
        return false;
    }
    *port = (int)a;
    *pin = (int)b;
    return true;
}

void cmd_pin_trace(int, char **argv, reply_buf &r, void *) {
    int port, pin;
    if (!parse_pin(argv + 1, &port, &pin)) {
        say(r, "err bad pin");
        return;
    }
    put_trace(r, port, pin);
}

void cmd_pin_drive(int, char **argv, reply_buf &r, void *) {
    int port, pin;
    long long level = -1;
    // "z" skips number parsing and passes -1, which vboard_pin_drive takes as the outside letting
    // go of the pin.
    bool release = strcmp(argv[3], "z") == 0;
    if (!parse_pin(argv + 1, &port, &pin) || (!release && !parse_int(argv[3], &level))) {
        say(r, "err usage: pin-drive PORT PIN 0|1|z");
        return;
    }
    vboard_pin_drive(port, pin, release ? -1 : (int)level);
    say(r, "ok");
}

void cmd_pin_get(int, char **argv, reply_buf &r, void *) {
    int port, pin;
    if (!parse_pin(argv + 1, &port, &pin)) {
        say(r, "err bad pin");
        return;
    }
    // Gives -1 when neither the board nor the outside drives the pin; no pull is applied here.
    putf(r, "ok %d", vboard_pin_level(port, pin));
}

void cmd_flash(int, char **, reply_buf &r, void *) {
    vboard_flash_counters_t c;
    vboard_flash_counters(&c);
    putf(r,
         "ok reads=%u writes=%u erases=%u pages_erased=%u bytes_read=%" PRIu64
         " bytes_written=%" PRIu64 " writes_over_programmed=%u writes_setting_bits=%u"
         " failures_injected=%u",
         c.reads, c.writes, c.erases, c.pages_erased, c.bytes_read, c.bytes_written,
         c.writes_over_programmed, c.writes_setting_bits, c.failures_injected);
}

void cmd_flash_fail(int, char **argv, reply_buf &r, void *) {
    // The index found here is cast to vboard_flash_op_t, so the order must match that enum's
    // values.
    static const char *const ops[] = {"read", "write", "erase"};
    int op = -1;
    for (int i = 0; i < 3; i++) {
        if (strcmp(argv[1], ops[i]) == 0) {
            op = i;
        }
    }
    long long after, count, err;
    if (op < 0 || !parse_int(argv[2], &after) || !parse_int(argv[3], &count) ||
        !parse_int(argv[4], &err) || after < 0 || count < 0) {
        say(r, "err usage: flash-fail read|write|erase AFTER COUNT ERRNO");
        return;
    }
    // AFTER calls pass before COUNT calls fail: "flash-fail read 2 1 5" lets two reads through and
    // fails the third with -5. The flash model returns negative error numbers, so a positive ERRNO
    // is negated and a negative one is kept.
    vboard_flash_inject_failure((vboard_flash_op_t)op, (uint32_t)after, (uint32_t)count,
                                err > 0 ? -(int)err : (int)err);
    say(r, "ok");
}

// The log goes out as hex because its line breaks would otherwise split the one-line reply.
void cmd_rtos_log(int, char **, reply_buf &r, void *) {
    say(r, "ok ");
    char chunk[4096];
    size_t n;
    while ((n = vboard_rtos_log_read(chunk, sizeof chunk)) > 0) {
        put_hex(r, (const uint8_t *)chunk, n);
    }
}

// ---- The computer's side of the USB drive ------------------------------------------
//
// Each command is one request to the board's mass-storage unit, answered
// when the board's USB thread is done with it (the clock is not moved for
// it: only advance moves a held clock).

struct usb_wait {
    // Must stay the first member, because usb_done casts the request pointer back to usb_wait.
    vb_usb_request_t req;
    void (*reply)(void *client, const char *text);
    void *client;
};

// Completes a request made by usb_send: builds the reply from the result, then frees the data
// buffer and the record. The reply text is freed as soon as reply returns, so a receiver that
// needs it longer must copy it.
void usb_done(vb_usb_request_t *req) {
    usb_wait *w = (usb_wait *)req;
    reply_buf r = {};
    if (req->result != 0) {
        putf(r, "err %d", req->result);
    } else if (req->op == VB_USB_INFO) {
        putf(r, "ok status=%d sectors=%u sector_size=%u", req->status, req->sectors,
             req->sector_size);
    } else if (req->op == VB_USB_READ) {
        say(r, "ok ");
        // Sectors are 512 bytes, so a read of 2 sectors sends 1024 bytes as 2048 digits.
        put_hex(r, req->data, (size_t)req->count * 512);
    } else {
        say(r, "ok");
    }
    w->reply(w->client, r.text ? r.text : "err no memory");
    free(r.text);
    free(req->data);
    free(w);
}

// Takes ownership of data, which may be null. The handler returns with an empty reply, and
// usb_done answers later.
void usb_send(vb_usb_op_t op, uint32_t lba, uint32_t count, uint8_t *data, void *client) {
    usb_wait *w = (usb_wait *)calloc(1, sizeof *w);
    w->reply = current_reply;
    w->client = client;
    w->req.op = op;
    w->req.lba = lba;
    w->req.count = count;
    w->req.data = data;
    w->req.done = usb_done;
    // After this call the record belongs to usb_done, which frees it, so w must not be touched
    // again.
    vb_usb_submit(&w->req);
}

void cmd_usb_info(int, char **, reply_buf &, void *client) {
    usb_send(VB_USB_INFO, 0, 0, nullptr, client);
}

void cmd_usb_read(int, char **argv, reply_buf &r, void *client) {
    long long lba, count;
    if (!parse_int(argv[1], &lba) || !parse_int(argv[2], &count) || lba < 0 || count <= 0 ||
        count > 1024) {
        say(r, "err usage: usb-read LBA COUNT (1..1024)");
        return;
    }
    usb_send(VB_USB_READ, (uint32_t)lba, (uint32_t)count, (uint8_t *)malloc((size_t)count * 512),
             client);
}

void cmd_usb_write(int, char **argv, reply_buf &r, void *client) {
    long long lba;
    size_t n = strlen(argv[2]) / 2;
    uint8_t *buf = (uint8_t *)malloc(n + 1);
    long got = decode_hex(argv[2], buf);
    // Needs at least one whole sector: 1024 hex digits decode to 512 bytes, and 512 / 512 gives a
    // count of 1. On refusal the buffer is freed here; otherwise it passes to usb_send.
    if (!parse_int(argv[1], &lba) || lba < 0 || got <= 0 || got % 512 != 0) {
        free(buf);
        say(r, "err usage: usb-write LBA HEX (whole sectors)");
        return;
    }
    usb_send(VB_USB_WRITE, (uint32_t)lba, (uint32_t)(got / 512), buf, client);
}

void cmd_usb_sync(int, char **, reply_buf &, void *client) {
    usb_send(VB_USB_SYNC, 0, 0, nullptr, client);
}

void cmd_usb_vbus(int, char **argv, reply_buf &r, void *) {
    long long on;
    if (!parse_int(argv[1], &on) || (on != 0 && on != 1)) {
        say(r, "err usage: usb-vbus 0|1");
        return;
    }
    vboard_usb_set_vbus(on != 0);
    say(r, "ok");
}

// Reboot and quit leave the current stack for good, so they reply first.
void cmd_reset(int, char **, reply_buf &, void *client) {
    current_reply(client, "ok");
    vb_board_reboot(0);
}

void cmd_quit(int, char **, reply_buf &, void *client) {
    current_reply(client, "ok");
    vb_board_quit(0);
}

// Declared ahead because the table names cmd_help while its body walks the table.
void cmd_help(int, char **, reply_buf &r, void *);

// Names must be unique, since the lookup keeps the last match. The usage text serves both help and
// the reply to a command with too few arguments.
const command commands[] = {
    {"help", "help", 0, cmd_help},
    {"time", "time -> ok HOST_NS UPTIME_NS", 0, cmd_time},
    {"advance", "advance MS -> ok HOST_NS, once the board's clock got there", 1, cmd_advance},
    {"hold", "hold: the clock moves only by advance", 0, cmd_hold},
    {"release", "release: the clock runs on its own", 0, cmd_hold},
    {"console-write", "console-write CHANNEL HEX", 2, cmd_console_write},
    {"console-read", "console-read CHANNEL -> ok HEX", 1, cmd_console_read},
    {"console-connect", "console-connect CHANNEL 0|1", 2, cmd_console_connect},
    {"led", "led -> ok NS:LEVEL ...", 0, cmd_led},
    {"pin-trace", "pin-trace PORT PIN -> ok NS:LEVEL ...", 2, cmd_pin_trace},
    {"pin-drive", "pin-drive PORT PIN 0|1|z", 3, cmd_pin_drive},
    {"pin-get", "pin-get PORT PIN -> ok LEVEL", 2, cmd_pin_get},
    {"flash", "flash -> ok NAME=COUNT ...", 0, cmd_flash},
    {"flash-fail", "flash-fail read|write|erase AFTER COUNT ERRNO", 4, cmd_flash_fail},
    {"rtos-log", "rtos-log -> ok HEX", 0, cmd_rtos_log},
    {"usb-info", "usb-info -> ok status=S sectors=N sector_size=B", 0, cmd_usb_info},
    {"usb-read", "usb-read LBA COUNT -> ok HEX (the computer reads the drive)", 2, cmd_usb_read},
    {"usb-write", "usb-write LBA HEX (the computer writes whole sectors)", 2, cmd_usb_write},
    {"usb-sync", "usb-sync (the computer's SYNCHRONIZE CACHE)", 0, cmd_usb_sync},
    {"usb-vbus", "usb-vbus 0|1 (the cable is pulled out or plugged in)", 1, cmd_usb_vbus},
    {"reset", "reset: reboot the board", 0, cmd_reset},
    {"quit", "quit: end the process", 0, cmd_quit},
};

void cmd_help(int, char **, reply_buf &r, void *) {
    say(r, "ok");
    for (const command &c : commands) {
        // A bar separates the entries because the whole list has to fit in one reply line.
        say(r, " |");
        put(r, c.usage, strlen(c.usage));
    }
}

} // namespace

// Splits the line into words, finds the command and runs it. The reply is sent from here unless
// the handler left r empty, so each command gets its answer from one place.
void vb_control_execute(const char *line, void (*reply)(void *client, const char *text),
                        void *client) {
    // strtok writes zeros into the text it splits, so it works on a copy. The argv words point
    // into that copy, so a handler that replies later must not keep them.
    char *copy = strdup(line);
    char *argv[MAX_ARGS + 1];
    int argc = 0;
    for (char *tok = strtok(copy, " \t\r\n"); tok && argc < MAX_ARGS; tok = strtok(nullptr, " \t\r\n")) {
        argv[argc++] = tok;
    }
    argv[argc] = nullptr;
    reply_buf r = {nullptr, 0, 0};
    current_reply = reply;
    bool answered = false;
    if (argc == 0) {
        say(r, "err empty command");
    } else {
        const command *found = nullptr;
        for (const command &c : commands) {
            if (strcmp(c.name, argv[0]) == 0) {
                found = &c;
            }
        }
        if (!found) {
            putf(r, "err unknown command %s (try help)", argv[0]);
        } else if (argc - 1 < found->min_args) {
            putf(r, "err usage: %s", found->usage);
        } else {
            found->run(argc, argv, r, client);
            answered = r.len == 0; // replied later (advance) or already (reset, quit)
        }
    }
    if (!answered) {
        reply(client, r.text ? r.text : "err");
    }
    free(r.text);
    free(copy);
}
