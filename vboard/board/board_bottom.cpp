// The power loop of the virtual board: starts the firmware on its main
// thread's stack, and on a reboot restores the firmware's static data to its
// initial image and starts again, while the host side (clock, flash,
// terminal) carries on. Also the process's signal handling.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <board/memory_map.h>
#include <zephyr/kernel.h>

#include "vboard/board/board.h"
#include "vboard/host/host.h"

extern char __tarvik_fw_data_start[], __tarvik_fw_data_end[];
extern char __tarvik_fw_bss_start[], __tarvik_fw_bss_end[];

namespace {

enum leave_reason { LEAVE_REBOOT, LEAVE_QUIT };

alignas(16) unsigned char root_ctx[Z_VBOARD_ARCH_CONTEXT_BYTES];
alignas(16) unsigned char abandoned_ctx[Z_VBOARD_ARCH_CONTEXT_BYTES];
char *data_image;
leave_reason reason;
int status;

[[noreturn]] void leave(leave_reason why, int code) {
    reason = why;
    status = code;
    vb_ctx_switch(abandoned_ctx, root_ctx);
    abort(); // never resumed
}

[[noreturn]] void on_reboot(int) { leave(LEAVE_REBOOT, 0); }

[[noreturn]] void on_main_returned(int value) {
    printk("main() returned %d\n", value);
    leave(LEAVE_QUIT, value & 0xFF);
}

[[noreturn]] void on_halted(const char *why) {
    fprintf(stderr, "tarvik: %s; stopping\n", why);
    leave(LEAVE_QUIT, 0);
}

void on_quit(int code) { leave(LEAVE_QUIT, code); }

const vb_board_ops_t ops = {on_reboot, on_main_returned, on_halted, vb_console_restore_terminal};

// Plain byte copies: the sections include a sanitizer's redzones between
// variables, which a checked memcpy would refuse to touch.
__attribute__((no_sanitize("address"))) void copy_raw(char *dst, const char *src, size_t n) {
    volatile char *d = dst;
    const volatile char *s = src;
    for (size_t i = 0; i < n; i++) {
        d[i] = s[i];
    }
}

__attribute__((no_sanitize("address"))) void zero_raw(char *dst, size_t n) {
    volatile char *d = dst;
    for (size_t i = 0; i < n; i++) {
        d[i] = 0;
    }
}

void restore_firmware_statics(void) {
    size_t n = (size_t)(__tarvik_fw_data_end - __tarvik_fw_data_start);
    if (!data_image) {
        data_image = (char *)malloc(n ? n : 1);
        copy_raw(data_image, __tarvik_fw_data_start, n);
    }
    copy_raw(__tarvik_fw_data_start, data_image, n);
    zero_raw(__tarvik_fw_bss_start, (size_t)(__tarvik_fw_bss_end - __tarvik_fw_bss_start));
}

// ---- Signals ----------------------------------------------------------------------------

int quit_signal;

void quit_from_signal(vb_host_work_t *) { vb_board_quit(128 + quit_signal); }
vb_host_work_t quit_work = {quit_from_signal, nullptr, false};

// A thread of its own receives the ending signals and asks the board to
// stop; if the board does not get there (it runs without polling), the
// process ends anyway.
void *signal_thread(void *arg) {
    sigset_t *set = (sigset_t *)arg;
    int sig;
    while (sigwait(set, &sig) == 0) {
        quit_signal = sig;
        vb_host_post(&quit_work);
        sleep(2);
        vb_console_restore_terminal();
        _exit(128 + sig);
    }
    return nullptr;
}

void on_fault(int sig, siginfo_t *info, void *) {
    vb_console_restore_terminal();
    uintptr_t at = (uintptr_t)info->si_addr;
    if (sig == SIGSEGV && at >= BOARD_STACK_GUARD_START &&
        at < BOARD_STACK_GUARD_START + BOARD_STACK_GUARD_SIZE) {
        static const char msg[] = "tarvik: board fault: the main thread's stack overflowed\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void vb_process_init(void) {
    static sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    pthread_t t;
    pthread_create(&t, nullptr, signal_thread, &ending);
    pthread_detach(t);
    signal(SIGPIPE, SIG_IGN);

    static char alt_stack[64 * 1024];
    stack_t ss = {};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    for (int sig : faults) {
        sigaction(sig, &sa, nullptr);
    }
}

void vb_default_flash_path(char *out, size_t cap) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        snprintf(out, cap, "flash.img");
        return;
    }
    exe[n] = 0;
    char *slash = strrchr(exe, '/');
    if (slash) {
        *slash = 0;
    }
    snprintf(out, cap, "%s/flash.img", exe);
}

int vb_board_run(void) {
    vb_board_set_ops(&ops);
    vb_board_set_quit(on_quit);
    vb_ram_map();
    for (;;) {
        // Board events point into firmware data: unqueue them before that
        // data goes back to its initial image.
        vb_clock_board_reset();
        vb_models_board_reset();
        restore_firmware_statics();
        z_vboard_kernel_init(false);
        vb_ctx_switch(root_ctx, z_vboard_main_context());
        if (reason == LEAVE_QUIT) {
            break;
        }
    }
    vb_cdc_flush();
    return status;
}
