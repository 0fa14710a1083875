// The conformance corpora through the Python modules: every JSONTestSuite
// y_ file loads to the value CPython's json gives (floats in single
// precision), every msgpack-test-suite encoding unpacks to its value and
// every value packs back, every DEFLATE, zlib and gzip stream of the corpus
// and of the host zlib's oracle file decompresses (or fails as zlib says),
// and the NIST SHA and AES vectors reproduce. Expected values that need
// CPython are computed at build time by corpus_gen.py.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "tests/unit/library/harness.h"

namespace {

// Reads in binary mode so that compressed streams and line ends arrive unchanged. A path that
// can't be opened yields an empty string and no error, which is why the tests also check how many
// cases they found.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string corpus(const std::string &name) {
    return std::string(TARVIK_CORPORA_DIR) + "/" + name;
}

// Takes two digits at a time, so "0aff" gives the bytes 0x0a and 0xff and a lone last digit is
// dropped. A pair that doesn't start with a hex digit makes std::stoi throw.
std::string unhex(const std::string &text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += (char)std::stoi(text.substr(i, 2), nullptr, 16);
    }
    return out;
}

std::string lower(std::string s) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

// Each test gets its own harness start and end. Within one test, what a script defines stays
// available to later library_harness_run calls: the tests define a helper such as same, check or
// both once and then call it per case.
class CorpusTest : public ::testing::Test {
  protected:
    void SetUp() override { library_harness_start(8 * 1024 * 1024); }
    void TearDown() override { library_harness_end(); }
};

// ---- JSON ---------------------------------------------------------------------------------------

const char *const kJsonSame =
    "import json\nfrom io import BytesIO\n"
    "def same(a, b):\n"
    "    if type(a) is not type(b):\n        return False\n"
    "    if type(a) is list:\n"
    "        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))\n"
    "    if type(a) is dict:\n"
    "        return len(a) == len(b) and all(k in b and same(a[k], b[k]) for k in a)\n"
    "    if type(a) is float:\n        return repr(a) == repr(b)\n"
    "    return a == b\n";

std::map<std::string, std::string> json_expected() {
    std::map<std::string, std::string> m;
    std::istringstream lines(read_file(LIBRARY_CORPUS_GEN_DIR "/json_expected.txt"));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first tab only: the file name comes before it, and the rest of the line is
        // a Python expression, kept as text.
        size_t tab = line.find('\t');
        m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
}

TEST_F(CorpusTest, JsonEveryAcceptFileLoadsToCPythonsValue) {
    auto expected = json_expected();
    // Pins the number of distinct names, since an empty or shortened expectations file would
    // otherwise let the loop pass with little or nothing checked.
    ASSERT_EQ(expected.size(), 95u);
    // The helper compares types before values, so 1, 1.0 and True all differ, and compares floats
    // by repr, so 0.0 and -0.0 differ although == calls them equal.
    ASSERT_EQ(library_harness_run(kJsonSame), "");
    for (const auto &e : expected) {
        SCOPED_TRACE(e.first);
        library_harness_set_bytes("data", read_file(corpus("json/test_parsing/" + e.first)));
        // The expected value is pasted in as Python source and evaluated by the interpreter under
        // test. The same bytes go through both loads and load, hence two results.
        EXPECT_EQ(library_harness_run("exp = " + e.second +
                                      "\nprint(same(json.loads(data), exp), same(json.load(BytesIO(data)), exp))\n"),
                  "True True\n");
    }
}

// ---- MessagePack --------------------------------------------------------------------------------

TEST_F(CorpusTest, MsgpackEveryEncodingUnpacksAndEveryValuePacks) {
    // The script does its own checking and prints a summary. Matching the whole line makes the
    // test fail when cases go missing as well as when one fails.
    std::string out = library_harness_run(read_file(LIBRARY_CORPUS_GEN_DIR "/msgpack_cases.py"));
    EXPECT_EQ(out, "msgpack: 85 values, 233 encodings, 0 failures\n");
}

// ---- DEFLATE, zlib and gzip ----------------------------------------------------------------------

int wbits_for(const std::string &path) {
    // Follows zlib's window-bits convention: 31 is 15 + 16 for a gzip wrapper, 15 expects a zlib
    // header, and a negative value means raw DEFLATE, here with a 2^15 byte window.
    std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".gz" ? 31 : ext == ".zlib" ? 15 : -15;
}

TEST_F(CorpusTest, DeflateCorpusStreamsDecompress) {
    size_t n = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(corpus("deflate"))) {
        std::string p = e.path().string();
        std::string ext = e.path().extension().string();
        // The expected outputs sit in the same tree as the streams, so files with other extensions
        // are passed over here and not counted in n.
        if (ext != ".gz" && ext != ".zlib" && ext != ".deflate") {
            continue;
        }
        SCOPED_TRACE(p);
        n++;
        std::string want_path = p + ".decompressed";
        // Without a ".decompressed" file beside the stream, the output's name is the stream's name
        // less its extension, and less ".fixed-huff" if that remains at the end:
        // "a.fixed-huff.deflate" becomes "a.fixed-huff" and then "a".
        if (!std::filesystem::exists(want_path)) {
            want_path = p.substr(0, p.size() - ext.size());
            const std::string fixed = ".fixed-huff";
            if (want_path.size() > fixed.size() &&
                want_path.compare(want_path.size() - fixed.size(), fixed.size(), fixed) == 0) {
                want_path.resize(want_path.size() - fixed.size());
            }
        }
        library_harness_set_bytes("data", read_file(p));
        std::string call = "zlib.decompress(data, " + std::to_string(wbits_for(p)) + ")";
        // The exception's only argument has to be -3, zlib's Z_DATA_ERROR. The case ends before
        // want is set, as there is no output to compare.
        if (e.path().filename() == "distance-code-31.deflate") {
            // Distance code 31 does not exist: the stream is invalid on purpose.
            EXPECT_EQ(library_harness_run("import zlib\ntry:\n    " + call +
                                          "\nexcept ValueError as e:\n    print(e.args)\n"),
                      "(-3,)\n");
            continue;
        }
        library_harness_set_bytes("want", read_file(want_path));
        // The type is checked separately because a bytearray equals a bytes object with the same
        // content.
        EXPECT_EQ(library_harness_run("import zlib\nr = " + call + "\nprint(type(r) is bytearray, r == want)\n"),
                  "True True\n");
    }
    EXPECT_GE(n, 14u);
}

// The host zlib's streams and verdicts (tests/unit/lib/zlib_oracle.py): "UZOR", the
// distinct outputs, then each case's name, wbits, expectation (1 decompresses to its
// output, 0 fails somehow, negative fails with that status), stream and output index.
struct OracleCase {
    std::string name;
    int wbits;
    int expect;
    std::string stream;
    size_t out;
};

// Walks the file once with p as the cursor, so the reads must stay in file order. It returns void
// because gtest's ASSERT macros need that; a failed one leaves only this function, and the caller
// goes on to its own check of the case count.
void read_oracle(std::vector<std::string> *outputs, std::vector<OracleCase> *cases) {
    std::string f = read_file(UZLIB_ORACLE_FILE);
    ASSERT_EQ(f.compare(0, 4, "UZOR"), 0);
    size_t p = 4;
    auto u32 = [&]() {
        uint32_t v;
        // memcpy copes with numbers at unaligned offsets. It reads them in the host's byte order,
        // unlike the name length below, which is put together low byte first.
        memcpy(&v, &f.at(p), 4);
        p += 4;
        return v;
    };
    // The count is read once, in the loop's initialiser, which also moves p to the first output's
    // length.
    for (uint32_t i = 0, n = u32(); i < n; i++) {
        uint32_t len = u32();
        outputs->push_back(f.substr(p, len));
        p += len;
    }
    for (uint32_t i = 0, n = u32(); i < n; i++) {
        OracleCase c;
        // The unsigned casts stop bytes from 0x80 up being sign-extended. Bytes 0x2c 0x01 give 44
        // + 256 = 300.
        size_t nl = (unsigned char)f.at(p) | ((unsigned char)f.at(p + 1) << 8);
        c.name = f.substr(p + 2, nl);
        p += 2 + nl;
        // The cast to int32_t brings back the sign: 0xfffffff1 becomes -15, a raw stream.
        c.wbits = (int32_t)u32();
        c.expect = (int32_t)u32();
        uint32_t len = u32();
        c.stream = f.substr(p, len);
        p += len;
        c.out = u32();
        cases->push_back(c);
    }
    // Ending exactly at the end of the file shows that the layout read here matches the one
    // written; a field added or dropped on one side would leave p elsewhere.
    ASSERT_EQ(p, f.size());
}

TEST_F(CorpusTest, HostZlibStreamsAtEveryLevelWindowAndStrategy) {
    std::vector<std::string> outputs;
    std::vector<OracleCase> cases;
    read_oracle(&outputs, &cases);
    ASSERT_GT(cases.size(), 1500u);
    // An expectation of 0 accepts any ValueError, a negative one needs that status as the sole
    // argument, and a successful return passes only with 1. Other exceptions are not caught, so
    // the output is then not "True".
    ASSERT_EQ(library_harness_run("import zlib\n"
                                  "def check(data, wbits, expect, want):\n"
                                  "    try:\n"
                                  "        r = zlib.decompress(data, wbits)\n"
                                  "    except ValueError as e:\n"
                                  "        return expect == 0 or e.args == (expect,)\n"
                                  "    return expect == 1 and type(r) is bytearray and r == want\n"),
              "");
    for (const OracleCase &c : cases) {
        library_harness_set_bytes("data", c.stream);
        library_harness_set_bytes("want", outputs.at(c.out));
        // ASSERT stops at the first mismatch, so one broken feature doesn't report hundreds of
        // cases; the case name tells which stream it was.
        ASSERT_EQ(library_harness_run("print(check(data, " + std::to_string(c.wbits) + ", " +
                                      std::to_string(c.expect) + ", want))\n"),
                  "True\n")
            << c.name;
    }
}

// ---- NIST vectors ----------------------------------------------------------------------------------

// The records of a CAVP response file (or of the RFC 3686 CTR list, in the same
// form): "[SECTION]" headers, then "NAME = value" lines, records separated by
// blank lines. Each record carries its section.
std::vector<std::map<std::string, std::string>> rsp_records(const std::string &path) {
    std::vector<std::map<std::string, std::string>> records;
    std::map<std::string, std::string> cur;
    std::string section;
    std::istringstream lines(read_file(path));
    auto flush = [&]() {
        // The section entry is always present, so a size above 1 means that at least one field was
        // read. Runs of blank lines and comments therefore add no empty records.
        if (cur.size() > 1) {
            records.push_back(cur);
        }
        cur.clear();
        cur["section"] = section;
    };
    // Nothing is stored by this first call; it gives cur its section entry, so records ahead of
    // any header can still be asked for "section".
    flush();
    for (std::string line; std::getline(lines, line);) {
        // getline removes only the newline, so in a file with CRLF line ends the '\r' would stay
        // on values and keep blank lines from looking empty.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            flush();
            continue;
        }
        if (line[0] == '[') {
            // Flushing comes before section changes, so the finished record keeps its old header.
            // The flush also puts that old header into the new cur, which is why it is set again
            // below.
            flush();
            section = line;
            cur["section"] = section;
            continue;
        }
        size_t eq = line.find(" = ");
        if (eq != std::string::npos) {
            cur[line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    // Stores the last record when the file doesn't end in a blank line.
    flush();
    return records;
}

TEST_F(CorpusTest, ShaVectors) {
    ASSERT_EQ(library_harness_run("import hashlib\n"), "");
    size_t n = 0;
    for (const char *file : {"SHA1ShortMsg", "SHA1LongMsg", "SHA256ShortMsg", "SHA256LongMsg"}) {
        // The fourth character tells the algorithms apart: '1' in "SHA1ShortMsg", '2' in
        // "SHA256ShortMsg".
        const char *name = file[3] == '1' ? "sha1" : "sha256";
        for (const auto &r : rsp_records(corpus(std::string("nist/sha/") + file + ".rsp"))) {
            if (r.count("Msg") == 0) {
                continue;
            }
            size_t bits = std::stoul(r.at("Len"));
            // Len counts bits, so the message is cut to Len / 8 bytes. This matters for the empty
            // message: with Len 0 and Msg "00", unhex gives one byte and the cut leaves none.
            library_harness_set_bytes("msg", unhex(r.at("Msg")).substr(0, bits / 8));
            EXPECT_EQ(library_harness_run(std::string("print(hashlib.new('") + name + "', msg).digest().hex())\n"),
                      lower(r.at("MD")) + "\n")
                << file << " Len " << bits;
            n++;
        }
    }
    EXPECT_EQ(n, 258u); // 65 short and 64 long messages for each algorithm
}

// Encrypts and decrypts with a fresh AES object: prints both results in hex.
// ECB works on one block per call, so multi-block ECB vectors go block by block.
const char *const kAesCheck =
    "import aesio\n"
    "def crypt(c, src, encrypt):\n"
    "    out = bytearray(len(src))\n"
    "    step = 16 if c.mode == aesio.MODE_ECB else max(len(src), 1)\n"
    "    for i in range(0, max(len(src), 1), step):\n"
    "        part = bytearray(len(src[i:i + step]))\n"
    "        (c.encrypt_into if encrypt else c.decrypt_into)(src[i:i + step], part)\n"
    "        out[i:i + step] = part\n"
    "    return out\n"
    "def both(key, mode, iv, plain, cipher):\n"
    "    out = crypt(aesio.AES(key, mode, iv), plain, True)\n"
    "    back = crypt(aesio.AES(key, mode, iv), cipher, False)\n"
    "    print(out.hex(), back.hex())\n";

TEST_F(CorpusTest, AesVectorsInBothDirections) {
    ASSERT_EQ(library_harness_run(kAesCheck), "");
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(corpus("nist/aes"))) {
        std::string file = e.path().filename().string();
        // A file whose name starts with neither ECB nor CBC runs as mode 6, so vectors for a
        // further mode would need a branch of their own here.
        int mode = file.compare(0, 3, "ECB") == 0 ? 1 : file.compare(0, 3, "CBC") == 0 ? 2 : 6;
        for (const auto &r : rsp_records(e.path().string())) {
            if (r.count("KEY") == 0 || r.count("PLAINTEXT") == 0 || r.count("CIPHERTEXT") == 0) {
                continue;
            }
            // Lower case is needed because the results are compared as text with the output of
            // Python's hex(), which uses lower-case digits.
            std::string plain = lower(r.at("PLAINTEXT"));
            std::string cipher = lower(r.at("CIPHERTEXT"));
            library_harness_set_bytes("key", unhex(r.at("KEY")));
            library_harness_set_bytes("plain", unhex(plain));
            library_harness_set_bytes("cipher", unhex(cipher));
            // The script always passes an iv, so a record without one gets 32 zero digits, which
            // unhex turns into 16 zero bytes.
            library_harness_set_bytes("iv", unhex(r.count("IV") ? r.at("IV") : std::string(32, '0')));
            // The helper prints the encryption result first and the decryption result second, so
            // the expected line is the ciphertext followed by the plaintext.
            EXPECT_EQ(library_harness_run("both(key, " + std::to_string(mode) + ", iv, plain, cipher)\n"),
                      cipher + " " + plain + "\n")
                << file << " " << r.at("section") << " COUNT " << (r.count("COUNT") ? r.at("COUNT") : "?");
            n++;
        }
    }
    // A lower bound is enough to notice a missing directory of vectors or a parser that drops
    // records.
    EXPECT_GT(n, 2000u);
}

} // namespace
