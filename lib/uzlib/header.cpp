// The zlib and gzip wrappers' headers. Both read only inside [source, source_limit): the
// optional gzip fields carry their own lengths or terminators, which are untrusted.
#include "lib/uzlib/uzlib.h"

#include <string.h>

// gzip flag bits (RFC 1952 2.3.1); the three above FCOMMENT are reserved and must be clear.
enum {
    GZIP_FHCRC = 0x02,
    GZIP_FEXTRA = 0x04,
    GZIP_FNAME = 0x08,
    GZIP_FCOMMENT = 0x10,
    GZIP_FLAGS_KNOWN = 0x1F,
};

int uzlib_zlib_parse_header(uzlib_uncomp_t *d) {
    if (d->source_limit - d->source < 2) {
        return UZLIB_DATA_ERROR;
    }
    unsigned cmf = d->source[0], flg = d->source[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) {
        return UZLIB_DATA_ERROR;  // check value, method, window size, preset dictionary
    }
    d->source += 2;
    d->checksum_type = UZLIB_CHKSUM_ADLER;
    d->checksum = 1;
    return (int)(cmf >> 4) + 8;
}

// Skips a NUL-terminated field starting at *p; false when the input ends first.
static bool skip_terminated(const uint8_t **p, const uint8_t *limit) {
    const uint8_t *nul = (const uint8_t *)memchr(*p, 0, (size_t)(limit - *p));
    if (!nul) {
        return false;
    }
    *p = nul + 1;
    return true;
}

int uzlib_gzip_parse_header(uzlib_uncomp_t *d) {
    const uint8_t *p = d->source, *limit = d->source_limit;
    if (limit - p < 10 || p[0] != 31 || p[1] != 139 || p[2] != 8 || p[3] > GZIP_FLAGS_KNOWN) {
        return UZLIB_DATA_ERROR;
    }
    unsigned flags = p[3];
    p += 10;  // magic, method, flags, modification time, extra flags, OS
    if (flags & GZIP_FEXTRA) {
        if (limit - p < 2) {
            return UZLIB_DATA_ERROR;
        }
        size_t xlen = p[0] | (p[1] << 8);
        p += 2;
        if ((size_t)(limit - p) < xlen) {
            return UZLIB_DATA_ERROR;
        }
        p += xlen;
    }
    if ((flags & GZIP_FNAME) && !skip_terminated(&p, limit)) {
        return UZLIB_DATA_ERROR;
    }
    if ((flags & GZIP_FCOMMENT) && !skip_terminated(&p, limit)) {
        return UZLIB_DATA_ERROR;
    }
    if (flags & GZIP_FHCRC) {
        if (limit - p < 2) {
            return UZLIB_DATA_ERROR;
        }
        p += 2;
    }
    d->source = p;
    d->checksum_type = UZLIB_CHKSUM_CRC;
    d->checksum = 0;
    return UZLIB_OK;
}
