// The in-memory byte reader (see reader.h).
#include "py/reader.h"

#include "py/malloc.h"

typedef struct mem_reader_t {
    size_t free_len; // 0 or SIZE_MAX: the buffer is not ours to free
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
} mem_reader_t;

// Next byte of the buffer, or KEL_READER_EOF past its end.
static uintptr_t mem_reader_readbyte(void *data) {
    mem_reader_t *r = (mem_reader_t *)data;
    if (r->cur < r->end) {
        return *r->cur++;
    }
    return KEL_READER_EOF;
}

// Frees a handed-over buffer, then the reader's own state.
static void mem_reader_close(void *data) {
    mem_reader_t *r = (mem_reader_t *)data;
    if (r->free_len != 0 && r->free_len != SIZE_MAX) {
        m_del(uint8_t, (void *)r->beg, r->free_len);
    }
    m_del_obj(mem_reader_t, r);
}

void kel_reader_new_mem(kel_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    mem_reader_t *r = m_new_obj(mem_reader_t);
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_reader_readbyte;
    reader->close = mem_reader_close;
}
