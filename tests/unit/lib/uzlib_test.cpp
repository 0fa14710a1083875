// Inflate: the corpus streams byte for byte, streams and verdicts of the host's zlib (generated
// at build time), hand-made streams for each error status, and corrupt input.
#include "lib/uzlib/uzlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// A file that cannot be opened records a failure and yields no bytes. The test goes on, because
// the fatal ASSERT macros cannot be used in a function that returns a value.
Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// `status` is the decoder's last word: negative for an error, UZLIB_DONE at the end of the stream.
// `out` holds whatever was produced up to then, also after an error.
struct Result {
    int status;
    Bytes out;
};

// Parses the header that wbits selects, as the zlib module does.
int parse_header(uzlib_uncomp_t *d, int wbits) {
    // The tests use 31 for gzip, 15 for zlib and -15 for raw DEFLATE.
    if (wbits >= 16) {
        return uzlib_gzip_parse_header(d);
    }
    if (wbits >= 0) {
        return uzlib_zlib_parse_header(d);
    }
    // Raw data has no header to read; this value passes the callers' `>= 0` test, so decoding
    // starts at the first byte.
    return UZLIB_OK;
}

// Decompresses with a growing output buffer: `initial` bytes, then `step` more whenever the
// decoder stops for room. Each growth moves the buffer to a new allocation, so a decoder that
// kept a pointer into the old one would read freed memory (caught by ASan builds) or garbage.
Result inflate_growing(const Bytes &in, int wbits, size_t initial, size_t step) {
    uzlib_uncomp_t d;
    memset(&d, 0xA5, sizeof(d));  // init must not rely on a zero-filled record
    // With no ring the output buffer doubles as the history for back-references, so every byte
    // produced has to stay reachable from dest_start.
    uzlib_uncompress_init(&d, NULL, 0);
    d.source = in.data();
    d.source_limit = in.data() + in.size();
    std::vector<uint8_t> *buf = new std::vector<uint8_t>(initial);
    d.dest_start = d.dest = buf->data();
    d.dest_limit = buf->data() + buf->size();
    int st = parse_header(&d, wbits);
    // A header parser may return a positive value, so only a negative one is an error. The output
    // is then empty, as dest still equals dest_start.
    if (st >= 0) {
        for (;;) {
            st = uzlib_uncompress_chksum(&d);
            // UZLIB_OK means that the decoder stopped for lack of room; any other status ends the
            // stream, well or badly.
            if (st != UZLIB_OK) {
                break;
            }
            EXPECT_EQ(d.dest, d.dest_limit) << "stopped without filling the buffer";
            size_t used = (size_t)(d.dest - d.dest_start);
            // Stops after 64 MiB, so that a decoder that never finishes fails the test instead of
            // eating all memory. No caller expects the status -100.
            if (used > (64u << 20)) {
                ADD_FAILURE() << "runaway output";
                st = -100;
                break;
            }
            // The new buffer is allocated while the old one still exists, which guarantees a
            // different address. Freeing first could hand back the same memory and hide a stale
            // pointer.
            std::vector<uint8_t> *bigger = new std::vector<uint8_t>(buf->size() + step);
            if (used != 0) { // an empty vector's data() may be NULL
                memcpy(bigger->data(), buf->data(), used);
            }
            delete buf;
            buf = bigger;
            // All three pointers must move together: dest keeps its offset from dest_start, and
            // the decoder measures its history by that distance.
            d.dest_start = buf->data();
            d.dest = buf->data() + used;
            d.dest_limit = buf->data() + buf->size();
        }
    }
    // The output is copied out before the buffer it lies in is deleted.
    Result r{st, Bytes(buf->data(), buf->data() + (d.dest - d.dest_start))};
    delete buf;
    return r;
}

// The zlib module's buffer policy: the input length rounded up to 16, then 256 more each time.
Result inflate_like_module(const Bytes &in, int wbits) {
    // 17 input bytes give (17 + 15) & ~15 = 32 bytes of room at first; empty input gives none.
    return inflate_growing(in, wbits, (in.size() + 15) & ~(size_t)15, 256);
}

// Decompresses through a history ring, handing the decoder a fresh `chunk`-byte buffer on
// every call.
Result inflate_ring(const Bytes &in, int wbits, size_t ring_size, size_t chunk) {
    std::vector<uint8_t> ring(ring_size);
    uzlib_uncomp_t d;
    // With a ring the history lives outside the output buffer, so the loop below can reuse one
    // buffer for every chunk.
    uzlib_uncompress_init(&d, ring.data(), (unsigned)ring.size());
    d.source = in.data();
    d.source_limit = in.data() + in.size();
    Result r{parse_header(&d, wbits), Bytes()};
    std::vector<uint8_t> buf(chunk);
    while (r.status >= 0) {
        // Wipes the previous chunk, so a decoder that took history from the output buffer instead
        // of the ring would produce wrong bytes.
        memset(buf.data(), 0xEE, buf.size());
        d.dest_start = d.dest = buf.data();
        d.dest_limit = buf.data() + buf.size();
        r.status = uzlib_uncompress_chksum(&d);
        // Appended before the status is looked at, because the final call may deliver bytes
        // together with UZLIB_DONE.
        r.out.insert(r.out.end(), buf.data(), d.dest);
        if (r.status != UZLIB_OK) {
            break;
        }
    }
    return r;
}

std::string corpus(const std::string &name) {
    return std::string(TARVIK_CORPORA_DIR) + "/deflate/" + name;
}

// Any extension other than .gz and .zlib counts as raw DEFLATE.
int wbits_for(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".gz" ? 31 : ext == ".zlib" ? 15 : -15;
}

// Every compressed stream of the corpus with the file holding its expected output.
std::vector<std::pair<std::string, std::string>> corpus_streams() {
    std::vector<std::pair<std::string, std::string>> streams;
    for (const auto &e : std::filesystem::recursive_directory_iterator(corpus(""))) {
        std::string p = e.path().string();
        std::string ext = e.path().extension().string();
        if (ext != ".gz" && ext != ".zlib" && ext != ".deflate") {
            continue;
        }
        std::string expected = p + ".decompressed";
        if (!std::filesystem::exists(expected)) {
            // Without a ".decompressed" file the expected output is the name less its extension,
            // and less ".fixed-huff" if that remains: x.txt.fixed-huff.deflate leads to x.txt.
            expected = p.substr(0, p.size() - ext.size());
            const std::string fixed = ".fixed-huff";
            // The size test comes first, since the subtraction after it would wrap for a name
            // shorter than the suffix.
            if (expected.size() > fixed.size() && expected.compare(expected.size() - fixed.size(), fixed.size(), fixed) == 0) {
                expected.resize(expected.size() - fixed.size());
            }
        }
        streams.push_back({p, expected});
    }
    // Directory order is unspecified. Sorting fixes it, which matters where one random generator
    // runs on across all streams, as in FlippedBitsNeverCrash.
    std::sort(streams.begin(), streams.end());
    return streams;
}

// Corpus streams that are invalid on purpose, and the status each must give.
const std::map<std::string, int> corpus_errors = {
    {"distance-code-31.deflate", UZLIB_DATA_ERROR},
};

// Zero means that the stream is valid. The lookup uses the bare file name, so the directory plays
// no part.
int expected_error(const std::string &path) {
    auto it = corpus_errors.find(std::filesystem::path(path).filename().string());
    return it == corpus_errors.end() ? 0 : it->second;
}

TEST(UzlibCorpus, EveryStreamByteForByte) {
    auto streams = corpus_streams();
    // An empty or incomplete corpus directory would otherwise let the loop pass without testing
    // much.
    ASSERT_GE(streams.size(), 14u);
    for (const auto &s : streams) {
        SCOPED_TRACE(s.first);
        Bytes in = read_file(s.first);
        int wbits = wbits_for(s.first);
        int err = expected_error(s.first);
        Result r = inflate_like_module(in, wbits);
        if (err) {
            EXPECT_EQ(r.status, err);
            continue;
        }
        Bytes want = read_file(s.second);
        ASSERT_EQ(r.status, UZLIB_DONE);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers in full.
        EXPECT_TRUE(r.out == want) << "output differs, " << r.out.size() << " vs " << want.size() << " bytes";
        // The same stream resumed after every single output byte, and through a 32 KiB ring.
        if (want.size() <= 40000) {
            // The first call has no room at all, and every byte after it costs a new buffer and a
            // copy of all earlier output. That cost grows with the square of the size, hence the
            // limit above.
            Result one = inflate_growing(in, wbits, 0, 1);
            EXPECT_EQ(one.status, UZLIB_DONE);
            EXPECT_TRUE(one.out == want);
        }
        // 32768 is the largest distance DEFLATE can express, so a ring of that size serves any
        // valid stream.
        Result tiny = inflate_ring(in, wbits, 32768, 1);
        EXPECT_EQ(tiny.status, UZLIB_DONE);
        EXPECT_TRUE(tiny.out == want);
        // 777 does not divide 32768, so the ends of the chunks fall at changing places in the
        // ring.
        Result ring = inflate_ring(in, wbits, 32768, 777);
        EXPECT_EQ(ring.status, UZLIB_DONE);
        EXPECT_TRUE(ring.out == want);
    }
}

TEST(UzlibCorpus, ExactBufferCompletesWithoutMoreRoom) {
    for (const auto &s : corpus_streams()) {
        if (expected_error(s.first)) {
            continue;
        }
        SCOPED_TRACE(s.first);
        Bytes in = read_file(s.first);
        Bytes want = read_file(s.second);
        // The buffer has exactly the output's size and a step of 0 never enlarges it, so the
        // decoder must recognise the end of the stream with no byte of room left.
        Result r = inflate_growing(in, wbits_for(s.first), want.size(), 0);
        EXPECT_EQ(r.status, UZLIB_DONE);
        EXPECT_TRUE(r.out == want);
    }
}

TEST(UzlibCorpus, WrongWrapperIsDataError) {
    Bytes gz = read_file(corpus("romeo.txt.gz"));
    Bytes z = read_file(corpus("romeo.txt.zlib"));
    Bytes raw = read_file(corpus("romeo.txt.deflate"));
    EXPECT_EQ(inflate_like_module(gz, 31).status, UZLIB_DONE);
    EXPECT_EQ(inflate_like_module(gz, 15).status, UZLIB_DATA_ERROR);
    EXPECT_EQ(inflate_like_module(z, 31).status, UZLIB_DATA_ERROR);
    // The first raw bytes are taken for a zlib header here; the test asks only for an error, not
    // for a particular one.
    EXPECT_LT(inflate_like_module(raw, 15).status, 0);
}

TEST(UzlibCorpus, AlteredTrailerIsChecksumError) {
    for (const char *name : {"romeo.txt.zlib", "midsummer.txt.zlib", "pi.txt.zlib", "romeo.txt.gz", "256.bytes.gz"}) {
        SCOPED_TRACE(name);
        Bytes in = read_file(corpus(name));
        bool gzip = wbits_for(name) == 31;
        // A gzip trailer is a CRC-32 followed by the length, four bytes each; a zlib trailer is
        // only the Adler-32. Either way the four bytes from `first` are the checksum, and the gzip
        // length is left alone.
        size_t first = gzip ? in.size() - 8 : in.size() - 4;
        for (size_t i = first; i < first + 4; i++) {
            Bytes bad = in;
            bad[i] ^= 0x80;
            EXPECT_EQ(inflate_like_module(bad, wbits_for(name)).status, UZLIB_CHKSUM_ERROR) << "byte " << i;
        }
    }
}

TEST(UzlibCorpus, EveryTruncationIsDataError) {
    for (const auto &s : corpus_streams()) {
        if (expected_error(s.first)) {
            continue;
        }
        SCOPED_TRACE(s.first);
        Bytes in = read_file(s.first);
        // Room for the whole output and a little more, so a cut stream runs out of input before it
        // runs out of buffer.
        size_t out_size = read_file(s.second).size() + 16;
        int wbits = wbits_for(s.first);
        // Every prefix through the header and the last 64 bytes; some 400 in between.
        size_t stride = in.size() / 400 + 1;
        // Starts with the empty prefix and stops short of the full length, which would be a valid
        // stream.
        for (size_t n = 0; n < in.size(); n += (n < 64 || n + 64 >= in.size()) ? 1 : stride) {
            Bytes cut(in.begin(), in.begin() + n);
            Result r = inflate_growing(cut, wbits, out_size, 256);
            ASSERT_EQ(r.status, UZLIB_DATA_ERROR) << "prefix of " << n << " bytes";
        }
    }
}

TEST(UzlibRobustness, FlippedBitsNeverCrash) {
    std::mt19937 rng(12345);
    for (const auto &s : corpus_streams()) {
        Bytes in = read_file(s.first);
        if (in.size() > 12000 || expected_error(s.first)) {
            continue;
        }
        SCOPED_TRACE(s.first);
        Bytes want = read_file(s.second);
        int wbits = wbits_for(s.first);
        for (int trial = 0; trial < 400; trial++) {
            Bytes bad = in;
            // One to four flips. The same bit may be drawn twice and so restored, which is one way
            // a trial can still end in UZLIB_DONE with the right bytes.
            int flips = 1 + (int)(rng() % 4);
            for (int f = 0; f < flips; f++) {
                size_t bit = rng() % (bad.size() * 8);
                bad[bit / 8] ^= (uint8_t)(1u << (bit % 8));
            }
            Result r = inflate_like_module(bad, wbits);
            // UZLIB_OK is missing from the list because inflate_growing never returns it after
            // decoding; its runaway status fails here as well.
            ASSERT_TRUE(r.status == UZLIB_DONE || r.status == UZLIB_DATA_ERROR || r.status == UZLIB_CHKSUM_ERROR ||
                        r.status == UZLIB_DICT_ERROR)
                << "status " << r.status;
            // Raw streams carry no checksum, so a flip may decode to other bytes without any
            // error; nothing is asked of their output.
            if (wbits != -15 && r.status == UZLIB_DONE) {
                // A wrapped stream that passes its checksum gives the right bytes (a flip in
                // the gzip time stamp or size word changes nothing).
                EXPECT_TRUE(r.out == want) << "trial " << trial;
            }
        }
    }
}

TEST(UzlibRobustness, RandomBytesNeverCrash) {
    std::mt19937 rng(777);
    for (int trial = 0; trial < 3000; trial++) {
        // Lengths run from 0 to 299, so empty input is among the trials.
        Bytes junk(rng() % 300);
        for (auto &b : junk) {
            b = (uint8_t)rng();
        }
        int wbits = (int[]){-15, 15, 31}[trial % 3];
        if (wbits == 15 && junk.size() >= 2) {
            // These two bytes make a valid zlib header: 0x789C is 30876 = 31 * 996, and the header
            // check requires a multiple of 31.
            junk[0] = 0x78;  // get past the header now and then
            junk[1] = 0x9C;
        }
        Result r = inflate_like_module(junk, wbits);
        ASSERT_TRUE(r.status == UZLIB_DONE || r.status < 0);
    }
}

// Writes a DEFLATE bit stream: fields least significant bit first, Huffman codes most
// significant bit first, as RFC 1951 packs them.
struct BitWriter {
    Bytes bytes;
    // Counts all bits written so far, not just those in the last byte. `nbits % 8` is the next
    // free position, and `bytes` always holds nbits / 8 rounded up.
    unsigned nbits = 0;

    void bits(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; i++) {
            if (nbits % 8 == 0) {
                bytes.push_back(0);
            }
            // bits(1, 1) and then bits(2, 2) set positions 0 and 2 and give the byte 5: the start
            // of a final dynamic block.
            bytes.back() |= (uint8_t)(((value >> i) & 1) << (nbits % 8));
            nbits++;
        }
    }
    void code(uint32_t code, unsigned len) {
        // Sends the highest bit first, each as a field of its own: code(1, 5) writes 0, 0, 0, 0,
        // 1.
        for (unsigned i = len; i-- > 0;) {
            bits((code >> i) & 1, 1);
        }
    }
    void align() {
        // Rounds up to a whole byte, 3 becoming 8. The skipped bits are already zero, because each
        // byte is added as 0.
        nbits = (nbits + 7) & ~7u;
    }
    void raw(std::initializer_list<uint8_t> b) {
        // Stored blocks put their length words on a byte boundary, right after the three header
        // bits and the padding.
        align();
        bytes.insert(bytes.end(), b);
        nbits += 8 * (unsigned)b.size();
    }
};

// Canonical codes for a list of lengths (RFC 1951 3.2.2).
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t> &lengths) {
    unsigned count[16] = {0}, next[16] = {0};
    for (uint8_t l : lengths) {
        count[l]++;
    }
    // Length 0 means that a symbol is unused. Counting those would shift the first code of every
    // length.
    count[0] = 0;
    for (unsigned len = 1, code = 0; len < 16; len++) {
        // Lengths {1, 2, 2} give a first code of 0 for length 1 and (0 + 1) << 1 = 2 for length 2,
        // so the codes are 0, 10 and 11.
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++) {
        // Unused symbols keep the value 0, which is no code; callers must not write them.
        if (lengths[i]) {
            codes[i] = next[lengths[i]]++;
        }
    }
    return codes;
}

// Fixed-code symbols (RFC 1951 3.2.6).
void fixed_litlen(BitWriter &w, unsigned sym) {
    // Four ranges with their own code length: 'a' (97) becomes 0x30 + 97 = 0x91 in eight bits, and
    // end-of-block (256) becomes seven zero bits.
    if (sym < 144) {
        w.code(0x30 + sym, 8);
    } else if (sym < 256) {
        w.code(0x190 + sym - 144, 9);
    } else if (sym < 280) {
        w.code(sym - 256, 7);
    } else {
        w.code(0xC0 + sym - 280, 8);
    }
}

// A dynamic block header: code-length code `clen` (19 lengths by symbol), then the stream of
// code-length symbols `items` as (symbol, extra value) pairs, with the counts given.
void dynamic_header(BitWriter &w, bool final, unsigned hlit, unsigned hdist, const std::vector<uint8_t> &clen,
                    const std::vector<std::pair<unsigned, unsigned>> &items) {
    // Code-length lengths are sent in this order, not by symbol, so `clen` is looked up through
    // it.
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(final, 1);
    w.bits(2, 2);
    // The counts are stored less their minimum: 257 is written as 0 and 287 as 30. Five bits can
    // thus hold counts that the format forbids, which two of the cases below use.
    w.bits(hlit - 257, 5);
    w.bits(hdist - 1, 5);
    // All 19 lengths are sent each time, even when the last ones in the order are zero.
    w.bits(19 - 4, 4);
    for (unsigned i = 0; i < 19; i++) {
        w.bits(clen[order[i]], 3);
    }
    std::vector<uint32_t> codes = canonical_codes(clen);
    for (auto &it : items) {
        w.code(codes[it.first], clen[it.first]);
        // Only the run symbols carry extra bits, which are added to a minimum count: 16 repeats
        // the last length 3 times or more, 17 writes 3 or more zeros, and 18 writes 11 or more.
        if (it.first == 16) {
            w.bits(it.second, 2);
        } else if (it.first == 17) {
            w.bits(it.second, 3);
        } else if (it.first == 18) {
            w.bits(it.second, 7);
        }
    }
}

// Code-length code giving the sixteen symbols 0..15 four bits each (a complete code).
std::vector<uint8_t> clen_0_to_15() {
    std::vector<uint8_t> c(19, 0);
    for (int i = 0; i < 16; i++) {
        // Sixteen codes of four bits use up all sixteen patterns, and in canonical order each
        // symbol's code is its own number.
        c[i] = 4;
    }
    return c;
}

// Code-length items for literal/length lengths `ll` and distance lengths `dl`, one per length.
std::vector<std::pair<unsigned, unsigned>> plain_items(const std::vector<uint8_t> &ll, const std::vector<uint8_t> &dl) {
    std::vector<std::pair<unsigned, unsigned>> items;
    // Lengths are at most 15, so each is a symbol of its own without extra bits; the 0 is never
    // written.
    for (uint8_t l : ll) {
        items.push_back({l, 0});
    }
    for (uint8_t l : dl) {
        items.push_back({l, 0});
    }
    return items;
}

// `out` is compared only for UZLIB_DONE, so the error cases leave it empty.
struct Crafted {
    const char *name;
    Bytes stream;
    int status;
    Bytes out;
};

std::vector<Crafted> crafted_streams() {
    std::vector<Crafted> cases;
    {
        BitWriter w;  // an empty final stored block: a complete, empty stream
        w.bits(1, 1);
        w.bits(0, 2);
        // A length of 0 and its complement 0xFFFF, low byte first.
        w.raw({0, 0, 0xFF, 0xFF});
        cases.push_back({"empty stored block", w.bytes, UZLIB_DONE, {}});
    }
    {
        BitWriter w;  // stored "hi" then a fixed block copying it twice over
        w.bits(0, 1);
        w.bits(0, 2);
        w.raw({2, 0, 0xFD, 0xFF, 'h', 'i'});
        w.bits(1, 1);
        w.bits(1, 2);
        // Four bytes are copied from two bytes back, though only two exist: the copy has to read
        // bytes it has just written. The history also has to survive from the stored block into
        // this one.
        fixed_litlen(w, 258);  // length 4
        w.code(1, 5);          // distance 2
        fixed_litlen(w, 256);
        cases.push_back({"overlapping copy across blocks", w.bytes, UZLIB_DONE, {'h', 'i', 'h', 'i', 'h', 'i'}});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_litlen(w, 'a');
        fixed_litlen(w, 257);  // length 3
        w.code(1, 5);          // distance 2: one byte before the start
        fixed_litlen(w, 256);
        cases.push_back({"reference before the start", w.bytes, UZLIB_DICT_ERROR, {}});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        // Filler up to 16 bits, so that the stream has input left after the block type.
        w.bits(0, 13);
        cases.push_back({"block type 3", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(0, 2);
        // The complement of 2 is 0xFFFD, or the bytes FD FF; the last one is changed to FE.
        w.raw({2, 0, 0xFD, 0xFE, 'h', 'i'});
        cases.push_back({"stored length check", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(0, 2);
        // Here the length and its complement agree, but only two of the five promised bytes
        // follow.
        w.raw({5, 0, 0xFA, 0xFF, 'h', 'i'});
        cases.push_back({"stored block cut short", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    // The fixed code has patterns for both symbols, but DEFLATE gives them no length. The distance
    // and end-of-block after them show that the input does not simply run out there.
    for (unsigned sym : {286u, 287u}) {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_litlen(w, 'a');
        fixed_litlen(w, sym);
        w.code(0, 5);
        fixed_litlen(w, 256);
        cases.push_back({"fixed length symbol 286/287", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_litlen(w, 'a');
        fixed_litlen(w, 257);
        // Fixed distance codes are five bits wide and could number 32 symbols, of which only 0 to
        // 29 stand for a distance.
        w.code(30, 5);
        fixed_litlen(w, 256);
        cases.push_back({"fixed distance symbol 30", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        BitWriter w;  // fixed block that never ends
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_litlen(w, 'a');
        cases.push_back({"no end of block", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    cases.push_back({"no input at all", {}, UZLIB_DATA_ERROR, {}});

    // Dynamic blocks. A valid one first: 'a' and end-of-block with one bit each, one distance.
    std::vector<uint8_t> ll(257, 0), dl(1, 1);
    // With one bit each, the lower symbol gets the first code: 'a' is 0 and end-of-block is 1.
    ll['a'] = 1;
    ll[256] = 1;
    {
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen_0_to_15(), plain_items(ll, dl));
        w.code(0, 1);  // 'a'
        w.code(0, 1);  // 'a'
        w.code(1, 1);  // end
        cases.push_back({"dynamic block", w.bytes, UZLIB_DONE, {'a', 'a'}});
    }
    {
        BitWriter w;
        // 286 is the highest count allowed.
        dynamic_header(w, true, 287, 1, clen_0_to_15(), {});
        cases.push_back({"dynamic: 287 length codes", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        BitWriter w;
        dynamic_header(w, true, 257, 31, clen_0_to_15(), {});
        cases.push_back({"dynamic: 31 distance codes", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        std::vector<uint8_t> clen = clen_0_to_15();
        clen[15] = 0;
        clen[16] = 4;  // 0..14 and 16: still sixteen four-bit codes
        BitWriter w;
        // Symbol 16 repeats the previous length, and as the very first item it has none to repeat.
        dynamic_header(w, true, 257, 1, clen, {{16, 0}});
        cases.push_back({"dynamic: repeat with nothing before", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        std::vector<uint8_t> clen = clen_0_to_15();
        clen[18] = 4;  // seventeen four-bit codes: over-subscribed
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen, {});
        cases.push_back({"dynamic: over-subscribed code-length code", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        std::vector<uint8_t> clen = clen_0_to_15();
        // The lengths sent below are only 0 and 1, so the missing symbol 15 is never needed; the
        // gap in the code itself must be refused.
        clen[15] = 0;  // fifteen four-bit codes: incomplete
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen, plain_items(ll, dl));
        cases.push_back({"dynamic: incomplete code-length code", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        std::vector<uint8_t> bad = ll;
        // Three halves of the code space, where one whole is the limit.
        bad['b'] = 1;  // three one-bit codes
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen_0_to_15(), plain_items(bad, dl));
        cases.push_back({"dynamic: over-subscribed literals", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        std::vector<uint8_t> bad = ll;
        bad['a'] = 2;  // codes 0 and 10; 11 unused, and not a single one-bit code
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen_0_to_15(), plain_items(bad, dl));
        cases.push_back({"dynamic: incomplete literals", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        std::vector<uint8_t> bad = ll;
        // 'a' and 'b' still form a complete one-bit code, so the stream is wrong only in having no
        // way to end the block.
        bad[256] = 0;
        bad['b'] = 1;
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen_0_to_15(), plain_items(bad, dl));
        cases.push_back({"dynamic: no end-of-block code", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        std::vector<uint8_t> clen = clen_0_to_15();
        clen[15] = 0;
        clen[18] = 4;  // 0..14 and 18
        std::vector<std::pair<unsigned, unsigned>> items;
        for (uint8_t l : ll) {
            items.push_back({l, 0});
        }
        // 257 of the 258 lengths are already given, and the shortest run that symbol 18 can
        // express is eleven.
        items.push_back({18, 0});  // eleven zeros where one length is left
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen, items);
        cases.push_back({"dynamic: zero run past the last length", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    {
        // Only distance lengths are all zero: allowed, as long as no back-reference appears.
        BitWriter w;
        dynamic_header(w, true, 257, 1, clen_0_to_15(), plain_items(ll, {0}));
        w.code(0, 1);
        w.code(1, 1);
        cases.push_back({"dynamic: no distance codes", w.bytes, UZLIB_DONE, {'a'}});
    }
    {
        // A single one-bit distance code; its unused pattern "1" must fail cleanly.
        std::vector<uint8_t> l2(258, 0);
        // The codes come out as 0 for 'a', 10 for end-of-block and 11 for symbol 257, which is the
        // code(3, 2) below.
        l2['a'] = 1;
        l2[256] = 2;
        l2[257] = 2;
        BitWriter w;
        dynamic_header(w, true, 258, 1, clen_0_to_15(), plain_items(l2, {1}));
        w.code(0, 1);   // 'a'
        w.code(3, 2);   // length 3
        w.code(1, 1);   // distance pattern that has no code
        cases.push_back({"dynamic: unused distance pattern", w.bytes, UZLIB_DATA_ERROR, {}});
    }
    return cases;
}

TEST(UzlibCrafted, EachStatus) {
    for (const Crafted &c : crafted_streams()) {
        SCOPED_TRACE(c.name);
        Result r = inflate_like_module(c.stream, -15);
        EXPECT_EQ(r.status, c.status);
        if (c.status == UZLIB_DONE) {
            EXPECT_TRUE(r.out == c.out);
            // Any extra input after the last block is left unread.
            Bytes more = c.stream;
            // The added byte must not change the verdict: decoding ends with the final block, not
            // with the input.
            more.push_back(0xFF);
            EXPECT_EQ(inflate_like_module(more, -15).status, UZLIB_DONE);
        }
    }
}

TEST(UzlibState, ErrorsAreSticky) {
    Bytes in = read_file(corpus("artificial-deflate/distance-code-31.deflate"));
    uzlib_uncomp_t d;
    uint8_t out[64];
    uzlib_uncompress_init(&d, NULL, 0);
    d.source = in.data();
    d.source_limit = in.data() + in.size();
    d.dest_start = d.dest = out;
    d.dest_limit = out + sizeof(out);
    EXPECT_EQ(uzlib_uncompress_chksum(&d), UZLIB_DATA_ERROR);
    // A later call must repeat the error rather than carry on in the middle of the stream, and so
    // must the variant without a checksum below.
    EXPECT_EQ(uzlib_uncompress_chksum(&d), UZLIB_DATA_ERROR);
    EXPECT_EQ(uzlib_uncompress(&d), UZLIB_DATA_ERROR);
}

TEST(UzlibState, DoneIsSticky) {
    Bytes in = read_file(corpus("romeo.txt.zlib"));
    uzlib_uncomp_t d;
    std::vector<uint8_t> out(4096);
    uzlib_uncompress_init(&d, NULL, 0);
    d.source = in.data();
    d.source_limit = in.data() + in.size();
    d.dest_start = d.dest = out.data();
    d.dest_limit = out.data() + out.size();
    // On success the parser returns the window bits named in the header, not UZLIB_OK.
    ASSERT_EQ(uzlib_zlib_parse_header(&d), 15);
    ASSERT_EQ(uzlib_uncompress_chksum(&d), UZLIB_DONE);
    // The checksum variant also consumes the trailer, so no input is left over.
    EXPECT_EQ(d.source, d.source_limit);
    uint8_t *end = d.dest;
    EXPECT_EQ(uzlib_uncompress_chksum(&d), UZLIB_DONE);
    // Calling again after the end must write nothing more.
    EXPECT_EQ(d.dest, end);
}

TEST(UzlibState, RingShorterThanDistanceIsDictError) {
    Bytes in = read_file(corpus("artificial-deflate/distance-32768.deflate"));
    EXPECT_EQ(inflate_ring(in, -15, 32768, 100).status, UZLIB_DONE);
    // One byte less than the distance the stream uses, so the byte it refers to is no longer in
    // the ring.
    EXPECT_EQ(inflate_ring(in, -15, 32767, 100).status, UZLIB_DICT_ERROR);
}

TEST(UzlibState, UncompressLeavesTrailerUnread) {
    Bytes in = read_file(corpus("romeo.txt.zlib"));
    uzlib_uncomp_t d;
    std::vector<uint8_t> out(4096);
    uzlib_uncompress_init(&d, NULL, 0);
    d.source = in.data();
    d.source_limit = in.data() + in.size();
    d.dest_start = d.dest = out.data();
    d.dest_limit = out.data() + out.size();
    ASSERT_GE(uzlib_zlib_parse_header(&d), 0);
    EXPECT_EQ(uzlib_uncompress(&d), UZLIB_DONE);
    // The plain variant stops right after the compressed data, leaving the four bytes of the
    // Adler-32 for the caller. Any input it read ahead must have been handed back.
    EXPECT_EQ(d.source_limit - d.source, 4);
}

TEST(UzlibChecksums, KnownValues) {
    const char *abc = "abc";
    // The low half is 1 + 97 + 98 + 99 = 295 (0x127), the high half the sum of the running values
    // 98 + 196 + 295 = 589 (0x24D).
    EXPECT_EQ(uzlib_adler32(abc, 3, 1), 0x024D0127u);
    EXPECT_EQ(uzlib_crc32(abc, 3, 0), 0x352441C2u);
    EXPECT_EQ(uzlib_crc32("123456789", 9, 0), 0xCBF43926u);
    EXPECT_EQ(uzlib_adler32("", 0, 1), 1u);
    // Running values: split anywhere gives the same result; the Adler sums are reduced in
    // chunks, so a long run of 0xFF bytes checks that no sum overflows.
    std::vector<uint8_t> ff(100000, 0xFF);
    uint32_t whole = uzlib_adler32(ff.data(), ff.size(), 1);
    uint32_t parts = uzlib_adler32(ff.data() + 40000, 60000, uzlib_adler32(ff.data(), 40000, 1));
    EXPECT_EQ(whole, parts);
    EXPECT_EQ(whole, 0x149A302Cu);
}

// The oracle file written at build time (see zlib_oracle.py).
struct OracleCase {
    std::string name;
    int wbits;
    // 1 asks for UZLIB_DONE with matching output, 0 for any error, and any other value for exactly
    // that status; check_oracle_case applies this.
    int expect;
    Bytes stream;
    // Points into Oracle::outputs, so several cases can share one output. That vector must not
    // grow once cases exist.
    const Bytes *out;
};

struct Oracle {
    std::vector<Bytes> outputs;
    std::vector<OracleCase> cases;
};

const Oracle &oracle() {
    static Oracle o;
    // The file is parsed on first use, and later calls return the same object.
    if (!o.cases.empty()) {
        return o;
    }
    Bytes f = read_file(UZLIB_ORACLE_FILE);
    size_t p = 0;
    auto u32 = [&]() {
        uint32_t v;
        // Names and streams of any length precede the words, so they may lie unaligned; memcpy
        // reads them regardless.
        memcpy(&v, &f.at(p), 4);
        p += 4;
        return v;
    };
    EXPECT_EQ(memcmp(f.data(), "UZOR", 4), 0);
    p = 4;
    // After the four-byte mark come the outputs, each a length and its bytes. The cases follow: a
    // 16-bit name length, the name, wbits, expect, the stream's length and bytes, and the index of
    // its output.
    uint32_t n_out = u32();
    for (uint32_t i = 0; i < n_out; i++) {
        uint32_t len = u32();
        o.outputs.push_back(Bytes(f.begin() + p, f.begin() + p + len));
        p += len;
    }
    uint32_t n = u32();
    for (uint32_t i = 0; i < n; i++) {
        OracleCase c;
        uint16_t nl = (uint16_t)(f.at(p) | (f.at(p + 1) << 8));
        p += 2;
        c.name.assign((const char *)&f[p], nl);
        p += nl;
        // Read as unsigned and converted back, so that negative values such as -15 come out right.
        c.wbits = (int32_t)u32();
        c.expect = (int32_t)u32();
        uint32_t len = u32();
        c.stream.assign(f.begin() + p, f.begin() + p + len);
        p += len;
        // All outputs have been read by now, so the address stays valid; at() throws on an index
        // out of range.
        c.out = &o.outputs.at(u32());
        o.cases.push_back(c);
    }
    // Ending exactly at the end of the file shows that the fields were read in step with how they
    // were written.
    EXPECT_EQ(p, f.size());
    return o;
}

// A failed ASSERT returns only from this helper, so the callers' loops go on and report every
// failing case.
void check_oracle_case(const OracleCase &c, const Result &r) {
    if (c.expect == 1) {
        ASSERT_EQ(r.status, UZLIB_DONE) << c.name;
        ASSERT_TRUE(r.out == *c.out) << c.name << ": output differs";
    } else if (c.expect == 0) {
        ASSERT_LT(r.status, 0) << c.name;
    } else {
        ASSERT_EQ(r.status, c.expect) << c.name;
    }
}

TEST(UzlibOracle, HostZlibStreamsAndVerdicts) {
    const Oracle &o = oracle();
    // Guards against an oracle file with few or no cases, which the loop would pass without a
    // word.
    ASSERT_GT(o.cases.size(), 1500u);
    for (const OracleCase &c : o.cases) {
        check_oracle_case(c, inflate_like_module(c.stream, c.wbits));
    }
}

TEST(UzlibOracle, SameResultsThroughARingAndByteByByte) {
    for (const OracleCase &c : oracle().cases) {
        // 4093 is odd, so chunk ends and ring ends rarely coincide.
        check_oracle_case(c, inflate_ring(c.stream, c.wbits, 32768, 4093));
        // Runs with one byte of room are slow, so large outputs and the cases named "mutated/" go
        // only through the larger chunks.
        if (c.out->size() <= 20000 && c.name.compare(0, 8, "mutated/") != 0) {
            check_oracle_case(c, inflate_ring(c.stream, c.wbits, 32768, 1));
            check_oracle_case(c, inflate_growing(c.stream, c.wbits, 0, 1));
        }
    }
}

}  // namespace
