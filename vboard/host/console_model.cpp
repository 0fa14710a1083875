// The USB serial channels, computer side. Bytes from the computer queue up
// here and enter the device one USB packet at a time, a packet per 100 us of
// board time, while the device's buffer has room: a computer that sends more
// than the firmware reads is held back, as USB flow control does. The board's
// output goes to the channel's sink (the terminal, a pty) and to a copy that
// tests read.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vboard/host/host.h"
#include <vboard/control.h>

#define PACKET 64u
#define DEVICE_BUFFER 256u
#define PACKET_NS 100000
#define CAPTURE_LIMIT (8u << 20)
#define PENDING_FLUSH (64u << 10)

struct byte_queue {
    uint8_t *buf;
    size_t head, len, cap;
};

struct channel {
    byte_queue rx;       // from the computer, not yet in the device
    size_t in_device;    // bytes at the front of rx that the device holds
    vb_event_t packet;
    byte_queue capture;  // output, for tests and the controller
    byte_queue pending;  // output not yet given to the sink
    vb_event_t flush;
    void (*sink)(int channel, const uint8_t *src, size_t len);
    bool connected;
    std::atomic<long> backlog;
};

static channel channels[VB_CDC_CHANNELS];

static bool q_push(byte_queue &q, const uint8_t *src, size_t n) {
    if (q.head > 0 && q.head + q.len + n > q.cap) {
        memmove(q.buf, q.buf + q.head, q.len);
        q.head = 0;
    }
    if (q.len + n > q.cap) {
        size_t cap = q.cap ? q.cap : 4096;
        while (cap < q.len + n) {
            cap *= 2;
        }
        uint8_t *grown = (uint8_t *)realloc(q.buf, cap);
        if (!grown) {
            return false;
        }
        q.buf = grown;
        q.cap = cap;
    }
    memcpy(q.buf + q.head + q.len, src, n);
    q.len += n;
    return true;
}

static size_t q_pop(byte_queue &q, uint8_t *dst, size_t n) {
    if (n > q.len) {
        n = q.len;
    }
    if (dst && n > 0) { // an empty queue may have no buffer yet
        memcpy(dst, q.buf + q.head, n);
    }
    q.head += n;
    q.len -= n;
    if (q.len == 0) {
        q.head = 0;
    }
    return n;
}

static channel *chan(int ch) {
    return ch >= 0 && ch < VB_CDC_CHANNELS ? &channels[ch] : nullptr;
}

static int index_of(const channel *c) { return (int)(c - channels); }

// ---- Receiving -------------------------------------------------------------------------

static void packet_arrives(vb_event_t *ev) {
    channel *c = (channel *)((char *)ev - offsetof(channel, packet));
    size_t waiting = c->rx.len - c->in_device;
    size_t room = DEVICE_BUFFER - c->in_device;
    size_t n = waiting < PACKET ? waiting : PACKET;
    if (n > room) {
        n = room;
    }
    if (n == 0) {
        return;
    }
    c->in_device += n;
    if (c->rx.len > c->in_device && c->in_device < DEVICE_BUFFER) {
        vb_event_schedule(&c->packet, vb_now() + PACKET_NS);
    }
    z_vboard_cdc_rx_ready(index_of(c));
}

static void want_packet(channel *c, int64_t when) {
    if (!c->packet.queued && c->rx.len > c->in_device && c->in_device < DEVICE_BUFFER) {
        c->packet.fire = packet_arrives;
        vb_event_schedule(&c->packet, when);
    }
}

void vb_cdc_receive(int ch, const uint8_t *src, size_t len) {
    vb_clock_note_console_activity();
    channel *c = chan(ch);
    if (!c || len == 0) {
        return;
    }
    q_push(c->rx, src, len);
    want_packet(c, vb_now());
}

size_t vb_cdc_rx_available(int ch) {
    channel *c = chan(ch);
    return c ? c->in_device : 0;
}

size_t vb_cdc_rx_take(int ch, uint8_t *dst, size_t len) {
    channel *c = chan(ch);
    if (!c) {
        return 0;
    }
    size_t n = len < c->in_device ? len : c->in_device;
    q_pop(c->rx, dst, n);
    c->in_device -= n;
    c->backlog -= (long)n;
    want_packet(c, vb_now() + PACKET_NS);
    return n;
}

void vboard_console_inject(int ch, const void *bytes, size_t len) {
    vb_cdc_backlog_add(ch, (long)len);
    vb_cdc_receive(ch, (const uint8_t *)bytes, len);
}

size_t vb_cdc_backlog(int ch) {
    channel *c = chan(ch);
    long b = c ? c->backlog.load() : 0;
    return b > 0 ? (size_t)b : 0;
}

void vb_cdc_backlog_add(int ch, long delta) {
    if (channel *c = chan(ch)) {
        c->backlog += delta;
    }
}

// ---- Sending ---------------------------------------------------------------------------

static void flush_channel(channel *c) {
    vb_event_cancel(&c->flush);
    if (c->pending.len && c->sink) {
        c->sink(index_of(c), c->pending.buf + c->pending.head, c->pending.len);
    }
    q_pop(c->pending, nullptr, c->pending.len);
}

static void flush_due(vb_event_t *ev) {
    flush_channel((channel *)((char *)ev - offsetof(channel, flush)));
}

void vb_cdc_tx(int ch, const uint8_t *src, size_t len) {
    vb_clock_note_console_activity();
    channel *c = chan(ch);
    if (!c || len == 0) {
        return;
    }
    if (c->capture.len + len > CAPTURE_LIMIT) {
        q_pop(c->capture, nullptr, c->capture.len / 2);
    }
    q_push(c->capture, src, len);
    if (!c->sink || !c->connected) {
        return; // with nobody at the other end the bytes are lost, as on USB
    }
    q_push(c->pending, src, len);
    if (c->pending.len >= PENDING_FLUSH) {
        flush_channel(c);
    } else if (!c->flush.queued) {
        // Written out at the next interrupt window or wait.
        c->flush.fire = flush_due;
        vb_event_schedule(&c->flush, vb_now());
    }
}

void vb_cdc_flush(void) {
    for (channel &c : channels) {
        flush_channel(&c);
    }
}

size_t vboard_console_read(int ch, char *dst, size_t cap) {
    channel *c = chan(ch);
    return c ? q_pop(c->capture, (uint8_t *)dst, cap) : 0;
}

bool vb_cdc_connected(int ch) {
    channel *c = chan(ch);
    return c && c->connected;
}

void vb_cdc_set_connected(int ch, bool connected) {
    if (channel *c = chan(ch)) {
        c->connected = connected;
    }
}

void vboard_console_set_connected(int ch, bool connected) { vb_cdc_set_connected(ch, connected); }

void vb_cdc_set_sink(int ch, void (*sink)(int channel, const uint8_t *src, size_t len)) {
    if (channel *c = chan(ch)) {
        c->sink = sink;
    }
}

void vb_cdc_reset(void) {
    for (channel &c : channels) {
        vb_event_cancel(&c.packet);
        vb_event_cancel(&c.flush);
        q_pop(c.rx, nullptr, c.rx.len);
        q_pop(c.capture, nullptr, c.capture.len);
        q_pop(c.pending, nullptr, c.pending.len);
        c.in_device = 0;
        c.sink = nullptr;
        c.connected = true;
        c.backlog = 0;
    }
}
