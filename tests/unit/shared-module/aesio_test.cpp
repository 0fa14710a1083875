// AES: every NIST CAVP vector (ECB and CBC known-answer and multi-block tests, CTR vectors) in
// both directions, the FIPS-197 examples, and the module's chaining and length rules.
#include "shared-module/aesio/__init__.h"

#include <gtest/gtest.h>

#include "tests/unit/support/hex.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks AES against published answers, then pins the rules that single-shot vectors leave open.
// read_vectors turns a response file into Vector records, and the NIST test picks a mode from the
// file name and sends each record through run in both directions. run builds a new context per
// call, so no chaining state leaks from one vector to the next. The remaining tests drive contexts
// directly, because they check what stays in the context between calls: the chaining value, the
// counter and the round keys.
struct Vector {
    std::string where;  // file and COUNT, for failure messages
    bool encrypt;       // the section: ENCRYPT or DECRYPT
    Bytes key, iv, plain, cipher;
};

// Reads a CAVP response file: [ENCRYPT]/[DECRYPT] sections of KEY, IV, PLAINTEXT and CIPHERTEXT
// records, each ended by the next COUNT or the end of the file.
std::vector<Vector> read_vectors(const std::string &path) {
    std::ifstream f(path);
    EXPECT_TRUE(f.good()) << path;
    std::vector<Vector> out;
    std::map<std::string, std::string> rec;
    bool encrypt = true;
    std::string count;
    // Turns the fields gathered so far into a Vector. It reads encrypt and count by reference, so
    // callers must flush before they change either one. A field the record lacks comes out of the
    // map as an empty string, which is how a record without an IV is handled.
    auto flush = [&]() {
        // Nothing is pending at the first COUNT or at a section header that follows a blank rec,
        // and without this test those flushes would add vectors with no key.
        if (rec.count("KEY")) {
            Vector v{std::filesystem::path(path).filename().string() + " " + (encrypt ? "enc" : "dec") + " COUNT " + count,
                     encrypt, hex(rec["KEY"]), hex(rec["IV"]), hex(rec["PLAINTEXT"]), hex(rec["CIPHERTEXT"])};
            out.push_back(v);
        }
        // Fields must not carry over: a leftover KEY would make the next flush emit a bogus
        // record.
        rec.clear();
    };
    std::string line;
    while (std::getline(f, line)) {
        // getline leaves the carriage return of a CRLF file in place; it would otherwise end up in
        // the hex value and stop blank lines from looking empty.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // The pending record belongs to the section that is ending, so it is stored before
            // encrypt changes.
            flush();
            // "DECRYPT" does not contain "ENCRYPT", so one search tells the two headers apart.
            encrypt = line.find("ENCRYPT") != std::string::npos;
            continue;
        }
        // The separator is three characters long, hence the eq + 3 below: for "KEY = 2b" eq is 3
        // and the value starts at index 6.
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, eq), value = line.substr(eq + 3);
        if (name == "COUNT") {
            // Flushing first labels the finished record with its own COUNT, not with the one just
            // read.
            flush();
            count = value;
        } else {
            rec[name] = value;
        }
    }
    // No COUNT follows the last record, so it would be lost without this call.
    flush();
    return out;
}

// An empty name yields the directory itself, which is what the NIST test iterates over.
std::string nist(const std::string &name) {
    return std::string(TARVIK_CORPORA_DIR) + "/nist/aes/" + name;
}

// Runs `in` through the cipher in the file's mode, block by block for ECB's multi-block tests.
Bytes run(int mode, bool encrypt, const Vector &v, const Bytes &in) {
    aes_ctx_t ctx;
    // A record without an IV passes NULL instead of a pointer into an empty buffer.
    aes_init_ctx_iv(&ctx, v.key.data(), v.key.size(), v.iv.empty() ? NULL : v.iv.data());
    Bytes out(in.size());
    if (mode == AESIO_MODE_ECB) {
        // One ECB call covers one block, so longer messages are fed 16 bytes at a time. The input
        // must be a multiple of 16, or the last step would run past both buffers.
        for (size_t off = 0; off < in.size(); off += 16) {
            aesio_crypt_into(&ctx, mode, encrypt, in.data() + off, out.data() + off, 16);
        }
    } else {
        // ECB skips this check because a multi-block message would be answered with
        // AESIO_LENGTH_NOT_ONE_BLOCK.
        EXPECT_EQ(aesio_check_lengths(mode, in.size(), out.size()), AESIO_LENGTH_OK);
        aesio_crypt_into(&ctx, mode, encrypt, in.data(), out.data(), in.size());
    }
    return out;
}

TEST(AesNist, EveryVectorBothDirections) {
    size_t total = 0;
    for (const auto &e : std::filesystem::directory_iterator(nist(""))) {
        std::string name = e.path().filename().string();
        int mode = name.compare(0, 3, "ECB") == 0 ? AESIO_MODE_ECB
                   : name.compare(0, 3, "CBC") == 0 ? AESIO_MODE_CBC
                   : name.find("ctr") != std::string::npos ? AESIO_MODE_CTR
                                                           : 0;
        // Zero marks a file name that matches no mode. Stopping here keeps an unrecognised file
        // from being passed over unnoticed.
        ASSERT_NE(mode, 0) << name;
        for (const Vector &v : read_vectors(e.path().string())) {
            SCOPED_TRACE(v.where);
            ASSERT_TRUE(aes_key_length_valid(v.key.size()));
            ASSERT_EQ(v.plain.size(), v.cipher.size());
            // With empty data both comparisons below would hold without any encryption having
            // taken place.
            ASSERT_FALSE(v.plain.empty());
            // The section's direction first, then the other one, which must invert it.
            if (v.encrypt) {
                EXPECT_EQ(run(mode, true, v, v.plain), v.cipher);
                EXPECT_EQ(run(mode, false, v, v.cipher), v.plain);
            } else {
                EXPECT_EQ(run(mode, false, v, v.cipher), v.plain);
                EXPECT_EQ(run(mode, true, v, v.plain), v.cipher);
            }
            total++;
        }
    }
    // Guards against an empty directory or a parser that finds no records, either of which would
    // let the loops pass without testing anything.
    EXPECT_GT(total, 2000u);
}

TEST(AesFips197, AppendixCExamples) {
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    struct {
        size_t key_len;
        const char *cipher;
        uint8_t rounds;
    } cases[] = {
        {16, "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {24, "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {32, "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (auto &c : cases) {
        Bytes key(c.key_len);
        // The key is the byte sequence 00, 01, 02 and so on, so the 24-byte key ends in 0x17.
        for (size_t i = 0; i < key.size(); i++) {
            key[i] = (uint8_t)i;
        }
        aes_ctx_t ctx;
        aes_init_ctx(&ctx, key.data(), key.size());
        EXPECT_EQ(ctx.KeyLength, c.key_len);
        // Nk is the key length in 32-bit words, and the round count is Nk + 6: 16 bytes give 4
        // words and 10 rounds, 32 bytes give 8 words and 14 rounds.
        EXPECT_EQ(ctx.Nk, c.key_len / 4);
        EXPECT_EQ(ctx.Nr, c.rounds);
        Bytes block = plain;
        aes_ecb_encrypt(&ctx, block.data());
        EXPECT_EQ(block, hex(c.cipher)) << c.key_len;
        // Encryption worked in place, so block now holds the ciphertext and this call has to
        // restore the plaintext.
        aes_ecb_decrypt(&ctx, block.data());
        EXPECT_EQ(block, plain);
    }
}

const Bytes key128 = hex("2b7e151628aed2a6abf7158809cf4f3c");

TEST(AesChaining, CbcCallsContinueOneStream) {
    Bytes data(32);
    for (size_t i = 0; i < data.size(); i++) {
        // Gives 1, 8, 15 up to 218: no byte repeats, so the two blocks differ and swapped blocks
        // would show.
        data[i] = (uint8_t)(i * 7 + 1);
    }
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    aes_ctx_t one, two;
    aes_init_ctx_iv(&one, key128.data(), 16, iv.data());
    aes_init_ctx_iv(&two, key128.data(), 16, iv.data());
    Bytes whole(32), split(32);
    aesio_crypt_into(&one, AESIO_MODE_CBC, true, data.data(), whole.data(), 32);
    aesio_crypt_into(&two, AESIO_MODE_CBC, true, data.data(), split.data(), 16);
    // Passes no IV again: the second block must chain from the ciphertext that the first call left
    // in two.
    aesio_crypt_into(&two, AESIO_MODE_CBC, true, data.data() + 16, split.data() + 16, 16);
    EXPECT_EQ(whole, split);
    EXPECT_EQ(0, memcmp(one.Iv, whole.data() + 16, 16)) << "chaining value is the last ciphertext block";
    // Decryption continues the same way.
    aes_init_ctx_iv(&two, key128.data(), 16, iv.data());
    Bytes back(32);
    aesio_crypt_into(&two, AESIO_MODE_CBC, false, whole.data(), back.data(), 16);
    aesio_crypt_into(&two, AESIO_MODE_CBC, false, whole.data() + 16, back.data() + 16, 16);
    EXPECT_EQ(back, data);
}

TEST(AesChaining, CtrCallStartsAtNextCounterBlock) {
    // The last byte is ff, so moving to the second block already carries: ...feff becomes ...ff00.
    const Bytes counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    Bytes zeros(32, 0);
    aes_ctx_t ctx;
    // The keystream itself: CTR over zeros.
    aes_init_ctx_iv(&ctx, key128.data(), 16, counter.data());
    Bytes stream(32);
    aesio_crypt_into(&ctx, AESIO_MODE_CTR, true, zeros.data(), stream.data(), 32);
    // SP 800-38A F.5.1: the first two keystream blocks XOR the plaintext to these.
    Bytes p = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    Bytes c = hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
    for (size_t i = 0; i < 32; i++) {
        EXPECT_EQ(p[i] ^ stream[i], c[i]) << i;
    }
    // Ten bytes and ten bytes: the second call uses the second block's first ten bytes.
    aes_init_ctx_iv(&ctx, key128.data(), 16, counter.data());
    Bytes a(10), b(10), whole(20);
    aesio_crypt_into(&ctx, AESIO_MODE_CTR, true, zeros.data(), a.data(), 10);
    // The first call used 10 of its block's 16 keystream bytes and the other 6 are dropped, so
    // this one starts at stream offset 16, not 10.
    aesio_crypt_into(&ctx, AESIO_MODE_CTR, true, zeros.data(), b.data(), 10);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), stream.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), stream.begin() + 16));
    aes_init_ctx_iv(&ctx, key128.data(), 16, counter.data());
    aesio_crypt_into(&ctx, AESIO_MODE_CTR, true, zeros.data(), whole.data(), 20);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), stream.begin()));
    // A single 20-byte call takes stream bytes 10 to 19 where the split calls took 16 to 25. CTR
    // data may therefore be split between calls at multiples of 16 without changing the result,
    // but not elsewhere.
    EXPECT_NE(Bytes(whole.begin() + 10, whole.end()), b);
}

TEST(AesChaining, CounterCarriesAcrossBytes) {
    struct {
        const char *before, *after;
    } cases[] = {
        {"000000000000000000000000000000ff", "00000000000000000000000000000100"},
        {"0000000000000000000000000000ffff", "00000000000000000000000000010000"},
        {"00ffffffffffffffffffffffffffffff", "01000000000000000000000000000000"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
    };
    for (auto &c : cases) {
        aes_ctx_t ctx;
        aes_init_ctx_iv(&ctx, key128.data(), 16, hex(c.before).data());
        uint8_t buf[5] = {0};
        // Five bytes use up one counter block, so the counter moves on by exactly one. It counts
        // as a big-endian 128-bit number, and all ones wraps to zero.
        aes_ctr_xcrypt_buffer(&ctx, buf, sizeof(buf));
        EXPECT_EQ(Bytes(ctx.Iv, ctx.Iv + 16), hex(c.after)) << c.before;
    }
}

TEST(AesChaining, RekeyResetsChainingValue) {
    aes_ctx_t ctx;
    const Bytes iv = hex("0f0e0d0c0b0a09080706050403020100");
    aes_init_ctx_iv(&ctx, key128.data(), 16, iv.data());
    uint8_t buf[16] = {0};
    // Leaves a ciphertext block in ctx.Iv, so the zeros expected after the next init show a real
    // reset.
    aes_cbc_encrypt_buffer(&ctx, buf, 16);
    // The longer key comes first because its schedule fills 15 round keys, 240 bytes, while a
    // 128-bit key fills 11, or 176 bytes. The 64 bytes between are where old key material could
    // remain.
    const Bytes key256(32, 0x42);
    aes_init_ctx(&ctx, key256.data(), 32);
    EXPECT_EQ(Bytes(ctx.Iv, ctx.Iv + 16), Bytes(16, 0));
    EXPECT_EQ(ctx.Nr, 14);
    aes_init_ctx_iv(&ctx, key128.data(), 16, iv.data());
    EXPECT_EQ(Bytes(ctx.Iv, ctx.Iv + 16), iv);
    EXPECT_EQ(ctx.Nr, 10);
    // Round keys beyond those of a 128-bit key were cleared by the zeroing.
    EXPECT_EQ(Bytes(ctx.RoundKey + 176, ctx.RoundKey + 240), Bytes(64, 0));
}

TEST(AesRules, ModesAndLengths) {
    // Plain numbers instead of the AESIO_MODE names, so renumbering a constant cannot slip past
    // this test.
    EXPECT_TRUE(aesio_mode_supported(1));
    EXPECT_TRUE(aesio_mode_supported(2));
    EXPECT_TRUE(aesio_mode_supported(6));
    for (int m : {0, 3, 4, 5, 7, -1}) {
        EXPECT_FALSE(aesio_mode_supported(m)) << m;
    }
    for (size_t k : {0u, 15u, 17u, 20u, 31u, 33u, 64u}) {
        EXPECT_FALSE(aes_key_length_valid(k)) << k;
    }
    // The cases also fix which rule wins: CBC with 17 and 16 bytes breaks two rules and reports
    // the mismatch. Zero length is fine for CBC and CTR but is not one block for ECB.
    struct {
        int mode;
        size_t src, dest;
        aesio_length_result_t want;
    } cases[] = {
        {AESIO_MODE_ECB, 16, 16, AESIO_LENGTH_OK},
        {AESIO_MODE_ECB, 16, 32, AESIO_LENGTH_MISMATCH},
        {AESIO_MODE_ECB, 32, 32, AESIO_LENGTH_NOT_ONE_BLOCK},
        {AESIO_MODE_ECB, 0, 0, AESIO_LENGTH_NOT_ONE_BLOCK},
        {AESIO_MODE_CBC, 48, 48, AESIO_LENGTH_OK},
        {AESIO_MODE_CBC, 0, 0, AESIO_LENGTH_OK},
        {AESIO_MODE_CBC, 17, 17, AESIO_LENGTH_NOT_MULTIPLE},
        {AESIO_MODE_CBC, 17, 16, AESIO_LENGTH_MISMATCH},
        {AESIO_MODE_CTR, 5, 5, AESIO_LENGTH_OK},
        {AESIO_MODE_CTR, 0, 0, AESIO_LENGTH_OK},
        {AESIO_MODE_CTR, 5, 6, AESIO_LENGTH_MISMATCH},
    };
    for (auto &c : cases) {
        EXPECT_EQ(aesio_check_lengths(c.mode, c.src, c.dest), c.want) << c.mode << " " << c.src << " " << c.dest;
    }
}

TEST(AesRules, SourceAndDestinationMayBeTheSameBuffer) {
    aes_ctx_t ctx;
    aes_init_ctx(&ctx, key128.data(), 16);
    Bytes block = hex("6bc1bee22e409f96e93d7e117393172a");
    aesio_crypt_into(&ctx, AESIO_MODE_ECB, true, block.data(), block.data(), 16);
    EXPECT_EQ(block, hex("3ad77bb40d7a3660a89ecaf32466ef97"));  // SP 800-38A F.1.1
}

}  // namespace
