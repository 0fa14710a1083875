// Byte readers: the one way source text reaches the lexer.
//
// A reader is three words: an opaque state pointer, a function that returns
// the next byte (or KEL_READER_EOF once the input is used up) and a function
// that releases the state. The lexer pulls one byte at a time and never looks
// back, so the same lexer runs over a string in memory, the prompt's line
// buffer, a raw-paste stream or a file on the drive (the file reader lives
// with the filesystem and has this same shape).
//
// Whoever ends up holding a reader calls close exactly once: normally the
// lexer does, when it is freed.
#pragma once

#include <cstddef>
#include <cstdint>

// Returned by readbyte at the end of input: all bits set, so it is never a
// byte value.
#define KEL_READER_EOF ((uintptr_t)(-1))

typedef struct kel_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data);
    void (*close)(void *data);
} kel_reader_t;

// Sets reader to read the len bytes at buf. free_len says who owns buf: 0 or
// all ones (SIZE_MAX) means the caller keeps it; any other value hands it
// over, and close frees it (free_len being its allocated size). Raises
// MemoryError when the reader's state cannot be allocated.
void kel_reader_new_mem(kel_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Sets reader to read the named file through the filesystem. Raises OSError
// when it cannot be opened. Provided by the filesystem layer.
void kel_reader_new_file(kel_reader_t *reader, const char *filename);
