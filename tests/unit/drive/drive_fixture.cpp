// The drive tests' board (see drive_fixture.h).
#include "tests/unit/drive/drive_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "supervisor/port.h"
#include "vboard/host/host.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/vm_hooks.h"

// Simulates a board reboot inside one test process and gives the drive tests ways to look at the
// result. drive_boot restores the firmware's static data between these linker-provided bounds,
// resets the virtual board, optionally carries the drive area over, and runs the start-up calls.
// The other helpers export the partition for outside tools, step time, and read files and folders
// through the FAT library.
extern char __tarvik_fw_data_start[], __tarvik_fw_data_end[];
extern char __tarvik_fw_bss_start[], __tarvik_fw_bss_end[];

static char *data_image;

void drive_restore_statics(void) {
    size_t n = (size_t)(__tarvik_fw_data_end - __tarvik_fw_data_start);
    // The first call takes the snapshot that later calls restore, so it must run before firmware
    // code changes its initialized data. Asking for at least one byte keeps the pointer non-null
    // as the mark that the snapshot exists, even when n is 0.
    if (!data_image) {
        data_image = (char *)malloc(n ? n : 1);
        memcpy(data_image, __tarvik_fw_data_start, n);
    }
    memcpy(__tarvik_fw_data_start, data_image, n);
    memset(__tarvik_fw_bss_start, 0, (size_t)(__tarvik_fw_bss_end - __tarvik_fw_bss_start));
}

std::vector<uint8_t> drive_area_image(void) {
    size_t size;
    uint8_t *img = vboard_flash_image(&size);
    return std::vector<uint8_t>(img + DRIVE_AREA_OFFSET, img + DRIVE_AREA_OFFSET + DRIVE_AREA_SIZE);
}

void drive_set_area_image(const std::vector<uint8_t> &image) {
    size_t size;
    uint8_t *img = vboard_flash_image(&size);
    memcpy(img + DRIVE_AREA_OFFSET, image.data(), image.size());
    vboard_flash_image_changed(DRIVE_AREA_OFFSET, image.size());
}

void drive_boot(bool blank_flash) {
    std::vector<uint8_t> keep;
    // The area is copied out before the reset and put back before the port starts, so start-up
    // already sees the earlier contents.
    if (!blank_flash) {
        keep = drive_area_image();
    }
    // The clock's queue links the board's own timer records: empty it before
    // those records are put back to their first image, as a reboot does.
    vb_clock_reset();
    drive_restore_statics();
    vboard_test_reset();
    if (!blank_flash) {
        drive_set_area_image(keep);
    }
    supervisor_vm_detach();
    port_init();
    port_heap_init();
    background_callback_run_all();
    autoreload_resume(0xFFFFFFFFu);
    autoreload_disable();
    autoreload_reset();
    // Comes last so that flash activity during start-up is not counted against the test.
    vboard_flash_reset_counters();
}

// The caller owns the file and must delete it; mkstemp replaces the X characters in path with a
// unique suffix.
std::string drive_partition_file(void) {
    char path[] = "/tmp/tarvik_drive_XXXXXX";
    int fd = mkstemp(path);
    const uint8_t *area = vboard_flash_image(nullptr) + DRIVE_AREA_OFFSET;
    size_t len = (size_t)DRIVE_FLASH_BLOCKS * 512;
    size_t off = 0;
    while (off < len) {
        // A write may take fewer bytes than asked, so each round continues from off.
        ssize_t w = write(fd, area + off, len - off);
        if (w <= 0) {
            break;
        }
        off += (size_t)w;
    }
    close(fd);
    return path;
}

int drive_run(const std::string &cmd, std::string *out) {
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        return -1;
    }
    char buf[4096];
    size_t n;
    std::string text;
    // Output is drained to its end before pclose waits; a child blocked on a full pipe would
    // otherwise never exit.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        text.append(buf, n);
    }
    int status = pclose(p);
    if (out) {
        *out = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool drive_have_tool(const char *name) {
    return drive_run(std::string("command -v ") + name + " >/dev/null") == 0;
}

void drive_run_ms(int ms) {
    // Time moves in single milliseconds so that callbacks queued by one tick run before the next:
    // 3 gives three advances and three passes, not one jump.
    for (int i = 0; i < ms; i++) {
        vboard_advance_ms(1);
        background_callback_run_all();
    }
}

std::string drive_read_file(const char *path, FRESULT *res) {
    fs_user_mount_t *vfs = filesystem_tarvik();
    std::string text;
    FIL f;
    FRESULT r = vfs ? f_open(&vfs->fatfs, &f, path, FA_READ) : FR_NOT_ENABLED;
    if (r == FR_OK) {
        char buf[512];
        UINT got;
        // End of file is a successful read of 0 bytes, so r stays FR_OK for a complete read. After
        // a read error the text gathered so far is returned with the error in res.
        while ((r = f_read(&f, buf, sizeof buf, &got)) == FR_OK && got > 0) {
            text.append(buf, got);
        }
        f_close(&f);
    }
    if (res) {
        *res = r;
    }
    return text;
}

std::vector<std::string> drive_list(const char *path) {
    std::vector<std::string> names;
    fs_user_mount_t *vfs = filesystem_tarvik();
    FF_DIR d;
    if (!vfs || f_opendir(&vfs->fatfs, &d, path) != FR_OK) {
        return names;
    }
    FILINFO fno;
    // An empty name marks the end of the folder. A folder that cannot be opened gives the same
    // empty list as one without entries.
    while (f_readdir(&d, &fno) == FR_OK && fno.fname[0]) {
        names.push_back(fno.fname);
    }
    f_closedir(&d);
    return names;
}

// ---- What the run cycle gives the interpreter (main.cpp in the firmware) -------------

#include "supervisor/port_heap.h"

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

// Reaching this hook or the next one ends the test process at once.
void gc_alloc_outside_vm(void) {
    abort();
}

void nlr_jump_fail(void *val) {
    (void)val;
    abort();
}
