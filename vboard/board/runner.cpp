// The one-shot runner's side of the board (build/tarvik run): the files to
// run, a blank flash of its own in memory, and the console as the program's
// standard output with the console's CR LF line ends turned back into LF.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/host/host.h"

#define CONSOLE 0
#define FLASH_SIZE (4u << 20)

namespace {

// A CR is held back until the next byte shows whether it ends a line.
bool held_cr;

void put(const uint8_t *src, size_t n) {
    if (n) {
        fwrite(src, 1, n, stdout);
    }
}

void console_to_stdout(int, const uint8_t *src, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (held_cr) {
            held_cr = false;
            if (src[i] != '\n') {
                put((const uint8_t *)"\r", 1);
            }
        }
        if (src[i] == '\r') {
            put(src + start, i - start);
            held_cr = true;
            start = i + 1;
        }
    }
    put(src + start, len - start);
    fflush(stdout);
}

// What follows the innermost path component named _files, or NULL.
const char *after_files_folder(const char *rel) {
    const char *found = nullptr;
    for (const char *p = rel; (p = strstr(p, "_files/")) != nullptr; p += 7) {
        if (p == rel || p[-1] == '/') {
            found = p + 7;
        }
    }
    return found;
}

} // namespace

bool vb_runner_read_file(const char *host_path, const char *drive_path) {
    FILE *f = fopen(host_path, "rb");
    if (!f) {
        return false;
    }
    size_t cap = 4096, len = 0;
    uint8_t *buf = (uint8_t *)malloc(cap);
    size_t n;
    while ((n = fread(buf + len, 1, cap - len, f)) > 0) {
        len += n;
        if (len == cap) {
            cap *= 2;
            buf = (uint8_t *)realloc(buf, cap);
        }
    }
    bool ok = !ferror(f);
    fclose(f);
    if (ok) {
        vb_runner_add_file(drive_path, buf, len);
    }
    free(buf);
    return ok;
}

void vb_runner_drive_path(const char *first, const char *host_path, char *out, size_t cap) {
    // Inside a folder named _files: the path from that folder.
    if (const char *inner = after_files_folder(host_path)) {
        snprintf(out, cap, "%s", inner);
        return;
    }
    // Else the folder of the first file is the drive's root.
    size_t dir_len = 0;
    if (const char *slash = strrchr(first, '/')) {
        dir_len = (size_t)(slash - first) + 1;
    }
    const char *rel = host_path;
    if (dir_len && strncmp(host_path, first, dir_len) == 0) {
        rel = host_path + dir_len;
    } else if (dir_len || host_path[0] == '/') {
        const char *slash = strrchr(host_path, '/');
        rel = slash ? slash + 1 : host_path;
    }
    while (strncmp(rel, "./", 2) == 0) {
        rel += 2;
    }
    snprintf(out, cap, "%s", rel);
}

void vb_runner_open_flash(void) {
    uint8_t *image = (uint8_t *)malloc(FLASH_SIZE);
    memset(image, VB_FLASH_ERASE_VALUE, FLASH_SIZE);
    vb_flash_attach(image, FLASH_SIZE);
}

void vb_runner_open_console(void) {
    vb_cdc_set_sink(CONSOLE, console_to_stdout);
    vb_cdc_set_connected(CONSOLE, true);
}

void vb_runner_close_console(void) {
    vb_cdc_flush();
    if (held_cr) {
        held_cr = false;
        put((const uint8_t *)"\r", 1);
    }
    fflush(stdout);
}
