// The flash image file: 4 MiB, created blank (0xFF) when missing or empty,
// mapped shared so that every write reaches the file even if the process
// dies.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/host/host.h"

// Backs the board's flash with a memory-mapped file: opening checks or creates the image, maps it
// and hands the mapping to the flash code, and closing syncs it to disk.
#define FLASH_SIZE (4u << 20)

static uint8_t *image;

[[noreturn]] static void fail(const char *path, const char *what) {
    fprintf(stderr, "tarvik: flash image %s: %s\n", path, what);
    exit(1);
}

void vb_flash_open_file(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        fail(path, strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail(path, strerror(errno));
    }
    // Taken before ftruncate changes the size, as it also decides on the fill below.
    bool blank = st.st_size == 0;
    // The file must have its full length before it is used through the mapping: touching pages
    // past its end raises SIGBUS.
    if (blank && ftruncate(fd, FLASH_SIZE) != 0) {
        fail(path, strerror(errno));
    } else if (!blank && st.st_size != FLASH_SIZE) {
        char what[128];
        snprintf(what, sizeof what, "%lld bytes, but the board's flash is %u bytes",
                 (long long)st.st_size, FLASH_SIZE);
        fail(path, what);
    }
    void *map = mmap(nullptr, FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (map == MAP_FAILED) {
        fail(path, strerror(errno));
    }
    image = (uint8_t *)map;
    // ftruncate extends with zero bytes, which is not the erased state.
    if (blank) {
        memset(image, VB_FLASH_ERASE_VALUE, FLASH_SIZE);
    }
    vb_flash_attach(image, FLASH_SIZE);
}

void vb_flash_close_file(void) {
    if (image) {
        msync(image, FLASH_SIZE, MS_SYNC);
    }
}
