// Hex text to bytes, for tests that read conformance vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes hex(const std::string &s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        b.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    }
    return b;
}
