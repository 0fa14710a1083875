// The files of a one-shot run (build/tarvik run), held on the host side so
// that they survive a reboot of the board, as files on its drive would.
#include <cstdlib>
#include <cstring>

#include "vboard/host/host.h"

namespace {

vb_runner_file_t *files;
size_t n_files;
uint32_t heap_size;
bool heap_fixed;
bool active;

char *copy_text(const char *s) {
    size_t n = strlen(s) + 1;
    char *p = (char *)malloc(n);
    memcpy(p, s, n);
    return p;
}

} // namespace

void vb_runner_add_file(const char *drive_path, const uint8_t *data, size_t len) {
    files = (vb_runner_file_t *)realloc(files, (n_files + 1) * sizeof *files);
    uint8_t *bytes = (uint8_t *)malloc(len ? len : 1);
    if (len) {
        memcpy(bytes, data, len);
    }
    files[n_files++] = vb_runner_file_t{copy_text(drive_path), bytes, len};
    active = true;
}

void vb_runner_set_heap_size(uint32_t bytes) { heap_size = bytes; }

bool vb_runner_active(void) { return active; }

size_t vb_runner_file_count(void) { return n_files; }

const vb_runner_file_t *vb_runner_file(size_t index) {
    return index < n_files ? &files[index] : nullptr;
}

uint32_t vb_runner_heap_size(void) { return heap_size; }

void vb_runner_set_heap_fixed(bool fixed) { heap_fixed = fixed; }

bool vb_runner_heap_fixed(void) { return heap_fixed; }
