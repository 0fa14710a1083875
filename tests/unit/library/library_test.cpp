// The library modules where a script alone cannot reach: streams that write
// a byte at a time or fail, machine-stack limits on nesting, headers of
// arrays too large for the board's heap, exact delays and interrupted
// sleeps, and the generator's first seed from the board.
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/kelconfig.h"
#include "py/stream.h"
#include "py/runtime.h"
#include "tests/unit/library/board_double.h"
#include "tests/unit/library/harness.h"
#include "tests/unit/py/support/port_heap_double.h"

namespace {

// ---- A native stream that the test steers --------------------------------------------------

struct test_stream_state_t {
    std::string written;
    size_t write_chunk = 0; // most bytes taken per write call (0: all)
    bool write_zero = false;
    int write_errno = 0;
    std::string to_read;
    size_t read_pos = 0;
    int read_errno = 0;
    size_t write_calls = 0;
};
test_stream_state_t g_stream;

kel_uint_t test_stream_write(kel_obj_t, const void *buf, kel_uint_t size, int *errcode) {
    g_stream.write_calls++;
    if (g_stream.write_errno != 0) {
        *errcode = g_stream.write_errno;
        return KEL_STREAM_ERROR;
    }
    if (g_stream.write_zero) {
        return 0;
    }
    kel_uint_t n = g_stream.write_chunk != 0 && size > g_stream.write_chunk ? g_stream.write_chunk : size;
    g_stream.written.append((const char *)buf, n);
    return n;
}

kel_uint_t test_stream_read(kel_obj_t, void *buf, kel_uint_t size, int *errcode) {
    if (g_stream.read_errno != 0) {
        *errcode = g_stream.read_errno;
        return KEL_STREAM_ERROR;
    }
    size_t n = g_stream.to_read.size() - g_stream.read_pos;
    if (n > size) {
        n = size;
    }
    memcpy(buf, g_stream.to_read.data() + g_stream.read_pos, n);
    g_stream.read_pos += n;
    return n;
}

const kel_stream_p_t test_stream_p = {KEL_QSTR_protocol_stream, test_stream_read, test_stream_write, nullptr, 0};
KEL_DEFINE_CONST_OBJ_TYPE(test_stream_type, KEL_QSTR_stream, KEL_TYPE_FLAG_NONE, protocol, &test_stream_p);
const kel_obj_base_t test_stream_obj = {&test_stream_type};

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_stream = test_stream_state_t();
        library_harness_start();
        library_harness_set_global("dev", KEL_OBJ_FROM_PTR(&test_stream_obj));
    }
    void TearDown() override { library_harness_end(); }
};

// ---- msgpack over a native stream ----------------------------------------------------------

TEST_F(LibraryTest, MsgpackShortWritesAreRetriedUntilAllIsWritten) {
    g_stream.write_chunk = 1;
    std::string out = library_harness_run(
        "import msgpack\nfrom io import BytesIO\n"
        "v = [1, 'two' * 20, b'\\x00' * 300, {'k': 2.5}, (None, True)]\n"
        "msgpack.pack(v, dev)\n"
        "b = BytesIO()\nmsgpack.pack(v, b)\nprint(b.getvalue().hex())\n");
    std::string hex;
    for (unsigned char c : g_stream.written) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_EQ(out, hex + "\n");
    EXPECT_EQ(g_stream.write_calls, g_stream.written.size());
}

TEST_F(LibraryTest, MsgpackStreamFailuresRaise) {
    g_stream.write_zero = true;
    EXPECT_EQ(library_harness_run("import msgpack\nmsgpack.pack(1, dev)\n"), "!EOFError: \n");
    g_stream.write_zero = false;
    g_stream.write_errno = 28;
    EXPECT_EQ(library_harness_run("msgpack.pack('x', dev)\n"), "!OSError: [Errno 28] No space left on device\n");
    g_stream.read_errno = 5;
    EXPECT_EQ(library_harness_run("msgpack.unpack(dev)\n"), "!OSError: [Errno 5] Input/output error\n");
    g_stream.read_errno = 0;
    g_stream.to_read = "\x92\x01";
    EXPECT_EQ(library_harness_run("msgpack.unpack(dev)\n"), "!EOFError: \n");
    g_stream.to_read = "\xa3\x61\x62\x63\x01";
    g_stream.read_pos = 0;
    EXPECT_EQ(library_harness_run("print(msgpack.unpack(dev), msgpack.unpack(dev))\n"), "abc 1\n");
}

TEST_F(LibraryTest, MsgpackLargeArrayAndMapHeaders) {
    std::string out = library_harness_run(
        "import msgpack\nfrom io import BytesIO\n"
        "for v in ([0] * 65535, [0] * 65536, dict((i, 0) for i in range(65536)), b'z' * 65536,\n"
        "          'y' * 65536):\n"
        "    b = BytesIO()\n    msgpack.pack(v, b)\n    d = b.getvalue()\n"
        "    print(d[:5].hex(), len(d))\n"
        "    b.seek(0)\n    print(msgpack.unpack(b) == v)\n");
    EXPECT_EQ(out,
              "dcffff0000 65538\nTrue\n"
              "dd00010000 65541\nTrue\n"
              "df00010000 " + std::to_string(5 + 65536 + 128 + (65536 - 128) * 3 + 32768 * 2) + "\nTrue\n"
              "c600010000 65541\nTrue\n"
              "db00010000 65541\nTrue\n");
}

// ---- Nesting and the machine stack -------------------------------------------------------------

class LibraryStackTest : public ::testing::Test {
  protected:
    void SetUp() override { library_harness_start(4 * 1024 * 1024, 256 * 1024); }
    void TearDown() override { library_harness_end(); }
};

TEST_F(LibraryStackTest, DeepNestingStopsAtTheStackLimit) {
    // The machine stack is what this is about. A collection on every
    // allocation (the stress build) would mark the growing 100000-deep chain
    // once per list: hours. Its garbage fits the heap without collections.
    if (KEL_GC_STRESS) {
        gc_set_auto_collect(false);
    }
    const char *prelude =
        "import msgpack, json\nfrom io import BytesIO\n"
        "deep = []\nfor i in range(100000):\n    deep = [deep]\n";
    EXPECT_EQ(library_harness_run(prelude), "");
    std::string out = library_harness_run(
        "try:\n    msgpack.pack(deep, BytesIO())\nexcept RuntimeError:\n    print('pack')\n"
        "try:\n    msgpack.unpack(BytesIO(b'\\x91' * 100000 + b'\\xc0'))\nexcept RuntimeError:\n"
        "    print('unpack')\n"
        "try:\n    json.dumps(deep)\nexcept RuntimeError:\n    print('dumps')\n"
        // The reader keeps its own stack: nesting costs heap, not machine stack.
        "v = json.loads('[' * 100000 + ']' * 100000)\n"
        "n = 0\nwhile v:\n    v = v[0]\n    n += 1\nprint(n)\n");
    EXPECT_EQ(out, "pack\nunpack\ndumps\n99999\n");
}

// ---- time.sleep and the board's clock ----------------------------------------------------------

TEST_F(LibraryTest, SleepWaitsTheRoundedMilliseconds) {
    const struct {
        const char *seconds;
        uint64_t ms;
    } cases[] = {
        {"0.0004", 0}, {"0.0005", 1}, {"1.2345", 1235}, {"2", 2000}, {"True", 1000}, {"0", 0}, {"-0.0004", 0},
        {"3000000", 3000000000ull},
    };
    library_harness_run("import time\n");
    for (const auto &c : cases) {
        uint64_t before = test_board_delayed_ms();
        EXPECT_EQ(library_harness_run(std::string("time.sleep(") + c.seconds + ")\n"), "") << c.seconds;
        EXPECT_EQ(test_board_delayed_ms() - before, c.ms) << c.seconds;
    }
}

TEST_F(LibraryTest, MonotonicFollowsTheTicks) {
    test_board_set_subticks(32768ull * 3600 + 16); // an hour and half a millisecond
    EXPECT_EQ(library_harness_run("import time\nprint(time.monotonic_ns(), time.monotonic())\n"),
              "3600000488288 3600.0\n");
}

TEST_F(LibraryTest, AnInterruptEndsASleepAndIsRaised) {
    test_board_interrupt_after_ms(300);
    std::string out = library_harness_run(
        "import time\ntry:\n    time.sleep(10)\nexcept KeyboardInterrupt:\n    print('interrupted')\n");
    EXPECT_EQ(out, "interrupted\n");
    EXPECT_EQ(test_board_delayed_ms(), 300u);
}

// ---- The generator's first seed ---------------------------------------------------------------

// One output of the generator after seeding with pad (its definition).
uint32_t first_output(uint32_t pad) {
    uint32_t n = 69, d = 233, dat = 0;
    uint32_t t = dat + d * n + pad;
    pad = (t << 3) | (t >> 29);
    n = pad | 2;
    d ^= (t << 2) | (t >> 30);
    dat = (dat ^ (d >> 8) ^ pad ^ 1) & 0xFF;
    return pad ^ (pad >> 18) ^ (d << 5) ^ (dat << 1);
}

TEST_F(LibraryTest, UnseededGeneratorSeedsFromTheBoardsRandomSource) {
    // The board double's source: a fixed LCG from 12345, one byte per step.
    uint32_t state = 12345;
    uint8_t bytes[4];
    for (uint8_t &b : bytes) {
        state = state * 1103515245u + 12345u;
        b = (uint8_t)(state >> 16);
    }
    uint32_t pad;
    memcpy(&pad, bytes, sizeof(pad));
    EXPECT_EQ(library_harness_run("import random\nrandom.seed()\nprint(random.getrandbits(32))\n"),
              std::to_string(first_output(pad)) + "\n");
}

TEST_F(LibraryTest, UnseededGeneratorFallsBackToTheTickCount) {
    test_board_fail_random(true);
    test_board_set_subticks(32768ull * 5); // 5000 ms
    EXPECT_EQ(library_harness_run("import random\nrandom.seed(None)\nprint(random.getrandbits(32))\n"),
              std::to_string(first_output(5000)) + "\n");
}

// ---- zlib under memory pressure ----------------------------------------------------------------

class LibrarySmallHeapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library_harness_start(96 * 1024);
        // The heap may grow from the port heap, but only this far.
        test_port_heap_set_cap(512 * 1024);
    }
    void TearDown() override { library_harness_end(); }
};

TEST_F(LibrarySmallHeapTest, DecompressionBeyondTheHeapIsMemoryError) {
    library_harness_run("import zlib\n");
    // A stored stream can only be as long as its input; a back-reference run
    // is what expands: a raw fixed-code block of one literal then length-258
    // copies at distance 1, repeated, then the end code.
    std::string raw;
    uint32_t bitbuf = 0;
    int bitcnt = 0;
    auto put = [&](uint32_t v, int n, bool msb_first) {
        for (int i = 0; i < n; i++) {
            uint32_t bit = msb_first ? (v >> (n - 1 - i)) & 1 : (v >> i) & 1;
            bitbuf |= bit << bitcnt;
            if (++bitcnt == 8) {
                raw += (char)bitbuf;
                bitbuf = 0;
                bitcnt = 0;
            }
        }
    };
    put(1, 1, false);                // last block
    put(1, 2, false);                // fixed codes
    put(0x30 + 'a', 8, true);        // literal 'a' (codes 0x30.. for 0..143)
    for (int i = 0; i < 8000; i++) { // about 2 MB of 'a'
        put(0xC5, 8, true);          // length code 285 (258): 11000101
        put(0, 5, true);             // distance code 0 (1)
    }
    put(0, 7, true); // end of block
    if (bitcnt != 0) {
        raw += (char)bitbuf;
    }
    library_harness_set_bytes("data", raw);
    EXPECT_EQ(library_harness_run("try:\n    zlib.decompress(data, -15)\nexcept MemoryError:\n    print('MemoryError')\n"),
              "MemoryError\n");
    // The interpreter goes on normally afterwards.
    EXPECT_EQ(library_harness_run("print(len(zlib.decompress(data[:40], -15)) >= 0)\n"), "!ValueError: -3\n");
}

} // namespace
