// zlib.decompress over the inflate library (lib/uzlib): the whole input is
// in memory and the output grows in a heap buffer as the decoder fills it.
// Decoder errors become ValueError whose one argument is the library's
// status: -3 malformed data or header (truncated input included), -4 a
// checksum mismatch, -5 a back-reference before the start of the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// wbits < 0: raw DEFLATE; 0..15: zlib header and Adler-32 trailer; 16 and
// above: gzip header and CRC-32 trailer. Returns a bytearray holding exactly
// the decompressed bytes.
kel_obj_t common_hal_zlib_decompress(const uint8_t *data, size_t len, kel_int_t wbits);
