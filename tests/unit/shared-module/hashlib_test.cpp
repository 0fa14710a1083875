// hashlib: every NIST SHAVS short- and long-message vector for SHA-1 and SHA-256, and the Hash
// rules (names, repeated digest, update after digest).
#include "shared-module/hashlib/__init__.h"

#include <gtest/gtest.h>

#include "tests/unit/support/hex.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs SHA-1 and SHA-256 over published messages and compares the digests, first in one update and
// then in uneven pieces. read_vectors parses a file into Vector records, the files table ties each
// file to its algorithm and record count, and digest wraps the size query and the read-out. A
// state must go through hashlib_hash_start before updates, after which updates and digests may be
// mixed freely. The last tests cover that mixing on small inputs and the lookup of algorithm
// names.
struct Vector {
    size_t bits;
    Bytes msg, md;
};

// Reads Len/Msg/MD records; Len is in bits, and a zero-length message is written "00".
std::vector<Vector> read_vectors(const std::string &name) {
    std::ifstream f(std::string(TARVIK_CORPORA_DIR) + "/nist/sha/" + name);
    EXPECT_TRUE(f.good()) << name;
    std::vector<Vector> out;
    // One record is reused for the whole file: each field overwrites the previous one, so a record
    // must supply Len, Msg and MD in that order.
    Vector v{0, {}, {}};
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "Len") {
            v.bits = std::stoul(value);
        } else if (key == "Msg") {
            v.msg = hex(value);
            // Cuts the message to Len, which must already have been read. For Len 0 the
            // placeholder byte from "00" is dropped and the message becomes empty.
            v.msg.resize(v.bits / 8);
        } else if (key == "MD") {
            v.md = hex(value);
            // MD closes the record, so the copy is stored here and no flush is needed at the end
            // of the file.
            out.push_back(v);
        }
    }
    return out;
}

// Sizes the buffer from the state, 20 bytes for SHA-1 and 32 for SHA-256, so callers need not know
// the algorithm.
Bytes digest(hashlib_hash_state_t *h) {
    Bytes out(hashlib_hash_digest_size(h));
    hashlib_hash_digest(h, out.data());
    return out;
}

struct File {
    const char *name;
    int algorithm;
    // Compared with EXPECT_EQ, so this is the exact number of records and adding vectors to a file
    // means changing it.
    size_t min_vectors;
};
const File files[] = {
    {"SHA1ShortMsg.rsp", HASHLIB_SHA1, 65},
    {"SHA1LongMsg.rsp", HASHLIB_SHA1, 64},
    {"SHA256ShortMsg.rsp", HASHLIB_SHA256, 65},
    {"SHA256LongMsg.rsp", HASHLIB_SHA256, 64},
};

TEST(HashlibNist, EveryVector) {
    for (const File &file : files) {
        std::vector<Vector> vectors = read_vectors(file.name);
        EXPECT_EQ(vectors.size(), file.min_vectors) << file.name;
        for (const Vector &v : vectors) {
            SCOPED_TRACE(std::string(file.name) + " Len " + std::to_string(v.bits));
            // bits / 8 rounds down, so a length that is not whole bytes would hash a shortened
            // message.
            ASSERT_EQ(v.bits % 8, 0u);
            hashlib_hash_state_t h;
            hashlib_hash_start(&h, file.algorithm);
            hashlib_hash_update(&h, v.msg.data(), v.msg.size());
            EXPECT_EQ(digest(&h), v.md);
        }
    }
}

TEST(HashlibNist, PiecewiseUpdatesWithDigestsInBetween) {
    // The same vectors fed in uneven pieces, with a digest() after every piece: digests in the
    // middle must not disturb the running hash.
    for (const File &file : files) {
        for (const Vector &v : read_vectors(file.name)) {
            SCOPED_TRACE(std::string(file.name) + " Len " + std::to_string(v.bits));
            hashlib_hash_state_t h;
            hashlib_hash_start(&h, file.algorithm);
            size_t pos = 0, piece = 1;
            while (pos < v.msg.size()) {
                size_t n = std::min(piece, v.msg.size() - pos);
                hashlib_hash_update(&h, v.msg.data() + pos, n);
                pos += n;
                // Pieces grow as 1, 4, 13, 40, 121, so updates end at 1, 5, 18, 58 and 179 bytes,
                // mostly inside a 64-byte block. An empty message skips the loop and is digested
                // without any update.
                piece = piece * 3 + 1;
                (void)digest(&h);
            }
            EXPECT_EQ(digest(&h), v.md);
            EXPECT_EQ(digest(&h), v.md);
        }
    }
}

TEST(HashlibHash, EmptyRepeatAndContinue) {
    hashlib_hash_state_t h;
    hashlib_hash_start(&h, HASHLIB_SHA256);
    EXPECT_EQ(hashlib_hash_digest_size(&h), 32u);
    const Bytes empty = hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest(&h), empty);
    EXPECT_EQ(digest(&h), empty);
    hashlib_hash_update(&h, (const uint8_t *)"ab", 2);
    (void)digest(&h);
    // The digest taken after "ab" must leave the state open, so that adding "c" gives the hash of
    // "abc".
    hashlib_hash_update(&h, (const uint8_t *)"c", 1);
    EXPECT_EQ(digest(&h), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // Restarting the same state with the other algorithm must discard the SHA-256 data and change
    // the digest size.
    hashlib_hash_start(&h, HASHLIB_SHA1);
    EXPECT_EQ(hashlib_hash_digest_size(&h), 20u);
    hashlib_hash_update(&h, (const uint8_t *)"abc", 3);
    EXPECT_EQ(digest(&h), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(HashlibHash, Names) {
    // A want of 0 means the name is unknown. Matching is exact, including letter case, and neither
    // a prefix nor a longer name is accepted.
    struct {
        const char *name;
        int want;
    } cases[] = {
        {"sha1", HASHLIB_SHA1}, {"sha256", HASHLIB_SHA256}, {"SHA256", 0}, {"Sha1", 0}, {"sha", 0},
        {"sha2567", 0},         {"md5", 0},                 {"", 0},       {"sha224", 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(hashlib_algorithm_from_name(c.name, strlen(c.name)), c.want) << c.name;
    }
    // The length counts: "sha1" followed by more bytes is not "sha1".
    EXPECT_EQ(hashlib_algorithm_from_name("sha1\0", 5), 0);
}

}  // namespace
