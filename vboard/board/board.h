// The executable's board: the power loop and the bridges to the outside
// world (files, terminal, pseudo-terminal, control socket, NBD export), configured from
// the command line by host_main.cpp.
#pragma once

#include <cstddef>

typedef enum { VB_CONSOLE_STDIO, VB_CONSOLE_PTY, VB_CONSOLE_NONE } vb_console_mode_t;

// Process set-up that must come before any host thread starts.
void vb_process_init(void);
// The image next to the executable (build/flash.img beside build/tarvik).
void vb_default_flash_path(char *out, size_t cap);
// Opens (or creates, blank) the flash image; exits with a message on error.
void vb_flash_open_file(const char *path);
void vb_flash_close_file(void);
// Where printk goes: stderr, or this file.
void vb_rtos_log_open(const char *path);
// Connects the console channel; exits with a message on error.
void vb_console_open(vb_console_mode_t mode);
// Puts the terminal back as it was (async-signal-safe).
void vb_console_restore_terminal(void);
// Listens for a controller; the clock is held until one has connected and
// while one is.
void vb_control_open(const char *path);
void vb_control_close(void);
// Serves the board's USB drive as an NBD export on this Unix socket
// (nbd_bottom.cpp); exits with a message on error.
void vb_nbd_open(const char *path);
void vb_nbd_close(void);
// Boots the board and runs it until it stops; returns the exit status.
int vb_board_run(void);

// ---- The one-shot runner (runner.cpp) ------------------------------------------------

// Reads a host file into the run under its drive path; false when it cannot.
bool vb_runner_read_file(const char *host_path, const char *drive_path);
// The drive path of host_path: its path from inside the innermost folder
// named _files when it lies in one, else from the first file's folder when
// it lies there, else its base name.
void vb_runner_drive_path(const char *first, const char *host_path, char *out, size_t cap);
// A blank flash in memory: every run starts from an empty board.
void vb_runner_open_flash(void);
// Console output becomes standard output, CR LF turned into LF; nobody types.
void vb_runner_open_console(void);
void vb_runner_close_console(void);
