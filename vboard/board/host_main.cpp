// The command line of build/tarvik.
//
//   tarvik [--flash FILE] [--console stdio|pty|none] [--realtime]
//          [--log FILE] [--control PATH] [--usb-nbd PATH]
//
// boots the board;
//
//   tarvik run [--heap BYTES | --heap-fixed BYTES] [--realtime] [--log FILE] FILE.py [FILE ...]
//
// runs FILE.py once on a fresh board (its other files on the drive beside
// it) and exits with the program's status. The first argument may instead name a command (the table
// below): later commands such as the one-shot runner add their entry there
// and parse their own arguments; options shared by every command are in the
// option table, and endpoint options (the drive over NBD, ...) add entries
// to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/host/host.h"

namespace {

struct settings {
    const char *flash;
    vb_console_mode_t console;
    bool realtime;
    const char *log;
    const char *control;
    const char *usb_nbd;
};

struct option {
    const char *name;
    const char *arg;  // name of the argument, NULL for a flag
    const char *help;
    // Stores the option; false when the argument is not valid.
    bool (*set)(settings *s, const char *arg);
};

bool set_flash(settings *s, const char *arg) { s->flash = arg; return true; }
bool set_realtime(settings *s, const char *) { s->realtime = true; return true; }
bool set_log(settings *s, const char *arg) { s->log = arg; return true; }
bool set_control(settings *s, const char *arg) { s->control = arg; return true; }
bool set_usb_nbd(settings *s, const char *arg) { s->usb_nbd = arg; return true; }
bool set_console(settings *s, const char *arg) {
    if (strcmp(arg, "stdio") == 0) {
        s->console = VB_CONSOLE_STDIO;
    } else if (strcmp(arg, "pty") == 0) {
        s->console = VB_CONSOLE_PTY;
    } else if (strcmp(arg, "none") == 0) {
        s->console = VB_CONSOLE_NONE;
    } else {
        return false;
    }
    return true;
}

const option options[] = {
    {"--flash", "FILE", "the flash image (created blank when missing; default: flash.img beside "
                        "the executable)", set_flash},
    {"--console", "stdio|pty|none", "where the USB serial console goes (default stdio)", set_console},
    {"--realtime", nullptr, "run on the wall clock instead of virtual time", set_realtime},
    {"--log", "FILE", "write the RTOS console to FILE instead of stderr", set_log},
    {"--control", "PATH", "accept a test controller on this Unix socket (holds the clock)",
     set_control},
    {"--usb-nbd", "PATH", "serve the USB drive to NBD clients on this Unix socket (the computer's "
                          "side of the cable)", set_usb_nbd},
};

void usage(FILE *to) {
    fprintf(to, "usage: tarvik [options]\n       tarvik run [options] FILE.py [FILE ...]"
                "  (see tarvik run --help)\n\nBoots the virtual board.\n\noptions:\n");
    for (const option &o : options) {
        char head[64];
        snprintf(head, sizeof head, "%s%s%s", o.name, o.arg ? " " : "", o.arg ? o.arg : "");
        fprintf(to, "  %-26s %s\n", head, o.help);
    }
    fprintf(to, "  %-26s %s\n", "--help", "this text");
}

// Parses the shared option at argv[*i] (and its argument, advancing *i);
// exits with status 2 on a bad command line.
void parse_option(int argc, char **argv, int *at, settings *s) {
    int i = *at;
    const option *found = nullptr;
    const char *arg = nullptr;
    for (const option &o : options) {
        size_t n = strlen(o.name);
        if (strncmp(argv[i], o.name, n) == 0 && (argv[i][n] == 0 || argv[i][n] == '=')) {
            found = &o;
            arg = argv[i][n] == '=' ? argv[i] + n + 1 : nullptr;
        }
    }
    if (!found) {
        fprintf(stderr, "tarvik: unknown option %s\n", argv[i]);
        usage(stderr);
        exit(2);
    }
    if (found->arg && !arg) {
        if (i + 1 >= argc) {
            fprintf(stderr, "tarvik: %s needs %s\n", found->name, found->arg);
            exit(2);
        }
        arg = argv[++i];
    }
    if (!found->set(s, arg)) {
        fprintf(stderr, "tarvik: %s: not %s: %s\n", found->name, found->arg, arg);
        exit(2);
    }
    *at = i;
}

// Parses argv[first..]; exits with status 2 on a bad command line.
void parse(int argc, char **argv, int first, settings *s) {
    for (int i = first; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            exit(0);
        }
        parse_option(argc, argv, &i, s);
    }
}

int boot(const settings *s) {
    char default_flash[4096];
    const char *flash = s->flash;
    if (!flash) {
        vb_default_flash_path(default_flash, sizeof default_flash);
        flash = default_flash;
    }
    vb_process_init();
    vb_clock_set_realtime(s->realtime);
    vb_clock_reset();
    vb_flash_open_file(flash);
    vb_rtos_log_open(s->log);
    vb_console_open(s->console);
    if (s->control) {
        vb_control_open(s->control);
    }
    if (s->usb_nbd) {
        vb_nbd_open(s->usb_nbd);
    }
    int status = vb_board_run();
    vb_flash_close_file();
    vb_control_close();
    vb_nbd_close();
    vb_console_restore_terminal();
    return status;
}

int command_boot(int argc, char **argv, int first) {
    settings s = {nullptr, VB_CONSOLE_STDIO, false, nullptr, nullptr, nullptr};
    parse(argc, argv, first, &s);
    return boot(&s);
}

// ---- tarvik run ----------------------------------------------------------------------

void run_usage(FILE *to) {
    fprintf(to, "usage: tarvik run [--heap BYTES | --heap-fixed BYTES] [--realtime] [--log FILE]\n"
                "                  FILE.py [FILE ...]\n\n"
                "Runs FILE.py once on a fresh board, as its code.py, with the other files on\n"
                "the drive (at their paths from inside a folder named _files when in one,\n"
                "else from FILE.py's folder, else by name). Writes the console output to stdout and exits with 0, 1\n"
                "for an uncaught exception, or the status given to sys.exit().\n"
                "--heap sets the heap's starting size (it grows as the board's does);\n"
                "--heap-fixed makes that size the whole heap.\n");
}

// A positive byte count, or 0 when the text is not one.
unsigned long parse_bytes(const char *text) {
    char *end;
    unsigned long v = strtoul(text, &end, 10);
    return (*text >= '0' && *text <= '9' && *end == 0 && v <= 0x7FFFFFFFul) ? v : 0;
}

int command_run(int argc, char **argv, int first) {
    settings s = {nullptr, VB_CONSOLE_NONE, false, nullptr, nullptr, nullptr};
    unsigned long heap = 0;
    bool heap_fixed = false;
    int n_files = 0;
    const char **files = (const char **)calloc((size_t)argc, sizeof(char *));
    for (int i = first; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            run_usage(stdout);
            exit(0);
        }
        size_t opt_len = strncmp(a, "--heap-fixed", 12) == 0 ? 12 : 6;
        if (strncmp(a, "--heap", 6) == 0 && (a[opt_len] == 0 || a[opt_len] == '=')) {
            const char *v = a[opt_len] == '=' ? a + opt_len + 1 : (i + 1 < argc ? argv[++i] : nullptr);
            heap = v ? parse_bytes(v) : 0;
            heap_fixed = opt_len == 12;
            if (heap == 0) {
                fprintf(stderr, "tarvik: %.*s needs a byte count\n", (int)opt_len, a);
                exit(2);
            }
        } else if (a[0] == '-' && a[1] != 0) {
            parse_option(argc, argv, &i, &s);
        } else {
            files[n_files++] = a;
        }
    }
    if (n_files == 0) {
        run_usage(stderr);
        exit(2);
    }
    if (s.usb_nbd) {
        fprintf(stderr, "tarvik: --usb-nbd serves a booted board, not a one-shot run\n");
        exit(2);
    }
    for (int k = 0; k < n_files; k++) {
        char drive_path[1024];
        if (k == 0) {
            snprintf(drive_path, sizeof drive_path, "code.py");
        } else {
            vb_runner_drive_path(files[0], files[k], drive_path, sizeof drive_path);
        }
        if (!vb_runner_read_file(files[k], drive_path)) {
            fprintf(stderr, "tarvik: cannot read %s\n", files[k]);
            exit(2);
        }
    }
    free(files);
    vb_runner_set_heap_size((uint32_t)heap);
    vb_runner_set_heap_fixed(heap_fixed);
    vb_process_init();
    vb_clock_set_realtime(s.realtime);
    vb_clock_reset();
    vb_runner_open_flash();
    // The RTOS console is kept out of the program's output; --log keeps it.
    if (s.log) {
        vb_rtos_log_open(s.log);
    }
    vb_runner_open_console();
    int status = vb_board_run();
    vb_runner_close_console();
    return status;
}

struct command {
    const char *name;
    // argv[first..] are the command's own arguments.
    int (*run)(int argc, char **argv, int first);
};

const command commands[] = {
    {"boot", command_boot},
    {"run", command_run},
};

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && argv[1][0] != '-') {
        for (const command &c : commands) {
            if (strcmp(argv[1], c.name) == 0) {
                return c.run(argc, argv, 2);
            }
        }
        fprintf(stderr, "tarvik: unknown command %s\n", argv[1]);
        return 2;
    }
    return command_boot(argc, argv, 1);
}
